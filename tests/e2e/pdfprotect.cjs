// End-to-end cases of encrypted PDFs as a person meets them: a document that needs a password
// opens on the protected-document card (not the "damaged" one), and AES-256 documents from
// other producers (pikepdf, copying forbidden; both passwords empty) show their pages and are
// searched by their text. The files are made here with qpdf and pikepdf; a desktop producer's
// AES-256 file, whose only words are drawn by a form button, is read from the shared corpus.
// Usage (from run): node pdfprotect.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const h = require('./helper.cjs');
const { eq } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);

function makeFiles() {
  const plain = path.join(work, 'protect-plain.pdf');
  execFileSync('/usr/bin/python3', ['-c', `
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pagesize=(612, 792), invariant=1)
for n in (1, 2):
    c.setFont("Helvetica", 24)
    c.drawString(72, 700, "The kestrel hovers over page %d." % n)
    c.showPage()
c.save()
`, plain]);
  const locked = path.join(work, 'needs-password.pdf');
  execFileSync('qpdf', ['--encrypt', 'secret', 'owner', '256', '--', plain, locked]);
  const nocopy = path.join(work, 'aes256-no-copy.pdf');
  const both = path.join(work, 'aes256-both-empty.pdf');
  execFileSync('/usr/bin/python3', ['-c', `
import sys, pikepdf
p = pikepdf.open(sys.argv[1])
p.save(sys.argv[2], encryption=pikepdf.Encryption(owner="o", user="", R=6,
       allow=pikepdf.Permissions(extract=False, accessibility=False)),
       object_stream_mode=pikepdf.ObjectStreamMode.generate)
p.save(sys.argv[3], encryption=pikepdf.Encryption(owner="", user="", R=6))
`, plain, nocopy, both]);
  return { locked, nocopy, both };
}

const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const waitText = (d, sel, want, ms = 20000) =>
  d.wait(async () => (await textOf(d, sel)) === want, ms, `${sel} never read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${await textOf(d, sel)}`);
  });

async function shot(name) {
  execFileSync('import', ['-window', 'root', path.join(work, `${name}.png`)]);
}

async function lockedPhase(files) {
  const folder = h.programFolder(work, bin, 'app-pdf-protect');
  const s = await h.session(folder.exe, [files.locked]);
  const d = s.driver;
  try {
    await test('a PDF that needs a password opens on the protected-document card', async () => {
      await waitText(d, '[data-testid=open-failure] .err-title', '暂不支持带密码的 PDF');
      eq(await textOf(d, '[data-testid=open-failure] .err-sub'),
        '这份文件带密码或 DRM 保护，本程序不存储、也不破解密钥。', 'sub-line');
      eq(await textOf(d, '[data-testid=open-failure] pre'), 'PDF 打开失败：文档有密码保护（错误码 4）', 'details');
      eq((await d.findElements(By.css('[data-testid=open-failure] .err-icon.warn'))).length, 1, 'warning icon');
      eq((await d.findElements(By.css('[data-testid=open-failure] .err-advice'))).length, 0, 'no advice to send the file');
      await shot('pdfprotect-card');
    });
  } finally {
    await s.quit();
  }
}

async function searchPhase(file, label) {
  const folder = h.programFolder(work, bin, `app-pdf-aes-${label}`);
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  try {
    await test(`an AES-256 PDF (${label}) shows its pages and its text is found`, async () => {
      await d.wait(until.elementLocated(By.css('[data-testid=pdf-view]')), 20000, 'PDF view never shown');
      await waitText(d, '[data-testid=reader-page]', '第 1 / 2 页');
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
      const input = await d.wait(until.elementLocated(By.css('[data-testid=pdf-search-input]')), 10000);
      await input.sendKeys('kestrel', Key.ENTER);
      await d.wait(async () => /2/.test((await textOf(d, '[data-testid=pdf-search-status]')) || ''), 15000)
        .catch(async () => { throw new Error(`search status: ${await textOf(d, '[data-testid=pdf-search-status]')}`); });
      const status = await textOf(d, '[data-testid=pdf-search-status]');
      eq(/没有文字层/.test(status), false, `status ${status}`);
      await shot(`pdfprotect-search-${label}`);
    });
  } finally {
    await s.quit();
  }
}

// A desktop producer's AES-256 file, printing and copying forbidden: its one line of text
// ("Security Handler", the caption of a form button) is found on page 1 and listed there.
async function producerPhase() {
  const file = path.join(h.corpusRoot('pdf'), 'pdf', 'secHandler.pdf');
  const folder = h.programFolder(work, bin, 'app-pdf-aes-producer');
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  try {
    await test('an AES-256 PDF of a desktop producer has its text found on page 1', async () => {
      await d.wait(until.elementLocated(By.css('[data-testid=pdf-view]')), 20000, 'PDF view never shown');
      await waitText(d, '[data-testid=reader-page]', '第 1 / 1 页');
      await d.findElement(By.css('[data-testid=pdf-view]')).click();
      await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
      const input = await d.wait(until.elementLocated(By.css('[data-testid=pdf-search-input]')), 10000);
      await d.wait(until.elementIsVisible(input), 5000);
      await input.sendKeys('Security Handler', Key.ENTER);
      await d.wait(async () => /^1 处/.test((await textOf(d, '[data-testid=pdf-search-status]')) || ''), 15000)
        .catch(async () => { throw new Error(`search status: ${await textOf(d, '[data-testid=pdf-search-status]')}`); });
      const hits = await d.executeScript(`return [...document.querySelectorAll('[data-testid=pdf-hits] li')]
        .map((li) => [li.querySelector('.pg').textContent.trim(), li.querySelector('.tx').textContent.trim()]);`);
      eq(hits, [['第 1 页', 'Security Handler']], 'one hit listed, on page 1, with its text');
      await shot('pdfprotect-search-producer');
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  await producerPhase();
  const files = makeFiles();
  await lockedPhase(files);
  await searchPhase(files.nocopy, 'no-copy');
  await searchPhase(files.both, 'both-empty');
  const { passed, failed } = h.summary();
  console.log(`pdfprotect: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

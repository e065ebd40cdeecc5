// End-to-end cases of archives and file names as a bare session meets them: the program started
// with LANG=C (no locale at all) opens a 7z and a CB7 whose names are Chinese, and a text file
// whose own name is not UTF-8, given on the command line, opens with a readable tab title; Latin-1
// names (a text given at launch, a PDF given to a second launch) open, save as beside the text
// and come back with the session.
// Usage (from run): node archives.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;

const [bin, work, build] = process.argv.slice(2);

const waitCss = (d, sel, ms = 20000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const waitText = (d, sel, want, ms = 20000) =>
  d.wait(async () => ((await textOf(d, sel)) || '').includes(want), ms, `${sel} never read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${await textOf(d, sel)}`);
  });

function shot(name) {
  // KL_E2E_SHOTS keeps the pictures after the run (the work folder goes away with it).
  const file = path.join(process.env.KL_E2E_SHOTS || work, `archives-${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

function makeFiles() {
  const dir = path.join(work, 'archives-in');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '第一章.txt'), '第一章：风起\n这是压缩包里的中文文件名。\n');
  fs.writeFileSync(path.join(dir, 'readme.txt'), 'plain ASCII name\n');
  execFileSync('7z', ['a', '-bd', path.join(work, '书库.7z'), '第一章.txt', 'readme.txt'], { cwd: dir, stdio: 'ignore' });
  // A text file whose name holds the byte FF (not UTF-8); Node's strings cannot hold such a name,
  // so the launcher passes it to the program as the shell spells it.
  const odd = Buffer.concat([Buffer.from(path.join(work, 'odd-name-')), Buffer.from([0xe5, 0x90, 0x8d, 0xff]), Buffer.from('.txt')]);
  fs.writeFileSync(odd, '内容：名字不是 UTF-8 的文件\n');
  const octal = odd.toString('latin1').replace(/[\x80-\xff]/g, (c) => '\\' + c.charCodeAt(0).toString(8));
  const launcher = path.join(work, 'launch-odd.sh');
  fs.writeFileSync(launcher, `#!/bin/sh\nexec "$KL_E2E_REAL" "$@" "$(printf '${octal}')"\n`);
  fs.chmodSync(launcher, 0o755);
  return { sevenz: path.join(work, '书库.7z'), launcher };
}

async function withLangC(fn) {
  const saved = { LANG: process.env.LANG, LC_ALL: process.env.LC_ALL };
  process.env.LANG = 'C';
  process.env.LC_ALL = 'C';
  try {
    return await fn();
  } finally {
    for (const [k, v] of Object.entries(saved)) if (v === undefined) delete process.env[k]; else process.env[k] = v;
  }
}

async function sevenZipPhase(files) {
  const folder = h.programFolder(work, bin, 'app-archives');
  const s = await withLangC(() => h.session(folder.exe, [files.sevenz]));
  const d = s.driver;
  try {
    await h.test('LANG=C: a 7z with a Chinese entry name lists it and shows it', async () => {
      await waitCss(d, '[data-testid=archive-list] .arch-node');
      await d.wait(async () => (await d.findElements(By.css('[data-testid=archive-list] .arch-node'))).length >= 2, 15000);
      const names = await d.executeScript(
        "return [...document.querySelectorAll('[data-testid=archive-list] .arch-node .nm')].map((e) => e.textContent)");
      eq(names, ['readme.txt', '第一章.txt'], 'entries');
      await d.findElement(By.xpath(
        "//*[@data-testid='archive-list']//button[.//span[contains(@class,'nm') and text()='第一章.txt']]")).click();
      await waitText(d, '[data-testid=editor] .cm-content', '这是压缩包里的中文文件名。');
      await sleep(300);
      shot('7z-cjk-names');
    });
  } finally {
    await s.quit();
  }
}

async function oddNamePhase(files) {
  const folder = h.programFolder(work, bin, 'app-odd-name');
  process.env.KL_E2E_REAL = folder.exe;
  const s = await withLangC(() => h.session(files.launcher, []));
  const d = s.driver;
  try {
    await h.test('a file whose name is not UTF-8, given on the command line, opens with a readable title', async () => {
      await waitText(d, '[data-testid=editor] .cm-content', '内容：名字不是 UTF-8 的文件');
      const title = await textOf(d, '[data-testid=tab-strip] .tab .title');
      eq(title, 'odd-name-名\uFFFD.txt', 'tab title');
      await sleep(300);
      shot('non-utf8-name');
    });
  } finally {
    await s.quit();
  }
}

// Latin-1 names, made by python as bytes: "café résumé.txt" and "résumé.pdf" with é as E9.
function makeLatin1Files() {
  const dir = path.join(work, 'latin1-in');
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('python3', ['-c', `import os, shutil, sys
d = os.fsencode(sys.argv[1])
open(d + b'/caf\\xe9 r\\xe9sum\\xe9.txt', 'wb').write('咖啡馆的简历\\nsecond line\\n'.encode('utf-8'))
shutil.copyfile(sys.argv[2], d + b'/r\\xe9sum\\xe9.pdf')`, dir, path.join(build, 'fixtures', 'pdf', 'three-pages.pdf')]);
  // The shell's spelling of a name (Node's strings cannot hold these bytes).
  const spelled = (name) => `"${dir}/$(printf '${name}')"`;
  const launcher = path.join(work, 'launch-latin1.sh');
  fs.writeFileSync(launcher, `#!/bin/sh\nexec "$KL_E2E_REAL" "$@" ${spelled('caf\\351 r\\351sum\\351.txt')}\n`);
  fs.chmodSync(launcher, 0o755);
  const second = path.join(work, 'launch-latin1-pdf.sh');
  fs.writeFileSync(second, `#!/bin/sh\nexec "$KL_E2E_REAL" ${spelled('r\\351sum\\351.pdf')}\n`);
  fs.chmodSync(second, 0o755);
  const text = Buffer.from(`${dir}/caf\xe9 r\xe9sum\xe9.txt`, 'latin1');
  return { dir, launcher, second, text };
}

async function latin1Phase() {
  const files = makeLatin1Files();
  const folder = h.programFolder(work, bin, 'app-latin1');
  h.writeConfig(folder, { restoreLastFiles: true });
  process.env.KL_E2E_REAL = folder.exe;
  const textTitle = 'caf\uFFFD r\uFFFDsum\uFFFD.txt';
  const pdfTitle = 'Three pages';  // a PDF's tab shows the title its document carries
  // What a person gets by accepting the save dialog's suggestion: the name as the dialog can
  // show it, beside the original.
  const savedName = 'caf\uFFFD r\uFFFDsum\uFFFD 副本.txt';
  const saved = path.join(files.dir, savedName);
  const original = fs.readFileSync(files.text);
  const titles = (d) => d.executeScript("return [...document.querySelectorAll('[data-testid=tab-strip] .tab .title')].map((e) => e.textContent)");
  const activeTitle = (d) => textOf(d, '[role=tab][aria-selected=true] .title');
  const showTab = async (d, title) => {
    const tab = await d.wait(async () => (await d.findElements(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='${title}']]`)))[0], 20000, `tab ${title}`);
    await tab.click();
    await d.wait(async () => (await activeTitle(d)) === title, 10000, `tab ${title} shown`);
  };
  const pdfShown = (d) => d.wait(async () => d.executeScript(
    "const i = document.querySelector('.pdf-slot[data-page=\"1\"] img, [data-testid=pdf-page]'); return !!i && i.complete && i.naturalWidth > 0"), 45000, 'the PDF page never drawn');
  let s = await h.session(files.launcher, [], [saved]);
  let d = s.driver;
  try {
    await h.test('a Latin-1 name given at launch opens: its text, the name with U+FFFD', async () => {
      await waitText(d, '[data-testid=editor] .cm-content', '咖啡馆的简历');
      eq(await activeTitle(d), textTitle, 'tab title');
    }, 90000);
    await h.test('a Latin-1 PDF given to a second launch opens in the running window', async () => {
      const r = spawnSync(files.second, [], { env: process.env, timeout: 60000 });
      eq(r.status, 0, 'the second launch hands over and ends');
      await d.wait(async () => (await activeTitle(d)) === pdfTitle, 60000, async () => `tabs: ${JSON.stringify(await titles(d))}`);
      await pdfShown(d);
      await sleep(300);
      shot('latin1-pdf');
    }, 120000);
    await h.test('save as beside the Latin-1 text: a new file next to it, the original untouched', async () => {
      await showTab(d, textTitle);
      await waitText(d, '[data-testid=editor] .cm-content', '咖啡馆的简历');
      await (await d.findElement(By.xpath("//div[@role='menubar']/button[normalize-space()='编辑']"))).click();
      const item = await d.wait(async () => (await d.findElements(By.xpath("//*[@role='menuitemcheckbox'][contains(normalize-space(), '编辑模式')]")))[0], 5000, 'the 编辑模式 item');
      await item.click();
      await d.wait(async () => (await d.findElements(By.xpath("//*[contains(text(), '编辑中 · 只能另存为新文件')]"))).length > 0, 10000, 'edit mode');
      await (await d.findElement(By.css('[data-testid=editor] .cm-content'))).click();
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('third line').perform();
      await waitText(d, '[data-testid=editor] .cm-content', 'third line');
      await d.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('s').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await d.wait(async () => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8').includes('third line'), 15000, 'the saved file');
      eq(fs.readFileSync(saved, 'utf8'), '咖啡馆的简历\nsecond line\nthird line', 'saved text');
      assert(fs.readFileSync(files.text).equals(original), 'the original is unchanged');
      await d.wait(async () => ((await textOf(d, 'body')) || '').includes(`已另存到「${saved}」`), 10000, 'the saved notice');
      shot('latin1-saved');
    }, 90000);
  } finally {
    await s.quit();
  }
  s = await h.session(folder.exe, [], [], { keepSession: true });
  d = s.driver;
  try {
    await h.test('the session brings back both Latin-1 tabs with their content', async () => {
      await d.wait(async () => {
        const t = await titles(d);
        return t.includes(textTitle) && t.includes(pdfTitle);
      }, 60000, async () => `tabs: ${JSON.stringify(await titles(d))}`);
      await showTab(d, pdfTitle);
      await pdfShown(d);
      await showTab(d, textTitle);
      await waitText(d, '[data-testid=editor] .cm-content', '咖啡馆的简历');
      await sleep(300);
      shot('latin1-restored');
    }, 120000);
  } finally {
    await s.quit();
  }
}

(async () => {
  const files = makeFiles();
  await sevenZipPhase(files);
  await oddNamePhase(files);
  await latin1Phase();
  const { passed, failed } = h.summary();
  console.log(`archives: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

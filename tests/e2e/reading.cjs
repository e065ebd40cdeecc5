// End-to-end cases of the reading surface: focused reading (F11 hides everything but the
// document: tab strip, status bar, the view's toolbar and navigation panel; Escape or the
// "退出专注" button brings them back).
// Usage (from run): node reading.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const h = require('./helper.cjs');
const { eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);

const waitCss = (d, sel, ms = 15000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const count = (d, sel) => d.executeScript('return document.querySelectorAll(arguments[0]).length', sel);
// What is on screen: the frame's bars, the host's class and its exit button.
const surface = (d) =>
  d.executeScript(`return {
    app: document.querySelector('.app').classList.contains('immersive'),
    host: document.querySelector('.reader-host').classList.contains('immersive'),
    tabStrip: !!document.querySelector('[data-testid=tab-strip]'),
    statusBar: !!document.querySelector('[data-testid=status-bar]'),
    pdfToolbar: !!document.querySelector('.pdf-toolbar')?.getClientRects().length,
    navPanel: !!document.querySelector('[data-testid=thumbs]'),
    exit: [...document.querySelectorAll('.reader-host button.rd-focus.on')]
      .map((b) => b.textContent.trim() + ' | ' + b.title),
  }`);
const ON = { app: true, host: true, tabStrip: false, statusBar: false, pdfToolbar: false, navPanel: false, exit: ['退出专注 | 退出专注阅读（Esc）'] };
const OFF = { app: false, host: false, tabStrip: true, statusBar: true, pdfToolbar: true, navPanel: true, exit: [] };

// Key order is not kept on the way back from the page: compare with the keys sorted.
const same = (a, b) => JSON.stringify(a, Object.keys(a).sort()) === JSON.stringify(b, Object.keys(b).sort());

async function until_(d, want, what) {
  await d.wait(async () => same(await surface(d), want), 5000, what).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await surface(d))}`);
  });
}

async function immersivePhase() {
  const book = path.join(build, 'fixtures', 'reader-tabs', 'book.pdf');
  const folder = h.programFolder(work, bin, 'app-reading');
  const s = await h.session(folder.exe, [book]);
  try {
    const d = s.driver;
    await test('F11 enters focused reading: only the document stays; Escape leaves it', async () => {
      // Start-up has finished once the first page of the document is shown.
      await waitCss(d, '.pdf-slot[data-page="1"] img', 30000);
      await d.wait(() => d.executeScript(
        'const i = document.querySelector(\'.pdf-slot[data-page="1"] img\'); return i.complete && i.naturalWidth > 0'),
      15000, 'page 1 never painted');
      await until_(d, OFF, 'the frame at start');
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().sendKeys(Key.F11).perform();
      await until_(d, ON, 'focused reading on');
      eq(await count(d, '[data-testid=pdf-view]'), 1, 'the document is still shown');
      // The wider page is drawn again at its new zoom before the picture is taken.
      await d.wait(() => d.executeScript(
        'const i = document.querySelector(\'.pdf-slot[data-page="1"] img\'); return !!i && i.complete && i.naturalWidth > 0'),
      30000, 'page 1 never painted again at the wider zoom');
      await sleep(400);
      execFileSync('import', ['-window', 'root', path.join(work, 'reader-immersive.png')]);
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await until_(d, OFF, 'focused reading off after Escape');
    });

    await test('the 退出专注 button and a second F11 both leave focused reading', async () => {
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().sendKeys(Key.F11).perform();
      await until_(d, ON, 'on again');
      await d.findElement(By.css('.reader-host button.rd-focus')).click();
      await until_(d, OFF, 'off after the button');
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().sendKeys(Key.F11).perform();
      await until_(d, ON, 'on by F11');
      await d.actions().sendKeys(Key.F11).perform();
      await until_(d, OFF, 'off by a second F11');
    });

  } finally {
    await s.quit();
  }
}

(async () => {
  await immersivePhase();
  const { passed, failed } = h.summary();
  console.log(`reading: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

// End-to-end checks of reader tabs and the PDF view: the three layouts, navigation, bookmarks,
// the saved page, highlights, search, the context menu, the load-failure card and archives.
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { test, pending, assert, eq, sleep, inPage } = h;

const css = (d, sel) => d.findElement(By.css(sel));
const waitCss = (d, sel, ms = 15000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const text = async (d, sel) => (await waitCss(d, sel)).getText();
// The text as the page holds it (WebDriver's rendered text is empty for a clipped element).
const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const waitText = (d, sel, want, ms = 15000) =>
  d.wait(async () => (await textOf(d, sel)) === want, ms, `${sel} never read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${await textOf(d, sel)}`);
  });
const pageCounter = (d) => text(d, '[data-testid=reader-page]');
const button = (d, label) =>
  d.findElement(By.xpath(`//div[@role='toolbar']//button[normalize-space(text())='${label}']`));
const imgLoaded = (d, sel, ms = 15000) =>
  d.wait(async () => d.executeScript(
    `const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth > 0;`, sel),
  ms, `${sel} never loaded`);

async function shot(work, name) {
  const file = path.join(work, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

/** The page field of the toolbar: type a page and press Enter. */
async function gotoPage(d, n) {
  const f = await css(d, 'input.page-field');
  await f.clear();
  await f.sendKeys(String(n), Key.ENTER);
  await waitText(d, '[data-testid=reader-page]', `第 ${n} / 50 页`);
  await d.executeScript("document.querySelector('.reader-host')?.focus()");
}

async function bookPhase({ bin, work, build }) {
  const fx = path.join(build, 'fixtures', 'reader-tabs');
  const book = path.join(fx, 'book.pdf');
  const folder = h.programFolder(work, bin, 'app-reader-tabs');
  let s = await h.session(folder.exe, [book]);
  try {
    const d = s.driver;
    await test('the PDF shows page 1 of 50, read-only', async () => {
      await waitText(d, '[data-testid=reader-page]', '第 1 / 50 页', 20000);
      const badge = await d.findElements(By.xpath("//*[normalize-space(text())='阅读 · 只读']"));
      eq(badge.length, 1, '阅读 · 只读 badge');
      await imgLoaded(d, '.pdf-slot[data-page="1"] img');
      await sleep(500);
      await shot(work, 'reader-pdf-continuous');
    });

    await test('PageDown goes to page 2; scrolling the continuous column moves the counter', async () => {
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().sendKeys(Key.PAGE_DOWN).perform();
      await waitText(d, '[data-testid=reader-page]', '第 2 / 50 页');
      await button(d, '连续').click();
      await d.executeScript(`const c = document.querySelector('[data-testid=pdf-column]');
        const slot = c.querySelector('.pdf-slot[data-page="6"]');
        c.scrollTop = slot.offsetTop - c.offsetTop + 5;`);
      await waitText(d, '[data-testid=reader-page]', '第 6 / 50 页');
    });

    await test('单页 shows one page, 双页 shows pages 2 and 3 side by side', async () => {
      await button(d, '单页').click();
      await gotoPage(d, 2);
      await imgLoaded(d, '[data-testid=pdf-page]');
      await sleep(300);
      await shot(work, 'reader-pdf-single');
      await button(d, '双页').click();
      await imgLoaded(d, '[data-testid=pdf-spread] .pdf-frame[data-page="3"] img');
      const pages = await d.executeScript(
        "return [...document.querySelectorAll('[data-testid=pdf-spread] .pdf-frame')].map((f) => f.dataset.page)");
      eq(pages, ['2', '3'], 'the pair of page 2');
      await sleep(300);
      await shot(work, 'reader-pdf-spread');
      await button(d, '双页').click();
    });

    await test('a 目录 entry jumps to its page', async () => {
      await button(d, '目录').click();
      const entry = await waitCss(d, '[data-testid=toc] button[title="Chapter 3"]');
      await entry.click();
      await waitText(d, '[data-testid=reader-page]', '第 21 / 50 页');
    });

    await test('the splitter stores navPanelWidth', async () => {
      const bar = await css(d, '.panel-splitter[aria-label="调整导航栏宽度"]');
      await bar.sendKeys(Key.ARROW_RIGHT);
      await d.wait(async () => {
        try {
          return Number(h.readConfig(folder).navPanelWidth) > 240;
        } catch {
          return false;
        }
      }, 5000, 'navPanelWidth written');
    });

    await test('夜读 inverts the page image', async () => {
      await button(d, '夜读').click();
      const filter = await d.executeScript(
        "return getComputedStyle(document.querySelector('[data-testid=pdf-page]')).filter");
      assert(String(filter).includes('invert'), `filter ${filter}`);
      await button(d, '夜读').click();
    });

    await test('＋书签 adds 第 7 页 to the bookmark list', async () => {
      await gotoPage(d, 7);
      await button(d, '＋书签').click();
      await d.findElement(By.xpath("//aside[@aria-label='文档导航']//button[normalize-space(text())='书签']")).click();
      await waitText(d, '[data-testid=bookmark-list] .bm-label', '第 7 页');
    });

    await test('a drag over tl-line and the yellow dot draw an ann-hl box', async () => {
      await gotoPage(d, 3);
      const line = await d.wait(async () => {
        const lines = await d.findElements(By.xpath("//div[contains(@class,'tl-line')][contains(text(),'falcon')]"));
        return lines[0];
      }, 10000, 'the text layer of page 3');
      const r = await line.getRect();
      await d.actions()
        .move({ origin: line, x: Math.round(-r.width / 2) + 2, y: 0 }).press()
        .move({ origin: line, x: Math.round(r.width / 2) - 2, y: 0 }).release().perform();
      const dot = await waitCss(d, '[data-testid=sel-popup] button.dot.yellow');
      await dot.click();
      await waitCss(d, '.pdf-frame.single .ann-hl.yellow');
    });

    await test('批注 opens a note box that takes the keys: typed text (Space included) stays in it, the page stays, 保存 lists the note', async () => {
      await gotoPage(d, 4);
      const line = await d.wait(async () => (await d.findElements(By.css('.pdf-frame.single .tl-line')))[0], 10000, 'the text layer of page 4');
      const r = await line.getRect();
      await d.actions()
        .move({ origin: line, x: Math.round(-r.width / 2) + 2, y: 0 }).press()
        .move({ origin: line, x: Math.round(r.width / 2) - 2, y: 0 }).release().perform();
      await (await waitCss(d, '[data-testid=sel-popup] button.note')).click();
      const box = await waitCss(d, '[data-testid=sel-popup] textarea');
      await d.wait(async () => d.executeScript(
        "return document.activeElement === document.querySelector('[data-testid=sel-popup] textarea')"), 5000, 'the note box has the focus');
      // typed without a click into the box: the keys go where the focus is
      const note = 'a note typed at once';
      await d.actions().sendKeys(note).perform();
      await d.wait(async () => (await box.getAttribute('value')) === note, 5000, 'the typed note in the box').catch(async (e) => {
        throw new Error(`${e.message}; it holds ${JSON.stringify(await box.getAttribute('value'))}`);
      });
      eq(await textOf(d, '[data-testid=reader-page]'), '第 4 / 50 页', 'Space did not turn the page');
      await shot(work, 'reader-pdf-note-typed');
      await d.findElement(By.xpath("//div[@data-testid='sel-popup']//button[normalize-space(text())='保存']")).click();
      // asked in the page: a handle found while the pop-up is being taken away can go stale
      await d.wait(() => d.executeScript("return !document.querySelector('[data-testid=sel-popup]')"), 5000, 'the pop-up closed');
      await d.findElement(By.xpath("//div[@role='toolbar']//button[starts-with(normalize-space(text()),'标注')]")).click();
      await d.wait(async () => (await d.executeScript(
        "return [...document.querySelectorAll('[data-testid=pdf-annots] .anote')].map((e) => e.textContent.trim())")).includes(note),
      5000, 'the note in the annotation list');
      await d.findElement(By.xpath("//div[@role='toolbar']//button[starts-with(normalize-space(text()),'标注')]")).click();
      await d.executeScript("document.querySelector('.reader-host')?.focus()");
    });

    await test('Ctrl+F "falcon" counts 4, Enter wraps, find-hl active marks the hit', async () => {
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
      const input = await waitCss(d, '[data-testid=pdf-search-input]');
      await d.wait(async () => d.executeScript(
        "return document.activeElement === document.querySelector('[data-testid=pdf-search-input]')"), 5000, 'focus');
      await input.sendKeys('falcon');
      await waitText(d, '[data-testid=pdf-search-status] span', '4 处');
      await waitText(d, '[data-testid=reader-page]', '第 3 / 50 页');
      for (const want of [17, 17, 42, 3]) {
        await input.sendKeys(Key.ENTER);
        await waitText(d, '[data-testid=reader-page]', `第 ${want} / 50 页`);
      }
      await waitCss(d, '.pdf-frame.single .find-hl.active');
      await shot(work, 'reader-pdf-search');
      await input.sendKeys(Key.ESCAPE);
    });

    await test('right click → 页面信息 reads 第 2 / 50 页 · 缩放 自适应', async () => {
      await gotoPage(d, 2);
      await d.executeScript(`window.__seenToasts = [];
        new MutationObserver(() => {
          const t = document.querySelector('[data-testid=toast] .text');
          if (t && window.__seenToasts.at(-1) !== t.textContent) window.__seenToasts.push(t.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
      const stage = await css(d, '.pdf-stage');
      await d.actions().contextClick(stage).perform();
      const item = await d.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., '页面信息')]")), 5000);
      await item.click();
      await d.wait(async () => (await d.executeScript('return window.__seenToasts')).includes('第 2 / 50 页 · 缩放 自适应'),
        5000, 'the page information notice');
    });

    await test('reading seconds reach reading_daily when the tab closes', async () => {
      await sleep(2500);
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await d.findElements(By.css('[role=tab]'))).length === 0, 5000, 'tab closed');
      await d.wait(() => {
        try {
          const out = execFileSync('sqlite3', [folder.readerDb, 'SELECT COALESCE(SUM(seconds),0) FROM reading_daily'],
            { encoding: 'utf8' });
          return Number(out.trim()) > 0;
        } catch {
          return false;
        }
      }, 5000, 'reading_daily has seconds');
    });
  } finally {
    await s.quit();
  }

  s = await h.session(folder.exe, [book]);
  try {
    const d = s.driver;
    await test('after a relaunch the page, the bookmark and the highlight are back', async () => {
      await waitText(d, '[data-testid=reader-page]', '第 2 / 50 页', 20000);
      await d.findElement(By.xpath("//aside[@aria-label='文档导航']//button[normalize-space(text())='书签']")).click();
      await waitText(d, '[data-testid=bookmark-list] .bm-label', '第 7 页');
      await gotoPage(d, 3);
      await waitCss(d, '.ann-hl.yellow');
    });
  } finally {
    await s.quit();
  }
}

async function cardsPhase({ bin, work, build }) {
  const fx = path.join(build, 'fixtures', 'reader-tabs');
  const road = path.join(build, 'fixtures', 'reader-road');
  const scanned = path.join(build, 'fixtures', 'pdf', 'scanned.pdf');
  const folder = h.programFolder(work, bin, 'app-reader-cards');
  const s = await h.session(folder.exe, [path.join(road, 'garbage.pdf')]);
  const d = s.driver;
  try {
    await test('garbage.pdf → 文件损坏或无法识别; its report is on the clipboard', async () => {
      await waitText(d, '[data-testid=open-failure] .err-title', '文件损坏或无法识别', 20000);
      await d.findElement(By.xpath("//button[normalize-space(text())='复制错误信息']")).click();
      await waitText(d, '[data-testid=copy-state]', '已复制到剪贴板');
      const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
      assert(clip.startsWith('【Kestrolane 打开失败】'), `clipboard: ${clip}`);
      await shot(work, 'reader-failure-card');
    });

    const cases = [
      [path.join(fx, 'garbage.NEF'), '[data-testid=open-failure] .err-title', '图片损坏或无法识别'],
      [path.join(fx, 'x.cbr'), '[data-testid=open-failure] .err-title', '暂不支持 CBR 漫画包'],
    ];
    for (const [file, sel, want] of cases) {
      await test(`${path.basename(file)} → ${want}`, async () => {
        await inPage(d, 'window.__KL_E2E_OPEN__(arguments[0]); return true;', file);
        await waitText(d, sel, want);
      });
    }

    await test('locked.zip is refused: 该压缩包已加密…', async () => {
      await inPage(d, 'window.__KL_E2E_OPEN__(arguments[0]); return true;', path.join(fx, 'locked.zip'));
      // The card of the tab before stays until this one replaces it: wait for this one's text.
      const sel = '[data-testid=open-failure] pre';
      await d.wait(async () => ((await textOf(d, sel)) || '').startsWith('该压缩包已加密'), 15000)
        .catch(async () => { throw new Error(`refusal ${await textOf(d, sel)}`); });
    });

    await test('the scanned PDF has no text layer', async () => {
      await inPage(d, 'window.__KL_E2E_OPEN__(arguments[0]); return true;', scanned);
      await waitCss(d, '[data-testid=pdf-view]');
      await d.executeScript("document.querySelector('.reader-host').focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
      const input = await waitCss(d, '[data-testid=pdf-search-input]');
      await input.sendKeys('the', Key.ENTER);
      await waitText(d, '[data-testid=pdf-search-status] span',
        '这份 PDF 没有文字层（扫描件只有图片），查不到任何词 —— 要查文字得先用 OCR');
    });

    await test('book.zip lists b, docs, a.txt, inner.zip and opens its entries', async () => {
      await inPage(d, 'window.__KL_E2E_OPEN__(arguments[0]); return true;', path.join(fx, 'book.zip'));
      await waitCss(d, '[data-testid=archive-list] .arch-node');
      await d.wait(async () => (await d.findElements(By.css('[data-testid=archive-list] .arch-node'))).length >= 6, 10000);
      const top = await d.executeScript(`return [...document.querySelectorAll('[data-testid=archive-list] .arch-node')]
        .filter((b) => b.style.paddingLeft === '8px').map((b) => b.querySelector('.nm').textContent)`);
      eq(top, ['b', 'docs', 'a.txt', 'inner.zip'], 'top level');
      const node = (name) => d.findElement(By.xpath(
        `//*[@data-testid='archive-list']//button[.//span[@class and contains(@class,'nm') and text()='${name}']]`));
      await node('a.txt').click();
      await waitText(d, '[data-testid=editor] .cm-content', 'Hello from a.txt inside the archive.');
      await shot(work, 'reader-archive-text');
      await node('view.pdf').click();
      await waitCss(d, '[data-testid=pdf-view]');
      const bm = await d.findElements(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='＋书签']"));
      eq(bm.length, 0, 'no ＋书签 inside an archive');
      await node('inner.zip').click();
      await waitText(d, '[data-testid=open-failure] pre', '压缩包里还有压缩包：暂不支持嵌套浏览，请先解压一层。');
    });
  } finally {
    await s.quit();
  }
}

async function run(ctx) {
  await bookPhase(ctx);
  await cardsPhase(ctx);
  pending('screenshots of the three layouts are looked at by a person', 'reader-pdf-*.png in the build folder');
}

module.exports = { run };

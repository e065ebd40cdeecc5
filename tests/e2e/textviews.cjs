// End-to-end cases of the text views: the reading layout of a novel, the structure panel with its
// tree (search, jumps, width), texts without a structure source and texts too big for the tree.
// Usage (from run): node textviews.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key, Origin, until } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const novelDir = path.join(build, 'fixtures', 'novel');
const fx = (name) => path.join(novelDir, name);

const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KL_E2E_SHOTS || work, `textviews-${name}.png`)]);
const press = (d, ...keys) => d.actions().sendKeys(...keys).perform();
const waitCss = (d, sel, ms = 15000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);

/** Start-up has finished once the editor shows the active tab's text. */
async function editorReady(d, firstLine) {
  await d.wait(
    () => d.executeScript(
      "const l = document.querySelector('[data-testid=editor] .cm-line'); return !!l && l.textContent === arguments[0];", firstLine),
    30000,
    `the editor never showed ${firstLine}`,
  );
}

/** The menu bar's drop-down `menu`, then its entry `label`. */
async function menuEntry(d, menu, label) {
  await d.executeScript("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));");
  await d.findElement(By.xpath(`//*[@role='menubar']/*[contains(@class,'top')][text()='${menu}']`)).click();
  const row = await d.wait(
    until.elementLocated(By.xpath(`//*[contains(@class,'sm-menu-list')]//*[contains(@class,'row')][.//*[contains(@class,'label')][text()='${label}']]`)),
    5000, `${menu} → ${label}`);
  await row.click();
}

/** What the tree shows: head, count, notice, empty text and its rows (label, depth, current). */
const tree = (d) =>
  d.executeScript(`const p = document.querySelector('[data-testid=tree-panel]');
    if (!p) return null;
    return {
      title: p.querySelector('header .title')?.textContent ?? '',
      count: p.querySelector('[data-testid=tree-count]')?.textContent ?? '',
      notice: p.querySelector('.notice')?.textContent ?? '',
      empty: p.querySelector('.empty')?.textContent ?? '',
      width: Math.round(p.getBoundingClientRect().width),
      rows: [...p.querySelectorAll('[role=treeitem]')].map((r) =>
        [r.querySelector('.label').textContent, Number(r.getAttribute('aria-level')) - 1, r.getAttribute('aria-selected') === 'true']),
    };`);
const caretLine = async (d) => {
  const t = await d.findElement(By.css('[data-testid=caret]')).getText();
  return Number((/行 (\d+)/.exec(t) || [])[1]);
};
const treeRow = (d, label) =>
  d.findElement(By.xpath(`//*[@data-testid='tree-panel']//*[@role='treeitem'][.//*[contains(@class,'label')][text()='${label}']]`));

async function waitTree(d, pred, what, ms = 10000) {
  let last = null;
  try {
    await d.wait(async () => pred((last = await tree(d))), ms);
  } catch {
    throw new Error(`${what}; the tree shows ${JSON.stringify(last)}`);
  }
  return last;
}

/** Computed look of the first line carrying `cls` whose text is `text`. */
const lineLook = (d, cls, text) =>
  d.executeScript(`const l = [...document.querySelectorAll('[data-testid=editor] .cm-line.' + arguments[0])]
      .find((x) => x.textContent === arguments[1]);
    if (!l) return null;
    const s = getComputedStyle(l), c = getComputedStyle(document.querySelector('[data-testid=editor] .cm-content'));
    const host = document.querySelector('[data-testid=editor]').getBoundingClientRect();
    const box = document.querySelector('[data-testid=editor] .cm-content').getBoundingClientRect();
    return { align: s.textAlign, weight: Number(s.fontWeight), indent: s.textIndent, font: c.fontFamily,
      lineHeight: parseFloat(getComputedStyle(l).lineHeight) / parseFloat(s.fontSize),
      left: Math.round(box.left - host.left), right: Math.round(host.right - box.right), width: Math.round(box.width) };`, cls, text);

async function novelPhase() {
  const folder = h.programFolder(work, bin, 'app-textviews-novel');
  let s = await h.session(folder.exe, [fx('novel.txt')]);
  let d = s.driver;
  try {
    await test('structure: novel.txt opens in the reading layout: chapter lines centred and bold, paragraphs indented, a centred serif column', async () => {
      await editorReady(d, '序');
      await waitCss(d, '[data-testid=editor] .cm-editor.sm-novel');
      let chapter = null;
      await d.wait(async () => !!(chapter = await lineLook(d, 'nl-chapter', '第一章 开始')), 5000, 'no nl-chapter line 第一章 开始');
      eq([chapter.align, chapter.weight >= 700], ['center', true], 'chapter line');
      const para = await d.executeScript(
        "const l = document.querySelector('[data-testid=editor] .cm-line.nl-para'); return l && getComputedStyle(l).textIndent;");
      assert(para && parseFloat(para) >= 24, `paragraph start indented two characters, got ${para}`);
      assert(/serif/i.test(chapter.font) && !/sans-serif$/i.test(chapter.font), `serif font, got ${chapter.font}`);
      assert(chapter.lineHeight >= 1.7, `airy lines, got ${chapter.lineHeight}`);
      assert(Math.abs(chapter.left - chapter.right) < 40 && chapter.left > 100, `centred narrow column ${JSON.stringify(chapter)}`);
      shot('reading-light');
    });

    await test('structure: 查看 → 显示目录结构 shows 结构 with 第一卷 风起 › 第一章 开始', async () => {
      await menuEntry(d, '查看', '显示目录结构');
      const t = await waitTree(d, (t) => t && t.rows.length > 3, 'the chapter tree never came');
      eq(t.title, '结构', 'title');
      eq(t.count, '32 项', 'two volumes and thirty chapters');
      eq(t.rows.slice(0, 3).map((r) => r.slice(0, 2)), [['第一卷 风起', 0], ['第一章 开始', 1], ['第二章 山路', 1]], 'first rows');
      assert(t.rows.some((r) => r[0] === '第八章 夜行'), 'the heading inside a line is chapter 8');
      eq(t.rows.filter((r) => r[0] === '第五章 雨夜').length, 1, 'the heading written twice is one node');
    });

    await test('structure: 第十 in 搜索节点 keeps the volumes of the hits', async () => {
      const box = await d.findElement(By.css('[data-testid=tree-panel] input[aria-label=搜索节点]'));
      await box.click();
      await press(d, '第十');
      const t = await waitTree(d, (t) => t.count.includes('处匹配'), 'no hit count');
      eq(t.count, '10 处匹配', 'chapters 10 to 19');
      eq(t.rows.slice(0, 3).map((r) => r.slice(0, 2)), [['第一卷 风起', 0], ['第十章 书信', 1], ['第十一章 故人', 1]], 'volume kept above its hits');
      assert(t.rows.some((r) => r[0] === '第二卷 远方'), 'the second volume is kept for 第十六章');
      shot('tree-query');
      await d.findElement(By.css('[data-testid=tree-panel] button[aria-label=清空搜索]')).click();
      await waitTree(d, (t) => t.count === '32 项', 'clearing the search');
    });

    await test('structure: a node click moves the caret to its line, keys move along the rows', async () => {
      await treeRow(d, '第三章 旧城').click();
      await d.wait(async () => (await caretLine(d)) === 43, 5000, async () => `caret at ${await caretLine(d)}, want 43`);
      const t = await waitTree(d, (t) => t.rows.some((r) => r[2]), 'no current row');
      eq(t.rows.filter((r) => r[2]).map((r) => r[0]), ['第三章 旧城'], 'the current row follows the caret');
      await treeRow(d, '第三章 旧城').click();
      await press(d, Key.ARROW_DOWN, Key.ENTER);
      await d.wait(async () => (await caretLine(d)) === 61, 5000, async () => `caret at ${await caretLine(d)}, want 61 (第四章)`);
    });

    await test('structure: a dragged width is kept and comes back after a relaunch through the toolbar icon', async () => {
      const handle = await d.findElement(By.css('[data-testid=tree-panel] [aria-label=调整面板宽度]'));
      const before = (await tree(d)).width;
      await d.actions({ async: true }).move({ origin: handle }).press().move({ origin: Origin.POINTER, x: 120, y: 0, duration: 200 }).release().perform();
      const after = await waitTree(d, (t) => t.width >= before + 100, `width ${before} never grew by the drag`);
      await s.quit();
      s = await h.session(folder.exe, [fx('novel.txt')]);
      d = s.driver;
      await editorReady(d, '序');
      eq(await tree(d), null, 'the panel starts closed');
      await d.findElement(By.css('[data-testid=quick-toolbar] [data-icon="view.structure"]')).click();
      const t = await waitTree(d, (t) => t && t.rows.length > 0, 'the toolbar icon opened no tree');
      assert(Math.abs(t.width - after.width) <= 2, `width ${t.width} after the relaunch, ${after.width} before`);
    });
  } finally {
    await s.quit();
  }
}

async function otherTextsPhase() {
  const folder = h.programFolder(work, bin, 'app-textviews-texts');
  const s = await h.session(folder.exe, [fx('plain.txt'), fx('sample.json')]);
  const d = s.driver;
  try {
    await test('structure: sample.json without a structure plug-in says so once the rescan delay has passed', async () => {
      await d.wait(until.elementLocated(By.xpath("//*[@role='tab'][.//*[text()='sample.json']]")), 30000);
      await d.wait(
        () => d.executeScript("return !!document.querySelector('[data-testid=editor] .cm-line') && document.querySelector('[data-testid=editor] .cm-line').textContent === '{'"),
        30000, 'sample.json never shown');
      await menuEntry(d, '查看', '显示目录结构');
      await waitTree(d, (t) => t && t.empty === '当前语法没有结构信息（装了带结构的插件才有）', 'no notice for JSON without a plug-in');
    });

    await test('structure: plain.txt without headings shows 这个文件里没有章节 and no reading layout', async () => {
      await d.findElement(By.xpath("//*[@role='tab'][.//*[text()='plain.txt']]")).click();
      await waitTree(d, (t) => t && t.empty === '这个文件里没有章节', 'plain text tree');
      eq(await d.executeScript("return !!document.querySelector('[data-testid=editor] .cm-editor.sm-novel')"), false, 'no reading layout');
    });
  } finally {
    await s.quit();
  }
}

async function bigPhase() {
  const folder = h.programFolder(work, bin, 'app-textviews-big');
  const s = await h.session(folder.exe, [fx('plain.txt'), fx('big.txt')]);
  const d = s.driver;
  try {
    await test('structure: big.txt fills the tree up to its limit with a notice; PageDown and tab switches still answer within a second', async () => {
      await editorReady(d, '第1章 章节1');
      await d.findElement(By.css('[data-testid=quick-toolbar] [data-icon="view.structure"]')).click();
      const t = await waitTree(d, (t) => t && t.notice !== '' && t.rows.length > 0, 'no notice or first page for the big novel', 15000);
      eq(t.notice, '文件太大，树只显示了前面一部分', 'notice');
      assert(/^3,?000 项（已显示 500）$/.test(t.count), `count ${t.count}`);
      eq(t.rows[0][0], '第1章 章节1', 'first row');
      assert(t.rows.length < 100, `only the rows in view are built, got ${t.rows.length}`);
      // End on a row goes to the page's last row, in view and focused; being at the end loads the next page
      await treeRow(d, '第3章 章节3').click();
      await press(d, Key.END);
      await d.wait(async () => (await d.executeScript(
        "const r = document.activeElement; return r && r.getAttribute('role') === 'treeitem' ? r.querySelector('.label').textContent : null")) === '第500章 章节500',
      5000, 'End did not focus row 500');
      const inView = await d.executeScript(`const r = document.activeElement.getBoundingClientRect();
        const b = document.querySelector('[data-testid=tree-panel] [role=tree]').getBoundingClientRect();
        return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;`);
      eq(inView, true, 'row 500 scrolled into view');
      await waitTree(d, (t) => /已显示 1,?000）$/.test(t.count), 'the next page never came at the end');
      await press(d, Key.ENTER);
      await d.wait(async () => (await caretLine(d)) > 1000, 5000, async () => `Enter on row 500 left the caret at ${await caretLine(d)}`);
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      const scrolled = () => d.executeScript("return document.querySelector('[data-testid=editor] .cm-scroller').scrollTop");
      for (let i = 0; i < 3; i++) {
        const was = await scrolled();
        const t0 = Date.now();
        await press(d, Key.PAGE_DOWN);
        await d.wait(async () => (await scrolled()) > was + 100, 1000, 'PageDown not answered within a second');
        assert(Date.now() - t0 < 1000, 'PageDown answered late');
      }
      for (const name of ['plain.txt', 'big.txt']) {
        const t0 = Date.now();
        await d.findElement(By.xpath(`//*[@role='tab'][.//*[text()='${name}']]`)).click();
        await d.wait(
          () => d.executeScript("return document.querySelector('[role=tab][aria-selected=true]')?.textContent.includes(arguments[0])", name),
          5000, `switching to ${name} not answered`);
        const took = Date.now() - t0;
        assert(took < 1000, `switching to ${name} answered after ${took} ms`);
        await sleep(1500);
      }
    }, 60000);
  } finally {
    await s.quit();
  }
}

async function darkPhase() {
  const folder = h.programFolder(work, bin, 'app-textviews-dark');
  h.writeConfig(folder, { theme: 'dark' });
  const s = await h.session(folder.exe, [fx('novel.txt')]);
  const d = s.driver;
  try {
    await test('structure: the reading layout in the dark theme keeps the chapter look', async () => {
      await editorReady(d, '序');
      let chapter = null;
      await d.wait(async () => !!(chapter = await lineLook(d, 'nl-chapter', '第一章 开始')), 5000, 'no chapter line');
      eq(chapter.align, 'center', 'centred');
      await d.findElement(By.css('[data-testid=quick-toolbar] [data-icon="view.structure"]')).click();
      await waitTree(d, (t) => t && t.rows.length > 0, 'tree');
      await treeRow(d, '第二章 山路').click();
      await sleep(400);
      shot('reading-dark');
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  if (!fs.existsSync(fx('novel.txt'))) execFileSync(path.join(__dirname, '..', 'fixtures', 'gen-novel'), [path.join(build, 'fixtures')]);
  await novelPhase();
  await otherTextsPhase();
  await bigPhase();
  await darkPhase();
  const { passed, failed } = h.summary();
  console.log(`textviews: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

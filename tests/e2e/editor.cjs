// End-to-end cases of text tabs in the code editor: colours per theme, per-tab undo and scroll,
// long-line placeholders, zoom, parking of a large text, language overrides, spell checking,
// highlights and excerpts kept in the reading database, the dual pane, the editor's menu and the
// question before edited text is dropped, and texts in Japanese, Korean and Traditional Chinese
// legacy encodings.
// Usage (from run): node editor.cjs BIN_PATH WORK_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { pending, assert, eq, sleep, inPage } = h;
// The step the content's minimum width grows by without wrapping (ui/src/editor/steady-width.ts).
const STEADY_STEP_PX = 256;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
const files = path.join(work, 'editor-files');

function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  execFileSync('python3', ['-c', `
import os, sys
d = sys.argv[1]
def w(name, text): open(os.path.join(d, name), 'w', encoding='utf-8').write(text)
w('sample.md', '# Heading One\\n\\nSome *text* here.\\n\\n' + ''.join(f'line {i} of the sample\\n' for i in range(1, 200)))
w('code.js', ''.join(f'function f{i}() {{\\n  return {i};\\n}}\\n' for i in range(1, 400)))
w('long.txt', 'a' * 600000 + '\\n')
line = 'the quick brown fox jumps over the lazy dog, again and again and again.\\n'
n = (6 * 1024 * 1024) // len(line) + 1
w('big6.txt', line * n)
w('app.log', '2024-01-01 started\\n')
w('en.txt', 'Hello world, this is English text.\\n')
w('zh.txt', '你好，世界。这是一段中文。\\n')
w('novel.txt', ''.join(f'第 {i} 行：他走过长长的街道，天色渐渐暗了下来。\\n' for i in range(1, 2001)))
w('marks.txt', 'alpha beta gamma delta\\nsecond line here\\n')
w('flags.txt', ''.join(f'flag line {i}\\n' for i in range(1, 300)))
with open(os.path.join(d, 'cjk-crlf.txt'), 'w', encoding='utf-8', newline='') as out:
    out.write(''.join(f'第 {i} 行：天地玄黄，宇宙洪荒 𠀀 line {i}\\r\\n' for i in range(1, 60001)))
`, files]);
}
const f = (name) => path.join(files, name);

const ed = (driver, body, ...args) => inPage(driver, `const E = window.__KL_TEST_EDITOR__; ${body}`, ...args);
const act = (driver, id) => inPage(driver, `await window.__KL_TEST_ACTIONS__[${JSON.stringify(id)}](); return true;`);
const openPath = (driver, p) => ed(driver, `await E.tabs.openPath(${JSON.stringify(p)}); return E.tabs.activeId;`);
const activeTitle = (driver) => ed(driver, 'return E.tabs.active && E.tabs.active.title;');
const waitActive = (driver, title) =>
  driver.wait(async () => (await activeTitle(driver)) === title, 15000, `active tab ${title}`);
const activate = (driver, title) =>
  ed(driver, `const t = E.tabs.list.find((t) => t.title === ${JSON.stringify(title)}); await E.tabs.activate(t.id); return true;`);
const select = (driver, text, nth = 0) => ed(driver, `const v = E.states.view; const s = v.state.doc.toString();
  let i = -1; for (let k = 0; k <= ${nth}; k++) i = s.indexOf(${JSON.stringify(text)}, i + 1);
  v.dispatch({ selection: { anchor: i, head: i + ${JSON.stringify(text)}.length } }); return i;`);
const { recordToasts, seenToasts } = h;
function shot(name) {
  const file = path.join(work, `editor-${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
}
// The colour of the heading's words (the "#" mark has the meta colour).
const headingColor = (driver) => driver.executeScript(`
  const line = [...document.querySelectorAll('[data-testid=editor] .cm-line')].find((l) => l.textContent === '# Heading One');
  if (!line) return 'no heading line; lines: ' + JSON.stringify([...document.querySelectorAll('[data-testid=editor] .cm-line')].slice(0, 3).map((l) => l.textContent));
  const spans = [...line.querySelectorAll('span')].filter((s) => s.textContent.includes('Heading'));
  const inner = spans[spans.length - 1];
  return inner ? getComputedStyle(inner).color : 'no span: ' + line.innerHTML;`);
function sql(db, query) {
  return spawnSync('sqlite3', [db, query], { encoding: 'utf8' }).stdout.trim();
}

async function mainPhase() {
  const folder = h.programFolder(work, bin, 'app-editor');
  h.writeConfig(folder, { languageOverrides: { log: 'md' } });
  const s = await h.session(folder.exe, [f('sample.md'), f('code.js')]);
  const { driver } = s;
  try {
    await driver.wait(async () => (await driver.executeScript('return !!window.__KL_TEST_EDITOR__')), 20000);
    await waitActive(driver, 'code.js');

    await test('a Markdown heading takes the palette heading colour, light and dark; paper and dark screenshots', async () => {
      await activate(driver, 'sample.md');
      // the Markdown package loads on first use: slow on a loaded machine
      await driver.wait(async () => (await headingColor(driver)) === 'rgb(11, 92, 173)', 40000,
        async () => `light heading colour ${await headingColor(driver)}`);
      shot('light');
      await ed(driver, "await E.settings.patch({ theme: 'dark' }); return true;");
      await driver.wait(async () => (await headingColor(driver)) === 'rgb(138, 176, 214)', 10000,
        async () => `dark heading colour ${await headingColor(driver)}`);
      shot('dark');
      await ed(driver, "await E.settings.patch({ theme: 'light', colorScheme: 'paper' }); return true;");
      const bg = () => driver.executeScript("return getComputedStyle(document.querySelector('[data-testid=editor] .cm-editor')).backgroundColor");
      await driver.wait(async () => (await bg()) === 'rgb(246, 238, 221)', 10000, async () => `paper background ${await bg()}`);
      shot('paper');
      await ed(driver, "await E.settings.patch({ colorScheme: 'default' }); return true;");
    }, 90000);

    await test('undo stays per tab and a tab shown again keeps its scroll position', async () => {
      const type = async (title, text) => {
        await activate(driver, title);
        await act(driver, 'edit.toggleMode');
        await ed(driver, 'E.states.view.dispatch({ selection: { anchor: 0 } }); E.states.focus(); return true;');
        await driver.wait(async () => (await ed(driver, 'return E.states.isEditable();')) === true, 15000, 'editable');
        await driver.actions().sendKeys(text).perform();
        await driver.wait(async () => (await ed(driver, 'return E.states.currentTextPrefix(20);')).startsWith(text), 15000, `typed ${text}`);
      };
      await type('code.js', 'XYZ');
      await ed(driver, 'E.states.view.scrollDOM.scrollTop = 600; return true;');
      await sleep(300);
      const before = await ed(driver, 'return E.states.view.scrollDOM.scrollTop;');
      await type('sample.md', 'QQ');
      await activate(driver, 'code.js');
      await sleep(300);
      const after = await ed(driver, 'return E.states.view.scrollDOM.scrollTop;');
      assert(Math.abs(after - before) <= 2, `scroll top ${after}, was ${before}`);
      await ed(driver, 'E.states.focus(); return true;');
      await driver.wait(async () => await driver.executeScript("return !!document.activeElement.closest('[data-testid=editor]')"), 15000, 'editor focused');
      await sleep(600);
      // Keys that reach a loaded page more than half a second apart are separate undo steps, as
      // for a person typing slowly: Ctrl+Z again after each step has shown, once per typed key at most.
      const prefix = () => ed(driver, 'return E.states.currentTextPrefix(8);');
      for (let n = 0; n < 3 && (await prefix()) !== 'function'; n++) {
        const was = await prefix();
        await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
        await driver.wait(async () => (await prefix()) !== was, 15000, async () => `Ctrl+Z ${n + 1}: tab 1 still starts ${JSON.stringify(await prefix())}`);
      }
      eq(await prefix(), 'function', 'tab 1 after undoing its typing');
      const other = await ed(driver, "const t = E.tabs.list.find((t) => t.title === 'sample.md'); return E.states.loadedText(t.id).slice(0, 4);");
      eq(other, 'QQ# ', 'tab 2 keeps its typing');
    });

    await test('closing an edited tab asks first; Tab stays inside and Escape keeps the tab', async () => {
      await driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      const dlg = await driver.wait(until.elementLocated(By.css('[data-testid=confirm-dialog]')), 5000);
      eq(await dlg.findElement(By.css('h2')).getText(), '有还没另存的改动', 'question title');
      for (let i = 0; i < 3; i++) {
        await driver.actions().sendKeys(Key.TAB).perform();
        const inside = await driver.executeScript("return !!document.activeElement.closest('[data-testid=confirm-dialog]')");
        assert(inside, 'focus left the dialog');
      }
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=confirm-dialog]'))).length === 0, 5000);
      eq(await activeTitle(driver), 'code.js', 'tab kept');
    });

    await test('Alt+F4 with edits asks, and 取消 keeps the window', async () => {
      let ids = [];
      for (let i = 0; i < 50 && !ids.length; i++, await sleep(100)) ids = h.managedWindowIds('Kestrolane');
      assert(ids.length > 0, 'window found');
      spawnSync('xdotool', ['windowactivate', '--sync', ids[0]]);
      spawnSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
      const dlg = await driver.wait(until.elementLocated(By.css('[data-testid=confirm-dialog]')), 10000);
      eq(await dlg.findElement(By.css('h2')).getText(), '有还没另存的改动', 'question title');
      await dlg.findElement(By.xpath(".//button[text()='取消']")).click();
      await sleep(1500);
      assert(h.managedWindowIds('Kestrolane').includes(ids[0]), 'window still there');
      eq(await activeTitle(driver), 'code.js', 'workspace kept');
    });

    await test('the dual pane starts one line after the main view\'s last visible line', async () => {
      await ed(driver, 'E.states.view.scrollDOM.scrollTop = 0; return true;');
      await act(driver, 'view.dual');
      await driver.wait(until.elementLocated(By.css('[data-testid=dual-pane] .cm-content')), 5000);
      await sleep(2200);
      const got = await driver.executeScript(`
        const edge = (sel) => document.querySelector(sel).getBoundingClientRect();
        const main = edge('[data-testid=editor] .cm-scroller');
        const mainNums = [...document.querySelectorAll('[data-testid=editor] .cm-lineNumbers .cm-gutterElement')];
        const last = mainNums.filter((e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.top <= main.bottom - 10; }).pop();
        const dual = edge('[data-testid=dual-pane] .cm-scroller');
        const dualNums = [...document.querySelectorAll('[data-testid=dual-pane] .cm-lineNumbers .cm-gutterElement')];
        const first = dualNums.find((e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.bottom > dual.top + 1; });
        return [Number(last.textContent), Number(first.textContent)];`);
      eq(got[1], got[0] + 1, `dual pane first line after main last line ${got[0]}`);
      shot('dual');
      await act(driver, 'view.dual');
    });

    await test('right click shows 复制 (disabled without a selection), 全选 and 搜索', async () => {
      await ed(driver, 'E.states.view.dispatch({ selection: { anchor: 0 } }); return true;');
      await driver.actions().contextClick(await driver.findElement(By.css('[data-testid=editor] .cm-content'))).perform();
      const menu = await driver.wait(until.elementLocated(By.css('.sm-context-menu')), 5000);
      const items = await driver.executeScript(`return [...document.querySelectorAll('.sm-context-menu button')]
        .map((b) => [b.querySelector('.label').textContent, b.disabled]);`);
      eq(items, [['复制', true], ['全选', false], ['搜索', false]], 'menu items');
      assert(menu, 'menu shown');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
    });

    await test('the long line shows its placeholder and 展开 renders it', async () => {
      await openPath(driver, f('long.txt'));
      const text = await driver.wait(until.elementLocated(By.css('.sm-long-line-text')), 15000);
      eq(await text.getText(), '这一行有 600,000 个字符，太长未渲染', 'placeholder');
      shot('long-line');
      await driver.findElement(By.css('.sm-long-line-btn')).click();
      await driver.wait(async () => (await driver.findElements(By.css('.sm-long-line'))).length === 0, 10000, 'expanded');
      const longest = await driver.executeScript("return Math.max(...[...document.querySelectorAll('[data-testid=editor] .cm-line')].map((l) => l.textContent.length))");
      assert(longest > 1000, `rendered line of ${longest} characters`);
    });

    await test('without wrapping, keys typed into the widest line keep the content\'s width; a deletion lets it shrink', async () => {
      const wide = path.join(work, 'wide.txt');
      fs.writeFileSync(wide, 'short line\n' + 'w'.repeat(400) + '\nanother short line\n');
      await ed(driver, 'await E.settings.patch({ wordWrap: false }); return true;');
      await openPath(driver, wide);
      await waitActive(driver, 'wide.txt');
      const r = await ed(driver, `const v = E.states.view; const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        await frame(); await frame();
        const width = () => v.contentDOM.getBoundingClientRect().width;
        // The wide line gets as many 'w's as put the content in the middle of a width step, so the
        // typed keys stay well inside that step whatever the font's character width.
        const wide = v.state.doc.line(2);
        const cw = (v.coordsAtPos(wide.to).left - v.coordsAtPos(wide.from).left) / wide.length;
        // the content's own width, without the minimum the page holds it at
        const held = v.contentDOM.style.minWidth;
        v.contentDOM.style.minWidth = '';
        const rest = width() - wide.length * cw;
        v.contentDOM.style.minWidth = held;
        const step = ${STEADY_STEP_PX};
        const n = Math.round((Math.floor((rest + 400 * cw) / step) * step + step / 2 - rest) / cw);
        v.dispatch({ changes: { from: wide.from, to: wide.to, insert: 'w'.repeat(n) } });
        await frame(); await frame();
        const widths = [];
        for (let i = 0; i < 8; i++) {
          v.dispatch({ changes: { from: 11 + 200, insert: 'x' }, userEvent: 'input.type' });
          await frame(); await frame(); widths.push(width());
        }
        const grown = v.contentDOM.style.minWidth;
        // A deletion elsewhere: the widest line keeps the content as wide as it was, no wider.
        for (let i = 0; i < 3; i++) { v.dispatch({ changes: { from: 0, to: 1 } }); await frame(); await frame(); widths.push(width()); }
        v.scrollDOM.scrollLeft = v.scrollDOM.scrollWidth; await frame(); await frame();
        return { widths, port: v.scrollDOM.clientWidth, grown, cw, n };`);
      // Scrolled to the right end: the blank space past the widest line is less than one step.
      shot('no-wrap-right-end');
      const r2 = await ed(driver, `const v = E.states.view; const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const width = () => v.contentDOM.getBoundingClientRect().width;
        v.dispatch({ changes: { from: 8 + 20, to: v.state.doc.line(2).to - 8 } });
        await frame(); await frame();
        const shrunk = { min: v.contentDOM.style.minWidth, width: width(), port: v.scrollDOM.clientWidth };
        await E.settings.patch({ wordWrap: true }); await frame(); await frame();
        return { shrunk, wrapped: v.contentDOM.style.minWidth };`);
      assert(r.cw > 0 && 8 * r.cw < STEADY_STEP_PX / 2 && r.n > 200, `a character ${r.cw} px wide, ${r.n} of them`);
      assert(r.widths[0] > r.port, `content ${r.widths[0]} px is wider than the view's ${r.port} px`);
      assert(r.widths.every((w) => w === r.widths[0]), `content widths while typing, then deleting elsewhere: ${r.widths.join(', ')}`);
      assert(r.grown !== '', 'a minimum width holds the content');
      eq(r2.shrunk.min, '', 'no minimum once the line is shorter than the view');
      assert(r2.shrunk.width <= r2.shrunk.port + 1, `content ${r2.shrunk.width} px back within the view's ${r2.shrunk.port} px`);
      eq(r2.wrapped, '', 'no minimum with wrapping');
    });

    await test('four Ctrl+wheel steps store zoom 140', async () => {
      await driver.executeScript(`const el = document.querySelector('[data-testid=editor] .cm-content');
        for (let i = 0; i < 4; i++) el.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true }));`);
      await driver.wait(() => {
        try {
          return h.readConfig(folder).zoom === 140;
        } catch {
          return false;
        }
      }, 10000, 'zoom 140 in config.json');
      await ed(driver, 'await E.settings.patch({ zoom: 100 }); return true;');
    });

    await test('a .log with the override {"log": "md"} is labelled Markdown', async () => {
      await openPath(driver, f('app.log'));
      const label = await driver.wait(until.elementLocated(By.css('[data-testid=status-bar] [title=当前语言]')), 5000);
      await driver.wait(async () => (await label.getText()) === 'Markdown', 15000, async () => `label ${await label.getText()}`);
    });

    await test('English text gets spellcheck="true", Chinese "false"', async () => {
      const attr = () => driver.findElement(By.css('[data-testid=editor] .cm-content')).getAttribute('spellcheck');
      await openPath(driver, f('en.txt'));
      await driver.wait(async () => (await attr()) === 'true', 15000, 'English checked');
      await openPath(driver, f('zh.txt'));
      await driver.wait(async () => (await attr()) === 'false', 15000, 'Chinese not checked');
    });

    await test('a 6 MiB tab switched away and back keeps its full text', async () => {
      const size = fs.statSync(f('big6.txt')).size;
      await openPath(driver, f('big6.txt'));
      await waitActive(driver, 'big6.txt');
      eq(await ed(driver, 'return E.states.currentLength();'), size, 'loaded length');
      await activate(driver, 'en.txt');
      const parked = await ed(driver, `await E.tabs.parked; const t = E.tabs.list.find((t) => t.title === 'big6.txt');
        return E.states.loadedText(t.id) === null;`);
      eq(parked, true, 'text parked in the back end');
      await activate(driver, 'big6.txt');
      await waitActive(driver, 'big6.txt');
      eq(await ed(driver, 'return E.states.currentLength();'), size, 'length after taking it back');
      eq(await ed(driver, "return E.states.currentText().slice(-8);"), ' again.\n', 'tail');
    }, 60000);

    await test('a multi-MiB text with CJK and CRLF arrives whole', async () => {
      const text = fs.readFileSync(f('cjk-crlf.txt'), 'utf8');
      const breaks = text.split('\r\n').length - 1;
      assert(fs.statSync(f('cjk-crlf.txt')).size > 3 * 1024 * 1024, 'the text is over 3 MiB');
      await openPath(driver, f('cjk-crlf.txt'));
      await waitActive(driver, 'cjk-crlf.txt');
      const got = await ed(driver, `const d = E.states.view.state.doc;
        return { length: d.length, lines: d.lines, nearEnd: d.line(d.lines - 2).text };`);
      eq(got.length, text.length - breaks, 'document length (a CRLF is one break)');
      eq(got.lines, breaks + 1, 'lines');
      eq(got.nearEnd, '第 59999 行：天地玄黄，宇宙洪荒 𠀀 line 59999', 'a line near the end');
      eq(await ed(driver, 'return E.tabs.active.lineEnding;'), 'crlf', 'line ending');
      await ed(driver, 'const v = E.states.view; v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true }); return true;');
      await sleep(500);
      shot('cjk-crlf');
    }, 60000);

    await test('an excerpt saved with Ctrl+Enter shows its notice', async () => {
      await openPath(driver, f('marks.txt'));
      await select(driver, 'second line');
      await act(driver, 'text.excerpt');
      const dlg = await driver.wait(until.elementLocated(By.css('[aria-label=记一条摘录]')), 5000);
      await recordToasts(driver);
      await driver.actions().sendKeys('worth keeping').keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
      await driver.wait(async () => (await seenToasts(driver)).includes('已记进摘录库（在「我的摘录」里能翻到、能导出）'), 10000,
        async () => `notices ${JSON.stringify(await seenToasts(driver))}`);
      eq(sql(folder.readerDb, "select quote || '|' || body from excerpt"), 'second line|worth keeping', 'stored excerpt');
      assert(dlg, 'dialog shown');
    });

    await test('a yellow highlight is stored', async () => {
      await select(driver, 'beta gamma');
      await act(driver, 'text.highlight');
      await driver.wait(async () => (await driver.findElements(By.css('.sm-hl-yellow'))).length > 0, 15000, 'yellow mark');
      eq(sql(folder.readerDb, 'select count(*) from annotation'), '1', 'one annotation row');
    });
  } finally {
    await s.quit();
  }

  await test('the highlight survives a relaunch and an overlapping one replaces it', async () => {
    h.writeConfig(folder, { restoreLastFiles: false });
    const s2 = await h.session(folder.exe, [f('marks.txt')]);
    try {
      const d = s2.driver;
      await d.wait(async () => (await d.executeScript('return !!window.__KL_TEST_EDITOR__')), 20000);
      await d.wait(async () => (await d.findElements(By.css('.sm-hl-yellow'))).length > 0, 15000, 'yellow mark after relaunch');
      const text = await d.executeScript("return [...document.querySelectorAll('.sm-hl-yellow')].map((e) => e.textContent).join('')");
      eq(text, 'beta gamma', 'restored mark');
      await select(d, 'gamma delta');
      await act(d, 'text.highlight.green');
      await d.wait(async () => (await d.findElements(By.css('.sm-hl-green'))).length > 0 &&
        (await d.findElements(By.css('.sm-hl-yellow'))).length === 0, 15000, 'green replaces yellow');
      eq(sql(folder.readerDb, "select count(*) || ':' || max(json_extract(payload, '$.color')) || ':' || max(json_extract(payload, '$.quote')) from annotation"), '1:green:gamma delta', 'one row');
      shot('highlight');
    } finally {
      await s2.quit();
    }
  }, 60000);
}

async function progressPhase() {
  const folder = h.programFolder(work, bin, 'app-novel');
  h.writeConfig(folder, { restoreLastFiles: false });
  const novel = f('novel.txt');
  const topLine = (d) => ed(d, 'return E.states.scrollInfo().line;');
  const launch = async (fn) => {
    const s = await h.session(folder.exe, [novel]);
    try {
      await s.driver.wait(async () => (await s.driver.executeScript('return !!(window.__KL_TEST_EDITOR__ && window.__KL_TEST_EDITOR__.states.current)')), 20000);
      await fn(s.driver);
    } finally {
      await s.quit();
    }
  };
  await test('novel.txt scrolled to line 500 returns there after a relaunch and starts at the top once the file grew', async () => {
    await launch(async (d) => {
      await sleep(500);
      await ed(d, 'E.states.scrollToLine(500, 0); return true;');
      await d.wait(async () => (await topLine(d)) === 500, 15000, 'scrolled to 500');
      await d.wait(() => sql(folder.readerDb, `select position from reading_progress`) === '500', 15000, 'position stored');
    });
    await launch(async (d) => {
      await d.wait(async () => (await topLine(d)) === 500, 10000, async () => `top line after relaunch ${await topLine(d)}`);
    });
    fs.appendFileSync(novel, '新的一行。\n');
    await launch(async (d) => {
      await sleep(1500);
      eq(await topLine(d), 1, 'a grown file starts at the top');
    });
  }, 90000);
}

// Reading layout, line numbers and the dual pane are remembered per file across relaunches.
async function flagsPhase() {
  const folder = h.programFolder(work, bin, 'app-flags');
  h.writeConfig(folder, { restoreLastFiles: false, showLineNumbers: true });
  const file = f('flags.txt');
  const shown = (d) => d.executeScript(`
    const ed = document.querySelector('[data-testid=editor] .cm-editor');
    // the reading layout marks both the editor and its host
    const editorMark = !!ed && ed.classList.contains('sm-novel');
    const hostMark = !!document.querySelector('.sm-editor-host.novel-format');
    return {
      novel: editorMark === hostMark ? editorMark : 'only one of editor and host',
      lineNumbers: !!document.querySelector('[data-testid=editor] .cm-lineNumbers'),
      dual: !!document.querySelector('[data-testid=dual-pane] .cm-editor'),
    };`);
  const expectShown = (d, want, what) => d.wait(async () => JSON.stringify(await shown(d)) === JSON.stringify(want), 15000,
    async () => `${what}: shown ${JSON.stringify(await shown(d))}, want ${JSON.stringify(want)}`);
  const launch = async (fn) => {
    const s = await h.session(folder.exe, [file]);
    try {
      const d = s.driver;
      // start-up has shown the file before anything is changed
      await d.wait(async () => (await d.executeScript(`const E = window.__KL_TEST_EDITOR__;
        return !!(E && E.states.current && E.tabs.active && E.tabs.active.title === 'flags.txt' && E.states.current === E.tabs.activeId)`)), 20000, 'flags.txt shown');
      await fn(d);
    } finally {
      await s.quit();
    }
  };

  await test('reading layout, line numbers and the dual pane come back with their file after a relaunch', async () => {
    await launch(async (d) => {
      // a plain text hides line numbers even where the setting shows them
      await expectShown(d, { novel: false, lineNumbers: false, dual: false }, 'first opening');
      await ed(d, 'const t = E.tabs.active; t.novelFormat = true; t.lineNumbers = true; return true;');
      await act(d, 'view.dual');
      await expectShown(d, { novel: true, lineNumbers: true, dual: true }, 'after switching on');
      shot('flags');
    });
    await launch(async (d) => {
      await expectShown(d, { novel: true, lineNumbers: true, dual: true }, 'after a relaunch');
      await ed(d, 'E.tabs.active.lineNumbers = false; return true;');
      await act(d, 'view.dual');
      await expectShown(d, { novel: true, lineNumbers: false, dual: false }, 'after switching off');
    });
    await launch(async (d) => {
      await expectShown(d, { novel: true, lineNumbers: false, dual: false }, 'after a second relaunch');
    });
  }, 90000);
}

// Japanese, Korean and Traditional Chinese texts in their own legacy encodings: detected at open,
// reopened in another encoding from the status bar's menu, kept by the session and saved back
// byte for byte. Shift_JIS is a corpus file read in place; Big5 and EUC-KR are made here.
async function legacyEncodingsPhase() {
  const sjis = path.join(__dirname, '..', '..', '..', 'shared', 'corpus', 'encoding', 'SHIFT_JIS__ude_2.txt');
  if (!fs.existsSync(sjis)) return pending('Shift_JIS, Big5 and EUC-KR texts', `no corpus file ${sjis}`);
  const big5 = f('big5.txt');
  const euckr = f('euckr.txt');
  const saved = f('sjis-saved.txt');
  fs.rmSync(saved, { force: true });
  execFileSync('python3', ['-c', `import sys
open(sys.argv[1], 'wb').write(('這是一段繁體中文文字，臺灣的天氣很好。\\n' * 30).encode('big5'))
open(sys.argv[2], 'wb').write(('이것은 한국어 문장입니다. 오늘은 날씨가 좋습니다.\\n' * 30).encode('euc-kr'))`, big5, euckr]);
  const folder = h.programFolder(work, bin, 'app-legacy-enc');
  h.writeConfig(folder, { restoreLastFiles: true });
  const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8' }).stdout.trim();
  const programPid = () => run('pgrep', ['-f', `^${folder.exe}`]).split('\n').filter(Boolean).map(Number)[0];
  const mainWindow = (pid) => run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Kestrolane [0-9.]+$']).split('\n').filter(Boolean).pop();
  const start = async (args, answers = []) => {
    const s = await h.session(folder.exe, args, answers, { keepSession: true });
    await s.driver.wait(async () => !!programPid(), 20000, 'the program');
    s.pid = programPid();
    return s;
  };
  const closeByKeys = async (s) => {
    const id = await s.driver.wait(async () => mainWindow(s.pid), 10000, 'the main window');
    run('xdotool', ['windowactivate', '--sync', id]);
    await sleep(200);
    run('xdotool', ['key', 'alt+F4']);
    await s.driver.wait(async () => { try { process.kill(s.pid, 0); return false; } catch { return true; } }, 20000, 'the program to end').catch(() => undefined);
    await s.quit();
  };
  const tabTitle = (d) => d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
  const showTab = async (d, title) => {
    const el = await d.wait(async () => d.executeScript(
      "return [...document.querySelectorAll('[role=tab]')].find((t) => t.querySelector('.title').textContent === arguments[0]) || null", title), 20000, `tab ${title}`);
    await el.click();
    await d.wait(async () => (await tabTitle(d)) === title, 10000, `tab ${title} shown`);
  };
  const badge = (d) => d.executeScript("const b = document.querySelector('[data-testid=encoding]'); return b ? b.textContent.replace(/\\s+/g, '') : ''");
  const text = (d) => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return c ? c.innerText : ''");
  const expectShown = async (d, title, enc, words) => {
    await showTab(d, title);
    await d.wait(async () => (await badge(d)) === enc && (await text(d)).includes(words), 20000,
      async () => `${title}: badge ${await badge(d)}, text ${JSON.stringify((await text(d)).slice(0, 120))}`);
  };
  const pick = async (d, name) => {
    await (await d.findElement(By.css('[data-testid=encoding]'))).click();
    const menu = await d.wait(until.elementLocated(By.css('[data-testid=encoding-menu]')), 5000);
    const items = await menu.findElements(By.css('button'));
    for (const b of items) if ((await b.getText()).replace(/^✓/, '').trim() === name) return b.click();
    throw new Error(`no ${name} in the encoding menu`);
  };
  const sjisName = path.basename(sjis);
  const words = 'コンソール アプリケーション';

  let s = await start([sjis, big5, euckr], [saved]);
  try {
    await test('Shift_JIS, Big5 and EUC-KR files open as their own encoding with their text', async () => {
      await expectShown(s.driver, 'big5.txt', 'Big5', '這是一段繁體中文文字');
      await expectShown(s.driver, 'euckr.txt', 'EUC-KR', '이것은 한국어 문장입니다');
      await expectShown(s.driver, sjisName, 'Shift_JIS', words);
      // kept beside the build for a look: the work folder goes at the end of the run
      execFileSync('import', ['-window', 'root', path.join(process.argv[4] || work, 'e2e-editor-shiftjis.png')]);
    }, 90000);

    await test('the encoding menu offers the three; GBK garbles the Japanese and Shift_JIS brings it back', async () => {
      await pick(s.driver, 'GBK');
      await s.driver.wait(async () => (await badge(s.driver)) === 'GBK手动' && !(await text(s.driver)).includes(words), 15000,
        async () => `after GBK: badge ${await badge(s.driver)}`);
      await pick(s.driver, 'Shift_JIS');
      await s.driver.wait(async () => (await badge(s.driver)) === 'Shift_JIS手动' && (await text(s.driver)).includes(words), 15000,
        async () => `after Shift_JIS: badge ${await badge(s.driver)}, text ${JSON.stringify((await text(s.driver)).slice(0, 80))}`);
    }, 60000);

    await test('save-as of the Shift_JIS tab writes the very bytes of the file', async () => {
      await (await s.driver.findElement(By.xpath("//div[@role='menubar']/button[normalize-space()='编辑']"))).click();
      const item = await s.driver.wait(async () => (await s.driver.findElements(By.xpath("//*[@role='menuitemcheckbox'][contains(normalize-space(), '编辑模式')]")))[0], 5000, 'the 编辑模式 item');
      await item.click();
      await s.driver.wait(async () => (await s.driver.findElements(By.xpath("//*[contains(text(), '编辑中 · 只能另存为新文件')]"))).length > 0, 10000, 'edit mode');
      await (await s.driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
      await s.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('s').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await s.driver.wait(async () => fs.existsSync(saved) && fs.statSync(saved).size > 0, 15000, 'the saved file');
      assert(fs.readFileSync(saved).equals(fs.readFileSync(sjis)), 'saved bytes equal the Shift_JIS source');
    }, 60000);
  } finally {
    await closeByKeys(s);
  }

  let entries = [];
  try {
    entries = JSON.parse(fs.readFileSync(path.join(folder.dir, 'kestrolane-tmp-files', 'session.json'), 'utf8')).entries;
  } catch {
    // reported below
  }
  s = await start([]);
  try {
    await test('the session keeps the three tags and a relaunch reopens the tabs in their encodings', async () => {
      eq(entries.map((e) => e.encoding).sort(), ['big5', 'euckr', 'shiftjis'], 'stored encodings');
      await expectShown(s.driver, 'big5.txt', 'Big5', '這是一段繁體中文文字');
      await expectShown(s.driver, 'euckr.txt', 'EUC-KR', '이것은 한국어 문장입니다');
      await expectShown(s.driver, sjisName, 'Shift_JIS', words);
    }, 90000);
  } finally {
    await closeByKeys(s);
  }
}

// Western texts in windows-1252 and Latin-1, and English in UTF-16 without a mark: each opens
// as text in its own encoding with its letters, made here.
async function westernAndUtf16Phase() {
  const western = f('western-1252.txt');
  const latin1 = f('latin1.csv');
  const utf16 = f('nobom-utf16le.txt');
  execFileSync('python3', ['-c', `import sys
open(sys.argv[1], 'wb').write(('Größe und Straße: Müller trinkt Café für 5 €.\\n' * 20).encode('cp1252'))
open(sys.argv[2], 'wb').write(('name,ort\\nJosé,Köln\\nJürgen,Gießen\\nRené,Zürich\\n').encode('latin-1'))
open(sys.argv[3], 'wb').write(('This is English text in UTF-16 without a byte-order mark.\\r\\n' * 12).encode('utf-16-le'))`,
  western, latin1, utf16]);
  const folder = h.programFolder(work, bin, 'app-western');
  const s = await h.session(folder.exe, [western, latin1, utf16]);
  const d = s.driver;
  const tabTitle = () => d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
  const showTab = async (title) => {
    const el = await d.wait(async () => d.executeScript(
      "return [...document.querySelectorAll('[role=tab]')].find((t) => t.querySelector('.title').textContent === arguments[0]) || null", title), 20000, `tab ${title}`);
    await el.click();
    await d.wait(async () => (await tabTitle()) === title, 10000, `tab ${title} shown`);
  };
  const badge = () => d.executeScript("const b = document.querySelector('[data-testid=encoding]'); return b ? b.textContent.replace(/\\s+/g, '') : ''");
  const shown = () => d.executeScript('return document.body.innerText');
  try {
    await test('a windows-1252 text and a Latin-1 CSV show é, ö, ü and ß', async () => {
      await showTab('western-1252.txt');
      await d.wait(async () => (await badge()) === 'Windows-1252' && (await shown()).includes('Größe und Straße: Müller trinkt Café für 5 €'), 20000,
        async () => `badge ${await badge()}, text ${JSON.stringify((await shown()).slice(0, 200))}`);
      shot('western');
      await showTab('latin1.csv');
      await d.wait(async () => {
        const t = await shown();
        return ['José', 'Köln', 'Jürgen', 'Gießen', 'René', 'Zürich'].every((w) => t.includes(w));
      }, 20000, async () => `csv text ${JSON.stringify((await shown()).slice(0, 300))}`);
      assert(!(await shown()).includes('\ufffd'), 'no replacement characters in the CSV');
      shot('latin1-csv');
    }, 90000);

    await test('English in UTF-16 LE without a mark opens as text', async () => {
      await showTab('nobom-utf16le.txt');
      await d.wait(async () => (await badge()) === 'UTF-16LE' && (await shown()).includes('This is English text in UTF-16 without a byte-order mark.'), 20000,
        async () => `badge ${await badge()}, text ${JSON.stringify((await shown()).slice(0, 200))}`);
      eq((await d.findElements(By.css('[data-testid=binary-view]'))).length, 0, 'binary cards');
    }, 60000);
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFiles();
  await mainPhase();
  await progressPhase();
  await flagsPhase();
  await legacyEncodingsPhase();
  await westernAndUtf16Phase();
  const { passed, failed } = h.summary();
  console.log(`editor: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

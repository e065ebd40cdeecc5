// End-to-end cases of the text workspace as a new user meets it: the close question answered
// with Enter, Ctrl+Shift+Tab pressed on the keyboard, Chinese and Latin text in the Linux fonts
// (screenshots, light and dark), folding where nothing folds, a reader tab's open failure and its
// notice, the hit counter of a CSV table, the forced-text badge, the reading page's note and a
// tooltip whose target goes away under a resting pointer, and a new text tab opened behind a
// reader tab starting at its first line.
// Usage (from run): node workspace.cjs BIN_PATH WORK_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
const files = path.join(work, 'workspace-files');
const f = (name) => path.join(files, name);

function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  fs.writeFileSync(f('a.txt'), 'first file\nplain words only\n');
  fs.writeFileSync(f('b.txt'), 'second file\n');
  fs.writeFileSync(
    f('mixed.txt'),
    [
      'Kestrolane 文本工作区：中文与 Latin text 混排。',
      'The quick brown fox 跳过了懒狗 — 0123456789 OIl1 {}[]()',
      '检查通过 ✅  检查失败 ❌  日志 log: 2026-12-17 08:00:00 INFO 服务已启动',
      'def 函数(参数): return "字符串" + str(42)  # 注释 comment',
      '全角：，。！？；  半角: ,.!?;',
    ].join('\n') + '\n',
  );
  fs.writeFileSync(f('table.csv'), 'city,amount\n北京,10\n上海,20\n广州,30\n');
  fs.writeFileSync(f('broken.pdf'), '%PDF-1.7\nthis is not a real document\n');
  fs.writeFileSync(f('blob.dat'), Buffer.from([0, 1, 2, 3, 0, 0, 255, 254, 65, 66, 0, 7, 8, 9, 0, 0, 1, 2]));
}

function shot(name) {
  const file = path.join(work, `workspace-${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  if (process.env.KL_E2E_SHOTS) fs.copyFileSync(file, path.join(process.env.KL_E2E_SHOTS, path.basename(file)));
}

const activeTitle = (d) =>
  d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true]'); return t ? t.getAttribute('title') : null");
const waitActive = (d, p) => d.wait(async () => (await activeTitle(d)) === p, 15000, `active tab ${p}`);
const clickTab = async (d, p) => {
  const tab = await d.executeScript("return [...document.querySelectorAll('[role=tab]')].find((t) => t.getAttribute('title') === arguments[0]) || null", p);
  assert(tab, `tab ${p}`);
  await tab.click();
  await waitActive(d, p);
};
const toastText = (d) => d.executeScript("const t = document.querySelector('[data-testid=toast] .text'); return t ? t.textContent : null");
const lines = (d) => d.executeScript("return [...document.querySelectorAll('[data-testid=editor] .cm-line')].map((l) => l.textContent)");

/** Raises the program's window so that xdotool's keys go to it. */
function raiseWindow() {
  const ids = h.managedWindowIds('Kestrolane');
  assert(ids.length > 0, 'the program window');
  spawnSync('xdotool', ['windowactivate', '--sync', ids[0]]);
  return ids[0];
}

/** Clicks the row `label` of the open list `list`. */
async function clickRowLabelled(d, list, label) {
  const rows = (await h.listRows(d, list)) || [];
  const row = rows.find((r) => r.label === label);
  assert(row, `no row ${label} in ${list}: ${JSON.stringify(rows.map((r) => r.label))}`);
  assert(!row.disabled, `${label} is disabled: ${row.title}`);
  await h.clickRow(d, list, row.i);
}

async function mainPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace');
  h.writeConfig(folder, { theme: 'light' });
  const s = await h.session(folder.exe, [f('a.txt'), f('b.txt')]);
  const d = s.driver;
  try {
    await d.wait(until.elementLocated(By.css('[data-testid=editor] .cm-content')), 20000, 'editor');
    await waitActive(d, f('b.txt'));

    await test('Ctrl+Shift+Tab pressed on the keyboard steps back a tab, Ctrl+Tab forward', async () => {
      raiseWindow();
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+Tab']);
      await waitActive(d, f('a.txt'));
      spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+Tab']);
      await waitActive(d, f('b.txt'));
      spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+ISO_Left_Tab']);
      await waitActive(d, f('a.txt'));
    });

    await test('the tab menu opens without the tab path tooltip over it', async () => {
      const titles = () => d.executeScript("return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('title'))");
      eq(await titles(), [f('a.txt'), f('b.txt')], 'paths as tooltips');
      const tab = await d.executeScript("return document.querySelectorAll('[role=tab]')[1]");
      await d.actions().contextClick(tab).perform();
      await d.wait(async () => (await d.executeScript("return document.body.textContent.includes('复制文件地址')")), 5000, 'the tab menu');
      eq(await titles(), [null, null], 'tooltips while the menu is open');
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await d.wait(async () => (await titles())[0] === f('a.txt'), 5000, 'tooltips back');
      await clickTab(d, f('a.txt'));
    });

    await test('folding where nothing folds says so', async () => {
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await d.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('[').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await toastText(d)) === '光标所在处没有可折叠的块', 5000, async () => `toast ${await toastText(d)}`);
    });

    await test('Enter on the close question keeps the edit; the focus starts on 取消', async () => {
      await clickTab(d, f('a.txt'));
      await h.openMenu(d, '编辑');
      await clickRowLabelled(d, '编辑', '编辑模式');
      await d.wait(async () => (await d.executeScript("return document.querySelector('[data-testid=editor] .cm-content').getAttribute('contenteditable')")) === 'true', 10000, 'edit mode');
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
      await sleep(200);
      await d.actions().sendKeys('zz9 ').perform();
      await d.wait(async () => (await lines(d)).join('\n').includes('zz9 '), 10000, async () => `typed: ${JSON.stringify(await lines(d))}`);
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      const dlg = await d.wait(until.elementLocated(By.css('[data-testid=confirm-dialog]')), 5000, 'the question');
      eq(await dlg.findElement(By.css('h2')).getText(), '有还没另存的改动', 'question title');
      await d.wait(async () => (await d.executeScript('return document.activeElement && document.activeElement.textContent')) === '取消', 3000, 'focus on 取消');
      shot('close-question-light');
      const focused = () => d.executeScript('return document.activeElement && document.activeElement.textContent');
      raiseWindow();
      spawnSync('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
      await d.wait(async () => (await focused()) === '放弃改动', 3000, async () => `Shift+Tab went to ${await focused()}`);
      spawnSync('xdotool', ['key', '--clearmodifiers', 'Tab']);
      await d.wait(async () => (await focused()) === '取消', 3000, async () => `Tab went to ${await focused()}`);
      await d.actions().sendKeys(Key.ENTER).perform();
      await d.wait(async () => (await d.findElements(By.css('[data-testid=confirm-dialog]'))).length === 0, 5000, 'question gone');
      await sleep(300);
      eq(await activeTitle(d), f('a.txt'), 'the tab stays');
      assert((await lines(d)).join('\n').includes('zz9 '), 'the edit stays');
    });

    await test('the close question in the dark theme', async () => {
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await d.wait(async () => (await d.executeScript("return document.documentElement.classList.contains('dark') || document.documentElement.dataset.theme === 'dark'")), 5000, 'dark');
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await d.wait(until.elementLocated(By.css('[data-testid=confirm-dialog]')), 5000, 'the question');
      await sleep(300);
      shot('close-question-dark');
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await d.wait(async () => (await d.findElements(By.css('[data-testid=confirm-dialog]'))).length === 0, 5000, 'question gone');
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await sleep(300);
    });
  } finally {
    await s.quit();
  }
}

async function fontsPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace-fonts');
  for (const theme of ['light', 'dark']) {
    h.writeConfig(folder, { theme });
    const s = await h.session(folder.exe, [f('mixed.txt')]);
    const d = s.driver;
    try {
      await test(`Chinese and Latin text in the editor use the Linux fonts (${theme})`, async () => {
        await d.wait(async () => ((await lines(d))[0] || '').startsWith('Kestrolane'), 20000, 'the text');
        const family = await d.executeScript("return getComputedStyle(document.querySelector('[data-testid=editor] .cm-scroller')).fontFamily");
        assert(/Noto Sans Mono CJK SC/.test(family) && /DejaVu Sans Mono/.test(family) && /Noto Color Emoji/.test(family), `font family ${family}`);
        assert(/^Consolas/.test(family), `the stored stack leads: ${family}`);
        const fc = spawnSync('fc-match', ['-f', '%{family}', 'Noto Sans Mono CJK SC:lang=zh-cn'], { encoding: 'utf8' }).stdout;
        assert(/Noto Sans Mono CJK SC/.test(fc), `installed: ${fc}`);
        await sleep(500);
        shot(`fonts-${theme}`);
      });
    } finally {
      await s.quit();
    }
  }
}

async function noticesPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace-notices');
  h.writeConfig(folder, { theme: 'light' });
  const s = await h.session(folder.exe, [f('a.txt'), f('table.csv'), f('broken.pdf')]);
  const d = s.driver;
  try {
    await test('a reader tab that fails to open: one prefix, and the notice leaves with the tab', async () => {
      await waitActive(d, f('broken.pdf'));
      await d.wait(async () => (await toastText(d)) !== null, 15000, 'the failure notice');
      const text = await toastText(d);
      assert(!/打开失败：.*打开失败：/.test(text), `doubled prefix: ${text}`);
      await clickTab(d, f('a.txt'));
      await d.wait(async () => (await toastText(d)) === null, 5000, async () => `notice still shown: ${await toastText(d)}`);
    });

    await test('the CSV table says nothing about hits before anything is searched for', async () => {
      await clickTab(d, f('table.csv'));
      const hits = await d.wait(until.elementLocated(By.css('.hits')), 15000, 'the CSV table');
      eq(await hits.getText(), '', 'hit counter before typing');
      const box = await d.findElement(By.css('input[aria-label="搜索 CSV 单元格"]'));
      await box.click();
      await d.actions().sendKeys('zzz').perform();
      await d.wait(async () => (await hits.getText()) === '无命中', 5000, 'no hits for zzz');
      await d.actions().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, '北京').perform();
      await d.wait(async () => (await hits.getText()) === '1 / 1', 5000, async () => `hits for 北京: ${await hits.getText()}`);
    });

    await test('the reading page says read-aloud runs espeak-ng', async () => {
      const button = await d.findElement(By.css('button[title="阅读（时长统计 / 书架 / 朗读）"]'));
      await button.click();
      const page = await d.wait(async () => {
        const t = await d.executeScript("const p = [...document.querySelectorAll('h2')].find((e) => e.textContent === '朗读'); return p ? p.closest('section').textContent : null");
        return t;
      }, 10000, 'the read-aloud card');
      assert(page.includes('espeak-ng') && !page.includes('speech-dispatcher'), `note: ${page}`);
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await button.click().catch(() => undefined);
    });
  } finally {
    await s.quit();
  }
}

async function largeCsvPhase() {
  // Past the normal tier (16 MB): the editor shows one block with the block bar above it and the
  // whole-file view beside it.
  const big = f('big.csv');
  const rows = ['id,city,amount,note'];
  for (let i = 0; i < 400000; i++) rows.push(`${i},北京${i % 7},${i * 3},some note text for row ${i}`);
  fs.writeFileSync(big, rows.join('\n') + '\n');
  const folder = h.programFolder(work, bin, 'app-workspace-csv');
  h.writeConfig(folder, { theme: 'light' });
  const s = await h.session(folder.exe, [big]);
  const d = s.driver;
  try {
    await test('the block bar of a large CSV keeps its buttons whole', async () => {
      await d.wait(until.elementLocated(By.css('[data-testid=window-banner] button')), 30000, 'the block bar');
      await sleep(1500);
      const clipped = await d.executeScript(`const bar = document.querySelector('[data-testid=window-banner]');
        const b = bar.getBoundingClientRect();
        const out = [...bar.querySelectorAll('button, input')].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5;
        }).map((e) => e.textContent || e.placeholder);
        return { out, bar: [b.height, bar.scrollHeight, bar.clientHeight] };`);
      eq(clipped.out, [], `controls cut by the bar ${JSON.stringify(clipped.bar)}`);
      assert(clipped.bar[1] <= clipped.bar[2] + 1, `the bar's content is taller than the bar ${JSON.stringify(clipped.bar)}`);
      shot('large-csv-light');
    }, 90000);
  } finally {
    await s.quit();
  }
}

async function forcedTextPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace-forced');
  h.writeConfig(folder, { theme: 'light' });
  const s = await h.session(folder.exe, [f('blob.dat')]);
  const d = s.driver;
  try {
    await test('a file forced to text says that saving writes a new file', async () => {
      await d.wait(until.elementLocated(By.css('[data-testid=binary-badge]')), 20000, 'binary badge');
      await h.openMenu(d, '文件');
      const rows = (await h.listRows(d, '文件')) || [];
      if (rows.some((r) => r.label === '按文本打开…')) await clickRowLabelled(d, '文件', '按文本打开…');
      else {
        const more = rows.find((r) => r.label === '更多…');
        assert(more, `file menu ${JSON.stringify(rows.map((r) => r.label))}`);
        await h.clickRow(d, '文件', more.i);
        await d.wait(async () => !!(await h.listRows(d, '更多…')), 5000, 'the 更多… list');
        await clickRowLabelled(d, '更多…', '按文本打开…');
      }
      const dlg = await d.wait(until.elementLocated(By.css('[data-testid=confirm-dialog]')), 5000, 'the question');
      await dlg.findElement(By.xpath(".//button[text()='按文本打开']")).click();
      const badge = await d.wait(until.elementLocated(By.css('[data-testid=forced-text-badge]')), 10000, 'the badge');
      eq(await badge.getText(), '按文本处理 · 只能另存为新文件', 'badge');
      assert(!(await badge.getAttribute('title')).includes('覆盖'), 'the tooltip says nothing of overwriting');
    });
  } finally {
    await s.quit();
  }
}

/** The program's tooltip windows the X server shows now (GTK draws a title as such a window). */
function shownTooltips() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "kestrolane"/gm)]
    .map((m) => m[1])
    .filter((id) => execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }).includes('_NET_WM_WINDOW_TYPE_TOOLTIP'))
    .filter((id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' })));
}

async function tooltipPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace-tooltip');
  h.writeConfig(folder, { theme: 'light' });
  const s = await h.session(folder.exe, [f('a.txt')]);
  const d = s.driver;
  try {
    await test('a tooltip leaves with its target when a second launch switches the tab under a resting pointer', async () => {
      const title = '显示目录结构（编辑器左侧的结构树面板）';
      await d.wait(until.elementLocated(By.css('[data-testid=editor] .cm-content')), 20000, 'editor');
      await waitActive(d, f('a.txt'));
      await sleep(500);
      const at = await d.executeScript(`const b = [...document.querySelectorAll('button')].find((e) => e.title === arguments[0]);
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, title);
      assert(at, `the button "${title}"`);
      raiseWindow();
      const [x, y] = h.windowOrigin();
      // Onto the button the way a hand gets there, then the pointer rests.
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0] - 20), String(y + at[1] + 30)]);
      await sleep(100);
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0]), String(y + at[1])]);
      await d.wait(async () => shownTooltips().length === 1, 10000, 'the tooltip over the button');
      shot('tooltip-shown');
      // A file opened from outside (a second launch hands it over) becomes the active tab; the
      // CSV tab's toolbar has no button under the pointer.
      const r = spawnSync(folder.exe, [f('table.csv')], { timeout: 20000, env: process.env });
      eq(r.status, 0, 'second launch');
      await waitActive(d, f('table.csv'));
      await d.wait(async () => (await d.executeScript('return !![...document.querySelectorAll("button")].find((e) => e.title === arguments[0])', title)) === false, 10000, 'the button gone');
      await d.wait(async () => shownTooltips().length === 0, 3000, () => `the tooltip stays: ${shownTooltips()}`);
      await sleep(1500);
      eq(shownTooltips(), [], 'no tooltip comes back while the pointer rests');
      shot('tooltip-after-switch');
    });

    await test('a tab\'s path tooltip goes when the window is moved and resized', async () => {
      const at = await d.executeScript(`const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.getAttribute('title') === arguments[0]);
        if (!t) return null;
        const r = t.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, f('a.txt'));
      assert(at, 'the a.txt tab');
      const id = raiseWindow();
      const [x, y] = h.windowOrigin();
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0] + 15), String(y + at[1] + 20)]);
      await sleep(100);
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0]), String(y + at[1])]);
      await d.wait(async () => shownTooltips().length === 1, 10000, 'the path tooltip over the tab');
      // the window dragged elsewhere and made smaller, the pointer left where it was
      spawnSync('xdotool', ['windowmove', '--sync', id, '40', '60']);
      spawnSync('xdotool', ['windowsize', '--sync', id, '900', '640']);
      await d.wait(async () => shownTooltips().length === 0, 3000, () => `the tooltip stays: ${shownTooltips()}`);
      shot('tooltip-after-move');
    });

    await test('a hit-list tooltip of a book goes when a log opened after it becomes the tab', async () => {
      const epub = path.join(h.corpusRoot('epub'), 'epub', 'moby-dick.epub');
      const log = path.join(files, 'big.log');
      const line = '2026-12-18 01:02:03 INFO worker-7 request served in 12 ms from cache\n';
      fs.writeFileSync(log, line.repeat(Math.ceil((20 << 20) / line.length)));
      const r1 = spawnSync(folder.exe, [epub], { timeout: 20000, env: process.env });
      eq(r1.status, 0, 'second launch with the book');
      await waitActive(d, epub);
      await d.wait(() => d.executeScript(`const f = document.querySelector('[data-testid=epub-view] iframe.epub-frame');
        const b = f && f.contentDocument && f.contentDocument.body;
        return !!b && (b.textContent.trim().length > 0 || !!b.querySelector('img, svg'));`), 30000, 'the book');
      // the view may still be drawn again as the book settles: a press on what is there then
      const press = (xpath, ...keys) => d.wait(async () => {
        try {
          const e = await d.findElement(By.xpath(xpath));
          if (keys.length) await e.sendKeys(...keys);
          else await e.click();
          return true;
        } catch {
          return false;
        }
      }, 15000, xpath);
      await press("//div[@role='toolbar']//button[normalize-space(text())='搜索']");
      await press("//input[@data-testid='epub-search-input']", 'counterpane', Key.ENTER);
      await d.wait(async () => (await d.findElements(By.css('[data-testid=epub-hits] .hit'))).length > 0, 20000, 'hit rows');
      const at = await d.executeScript(`const b = document.querySelector('[data-testid=epub-hits] .hit');
        const r = b.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
      raiseWindow();
      const [x, y] = h.windowOrigin();
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0] - 10), String(y + at[1] + 25)]);
      await sleep(100);
      spawnSync('xdotool', ['mousemove', '--sync', String(x + at[0]), String(y + at[1])]);
      await d.wait(async () => shownTooltips().length === 1, 10000, 'the hit tooltip');
      shot('tooltip-hit-shown');
      // another program takes the focus (its window away from the pointer): the tooltip goes
      const other = spawn('xmessage', ['-geometry', '+0+0', 'another program'], { stdio: 'ignore' });
      try {
        await d.wait(async () => {
          const r = spawnSync('xdotool', ['getactivewindow', 'getwindowname'], { encoding: 'utf8' });
          return r.status === 0 && r.stdout.trim() === 'xmessage';
        }, 10000, 'the other program has the focus');
        await d.wait(async () => shownTooltips().length === 0, 3000, () => `the tooltip stays after the focus left: ${shownTooltips()}`);
      } finally {
        other.kill();
      }
      // the log opened from outside: the program comes forward on its tab
      const r2 = spawnSync(folder.exe, [log], { timeout: 30000, env: process.env });
      eq(r2.status, 0, 'second launch with the log');
      await waitActive(d, log);
      await d.wait(async () => shownTooltips().length === 0, 3000, () => `the tooltip stays: ${shownTooltips()}`);
      await sleep(1500);
      eq(shownTooltips(), [], 'no tooltip comes back while the pointer rests');
      shot('tooltip-after-log');
    }, 90000);
  } finally {
    await s.quit();
  }
}

async function hiddenEditorPhase() {
  const folder = h.programFolder(work, bin, 'app-workspace-hidden');
  h.writeConfig(folder, { theme: 'light' });
  fs.writeFileSync(f('long.txt'), Array.from({ length: 3000 }, (_, i) => `alpha line ${i + 1}`).join('\n') + '\n');
  fs.writeFileSync(f('fresh.js'), Array.from({ length: 3000 }, (_, i) => `// fresh line ${i + 1}`).join('\n') + '\n');
  const pdf = path.join(h.corpusRoot('pdf'), 'pdf', 'secHandler.pdf');
  const s = await h.session(folder.exe, [f('long.txt'), pdf]);
  const d = s.driver;
  // Where the first line of the editor stands against the top of its scroller (0: at the top).
  const firstLineOffset = () =>
    d.executeScript(`const sc = document.querySelector('[data-testid=editor] .cm-scroller');
      const l = document.querySelector('[data-testid=editor] .cm-line');
      return sc && l ? { text: l.textContent, top: Math.round(l.getBoundingClientRect().top - sc.getBoundingClientRect().top), scrolled: sc.scrollTop } : null;`);
  try {
    await test('a new text tab opened while a reader tab is in front starts at its first line, whatever the last text tab scrolled to', async () => {
      await waitActive(d, pdf);
      await clickTab(d, f('long.txt'));
      await d.wait(until.elementLocated(By.css('[data-testid=editor] .cm-content')), 20000, 'editor');
      raiseWindow();
      h.wheelOver(d, '[data-testid=editor] .cm-scroller', 4);
      await h.waitFor(d, async () => ((await firstLineOffset()) || {}).scrolled > 100, 'long.txt scrolled by the wheel');
      await clickTab(d, pdf);
      await sleep(500);
      // A second launch hands the new file over while the book's view is in front.
      const r = spawnSync(folder.exe, [f('fresh.js')], { timeout: 20000, env: process.env });
      eq(r.status, 0, 'second launch');
      await waitActive(d, f('fresh.js'));
      await h.waitFor(d, async () => ((await firstLineOffset()) || {}).text === '// fresh line 1', 'fresh.js in the editor');
      // Two frames for the view to settle, then where the first line stands.
      await d.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
      await sleep(300);
      const at = await firstLineOffset();
      shot('new-tab-after-reader');
      // At the top the first line stands below the content's own padding, fully in sight.
      assert(at.scrolled === 0 && at.top >= 0 && at.top <= 20, `fresh.js opened scrolled: ${JSON.stringify(at)}`);
      eq(await d.executeScript("return document.querySelector('[data-testid=status-bar]')?.textContent.includes('行 1，列 1') ?? null"), true, 'the caret on line 1');
    }, 90000);
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFiles();
  for (const phase of [mainPhase, fontsPhase, noticesPhase, largeCsvPhase, forcedTextPhase, tooltipPhase, hiddenEditorPhase]) {
    try {
      await phase();
    } catch (e) {
      await h.test(`${phase.name} started`, async () => {
        throw e;
      });
    }
  }
  const { passed, failed } = h.summary();
  console.log(`workspace: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

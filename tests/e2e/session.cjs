// End-to-end cases of the workspace's memory: the last session reopened at start, unsaved edits
// brought back after the program was killed, a tab moved into a pop-out window and given back,
// the snap bar docking again after a drag, and the directory and open-files panels.
// Usage (from run): node session.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
// The corpus lies beside the checkout (../shared/corpus); a worktree finds it at /work/shared.
const corpus = [process.env.KL_CORPUS, path.resolve(__dirname, '../../../shared/corpus'), '/work/shared/corpus']
  .find((d) => d && fs.existsSync(path.join(d, 'encoding')));
const files = path.join(work, 'session-files');
fs.mkdirSync(files, { recursive: true });

const run = (cmd, args) => (spawnSync(cmd, args, { encoding: 'utf8' }).stdout || '').trim();
function shot(name) {
  const file = path.join(work, `session-${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  if (process.env.KL_E2E_SHOTS) fs.copyFileSync(file, path.join(process.env.KL_E2E_SHOTS, path.basename(file)));
}
const sha = (p) => crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${typeof what === 'function' ? await what() : what}`);
    await sleep(150);
  }
}

const tabTitles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[role=tab] .title')].map((t) => t.textContent)");
const activeTitle = (driver) =>
  driver.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
const dirtyTitles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[role=tab]')].filter((t) => t.querySelector('.dirty')).map((t) => t.querySelector('.title').textContent)");
const editorText = (driver) =>
  driver.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return c ? c.innerText : ''");
const toastText = (driver) =>
  driver.executeScript("const t = document.querySelector('[data-testid=toast] .text'); return t ? t.textContent : ''");
async function tabElement(driver, title) {
  const el = await driver.executeScript(
    "return [...document.querySelectorAll('[role=tab]')].find((t) => t.querySelector('.title').textContent === arguments[0]) || null",
    title,
  );
  if (!el) throw new Error(`no tab "${title}" among ${JSON.stringify(await tabTitles(driver))}`);
  return el;
}
async function clickTab(driver, title) {
  await (await tabElement(driver, title)).click();
  await waitFor(async () => (await activeTitle(driver)) === title, 10000, `tab ${title} shown`);
}
async function tabMenu(driver, title) {
  await driver.actions().contextClick(await tabElement(driver, title)).perform();
  return waitFor(async () => (await driver.findElements(By.css('.sm-tab-menu')))[0], 5000, 'the tab menu');
}
async function menuItem(menu, label) {
  for (const b of await menu.findElements(By.css('button'))) if ((await b.getText()) === label) return b;
  throw new Error(`no menu item ${label}`);
}

// Opens a menu of the menu bar and picks an item by its label.
async function menuPick(driver, top, label) {
  await (await driver.findElement(By.xpath(`//div[@role='menubar']/button[normalize-space()='${top}']`))).click();
  // A list drawn again while it is looked up leaves stale handles: look again.
  const item = await waitFor(
    async () => (await driver.findElements(By.xpath(`//*[@role='menuitem' or @role='menuitemcheckbox'][contains(normalize-space(), '${label}')]`)).catch((e) => {
      if (/Stale/.test(String(e && e.name))) return [];
      throw e;
    }))[0],
    5000, `the menu item ${label}`);
  await item.click().catch(async (e) => {
    if (!/Stale/.test(String(e && e.name))) throw e;
    await (await driver.findElement(By.xpath(`//*[@role='menuitem' or @role='menuitemcheckbox'][contains(normalize-space(), '${label}')]`))).click();
  });
}

// The program's own window (the main one), found by the pid of the program in the folder.
function programPid(folder) {
  const out = run('pgrep', ['-f', `^${folder.exe}`]);
  return out.split('\n').filter(Boolean).map(Number)[0];
}
function mainWindow(pid) {
  // The snap bar is titled "Kestrolane" too: the main window is the one with the version.
  const search = (name) => run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', name]).split('\n').filter(Boolean);
  return search('^Kestrolane [0-9.]+$').pop() || search('^Kestrolane$').pop();
}
const recoveryDir = (folder) => path.join(folder.dir, 'kestrolane-tmp-files');
function manifest(folder) {
  try {
    return JSON.parse(fs.readFileSync(path.join(recoveryDir(folder), 'session.json'), 'utf8')).entries;
  } catch {
    return null;
  }
}
function patchConfig(folder, values) {
  let c = {};
  try {
    c = h.readConfig(folder);
  } catch {
    // a first start writes it
  }
  h.writeConfig(folder, { ...c, ...values });
}

// Starts the program on `args` and waits until its page has a tab strip; {driver, quit, pid}.
async function start(folder, args = [], answers = []) {
  const s = await h.session(folder.exe, args, answers, { keepSession: true });
  await waitFor(() => s.driver.executeScript('return !!document.querySelector(".sm-tabstrip, [role=tablist]") || !!document.querySelector(".app")'), 20000, 'the page');
  s.pid = await waitFor(() => programPid(folder), 10000, 'the program');
  return s;
}
// Closes the main window as a person does (Alt+F4) and waits for the program to end.
async function closeByKeys(s) {
  const id = await waitFor(() => mainWindow(s.pid), 10000, 'the main window');
  run('xdotool', ['windowactivate', '--sync', id]);
  await sleep(200);
  run('xdotool', ['key', 'alt+F4']);
  // Unsaved edits are let go when the close asks about them.
  const discard = await waitFor(async () => (await s.driver.findElements(By.xpath("//button[normalize-space()='放弃改动']")).catch(() => []))[0], 1500, 'a question').catch(() => null);
  if (discard) await discard.click().catch(() => undefined);
  await waitFor(() => {
    try {
      process.kill(s.pid, 0);
      return false;
    } catch {
      return true;
    }
  }, 20000, 'the program to end');
  await s.quit();
}
async function waitTabs(driver, titles) {
  await waitFor(async () => JSON.stringify(await tabTitles(driver)) === JSON.stringify(titles), 30000,
    async () => `tabs ${JSON.stringify(titles)}, have ${JSON.stringify(await tabTitles(driver))}`);
}

async function restoreCases() {
  const folder = h.programFolder(work, bin, 'app-restore');
  patchConfig(folder, { showQuickToolbar: true });
  const launch = [
    path.join(corpus, 'encoding/utf-8__ude_russian.txt'),
    path.join(corpus, 'csv/utf8.csv'),
    path.join(corpus, 'epub/moby-dick.epub'),
  ];
  // The EPUB tab carries the book's title.
  const titles = ['utf-8__ude_russian.txt', 'utf8.csv', 'Moby-Dick'];

  await test('restart reopens the last session: same tabs, same order, the same one shown', async () => {
    let s = await start(folder, launch);
    try {
      await waitTabs(s.driver, titles);
      await clickTab(s.driver, 'utf8.csv');
      await sleep(400);
    } finally {
      await closeByKeys(s);
    }
    eq((manifest(folder) || []).map((e) => e.path), launch, 'the manifest');
    s = await start(folder);
    try {
      await waitTabs(s.driver, titles);
      await waitFor(async () => (await activeTitle(s.driver)) === 'utf8.csv', 15000, 'the second tab shown');
      await sleep(800);
      shot('restored');
    } finally {
      await closeByKeys(s);
    }
  }, 150000);

  await test('a file deleted between runs is left out quietly', async () => {
    const a = path.join(files, 'keep-a.txt'), b = path.join(files, 'gone-b.txt'), c = path.join(files, 'keep-c.txt');
    for (const p of [a, b, c]) fs.writeFileSync(p, `${path.basename(p)}\n`);
    const f2 = h.programFolder(work, bin, 'app-restore-gone');
    let s = await start(f2, [a, b, c]);
    try {
      await waitTabs(s.driver, ['keep-a.txt', 'gone-b.txt', 'keep-c.txt']);
    } finally {
      await closeByKeys(s);
    }
    fs.rmSync(b);
    s = await start(f2);
    try {
      await waitTabs(s.driver, ['keep-a.txt', 'keep-c.txt']);
      const toast = await toastText(s.driver);
      assert(!toast.includes('gone-b'), `no notice about the deleted file: ${toast}`);
    } finally {
      await closeByKeys(s);
    }
    eq((manifest(f2) || []).map((e) => e.path), [a, c], 'the manifest after the close');
  }, 150000);

  await test('with restoreLastFiles off nothing opens, and the list is kept for later', async () => {
    const before = manifest(folder);
    patchConfig(folder, { restoreLastFiles: false });
    const s = await start(folder);
    try {
      await sleep(2500);
      eq(await tabTitles(s.driver), [], 'no tabs');
    } finally {
      await closeByKeys(s);
    }
    eq(manifest(folder), before, 'the manifest is written back unchanged');
    patchConfig(folder, { restoreLastFiles: true });
  }, 120000);

  await test('no manifest but recent files: the first three open with the notice', async () => {
    const recent = ['r1', 'r2', 'r3', 'r4'].map((n) => path.join(files, `${n}.txt`));
    for (const p of recent) fs.writeFileSync(p, `${path.basename(p)}\n`);
    const f3 = h.programFolder(work, bin, 'app-restore-recent');
    patchConfig(f3, { recentFiles: recent });
    const s = await start(f3);
    try {
      await waitTabs(s.driver, ['r1.txt', 'r2.txt', 'r3.txt']);
      await h.recordToasts(s.driver);
      await waitFor(async () => (await toastText(s.driver)).includes('没有可用的上次会话记录') ||
        (await h.seenToasts(s.driver)).some((t) => t.includes('没有可用的上次会话记录')), 10000, 'the notice');
    } finally {
      await closeByKeys(s);
    }
  }, 120000);

  await test('a manifest of random bytes, of [], naming a folder or a FIFO: a start with what is valid, no dialog, a valid manifest after', async () => {
    const f4 = h.programFolder(work, bin, 'app-restore-bad');
    fs.mkdirSync(recoveryDir(f4), { recursive: true });
    const fifo = path.join(files, 'a-fifo');
    if (!fs.existsSync(fifo)) spawnSync('mkfifo', [fifo]);
    const good = path.join(files, 'keep-a.txt');
    const texts = [
      crypto.randomBytes(300),
      '[]',
      JSON.stringify({ version: 1, entries: [
        { path: files, title: 'folder', encoding: 'utf8', temp: false },
        { path: fifo, title: 'fifo', encoding: 'utf8', temp: false },
        { path: good, title: 'keep-a.txt', encoding: 'utf8', temp: false },
      ] }),
    ];
    for (const [i, text] of texts.entries()) {
      fs.writeFileSync(path.join(recoveryDir(f4), 'session.json'), text);
      const s = await start(f4);
      try {
        await sleep(2500);
        const want = i === 2 ? ['keep-a.txt'] : [];
        await waitTabs(s.driver, want);
        eq(await s.driver.executeScript("return !!document.querySelector('[role=dialog][aria-modal=true]')"), false, 'no dialog');
      } finally {
        await closeByKeys(s);
      }
      const m = manifest(f4);
      assert(Array.isArray(m), `a valid manifest after the close (case ${i})`);
    }
  }, 240000);
}

// 25 files of every kind (texts, PDFs, EPUBs, office files, a deck, a windowed log), the 20th
// shown when the program was closed: at the next start that tab is the first and only one in
// front, and its text is on the screen before any other tab has been drawn.
async function mixedRestoreCase() {
  const dir = path.join(files, 'mixed');
  fs.mkdirSync(dir, { recursive: true });
  const f = (n) => path.join(dir, n);
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 ';
  const text = (name, first) => {
    fs.writeFileSync(f(name), `${first}\n` + Array.from({ length: 500 }, (_, k) => `${line}${k}`).join('\n') + '\n');
    return f(name);
  };
  fs.writeFileSync(f('report.pdf'), h.plainPdf(20, 'Report'));
  fs.writeFileSync(f('manual.pdf'), h.plainPdf(60, 'Manual'));
  // 20 MiB: over the normal tier, so it opens windowed.
  const block = Buffer.from(Array.from({ length: 4096 }, (_, k) => `${k} ${line}`).join('\n') + '\n');
  const fd = fs.openSync(f('big.log'), 'w');
  for (let n = 0; n < Math.ceil((20 << 20) / block.length); n++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  const c = (p) => path.join(corpus, p);
  const marker = 'SHOWN-TAB-FIRST-LINE';
  const paths = [
    text('notes-01.txt', 'notes one'), c('pdf/secHandler.pdf'), f('report.pdf'), c('epub/moby-dick.epub'),
    c('office/test.docx'), c('office/sheets.xlsx'), c('office/no-slides.pptx'), text('notes-08.md', '# notes eight'),
    c('csv/utf8.csv'), c('office/par-known-styles.docx'), text('notes-11.txt', 'notes eleven'), f('manual.pdf'),
    c('office/any_sheets.xlsx'), f('big.log'), c('encoding/utf-8__ude_russian.txt'), c('office/tbl-2x2-table.docx'),
    c('epub/wasteland.epub'), c('office/issues.ods'), text('notes-19.js', '// notes nineteen'), text('active-20.txt', marker),
    text('notes-21.txt', 'notes twenty-one'), c('office/shp-inline-shape-access.docx'), c('encoding/SHIFT_JIS__ude_2.txt'),
    c('epub/childrens-literature.epub'), text('notes-25.txt', 'notes twenty-five'),
  ];
  const shown = paths[19];
  const folder = h.programFolder(work, bin, 'app-restore-mixed');
  patchConfig(folder, { restoreLastFiles: true, largeFileMode: true, largeFileAutoOpen: true });
  const tabPaths = (d) => d.executeScript("return [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('title'))");
  const front = (d) => d.executeScript(`
    const t = document.querySelector('[role=tab][aria-selected=true]');
    const c = document.querySelector('[data-testid=editor] .cm-content');
    const editor = document.querySelector('[data-testid=editor]');
    return { path: t ? t.getAttribute('title') : null, text: !!c && c.textContent.includes(arguments[0]),
      visible: !!editor && editor.getBoundingClientRect().height > 0 && !editor.closest('.hidden'),
      waiting: !!document.querySelector('.restoring'),
      reader: !!document.querySelector('.reader-area'), tabs: document.querySelectorAll('[role=tab]').length };`, marker);

  await test('a 25-tab session comes back with the shown tab in front before any other tab is drawn', async () => {
    let s = await start(folder, paths);
    try {
      await waitFor(async () => (await tabPaths(s.driver)).length === paths.length, 120000,
        async () => `25 tabs, have ${(await tabPaths(s.driver)).length}`);
      const tab = await s.driver.executeScript("return [...document.querySelectorAll('[role=tab]')].find((t) => t.getAttribute('title') === arguments[0])", shown);
      await tab.click();
      await waitFor(async () => (await front(s.driver)).text, 15000, 'the 20th tab shown');
    } finally {
      await closeByKeys(s);
    }
    eq((manifest(folder) || []).map((e) => e.path), paths, 'the manifest');

    s = await start(folder);
    try {
      // Watched from the page's first moment: whatever tab comes to the front, and any reader drawn.
      const inFront = [];
      let readerDrawn = false;
      const until = Date.now() + 120000;
      for (;;) {
        const now = await front(s.driver).catch(() => null);
        if (now && now.path && inFront[inFront.length - 1] !== now.path) inFront.push(now.path);
        if (now && now.reader) readerDrawn = true;
        if (now && now.text && now.visible && !now.waiting) break;
        if (Date.now() > until) throw new Error(`the shown tab never came back; in front: ${JSON.stringify(inFront)}`);
        await sleep(25);
      }
      eq(inFront, [shown], 'the tabs that came to the front');
      assert(!readerDrawn, 'a reader tab was drawn before the shown tab');
      await sleep(800);
      shot('restored-mixed');
      await waitFor(async () => JSON.stringify(await tabPaths(s.driver)) === JSON.stringify(paths), 120000,
        async () => `all 25 in order, have ${JSON.stringify(await tabPaths(s.driver))}`);
      eq((await front(s.driver)).path, shown, 'still in front once all are open');
    } finally {
      await closeByKeys(s);
    }
  }, 420000);
}

async function recoveryCases() {
  const folder = h.programFolder(work, bin, 'app-recovery');
  patchConfig(folder, { showQuickToolbar: true });
  const sjis = path.join(files, 'SHIFT_JIS__ude_2.txt');
  const utf8 = path.join(files, 'utf-8__ude_1.txt');
  const log = path.join(files, 'crlf-notes.log');
  fs.copyFileSync(path.join(corpus, 'encoding/SHIFT_JIS__ude_2.txt'), sjis);
  fs.copyFileSync(path.join(corpus, 'encoding/utf-8__ude_1.txt'), utf8);
  fs.writeFileSync(log, Array.from({ length: 40 }, (_, i) => `log line ${i + 1}`).join('\r\n') + '\r\n');
  const sources = [sjis, utf8, log];
  const before = sources.map(sha);
  const typed = { 'SHIFT_JIS__ude_2.txt': 'KILLED1 ', 'utf-8__ude_1.txt': 'KILLED2 ', 'crlf-notes.log': 'KILLED3 ' };
  const saved = path.join(files, 'recovered-save.txt');

  await test('kill -9 with unsaved edits in three tabs: each comes back marked unsaved, sources untouched', async () => {
    let s = await start(folder, sources);
    try {
      await waitTabs(s.driver, Object.keys(typed));
      for (const [title, text] of Object.entries(typed)) {
        await clickTab(s.driver, title);
        await menuPick(s.driver, '编辑', '编辑模式');
        await waitFor(() => s.driver.executeScript("return document.querySelector('[data-testid=editor] .cm-content').contentEditable === 'true'"), 10000, 'editable');
        await (await s.driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
        await s.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(text).perform();
        await waitFor(async () => (await editorText(s.driver)).includes(text.trim()), 10000, `typed ${text}`);
      }
      const copies = await waitFor(() => {
        const m = manifest(folder) || [];
        const temp = m.filter((e) => e.temp && sources.includes(e.recoverySource));
        return temp.length === 3 && temp.every((e) => fs.existsSync(e.path) && fs.statSync(e.path).size > 0) && temp;
      }, 20000, () => `three copies on disk: ${JSON.stringify(manifest(folder))}`);
      for (const c of copies) {
        const want = typed[path.basename(c.recoverySource)].trim();
        assert(fs.readFileSync(c.path, 'utf8').includes(want), `copy of ${c.recoverySource} holds the typed text`);
      }
      process.kill(s.pid, 'SIGKILL');
      await sleep(500);
    } finally {
      await s.quit();
    }
    eq(sources.map(sha), before, 'sources byte-identical after the kill');

    s = await start(folder, [], [saved]);
    try {
      await waitTabs(s.driver, Object.keys(typed));
      await waitFor(async () => (await dirtyTitles(s.driver)).length === 3, 15000,
        async () => `three tabs marked unsaved, have ${JSON.stringify(await dirtyTitles(s.driver))}`);
      await h.recordToasts(s.driver);
      for (const [title, text] of Object.entries(typed)) {
        await clickTab(s.driver, title);
        await waitFor(async () => (await editorText(s.driver)).includes(text.trim()), 10000,
          async () => `${title} shows ${text}: ${(await editorText(s.driver)).slice(0, 80)}`);
      }
      shot('recovered');
      eq(sources.map(sha), before, 'sources byte-identical after the restore');
      // Save the recovered text of the shown tab as a new file.
      await (await s.driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
      await s.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('s').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await waitFor(() => fs.existsSync(saved), 10000, 'the saved file');
      assert(fs.readFileSync(saved, 'utf8').includes('KILLED3'), 'the saved file holds the recovered text');
      // Close every tab, letting the edits go.
      for (let i = 0; i < 3; i++) {
        await s.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
        const dialog = await waitFor(async () => (await s.driver.findElements(By.xpath("//button[normalize-space()='放弃改动']")))[0], 3000, 'the question').catch(() => null);
        if (dialog) await dialog.click();
        await sleep(400);
      }
      await waitTabs(s.driver, []);
    } finally {
      await closeByKeys(s);
    }
    s = await start(folder);
    try {
      await sleep(3000);
      eq(await tabTitles(s.driver), [], 'nothing comes back after the discard');
    } finally {
      await closeByKeys(s);
    }
  }, 240000);
}

async function popoutCases() {
  const folder = h.programFolder(work, bin, 'app-popout');
  const text = path.join(files, 'popme.txt');
  fs.writeFileSync(text, Array.from({ length: 300 }, (_, i) => `pop line ${i + 1}`).join('\n') + '\n');
  const epub = path.join(corpus, 'epub/moby-dick.epub');

  await test('弹出到独立窗口 moves a text tab into a window of its own; Ctrl+W there gives it back', async () => {
    const s = await start(folder, [epub, text]);
    try {
      await waitTabs(s.driver, ['Moby-Dick', 'popme.txt']);
      // On the EPUB tab the item is inert with its reason.
      let menu = await tabMenu(s.driver, 'Moby-Dick');
      let item = await menuItem(menu, '弹出到独立窗口');
      eq(await item.getAttribute('aria-disabled'), 'true', 'the item on the EPUB tab');
      assert((await item.getAttribute('title')).includes('阅读文件不支持弹出到独立窗口'), 'its tooltip');
      await s.driver.actions().sendKeys(Key.ESCAPE).perform();
      await sleep(200);
      await clickTab(s.driver, 'popme.txt');
      menu = await tabMenu(s.driver, 'popme.txt');
      item = await menuItem(menu, '弹出到独立窗口');
      await item.click();
      const pop = await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', '^popme.txt · Kestrolane$']).split('\n').filter(Boolean)[0], 20000, 'the pop-out window');
      await waitTabs(s.driver, ['Moby-Dick']);
      await waitFor(() => (manifest(folder) || []).some((e) => e.path === text), 10000, 'the popped file in the manifest');
      // The pop-out shows the text: its page is one of the driver's windows.
      const handles = await s.driver.getAllWindowHandles();
      const main = await s.driver.getWindowHandle();
      let shown = '';
      for (const hnd of handles.filter((x) => x !== main)) {
        await s.driver.switchTo().window(hnd);
        shown = await waitFor(async () => {
          const t = await editorText(s.driver);
          return t.includes('pop line 1') && t;
        }, 15000, 'the text in the pop-out').catch(() => '');
        if (shown) break;
      }
      await s.driver.switchTo().window(main);
      assert(shown.includes('pop line 1'), 'the pop-out shows the text');
      await sleep(600);
      shot('popout');
      run('xdotool', ['windowactivate', '--sync', pop]);
      await sleep(300);
      run('xdotool', ['key', 'ctrl+w']);
      await waitFor(() => !run('xdotool', ['search', '--onlyvisible', '--name', '^popme.txt · Kestrolane$']), 15000, 'the pop-out closed');
      await waitFor(() => !(manifest(folder) || []).some((e) => e.path === text), 10000, 'the file out of the manifest');
    } finally {
      await closeByKeys(s);
    }
  }, 150000);

  await test('a tab popped out mid-edit keeps its typed text and stays editable in its window', async () => {
    const s = await start(folder, [text]);
    // The folder's last session may bring other tabs back beside the launched file.
    const has = async (title) => (await tabTitles(s.driver)).includes(title);
    try {
      await waitFor(async () => (await activeTitle(s.driver)) === 'popme.txt', 30000, 'popme.txt shown');
      await menuPick(s.driver, '编辑', '编辑模式');
      await waitFor(() => s.driver.executeScript("return document.querySelector('[data-testid=editor] .cm-content').contentEditable === 'true'"), 10000, 'editable');
      await (await s.driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
      await s.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('MIDEDIT ').perform();
      await waitFor(async () => (await editorText(s.driver)).startsWith('MIDEDIT'), 10000, 'typed');
      const item = await menuItem(await tabMenu(s.driver, 'popme.txt'), '弹出到独立窗口');
      await item.click();
      await waitFor(async () => !(await has('popme.txt')), 30000, 'popme.txt out of the main window');
      const main = await s.driver.getWindowHandle();
      let found = null;
      for (const hnd of (await s.driver.getAllWindowHandles()).filter((x) => x !== main)) {
        await s.driver.switchTo().window(hnd);
        found = await waitFor(async () => {
          const t = await editorText(s.driver);
          return t.startsWith('MIDEDIT') && hnd;
        }, 15000, 'the typed text in the pop-out').catch(() => null);
        if (found) break;
      }
      assert(found, 'the pop-out shows the typed text');
      const editable = await s.driver.executeScript("return document.querySelector('[data-testid=editor] .cm-content').contentEditable");
      eq(editable, 'true', 'the pop-out keeps edit mode');
      await s.driver.switchTo().window(main);
    } finally {
      process.kill(s.pid, 'SIGKILL');
      await s.quit();
    }
  }, 120000);

  await test('a pop-out\'s toolbar: 打开文件 and 打开文件夹 open in the main window; the pop-out keeps its one tab', async () => {
    const own = h.programFolder(work, bin, 'app-popout-open');
    patchConfig(own, { showQuickToolbar: true });
    const extraA = path.join(files, 'from-popout-a.txt'), extraB = path.join(files, 'from-popout-b.md');
    fs.writeFileSync(extraA, 'opened from the pop-out\n');
    fs.writeFileSync(extraB, '# opened from the pop-out\n');
    const csvDir = path.join(corpus, 'csv');
    const s = await start(own, [text], [[extraA, extraB], csvDir]);
    try {
      await waitTabs(s.driver, ['popme.txt']);
      await (await menuItem(await tabMenu(s.driver, 'popme.txt'), '弹出到独立窗口')).click();
      const popId = await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', '^popme.txt · Kestrolane$']).split('\n').filter(Boolean)[0], 20000, 'the pop-out window');
      await waitTabs(s.driver, []);
      const main = await s.driver.getWindowHandle();
      const pop = (await s.driver.getAllWindowHandles()).find((x) => x !== main);
      await s.driver.switchTo().window(pop);
      await waitFor(async () => (await editorText(s.driver)).includes('pop line 1'), 15000, 'the text in the pop-out');
      const toolbar = await waitFor(async () => (await s.driver.findElements(By.css('[data-testid=quick-toolbar]')))[0], 10000, 'the pop-out\'s toolbar');
      const open = await toolbar.findElement(By.css('button[data-icon="file.open"]'));
      eq(await open.getAttribute('disabled'), null, '打开文件 is live');
      // Buttons whose views only the main window has are disabled with the reason.
      for (const b of await toolbar.findElements(By.css('button[data-icon="view.structure"], button[data-icon="view.immersive"]'))) {
        eq(await b.getAttribute('disabled'), 'true', `${await b.getAttribute('data-icon')} in the pop-out`);
        eq(await b.getAttribute('title'), '弹出窗口里没有这一项 —— 请回主窗口使用', 'its tooltip');
      }
      run('xdotool', ['windowactivate', '--sync', popId]);
      await sleep(300);
      await open.click();
      // The notice is read first, while it is up: under load the main window's tabs can take
      // longer to show than the notice stays.
      await waitFor(async () => (await toastText(s.driver)).includes('已在主窗口打开 2 个文件'), 30000, 'the pop-out\'s notice');
      eq(await tabTitles(s.driver), ['popme.txt'], 'the pop-out keeps its one tab');
      await s.driver.switchTo().window(main);
      await waitTabs(s.driver, ['from-popout-a.txt', 'from-popout-b.md']);
      await s.driver.switchTo().window(pop);
      eq(await tabTitles(s.driver), ['popme.txt'], 'the pop-out still has its one tab');
      await (await toolbar.findElement(By.css('button[data-icon="file.openDir"]'))).click();
      await s.driver.switchTo().window(main);
      await waitFor(async () => (await s.driver.findElements(By.css('[aria-label=目录].sm-dir-panel')))[0], 10000, 'the directory panel in the main window');
      const crumbs = await waitFor(async () => {
        const c = await s.driver.executeScript("return [...document.querySelectorAll('.sm-dir-panel .crumb')].map((c) => c.textContent)");
        return c.length > 1 && c;
      }, 10000, 'the crumbs');
      eq(crumbs, ['/', ...csvDir.split('/').filter(Boolean)], 'the folder picked in the pop-out');
      await s.driver.switchTo().window(pop);
      eq(await tabTitles(s.driver), ['popme.txt'], 'still one tab in the pop-out');
      run('xdotool', ['windowactivate', '--sync', popId]);
      await sleep(600);
      shot('popout-toolbar');
      await s.driver.switchTo().window(main);
    } finally {
      await closeByKeys(s).catch(() => s.quit());
    }
  }, 150000);
}

async function linkCases() {
  const folder = h.programFolder(work, bin, 'app-links');
  const md = path.join(files, 'drawio-README.md');
  fs.copyFileSync(path.join(corpus, 'text/drawio-diagrams-README.md'), md);
  await test('新窗口联动预览: the preview window follows scrolling and edits; 窗口联动 → 断开 removes the badge', async () => {
    const s = await start(folder, [md]);
    // The text of the first line whose box reaches into the view.
    const topLine = () => s.driver.executeScript(`
      const sc = document.querySelector('[data-testid=editor] .cm-scroller');
      const top = sc.getBoundingClientRect().top + 1;
      const l = [...sc.querySelectorAll('.cm-line')].find((x) => x.getBoundingClientRect().bottom > top);
      return l ? l.textContent : null;`);
    const scrollShare = () => s.driver.executeScript(
      "const sc = document.querySelector('[data-testid=editor] .cm-scroller'); const room = sc.scrollHeight - sc.clientHeight; return room > 0 ? sc.scrollTop / room : 0");
    try {
      await waitTabs(s.driver, ['drawio-README.md']);
      const menu = await tabMenu(s.driver, 'drawio-README.md');
      await (await menuItem(menu, '新窗口联动预览')).click();
      await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', '^drawio-README.md · 预览 · Kestrolane$']), 20000, 'the preview window');
      const badge = await waitFor(async () => (await s.driver.findElements(By.css('[role=tab] .link-badge')))[0], 10000, 'the link badge');
      const main = await s.driver.getWindowHandle();
      const other = (await s.driver.getAllWindowHandles()).find((x) => x !== main);
      assert(other, 'the preview window is one of the pages');
      await s.driver.switchTo().window(other);
      // The preview window renders the Markdown in its sandboxed frame: no toolbar, no status bar.
      const frameEl = await waitFor(async () => (await s.driver.findElements(By.css('[data-testid=popout-preview] iframe.pin-frame')))[0], 15000, 'the preview frame');
      eq(await frameEl.getAttribute('sandbox'), 'allow-same-origin', 'the frame runs no script');
      eq((await s.driver.findElements(By.css('[data-testid=quick-toolbar], [data-testid=editor]'))).length, 0, 'no toolbar and no editor in the preview window');
      await s.driver.switchTo().frame(frameEl);
      await waitFor(() => s.driver.executeScript("const h = document.querySelector('#sm-root h1, #sm-root h2'); return !!h && document.body.textContent.includes('diagrams.net')"), 15000, 'the rendered Markdown');
      const policy = await s.driver.executeScript("const m = document.querySelector('meta[http-equiv=Content-Security-Policy]'); return m ? m.content : ''");
      assert(policy.startsWith("default-src 'none'"), `the frame's policy: ${policy}`);
      await s.driver.switchTo().defaultContent();
      await s.driver.switchTo().window(main);
      // The source in 编辑 mode: beside its own live preview the narrower editor re-measures its
      // wrapped lines as it scrolls, which changes the share this case compares.
      await (await s.driver.findElement(By.css('[data-testid=preview-mode-switch] button[data-mode=off]'))).click();
      await sleep(300);
      // Scroll the source to half its height.
      await (await s.driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
      await s.driver.executeScript(
        "const sc = document.querySelector('[data-testid=editor] .cm-scroller'); sc.scrollTop = (sc.scrollHeight - sc.clientHeight) / 2;");
      await sleep(800);
      const source = await scrollShare();
      const sourceTop = await topLine();
      assert(Math.abs(source - 0.5) <= 0.05, `the source at half: ${source}`);
      // The source's line at the top, by its text (the first line in view that the file holds once).
      const lines = fs.readFileSync(md, 'utf8').split(/\r?\n/);
      const shownLines = await s.driver.executeScript(`
        const sc = document.querySelector('[data-testid=editor] .cm-scroller');
        const r = sc.getBoundingClientRect();
        return [...sc.querySelectorAll('.cm-line')].filter((x) => { const b = x.getBoundingClientRect(); return b.bottom > r.top + 1 && b.top < r.bottom; }).map((x) => x.textContent);`);
      const known = shownLines.find((t) => t.trim() && lines.filter((l) => l === t).length === 1);
      assert(known, `a line of the file in view: ${JSON.stringify(shownLines.slice(0, 5))}`);
      const sourceLine = lines.indexOf(known) + 1;
      await s.driver.switchTo().window(other);
      // The preview shows the block of that line (a Markdown preview follows by line).
      const blockInView = () => s.driver.executeScript(`
        const f = document.querySelector('[data-testid=popout-preview] iframe');
        const d = f && f.contentDocument;
        if (!d) return null;
        let best = null;
        for (const el of d.querySelectorAll('[data-line]')) {
          const l = Number(el.getAttribute('data-line'));
          if (l <= arguments[0] && (!best || l >= Number(best.getAttribute('data-line')))) best = el;
        }
        if (!best) return null;
        const b = best.getBoundingClientRect();
        return b.bottom > 0 && b.top < f.contentWindow.innerHeight ? Number(best.getAttribute('data-line')) : null;`, sourceLine);
      const peer = await waitFor(blockInView, 5000, async () => `the preview's block of line ${sourceLine} in view`);
      await sleep(600);
      shot('linked-preview');
      await s.driver.switchTo().window(main);
      await sleep(400);
      const after = await scrollShare();
      assert(Math.abs(after - source) <= 0.05, `no echo moved the source (${source} → ${after}, block ${peer})`);
      // The wheel in the preview window (up: half the source is near the rendering's end) scrolls the source.
      const previewId = run('xdotool', ['search', '--onlyvisible', '--name', '^drawio-README.md · 预览 · Kestrolane$']).split('\n').filter(Boolean)[0];
      run('xdotool', ['windowactivate', '--sync', previewId]);
      await sleep(300);
      run('xdotool', ['mousemove', '--window', previewId, '300', '300']);
      run('xdotool', ['click', '--repeat', '8', '--delay', '60', '4']);
      await waitFor(async () => (await scrollShare()) < after - 0.03, 5000, async () => `the source scrolled up by the preview (${after} → ${await scrollShare()})`);
      // A typed line shows there (typed into the main window, in front again).
      run('xdotool', ['windowactivate', '--sync', mainWindow(s.pid)]);
      await sleep(300);
      await menuPick(s.driver, '编辑', '编辑模式');
      await waitFor(() => s.driver.executeScript("return document.querySelector('[data-testid=editor] .cm-content').contentEditable === 'true'"), 10000, 'editable');
      // A click on a line in view puts the caret there.
      const lineInView = await s.driver.executeScript(`
        const sc = document.querySelector('[data-testid=editor] .cm-scroller');
        const r = sc.getBoundingClientRect();
        return [...sc.querySelectorAll('.cm-line')].find((x) => { const b = x.getBoundingClientRect(); return b.top > r.top + 40 && b.bottom < r.bottom - 40; });`);
      await lineInView.click();
      await s.driver.actions().sendKeys(Key.END, Key.ENTER, 'linked edit line').perform();
      await waitFor(async () => (await editorText(s.driver)).includes('linked edit line'), 5000, async () => {
        shot('link-typing');
        return 'the typed line in the source: ' + await s.driver.executeScript(
          "const a = document.activeElement; return JSON.stringify({ active: a && a.className, tag: a && a.tagName, ce: document.querySelector('[data-testid=editor] .cm-content').contentEditable, dialog: !!document.querySelector('[role=dialog]'), menu: !!document.querySelector('.sm-menu-list') })");
      });
      await s.driver.switchTo().window(other);
      const rendered = () => s.driver.executeScript(
        "const f = document.querySelector('[data-testid=popout-preview] iframe'); const r = f && f.contentDocument && f.contentDocument.getElementById('sm-root'); return r ? r.textContent : ''");
      await waitFor(async () => (await rendered()).includes('linked edit line'), 3000, 'the typed line rendered in the preview window');
      await s.driver.switchTo().window(main);
      // The badge opens the dialog; 断开 takes the badge away, the window stays.
      run('xdotool', ['windowactivate', '--sync', mainWindow(s.pid)]);
      await sleep(300);
      await badge.click();
      const dialog = await waitFor(async () => (await s.driver.findElements(By.css('[data-testid=link-dialog]')))[0], 5000, 'the link dialog');
      await sleep(300);
      run('xdotool', ['windowraise', mainWindow(s.pid)]);
      await sleep(300);
      shot('link-dialog');
      await (await dialog.findElement(By.xpath(".//button[normalize-space()='断开']"))).click();
      await waitFor(async () => (await s.driver.findElements(By.css('[role=tab] .link-badge'))).length === 0, 5000, 'the badge gone');
      assert(run('xdotool', ['search', '--onlyvisible', '--name', '^drawio-README.md · 预览 · Kestrolane$']), 'the preview window stays');
    } finally {
      await closeByKeys(s).catch(() => s.quit());
    }
  }, 240000);
}

async function panelCases() {
  const folder = h.programFolder(work, bin, 'app-panels');
  const csvDir = path.join(corpus, 'csv');
  const a = path.join(files, 'keep-a.txt'), c = path.join(files, 'keep-c.txt');
  await test('打开文件夹… shows the folder: crumbs, tree and files; a double click opens a file; 文件列表 lists the tabs', async () => {
    const s = await start(folder, [a, c], [csvDir]);
    try {
      await waitTabs(s.driver, ['keep-a.txt', 'keep-c.txt']);
      await menuPick(s.driver, '文件', '打开文件夹');
      const panel = await waitFor(async () => (await s.driver.findElements(By.css('[aria-label=目录].sm-dir-panel')))[0], 10000, 'the directory panel');
      const crumbs = await s.driver.executeScript("return [...document.querySelectorAll('.sm-dir-panel .crumb')].map((c) => c.textContent)");
      eq(crumbs, ['/', ...csvDir.split('/').filter(Boolean)], 'the crumbs');
      const names = async () => s.driver.executeScript("return [...document.querySelectorAll('.sm-dir-panel .file .name')].map((c) => c.textContent)");
      await waitFor(async () => (await names()).includes('quotes_and_newlines.csv'), 10000, 'the file list');
      const row = await panel.findElement(By.xpath(".//div[contains(@class,'file')][.//span[text()='quotes_and_newlines.csv']]"));
      await s.driver.actions().doubleClick(row).perform();
      await waitFor(async () => (await activeTitle(s.driver)) === 'quotes_and_newlines.csv', 15000, 'the csv tab');
      // The open-files list.
      await (await s.driver.findElement(By.css('button.qb[title="文件列表（左侧）"]'))).click();
      const list = await waitFor(async () => (await s.driver.findElements(By.css('.sm-open-files')))[0], 5000, 'the open-files list');
      const items = await list.findElements(By.css('.item'));
      eq(items.length, 3, 'one row per tab');
      await items[0].click();
      await waitFor(async () => (await activeTitle(s.driver)) === 'keep-a.txt', 5000, 'the clicked tab shown');
      await sleep(500);
      shot('panels');
      await (await s.driver.findElement(By.css('[data-testid=quick-theme]'))).click();
      await sleep(800);
      shot('panels-dark');
    } finally {
      await closeByKeys(s);
    }
  }, 120000);
}

async function snapCases() {
  const folder = h.programFolder(work, bin, 'app-snap');
  patchConfig(folder, { snapBarEnabled: true, snapBarEdge: 'left' });
  await test('the snap bar dragged to the right half docks on the right edge; snapBarEdge "right" after the close', async () => {
    const s = await start(folder);
    try {
      const bar = await waitFor(() => {
        const ids = run('xdotool', ['search', '--onlyvisible', '--name', '^Kestrolane$']).split('\n').filter(Boolean);
        for (const id of ids) {
          const g = Object.fromEntries(run('xdotool', ['getwindowgeometry', '--shell', id]).split('\n').map((l) => l.split('=')));
          if (Number(g.WIDTH) < 80 && Number(g.HEIGHT) > 100) return { id, x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
        }
        return null;
      }, 15000, 'the snap bar');
      await sleep(2500);
      const screen = /(\d+)x(\d+)/.exec(run('xdpyinfo', []).split('\n').find((l) => l.includes('dimensions')));
      const sw = Number(screen[1]);
      const sx = bar.x + Math.floor(bar.w / 3), sy = bar.y + Math.floor(bar.h / 2);
      const atRight = () => {
        const g = Object.fromEntries(run('xdotool', ['getwindowgeometry', '--shell', bar.id]).split('\n').map((l) => l.split('=')));
        const right = Number(g.X) + Number(g.WIDTH);
        return right >= sw - 2 && right <= sw + 2 && g;
      };
      // A press that the page has not yet taken as the start of a move is tried again.
      for (let attempt = 0; attempt < 3 && !atRight(); attempt++) {
        run('xdotool', ['mousemove', '--sync', String(sx), String(sy)]);
        await sleep(150);
        run('xdotool', ['mousedown', '1']);
        await sleep(150);
        for (let i = 1; i <= 20; i++) {
          run('xdotool', ['mousemove', String(Math.round(sx + ((sw * 0.9 - sx) * i) / 20)), String(sy)]);
          await sleep(40);
        }
        await sleep(150);
        run('xdotool', ['mouseup', '1']);
        await waitFor(atRight, 4000, 'docked').catch(() => null);
      }
      const docked = await waitFor(() => {
        const g = Object.fromEntries(run('xdotool', ['getwindowgeometry', '--shell', bar.id]).split('\n').map((l) => l.split('=')));
        const right = Number(g.X) + Number(g.WIDTH);
        return right >= sw - 2 && right <= sw + 2 && g;
      }, 8000, () => `the bar at the right edge: ${run('xdotool', ['getwindowgeometry', bar.id])}`);
      assert(docked, 'docked');
      await sleep(500);
      shot('snapbar');
    } finally {
      await closeByKeys(s);
    }
    eq(h.readConfig(folder).snapBarEdge, 'right', 'snapBarEdge after the close');
  }, 120000);
}

(async () => {
  await restoreCases();
  await mixedRestoreCase();
  await recoveryCases();
  await popoutCases();
  await linkCases();
  await panelCases();
  await snapCases();
  const { passed, failed } = h.summary();
  console.log(`session: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();

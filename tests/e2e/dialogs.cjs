// End-to-end cases of the menus, the toolbar and the dialogs they open. The menu sweep opens
// every menu, submenu and toolbar icon with no tab and with one document of each kind, in the
// everyday and the advanced mode, clicks each enabled entry and checks the effect its row of
// EFFECTS names; a disabled entry must say why in its tooltip.
// Usage (from run): node dialogs.cjs BIN_PATH WORK_DIR BUILD_DIR
//   KL_E2E_VERBOSE=1 prints each click with its time; KL_E2E_SHOT=1 takes a screenshot per document.
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const corpus = h.corpusRoot('office');
const files = path.join(work, 'dialogs-files');
const f = (name) => path.join(files, name);
const home = path.join(work, 'dialogs-home');
const opened = path.join(work, 'dialogs-opened.txt');

const DOCS = [
  f('notes.txt'),
  path.join(corpus, 'text', 'drawio-diagrams-README.md'),
  path.join(corpus, 'csv', 'utf8.csv'),
  path.join(build, 'fixtures', 'pdf', 'letter.pdf'),
  path.join(corpus, 'archive', 'chinese.zip'),
  path.join(corpus, 'epub', 'moby-dick.epub'),
  path.join(corpus, 'office', 'tbl-2x2-table.docx'),
];

/**
 * The system's "open with" goes to a probe under the test's own HOME: a desktop entry that
 * handles folders and every document type here and writes what it was given to `opened`.
 */
function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  fs.writeFileSync(f('notes.txt'), 'alpha beta gamma\nsecond line of notes\n{\n  folded block\n}\nthe end\n');
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const probe = path.join(home, 'probe-open');
  fs.writeFileSync(probe, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  const types = ['inode/directory', 'text/plain', 'text/markdown', 'text/csv', 'application/pdf', 'application/zip',
    'application/epub+zip', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'];
  fs.writeFileSync(path.join(apps, 'kl-probe.desktop'),
    `[Desktop Entry]\nType=Application\nName=Probe\nExec=${probe} %f\nMimeType=${types.join(';')};\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=kl-probe.desktop`).join('\n')}\n`);
}

const press = (d, ...keys) => d.actions().sendKeys(...keys).perform();

// ---- What the test can see of the program, in one look ----

const LOOK = `
  const q = (s) => [...document.querySelectorAll(s)];
  const print = (s) => q(s).map((e) => e.tagName + '.' + e.className + '|' + (e.getAttribute('style') || '') + '|' +
    (e.getAttribute('aria-pressed') || '') + '|' + (e.getAttribute('aria-checked') || '') + '|' + e.childElementCount).join(';');
  const views = {};
  for (const s of arguments[0]) views[s] = print(s);
  // The markup of the reader's stage, hashed: a zoom changes sizes, not the set of elements.
  let hash = 0;
  for (const e of q('.pdf-stage, .epub-stage, [data-testid=pdf-view] .pdf-toolbar')) {
    const t = e.outerHTML;
    for (let i = 0; i < t.length; i++) hash = (hash * 31 + t.charCodeAt(i)) | 0;
  }
  const tab = document.querySelector('[role=tab][aria-selected=true]');
  return {
    dialogs: q('[role=dialog]').map((e) => e.getAttribute('aria-label') || e.dataset.testid || '?'),
    tabs: q('[role=tab]').map((t) => t.getAttribute('title') || t.textContent.trim()),
    active: tab ? (tab.getAttribute('title') || tab.textContent.trim()) : null,
    toasts: window.__seenToasts ? window.__seenToasts.slice() : [],
    menubar: !!document.querySelector('[data-testid=menu-bar]'),
    popups: q('.sm-toolbar-popup').map((e) => e.getAttribute('aria-label')),
    focus: (() => { const e = document.activeElement; return e ? (e.dataset.testid || e.className || e.tagName) + '' : ''; })(),
    stage: hash,
    status: (document.querySelector('[data-testid=status-bar]') || {}).textContent ?? '',
    printSheet: (document.querySelector('[data-testid=print-sheet] pre') || {}).textContent ?? null,
    search: (document.querySelector('.cm-search input[name=search]') || {}).value ?? null,
    selection: (() => { const r = q('.cm-selectionBackground').length; return r + (window.getSelection() + '').length; })(),
    views,
  };`;

/** Every css a `view` effect watches, looked at once per look. */
const VIEW_CSS = new Set();

async function look(d, folder, log, effect = null) {
  const page = await d.executeScript(LOOK, [...VIEW_CSS]);
  let config = {};
  try {
    config = h.readConfig(folder);
  } catch {
    // written at the moment
  }
  const answered = (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').match(/test dialog answered/g) || [] : []).length;
  const probe = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
  return { ...page, config, answered, probe, window: effect && effect.window ? windowState() : null };
}

function windowState() {
  const ids = h.managedWindowIds('Kestrolane');
  const r = ids.map((id) => spawnSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' }).stdout).join('');
  const names = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean)
    .map((id) => spawnSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).stdout.trim());
  return { state: r, names };
}

// ---- The effects: each is (before, after) → whether the entry did what it says ----

const dialog = (name) => ({ what: `dialog ${name}`, ok: (a, b) => b.dialogs.includes(name) && !a.dialogs.includes(name) });
const notice = (re) => ({ what: `notice ${re}`, ok: (a, b) => b.toasts.slice(a.toasts.length).some((t) => re.test(t)) });
const config = (key) => ({ what: `config.json ${key}`, ok: (a, b) => JSON.stringify(a.config[key]) !== JSON.stringify(b.config[key]) });
const fileDialog = { what: 'a file dialog (answered by the script)', ok: (a, b) => b.answered > a.answered };
const tabOpened = (re) => ({ what: `tab ${re}`, ok: (a, b) => b.tabs.length > a.tabs.length && re.test(b.active || '') });
const pageTab = (re) => ({ what: `page tab ${re}`, ok: (a, b) => re.test(b.active || '') && b.active !== a.active });
const tabClosed = { what: 'the tab closed', ok: (a, b) => b.tabs.length < a.tabs.length };
const noTabs = { what: 'every tab closed', ok: (a, b) => a.tabs.length > 0 && b.tabs.length === 0 };
const view = (css, what) => {
  VIEW_CSS.add(css);
  return { what: what || `view ${css}`, ok: (a, b) => a.views[css] !== b.views[css] };
};
const popup = (name) => ({ what: `popup ${name}`, ok: (a, b) => b.popups.includes(name) && !a.popups.includes(name) });
const probeGot = { what: 'the system opener got the file', ok: (a, b) => b.probe.length > a.probe.length };
const windowState_ = (re) => ({ what: `window state ${re}`, window: true, ok: (a, b) => re.test(b.window.state) !== re.test(a.window.state) });
const windowNamed = (re) => ({ what: `a window named ${re}`, window: true, ok: (a, b) => b.window.names.some((n) => re.test(n)) && !a.window.names.some((n) => re.test(n)) });
const selected = { what: 'a selection', ok: (a, b) => b.selection > 0 };
const menubarHidden = { what: 'the menu bar hidden', ok: (a, b) => a.menubar && !b.menubar };
const either = (...effects) => ({ what: effects.map((e) => e.what).join(' or '), window: effects.some((e) => e.window), ok: (a, b) => effects.some((e) => e.ok(a, b)) });

const PRINT_SHEET = { what: 'the print sheet', ok: (a, b) => b.printSheet !== null && b.printSheet !== a.printSheet };
const SEARCH_BAR = either(view('.cm-search, [data-testid=diagram-search], [data-testid=pdf-search-input], [data-testid=epub-search-input]', 'the search bar'),
  { what: 'the search field focused', ok: (a, b) => /search/.test(b.focus) });
const MARKS = view('[class*=sm-hl-]', 'the highlight marks');
const STATUS = { what: 'the status bar', ok: (a, b) => a.status !== b.status };
const EDITOR = view('.cm-editor, .cm-content', 'the editor view');
const READER = { what: 'the reader view', ok: (a, b) => a.stage !== b.stage };
const CONTENT = either(EDITOR, READER, STATUS);

/**
 * Each enabled entry's effect, by the action id its row carries (menus) or its icon (toolbar).
 * `back`: clicked a second time so the next entries see the program as before (`backBy`: the
 *   button that undoes it instead, when the entry itself is gone meanwhile).
 */
const EFFECTS = {
  'file.open': { e: fileDialog },
  'file.openDir': { e: fileDialog },
  // With no tab the menu entry still stands and says to open a file first.
  'file.info': { e: either(dialog('文件信息'), notice(/先打开一个文件再看文件信息/)) },
  'tools.hash': { e: dialog('计算文件哈希') },
  'recent.open': { e: tabOpened(/./) },
  'recent.clear': { e: config('recentFiles') },
  // The text laid out for printing; the print dialog itself is the engine's (under WebDriver it
  // may not show), closed when it does.
  'file.print': { e: either(windowNamed(/^(打印|Print)$/), PRINT_SHEET), closeWindow: '^(打印|Print)$' },
  'file.saveAs': { e: fileDialog },
  'file.openContainingFolder': { e: probeGot },
  'file.openWithDefault': { e: probeGot },
  'file.forceText': { e: CONTENT },
  'tab.close': { e: tabClosed },
  'tab.closeAll': { e: noTabs },
  'find.open': { e: SEARCH_BAR, closeSearch: true },
  'find.next': { e: either(SEARCH_BAR, selected), closeSearch: true },
  'find.prev': { e: either(SEARCH_BAR, selected), closeSearch: true },
  'find.gotoLine': { e: dialog('跳转到行') },
  'find.useTerm': { e: { what: 'the term in the search bar', ok: (a, b) => !!b.search && b.search !== a.search }, closeSearch: true },
  'find.clearHistory': { e: config('searchHistory') },
  'edit.editMode': { e: notice(/编辑模式/), back: true },
  'edit.selectAll': { e: selected },
  'tools.keywordCount': { e: dialog('关键字计数') },
  'text.highlight': { e: either(MARKS, notice(/高亮|选中/)) },
  'text.clearHighlights': { e: either(MARKS, notice(/高亮/)) },
  'view.zoomIn': { e: either(config('zoom'), CONTENT) },
  'view.zoomOut': { e: either(config('zoom'), CONTENT) },
  'view.zoomReset': { e: either(config('zoom'), CONTENT) },
  'format.encoding': { radio: true, e: either(notice(/./), EDITOR, view('[data-testid=status-bar], .status-bar, .statusbar', 'the status bar')) },
  'format.language': { radio: true, e: notice(/语法高亮/) },
  'edit.novelFormat': { e: notice(/阅读排版/) },
  'edit.novelPaper': { e: notice(/纸面阅读/), back: true },
  'edit.typoParams': { e: dialog('排版参数'), back: true },
  'edit.lineNumbers': { e: notice(/行号/) },
  'edit.dual': { e: notice(/双屏/), back: true },
  'setting.wordWrap': { e: config('wordWrap') },
  'setting.showLineNumbers': { e: config('showLineNumbers') },
  'setting.syntaxHighlight': { e: config('syntaxHighlight') },
  'setting.showLineBreak': { e: config('showLineBreak') },
  'setting.showTab': { e: config('showTab') },
  'setting.spellCheck': { e: config('spellCheck') },
  'setting.showQuickToolbar': { e: config('showQuickToolbar'), back: true },
  'setting.allowRemoteImages': { e: config('allowRemoteImages') },
  'setting.theme': { e: config('theme'), back: true },
  'view.structure': { e: view('[data-testid=tree-panel]', 'the structure panel'), back: true },
  'view.immersive': { e: menubarHidden, escape: true },
  'view.clips': { e: view('[data-testid=clips-page]', 'the clips page'), back: true },
  'view.reading': { e: view('[data-testid=reading-page]', 'the reading page'), back: true },
  'preview.mode': { radio: true, e: view('[data-testid=preview-pane]', 'the preview pane') },
  'preview.toggle': { e: view('[data-testid=preview-pane]', 'the preview pane') },
  'view.fold': { e: either(view('.cm-foldPlaceholder', 'a folded block'), notice(/折/)) },
  'view.unfold': { e: either(view('.cm-foldPlaceholder', 'a folded block'), notice(/折|展开/)) },
  'view.foldAll': { e: either(view('.cm-foldPlaceholder', 'a folded block'), notice(/折/)) },
  'view.unfoldAll': { e: either(view('.cm-foldPlaceholder', 'a folded block'), notice(/折|展开/)) },
  'archive.sidebar': { e: view('[data-testid=archive-list]', 'the archive list') },
  'app.help': { e: dialog('帮助') },
  'app.about': { e: dialog('Kestrolane') },
  'app.update': { e: dialog('更新 Kestrolane') },
  'app.settings': { e: dialog('设置') },
  'app.formats': { e: pageTab(/格式/), close: true },
  'app.changelog': { e: pageTab(/更新日志/), close: true },
  'panel.fileList': { e: view('.sm-open-files', 'the open files panel'), back: true },
  'panel.directory': { e: view('.sm-dir-panel', 'the directory panel'), back: true },
  'format.showLineBreak': { same: 'setting.showLineBreak' },
  'format.showTab': { same: 'setting.showTab' },
  // The mini window keeps only the tab strip: its restore button is the way back.
  'window.mini': { e: windowState_(/ABOVE/), back: true, backBy: '[data-testid=mini-restore]' },
  'text.excerpt': { e: either(dialog('记一条摘录'), notice(/./)) },
  'popup.close': { e: { what: 'no popup left open', ok: (a, b) => b.popups.length === 0 } },
  // Toolbar icons of another name, and the popups.
  'edit.find': { same: 'find.open' },
  'edit.wordWrap': { same: 'setting.wordWrap' },
  'edit.showLineBreak': { same: 'setting.showLineBreak' },
  'edit.showTab': { same: 'setting.showTab' },
  'edit.clearHighlights': { same: 'text.clearHighlights' },
  'edit.findHistory': { e: popup('查找历史') },
  'edit.highlight': { e: popup('高亮颜色') },
  'edit.language': { e: popup('语法高亮') },
};
for (const c of ['yellow', 'green', 'blue', 'pink', 'purple']) EFFECTS[`text.highlight.${c}`] = { same: 'text.highlight' };

const FAMILIES = new Set(['format.encoding', 'format.language', 'text.highlight']);

function effectOf(id) {
  let row = EFFECTS[id];
  if (row && row.same) row = EFFECTS[row.same];
  return row || null;
}

// ---- The sweep ----

/** Waits until `effect` holds between `before` and a later look; answers whether it did. */
async function waitEffect(d, folder, log, before, effect, ms = 4000) {
  const t0 = Date.now();
  for (;;) {
    const after = await look(d, folder, log, effect);
    if (effect.ok(before, after)) return after;
    if (Date.now() - t0 > ms) return null;
    await sleep(120);
  }
}

/** Back to a plain window: menus, popups, dialogs, the print dialog and immersive closed. */
async function settle(d) {
  await h.closeMenus(d);
  const state = () => d.executeScript(`return { dialogs: document.querySelectorAll('[role=dialog][aria-modal=true], [data-testid=typography-popover]').length,
      popups: document.querySelectorAll('.sm-toolbar-popup').length, bar: !!document.querySelector('[data-testid=menu-bar]') }`);
  for (let i = 0; i < 4; i++) {
    const s = await state();
    if (!s.dialogs && !s.popups && s.bar) break;
    await press(d, Key.ESCAPE);
    // One Escape closes one layer once the page has taken it; the next is sent only then, so
    // that under load it cannot arrive late and close what the case opens next.
    const open = s.dialogs + s.popups + (s.bar ? 0 : 1);
    await d.wait(async () => {
      const n = await state();
      return n.dialogs + n.popups + (n.bar ? 0 : 1) < open;
    }, 2000).catch(() => undefined);
  }
}

/** Closes the text search bar as a person does: Escape in its field. */
async function closeSearch(d) {
  const field = await d.findElements(By.css('.cm-search input[name=search]'));
  if (!field.length || !(await field[0].isDisplayed())) return;
  await field[0].click();
  await press(d, Key.ESCAPE);
  // Under load the bar closes (and the focus goes back to the text) a while after the key; a menu
  // opened before then would be closed again by that focus change.
  await d.wait(async () => {
    const f = await d.findElements(By.css('.cm-search input[name=search]'));
    return !f.length || !(await f[0].isDisplayed().catch(() => false));
  }, 15000, 'the search bar closed by Escape');
}

/** Clicks the row of `path` whose id and label are these; false when it is no longer enabled. */
async function clickEntry(d, entry) {
  if (!(await h.openPath(d, entry.path))) return false;
  const rows = (await h.listRows(d, entry.path[entry.path.length - 1])) || [];
  const row = rows.find((r) => r.id === entry.id && r.label === entry.label);
  if (!row || row.disabled) {
    await h.closeMenus(d);
    return false;
  }
  await h.clickRow(d, entry.path[entry.path.length - 1], row.i);
  return true;
}

async function clickIcon(d, icon) {
  const b = await d.findElements(By.css(`[data-testid=quick-toolbar] .tb[data-icon="${icon}"], .quick .qb[data-icon="${icon}"]`));
  if (!b.length || !(await b[0].isEnabled())) return false;
  await b[0].click();
  return true;
}

/**
 * One context (a tab or none): every menu row and toolbar icon. `skip` holds ids the caller
 * clicks itself (closing the tab, opening the documents). Answers the problems found.
 */
async function sweep(d, folder, log, where, skip, done) {
  const problems = [];
  const checked = [];
  const tree = await h.menuTree(d);
  const leaves = tree.filter((r) => !r.sub);
  for (const r of tree) if (r.disabled && !r.title) problems.push(`${where}: ${[...r.path, r.label].join(' → ')} is disabled without a tooltip`);
  const icons = await h.toolbarButtons(d);
  for (const b of icons) if (b.disabled && !b.title) problems.push(`${where}: toolbar ${b.icon} is disabled without a tooltip`);

  const run = async (name, id, click, checkedNow = false) => {
    const row = effectOf(id);
    if (!row) {
      problems.push(`${where}: ${name} (${id}) has no row in the effect table`);
      return;
    }
    // The notices are compared from here on: the same text shown again counts as new.
    await d.executeScript('window.__seenToasts = []');
    const before = await look(d, folder, log, row.e);
    const t0 = Date.now();
    if (!(await click())) return;
    // A radio entry already chosen keeps its choice: nothing to see.
    const after = row.radio && checkedNow ? before : await waitEffect(d, folder, log, before, row.e);
    if (process.env.KL_E2E_VERBOSE) console.log(`     ${where}: ${name} ${after ? 'ok' : 'NONE ' + JSON.stringify(windowState().names)} ${Date.now() - t0} ms`);
    checked.push(name);
    if (!after) problems.push(`${where}: ${name} (${id}) showed no ${row.e.what}`);
    if (row.escape) await press(d, Key.ESCAPE);
    if (row.closeSearch) await closeSearch(d);
    if (row.closeWindow) for (const w of h.windowIds(row.closeWindow)) spawnSync('xdotool', ['windowclose', w]);
    await settle(d);
    if (row.close && after) {
      await h.openPath(d, ['文件']);
      const close = ((await h.listRows(d, '文件')) || []).find((x) => x.id === 'tab.close');
      if (close) await h.clickRow(d, '文件', close.i);
      await settle(d);
    }
    if (row.back && after) {
      const again = await look(d, folder, log, row.e);
      const undo = row.backBy
        ? async () => {
          const b = await d.findElements(By.css(row.backBy));
          if (!b.length) return false;
          await b[0].click();
          return true;
        }
        : click;
      if (await undo()) await waitEffect(d, folder, log, again, row.e, 2000);
      await settle(d);
    }
  };

  // Entries of one action with different arguments (encodings, languages, colours): the first
  // two enabled ones stand for the family.
  const family = new Map();
  for (const r of leaves) {
    if (r.disabled || !r.id || skip.has(r.id)) continue;
    const fam = EFFECTS[r.id] && EFFECTS[r.id].same ? EFFECTS[r.id].same : r.id;
    if (FAMILIES.has(fam)) {
      family.set(fam, (family.get(fam) || 0) + 1);
      if (family.get(fam) > 2) continue;
    }
    const name = [...r.path, r.label].join(' → ');
    if (done && done.has(`${name} ${r.id}`)) continue;
    if (done) done.add(`${name} ${r.id}`);
    await run(name, r.id, () => clickEntry(d, r), r.checked === 'true');
  }
  for (const b of icons) {
    if (b.disabled || b.icon === 'file.open' && skip.has('file.open')) continue;
    if (done && done.has(`toolbar ${b.icon}`)) continue;
    if (done) done.add(`toolbar ${b.icon}`);
    await run(`toolbar ${b.icon}`, b.icon, () => clickIcon(d, b.icon));
  }
  // The toolbar's popups: each of their buttons, the popup opened anew for each.
  for (const b of icons) {
    if (b.disabled || !POPUP_ITEMS[b.icon]) continue;
    const items = await popupItems(d, b.icon);
    let shown = 0;
    for (const [n, item] of items.entries()) {
      const id = POPUP_ITEMS[b.icon](item);
      if (FAMILIES.has(id) && ++shown > 2) continue;
      const name = `toolbar ${b.icon} → ${item.label}`;
      if (done && done.has(name)) continue;
      if (done) done.add(name);
      await run(name, id, async () => {
        if (!(await clickIcon(d, b.icon))) return false;
        const els = await d.findElements(By.css('.sm-toolbar-popup button'));
        if (!els[n]) return false;
        await els[n].click();
        return true;
      });
    }
  }
  return { problems, checked };
}

/** The buttons of an icon's popup: {label, swatch}. */
async function popupItems(d, icon) {
  if (!(await clickIcon(d, icon))) return [];
  const items = await d.executeScript(`return [...document.querySelectorAll('.sm-toolbar-popup button')].map((e) =>
    ({ label: e.textContent.trim() || e.getAttribute('title') || '', swatch: e.classList.contains('swatch') }))`);
  await settle(d);
  return items;
}

/** Which effect row a popup button answers to. */
const POPUP_ITEMS = {
  'edit.findHistory': (it) => (it.label === '清除查找历史' ? 'find.clearHistory' : 'find.useTerm'),
  'edit.highlight': (it) => (it.swatch ? 'text.highlight' : it.label === '摘录' ? 'text.excerpt' : 'popup.close'),
  'edit.language': () => 'format.language',
};

async function openRecent(d, folder, log, doc) {
  const name = path.basename(doc);
  const before = await look(d, folder, log);
  await h.openPath(d, ['文件', '最近']);
  const rows = (await h.listRows(d, '最近')) || [];
  const row = rows.find((r) => r.label === name);
  if (!row) throw new Error(`最近 does not list ${name}: ${JSON.stringify(rows.map((r) => r.label))}`);
  await h.clickRow(d, '最近', row.i);
  const after = await waitEffect(d, folder, log, before, tabOpened(/./), 20000);
  if (!after) throw new Error(`最近 → ${name} opened no tab`);
  await sleep(800); // the document's view settles
  await h.recordToasts(d);
}

// What the everyday mode's sweep clicked, by context: the advanced mode clicks only what stands
// elsewhere there (the entries out of 更多…, the extra toolbar icons).
const clicked = new Map();
const seen = (where) => {
  if (!clicked.has(where)) clicked.set(where, new Set());
  return clicked.get(where);
};

async function modePhase(mode) {
  const folder = h.programFolder(work, bin, `app-dialogs-${mode}`);
  const recent = [...DOCS].reverse();
  // The recent files stay in 最近 without coming back at start-up.
  h.writeConfig(folder, { autoUpdate: false, mode, recentFiles: recent, restoreLastFiles: false, searchHistory: ['notes'] });
  const log = path.join(work, `dialogs-${mode}.log`);
  const prevHome = process.env.HOME;
  const prev = { XDG_DATA_HOME: process.env.XDG_DATA_HOME, XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME };
  process.env.HOME = home;
  delete process.env.XDG_DATA_HOME;
  delete process.env.XDG_CONFIG_HOME;
  let s;
  try {
    s = await h.session(folder.exe, [], [], { log });
  } finally {
    process.env.HOME = prevHome;
    for (const [k, v] of Object.entries(prev)) if (v !== undefined) process.env[k] = v;
  }
  const d = s.driver;
  try {
    await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=start-page], [role=tab], [data-testid=menu-bar]')"), 30000, 'start-up');
    await h.recordToasts(d);
    await test(`${mode} mode: every enabled menu entry and toolbar button does what it says`, async () => {
      const problems = [];
      let count = 0;
      const add = (r) => {
        problems.push(...r.problems);
        count += r.checked.length;
      };
      const skipNoTab = new Set(['recent.open', 'recent.clear', 'tab.close', 'tab.closeAll']);
      const start = await look(d, folder, log);
      if (start.tabs.length) problems.push(`${mode}: the program started with tabs ${JSON.stringify(start.tabs)}`);
      if (process.env.KL_E2E_SHOT) execFileSync('import', ['-window', 'root', path.join(work, `dialogs-${mode}-start.png`)]);
      add(await sweep(d, folder, log, `${mode}, no tab`, skipNoTab, seen('no tab')));
      for (const [n, doc] of DOCS.entries()) {
        await openRecent(d, folder, log, doc);
        const where = `${mode}, ${path.basename(doc)}`;
        add(await sweep(d, folder, log, where, skipNoTab, seen(path.basename(doc))));
        if (process.env.KL_E2E_SHOT) execFileSync('import', ['-window', 'root', path.join(work, `dialogs-${mode}-${n}.png`)]);
        // Close the tab with 关闭标签 or, every other document, 关闭全部.
        const id = n % 2 ? 'tab.closeAll' : 'tab.close';
        const before = await look(d, folder, log);
        const tree = await h.menuTree(d, ['文件']);
        const entry = tree.find((r) => r.id === id);
        if (!entry || entry.disabled || !(await clickEntry(d, entry))) problems.push(`${where}: ${id} is not there to click`);
        else if (!(await waitEffect(d, folder, log, before, EFFECTS[id].e, 10000))) problems.push(`${where}: ${entry.label} (${id}) left the tab open`);
        await settle(d);
        count++;
      }
      // 最近 → 清除最近文件, last.
      const tree = await h.menuTree(d, ['文件']);
      const clear = tree.find((r) => r.id === 'recent.clear');
      const before = await look(d, folder, log);
      if (!clear || !(await clickEntry(d, clear))) problems.push(`${mode}: 清除最近文件 is not there to click`);
      else if (!(await waitEffect(d, folder, log, before, EFFECTS['recent.clear'].e))) problems.push(`${mode}: 清除最近文件 left config.json's recentFiles`);
      console.log(`     ${mode}: ${count} entries and icons clicked`);
      h.eq(problems, [], 'entries without their effect');
    }, 600000);
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFiles();
  await modePhase('daily');
  await modePhase('advanced');
  const { passed, failed } = h.summary();
  console.log(`dialogs: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

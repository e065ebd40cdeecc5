// End-to-end cases of the command surface: the menu bar with its keyboard, the filtered menus,
// the quick toolbar and its customising menu, save as, file information, the file hash, help,
// and the corner mini-window.
// Usage (from run): node surface.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { session: windowSession } = require('./window_session.cjs');
const { assert, eq, sleep, inPage } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const fixtures = path.join(build, 'fixtures');
const files = path.join(work, 'surface-files');
const f = (name) => path.join(files, name);
const win = windowSession(bin);

function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  fs.writeFileSync(f('notes.txt'), 'first line\nsecond line\n');
  fs.symlinkSync(f('notes.txt'), f('link.txt'));
  execFileSync('convert', ['-size', '64x48', 'xc:#3366aa', f('photo.jpg')]);
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Kestrel Optics', '-Model=KX-100', '-ISO=200', f('photo.jpg')]);
}

const sha256 = (p) => execFileSync('sha256sum', [p], { encoding: 'utf8' }).split(' ')[0];
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(work, `surface-${name}.png`)]);
const act = (d, id, arg) => inPage(d, `await window.__KL_TEST_ACTIONS__[arguments[0]](arguments[1]); return true;`, id, arg);
const openPath = (d, p) => inPage(d, 'await window.__KL_E2E_OPEN__(arguments[0]); return true;', p);
const patch = (d, values) => inPage(d, 'await window.__KL_TEST_EDITOR__.settings.patch(arguments[0]); return true;', values);

/** Waits for start-up to finish: the start page or a first tab is on screen. */
async function started(d) {
  await d.wait(
    () => d.executeScript("return !!document.querySelector('[data-testid=start-page], [role=tab]') && !!window.__KL_TEST_EDITOR__"),
    30000,
    'start-up',
  );
}

/** The rows of the open drop-down: label, and "!" when disabled. */
const menuRows = (d, level = 0) =>
  d.executeScript(
    `const lists = document.querySelectorAll('.sm-menu-list');
     const l = lists[arguments[0]];
     if (!l) return null;
     return [...l.children].filter((r) => r.matches('.row, .group, .sep')).map((r) =>
       r.classList.contains('sep') ? '-' : r.classList.contains('group') ? '#' + r.textContent.trim()
         : r.querySelector('.label').textContent + (r.getAttribute('aria-disabled') === 'true' ? '!' : ''));`,
    level,
  );
const topItem = (d, label) =>
  d.executeScript("return [...document.querySelectorAll('[role=menubar] > .top')].find((b) => b.textContent === arguments[0]);", label);
async function openMenu(d, label) {
  await d.executeScript("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));");
  await (await topItem(d, label)).click();
  await d.wait(async () => (await menuRows(d)) !== null, 5000, `menu ${label}`);
  return menuRows(d);
}
const focusedText = (d) => d.executeScript('return document.activeElement && document.activeElement.textContent.trim();');
const press = (d, ...keys) => d.actions().sendKeys(...keys).perform();
const toolbarIcons = (d) =>
  d.executeScript("return [...document.querySelectorAll('[data-testid=quick-toolbar] .tb')].map((b) => b.dataset.icon);");
async function noticeSeen(d, text) {
  try {
    await d.wait(async () => (await h.seenToasts(d)).some((t) => t.includes(text)), 10000);
  } catch {
    throw new Error(`notice ${text} not seen; seen: ${JSON.stringify(await h.seenToasts(d))}`);
  }
}

async function menuPhase() {
  const folder = h.programFolder(work, bin, 'app-surface-menus');
  const recent = ['alpha.txt', 'beta.txt', 'gamma.txt'].map((n) => path.join(files, n));
  h.writeConfig(folder, { recentFiles: recent, mode: 'daily' });
  const s = await h.session(folder.exe, []);
  const d = s.driver;
  try {
    await started(d);
    await test('with no tab the file menu offers open, folder, information and recent; closing is aria-disabled', async () => {
      const rows = await openMenu(d, '文件');
      for (const r of ['打开…', '打开文件夹…', '文件信息…', '最近']) assert(rows.includes(r), `${r} enabled in ${rows}`);
      assert(rows.includes('关闭标签!'), `关闭标签 disabled in ${rows}`);
      eq(rows.at(-1), '更多…', 'the everyday mode folds 按文本打开… into 更多…');
      shot('menu-daily-light');
      await press(d, Key.ESCAPE);
    });

    await test('F10 focuses 文件, arrows move along the bar, a typed letter jumps in the list', async () => {
      await d.executeScript('document.activeElement && document.activeElement.blur();');
      await press(d, Key.F10);
      await d.wait(async () => (await focusedText(d)) === '文件', 5000, 'F10 focus');
      await press(d, Key.ARROW_RIGHT);
      eq(await focusedText(d), '编辑', 'ArrowRight');
      await press(d, Key.ARROW_LEFT, Key.ARROW_DOWN);
      await d.wait(async () => (await focusedText(d)) === '打开…Ctrl+O', 5000, async () => `first entry, focus ${await focusedText(d)}`);
      await press(d, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_RIGHT);
      await d.wait(async () => (await focusedText(d)) === 'alpha.txt', 5000, async () => `recent submenu, focus ${await focusedText(d)}`);
      await press(d, 'g');
      eq(await focusedText(d), 'gamma.txt', 'type-ahead');
      await press(d, 'a');
      eq(await focusedText(d), 'alpha.txt', 'type-ahead wraps');
      await press(d, Key.ESCAPE);
      eq(await focusedText(d), '最近›', 'Escape closes the submenu');
      await press(d, Key.ESCAPE);
      eq(await menuRows(d), null, 'Escape closes the menu');
      eq(await focusedText(d), '文件', 'focus back on the top item');
    });

    await test('the everyday mode folds the hash into 更多…, the advanced mode shows it in place', async () => {
      eq(await openMenu(d, '工具'), ['更多…'], 'daily tools');
      await patch(d, { mode: 'advanced' });
      await d.wait(async () => JSON.stringify(await menuRows(d)) === JSON.stringify(['计算文件哈希…!']), 5000,
        async () => `advanced tools ${await menuRows(d)}`);
      const file = await openMenu(d, '文件');
      assert(file.includes('按文本打开…!') && !file.includes('更多…'), `advanced file menu ${file}`);
      shot('menu-advanced-light');
      await press(d, Key.ESCAPE);
      await patch(d, { theme: 'dark' });
      await openMenu(d, '格式');
      await sleep(300);
      shot('menu-advanced-dark');
      await press(d, Key.ESCAPE);
      await patch(d, { theme: 'light', mode: 'daily' });
    });

    await test('a PDF tab shows only the zoom group in 格式', async () => {
      const pdf = path.join(fixtures, 'pdf', 'letter.pdf');
      await openPath(d, pdf);
      await d.wait(() => d.executeScript("return window.__KL_TEST_EDITOR__.tabs.active?.reader?.engine === 'pdf'"), 20000, 'pdf tab');
      eq(await openMenu(d, '格式'), ['#缩放（跟随当前标签）', '放大（100%）', '缩小', '重置缩放（适宽）'], 'format menu');
      await press(d, Key.ESCAPE);
      eq(await toolbarIcons(d), ['file.open', 'file.openDir', 'edit.find', 'file.info'], 'daily PDF toolbar');
    });

    await test('F1 opens the guide, and the shortcut list holds Ctrl+O', async () => {
      await d.executeScript("document.querySelector('[role=menubar] .top').focus();");
      await press(d, Key.F1);
      await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=help-dialog]')"), 5000, 'help dialog');
      const text = () => d.executeScript("return document.querySelector('[data-testid=help-dialog]').textContent");
      assert((await text()).includes('使用说明'), 'guide section');
      await d.executeScript("[...document.querySelectorAll('[aria-label=帮助分类] button')].find((b) => b.textContent === '快捷键').click();");
      await d.wait(async () => (await text()).includes('Ctrl+O'), 5000, 'Ctrl+O listed');
      await press(d, Key.ESCAPE);
      await d.wait(() => d.executeScript("return !document.querySelector('[data-testid=help-dialog]')"), 5000, 'help closed');
    });
  } finally {
    await s.quit();
  }
}

async function textPhase() {
  const folder = h.programFolder(work, bin, 'app-surface-text');
  h.writeConfig(folder, { mode: 'daily' });
  const before = sha256(f('notes.txt'));
  const target = f('notes-edited.txt');
  // The save dialog's answers, in order: a new file, the source itself, the source through a link.
  const s = await h.session(folder.exe, [f('notes.txt')], [target, f('notes.txt'), f('link.txt')]);
  const d = s.driver;
  try {
    await started(d);
    await d.wait(() => d.executeScript("return window.__KL_TEST_EDITOR__.tabs.active?.title === 'notes.txt'"), 15000, 'notes.txt tab');
    await h.recordToasts(d);

    await test('a .txt tab shows the daily toolbar; light and dark screenshots', async () => {
      eq(await toolbarIcons(d), [
        'file.open', 'file.openDir', 'edit.find', 'edit.highlight', 'edit.wordWrap', 'edit.lineNumbers', 'edit.novelFormat',
        'view.structure', 'file.info',
      ], 'daily text toolbar');
      shot('toolbar-light');
      await patch(d, { theme: 'dark' });
      await sleep(400);
      shot('toolbar-dark');
      await patch(d, { theme: 'light' });
    });

    await test('edit mode, typing, Ctrl+Shift+S saves a new file and leaves the source alone', async () => {
      await openMenu(d, '编辑');
      await d.executeScript("[...document.querySelectorAll('.sm-menu-list .row')].find((r) => r.textContent.includes('编辑模式')).click();");
      await d.wait(() => d.executeScript('return window.__KL_TEST_EDITOR__.tabs.active.editing'), 5000, 'edit mode');
      await d.executeScript(`const v = window.__KL_TEST_EDITOR__.states.view;
        v.dispatch({ changes: { from: 0, insert: 'typed ' } });`);
      await d.executeScript("document.querySelector('[data-testid=editor] .cm-content').focus();");
      await d.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('s').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await noticeSeen(d, `已另存到「${target}」—— 原文件没有被改`);
      eq(fs.readFileSync(target, 'utf8'), 'typed first line\nsecond line\n', 'the new file');
      eq(sha256(f('notes.txt')), before, 'the source is unchanged');
    });

    await test('saving onto the source, also through a symlink, is refused with an error notice', async () => {
      await act(d, 'file.saveAs');
      await noticeSeen(d, '就是你正在编辑的原文件');
      await act(d, 'file.saveAs');
      await d.wait(() => d.executeScript(
        "const t = document.querySelector('[data-testid=toast]'); return t && t.textContent.includes('link.txt') ? t.className : null"), 10000, 'symlink refusal');
      const seen = await h.seenToasts(d);
      assert(!seen.some((t) => t.includes('已另存到') && t.includes('link.txt')), `no success for the link: ${seen}`);
      assert(seen.some((t) => t.includes('link.txt') && t.includes('原文件')), `refusal names the source: ${seen}`);
      eq(sha256(f('notes.txt')), before, 'the source is unchanged');
    });

    await test('untick an icon in the customising menu: it is gone and config.json says custom', async () => {
      const bar = await d.findElement({ css: '[data-testid=quick-toolbar]' });
      await d.actions().contextClick(bar).perform();
      await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=toolbar-customise]')"), 5000, 'customising menu');
      shot('toolbar-customise');
      await d.executeScript("document.querySelector('[data-testid=toolbar-customise] [data-icon=\"edit.wordWrap\"] input').click();");
      await d.wait(async () => !(await toolbarIcons(d)).includes('edit.wordWrap'), 5000, 'icon gone');
      await d.wait(() => {
        const c = h.readConfig(folder);
        return c.mode === 'custom' && (c.hiddenToolbarIcons || []).includes('edit.wordWrap');
      }, 10000, 'config.json custom with the id hidden');
      await press(d, Key.ESCAPE);
    });
  } finally {
    await s.quit();
  }
}

async function infoPhase() {
  const folder = h.programFolder(work, bin, 'app-surface-info');
  h.writeConfig(folder, { mode: 'advanced' });
  const s = await h.session(folder.exe, [f('photo.jpg')]);
  const d = s.driver;
  try {
    await started(d);
    await d.wait(() => d.executeScript("return window.__KL_TEST_EDITOR__.tabs.active?.title === 'photo.jpg'"), 15000, 'photo tab');

    await test('文件信息… on a tagged JPEG shows the EXIF rows', async () => {
      await openMenu(d, '文件');
      await d.executeScript("[...document.querySelectorAll('.sm-menu-list .row')].find((r) => r.textContent.startsWith('文件信息')).click();");
      const text = () => d.executeScript("const e = document.querySelector('[data-testid=file-info]'); return e ? e.textContent : ''");
      await d.wait(async () => (await text()).includes('拍摄参数（EXIF）'), 20000, async () => `EXIF section: ${await text()}`);
      const t = await text();
      assert(t.includes('KX-100') && t.includes('Kestrel Optics'), `EXIF rows: ${t}`);
      shot('file-info');
      await press(d, Key.ESCAPE);
    });

    await test('工具 → 计算文件哈希… shows the digest sha256sum gives', async () => {
      await openMenu(d, '工具');
      await d.executeScript("[...document.querySelectorAll('.sm-menu-list .row')].find((r) => r.textContent.startsWith('计算文件哈希')).click();");
      const digest = () => d.executeScript("const e = document.querySelector('[data-testid=hash-digest]'); return e ? e.textContent : ''");
      await d.wait(async () => (await digest()).length === 64, 20000, 'digest');
      eq(await digest(), sha256(f('photo.jpg')), 'digest');
      await press(d, Key.ESCAPE);
    });

    await test('the corner mini-window is 213x300 in the top right of the work area, on top', async () => {
      const id = await win.waitFor(win.visibleMainWindowId, 10000, 'the main window');
      await d.findElement({ css: '[data-testid=quick-mini]' }).click();
      const area = win.run('xprop', ['-root', '_NET_WORKAREA']).match(/(\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
      await win.waitFor(() => {
        const g = win.absGeometry(id);
        return g.WIDTH === 213 && g.HEIGHT === 300;
      }, 10000, 'size 213x300');
      await sleep(800);
      const g = win.absGeometry(id);
      const [left, right, top] = win.frameExtents(id);
      assert(Math.abs(g.X + g.WIDTH + right - (area[0] + area[2])) <= 2, `right edge ${JSON.stringify(g)} area ${area}`);
      assert(Math.abs(g.Y - top - area[1]) <= 2, `top edge ${JSON.stringify(g)} area ${area} left ${left}`);
      await win.waitFor(() => win.run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_ABOVE'), 10000, 'on top');
      // Only the tab strip and the text are left; the strip's restore button is the way back.
      const shown = (css) => d.executeScript('return !!document.querySelector(arguments[0])', css);
      eq(await shown('[role=menubar]'), false, 'menu bar hidden');
      eq(await shown('[data-testid=quick-toolbar]'), false, 'quick toolbar hidden');
      eq(await shown('[data-testid=tab-strip]'), true, 'tab strip shown');
      execFileSync('import', ['-window', 'root', path.join(work, 'surface-mini.png')]);
      const restore = await d.findElement({ css: '[data-testid=mini-restore]' });
      eq(await restore.getAttribute('title'), '还原窗口（退出右上角小窗）', 'restore title');
      await restore.click();
      await win.waitFor(() => !win.run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_ABOVE'), 10000, 'no longer on top');
      await win.waitFor(() => win.absGeometry(id).WIDTH > 213, 10000, 'geometry restored');
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFiles();
  await menuPhase();
  await textPhase();
  await infoPhase();
  const { passed, failed } = h.summary();
  console.log(`surface: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

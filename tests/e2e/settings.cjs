// End-to-end cases of the settings dialog and the pages around it: Ctrl+, and the gear, every
// section's fields landing in config.json and acting at once, the file association under the
// test's own HOME, the update dialog, the reading page, 我的摘录, the formats and changelog pages,
// and the menus' dead-entry rule. Screenshots of each section and page, light and dark.
// Usage (from run): node settings.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const corpus = path.resolve(root, '..', 'shared', 'corpus');
const files = path.join(work, 'settings-files');
const f = (name) => path.join(files, name);
const home = path.join(work, 'settings-home');

function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(f('app.log'), '# Heading in a log\n\nplain words\n');
  fs.writeFileSync(f('notes.txt'), 'alpha beta gamma\nsecond line of notes\nthird line\n');
}

const shot = (name) => execFileSync('import', ['-window', 'root', path.join(work, `settings-${name}.png`)]);
const readConfig = (folder) => h.readConfig(folder);
const press = (d, ...keys) => d.actions().sendKeys(...keys).perform();
/** Ctrl held down while `key` is pressed, as a person does. */
const ctrl = (d, key) => d.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const sha256 = (p) => execFileSync('sha256sum', [p], { encoding: 'utf8' }).split(' ')[0];
const text = (d, css) => d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);

async function started(d) {
  await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=start-page], [role=tab]')"), 30000, 'start-up');
}

/** Waits until config.json satisfies `pred`; answers the config. */
async function configWhere(folder, pred, what) {
  let c = null;
  for (let i = 0; i < 100; i++) {
    try {
      c = readConfig(folder);
      if (pred(c)) return c;
    } catch {
      // written at the moment
    }
    await sleep(100);
  }
  throw new Error(`config.json never had ${what}: ${JSON.stringify(c && Object.fromEntries(Object.entries(c).slice(0, 80)))}`);
}

const { clickText, openMenu } = h;

const section = (d, label) => clickText(d, '[data-testid=settings-dialog] .nav-item', label);

async function menuEntry(d, label) {
  await clickText(d, '.sm-menu-list .row', label);
}

/** Types into a field and leaves it (the change event). */
async function typeInto(d, css, value) {
  const el = await d.findElement(By.css(css));
  await el.click();
  await ctrl(d, 'a');
  await press(d, Key.BACK_SPACE, value, Key.TAB);
}

async function setTheme(d, folder, theme) {
  await section(d, '外观');
  await clickText(d, '[data-testid=settings-dialog] .radios label', theme === 'dark' ? '深色' : '浅色');
  await configWhere(folder, (c) => c.theme === theme, `theme ${theme}`);
  await sleep(150);
}

async function mainPhase() {
  const folder = h.programFolder(work, bin, 'app-settings');
  h.writeConfig(folder, { autoUpdate: false, mode: 'daily' });
  const prevHome = process.env.HOME;
  const prevData = process.env.XDG_DATA_HOME;
  process.env.HOME = home;
  delete process.env.XDG_DATA_HOME;
  let s;
  try {
    s = await h.session(folder.exe, [f('app.log')]);
  } finally {
    process.env.HOME = prevHome;
    if (prevData !== undefined) process.env.XDG_DATA_HOME = prevData;
  }
  const d = s.driver;
  try {
    await started(d);
    await h.recordToasts(d);

    await test('Ctrl+, opens the settings dialog, Escape closes it, and the gear opens it again', async () => {
      await d.findElement(By.css('body')).click();
      await ctrl(d, ',');
      await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000, 'dialog after Ctrl+,');
      eq(await text(d, '[data-testid=settings-dialog] h2'), '设置', 'heading');
      eq(await d.executeScript("return document.querySelector('.nav-item.active').textContent"), '模式', 'first section');
      await press(d, Key.ESCAPE);
      await d.wait(async () => (await d.findElements(By.css('[data-testid=settings-dialog]'))).length === 0, 5000, 'closed');
      await d.findElement(By.css('.quick button[aria-haspopup=dialog]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000, 'dialog after the gear');
    });

    await test('the font box and the dialog\'s fields draw in the page\'s fonts, a Latin family before the CJK one', async () => {
      await section(d, '外观');
      const fonts = await d.executeScript(`const dlg = document.querySelector('[data-testid=settings-dialog]');
        const fam = (e) => getComputedStyle(e).fontFamily;
        return { button: fam(dlg.querySelector('[data-testid=font-button]')), body: fam(document.body),
          fields: [...dlg.querySelectorAll('input:not([type=checkbox]):not([type=radio]), select')].map(fam) };`);
      const order = (stack, latin, cjk) => stack.indexOf(latin) >= 0 && stack.indexOf(latin) < stack.indexOf(cjk);
      assert(order(fonts.button, 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC'), `the font box: ${fonts.button}`);
      assert(order(fonts.body, 'DejaVu Sans', 'Noto Sans CJK SC'), `the page: ${fonts.body}`);
      assert(fonts.fields.length > 0 && fonts.fields.every((f) => f === fonts.body), `the fields: ${JSON.stringify(fonts.fields)} (page ${fonts.body})`);
      await sleep(250);
      shot('fonts-light');
      await setTheme(d, folder, 'dark');
      await section(d, '外观');
      await sleep(250);
      shot('fonts-dark');
      await setTheme(d, folder, 'light');
    });

    await test('the main window carries the program icon (_NET_WM_ICON)', async () => {
      const ids = h.managedWindowIds('Kestrolane');
      assert(ids.length > 0, 'no main window');
      const out = spawnSync('xprop', ['-id', ids[0], '_NET_WM_ICON'], { encoding: 'utf8' }).stdout || '';
      assert(/_NET_WM_ICON\(CARDINAL\) = /.test(out), `xprop: ${out.slice(0, 120)}`);
      const sizes = [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => Number(m[1]));
      // GTK hands the window manager the sizes up to 128 px; the larger ones stay for GTK's own use.
      assert([16, 32, 48, 128].every((n) => sizes.includes(n)), `icon sizes ${sizes}`);
    });

    await test('高级模式 is stored and unfolds the menus', async () => {
      await section(d, '模式');
      await clickText(d, '.mode-card', '高级模式');
      await configWhere(folder, (c) => c.mode === 'advanced', 'mode advanced');
      shot('mode-light');
      await press(d, Key.ESCAPE);
      await openMenu(d, '工具');
      const rows = await d.executeScript("return [...document.querySelectorAll('.sm-menu-list .row .label')].map((l) => l.textContent)");
      assert(rows.includes('计算文件哈希…') && !rows.includes('更多…'), `工具 menu in advanced mode: ${rows}`);
      await press(d, Key.ESCAPE);
      await ctrl(d, ',');
      await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000, 'dialog again');
    });

    await test('"DejaVu" typed in the font picker and Enter writes fontFamily', async () => {
      await section(d, '外观');
      await d.findElement(By.css('[data-testid=font-button]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=font-search]')), 5000);
      await press(d, Key.ESCAPE);
      await d.wait(async () => (await d.findElements(By.css('[data-testid=font-search]'))).length === 0, 3000, 'Escape closes the picker');
      assert((await d.findElements(By.css('[data-testid=settings-dialog]'))).length === 1, 'Escape in the picker keeps the dialog');
      await d.findElement(By.css('[data-testid=font-button]')).click();
      const search = await d.wait(until.elementLocated(By.css('[data-testid=font-search]')), 5000);
      await d.wait(() => d.executeScript("return document.querySelectorAll('.font-item').length > 4"), 10000, 'installed fonts listed');
      await search.sendKeys('DejaVu');
      await sleep(200);
      shot('font-picker-light');
      await search.sendKeys(Key.ENTER);
      const c = await configWhere(folder, (c) => /^'DejaVu/.test(c.fontFamily), 'a DejaVu font');
      assert(c.fontFamily.includes("'Noto Sans CJK SC'"), `CJK fallback in ${c.fontFamily}`);
      eq(await d.executeScript('return document.activeElement.dataset.testid'), 'font-button', 'focus back on the button');
      shot('appearance-light');
    });

    await test('line height keeps one decimal, a word in a number box puts the value back', async () => {
      await typeInto(d, '[data-testid=set-lineheight]', '1.7');
      await configWhere(folder, (c) => c.lineHeight === 1.7, 'lineHeight 1.7');
      await typeInto(d, '[data-testid=set-fontsize]', 'abc');
      await sleep(200);
      eq(await d.executeScript("return document.querySelector('[data-testid=set-fontsize]').value"), String(readConfig(folder).fontSize), 'font size box');
    });

    await test('"log = md" colours the open .log as Markdown', async () => {
      await section(d, '编辑');
      await typeInto(d, '[data-testid=set-overrides]', 'log = md');
      await configWhere(folder, (c) => c.languageOverrides && c.languageOverrides.log === 'md', 'log → md');
      shot('editing-light');
      await press(d, Key.ESCAPE);
      await d.wait(async () => (await text(d, '[data-testid=status-bar]')).includes('Markdown'), 5000, 'status bar says Markdown');
      await ctrl(d, ',');
      await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000);
    });

    await test('显示吸附条 shows the snap bar window and is stored', async () => {
      await section(d, '常规');
      // The bar is the one more window of the program, 50 × 148 px on the screen's edge.
      const bars = () => h.managedWindowIds('Kestrolane').filter((id) =>
        /Geometry: 50x148/.test(spawnSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).stdout || ''));
      eq(bars().length, 0, 'no snap bar before');
      await d.findElement(By.css('[data-testid=set-snapbar]')).click();
      await configWhere(folder, (c) => c.snapBarEnabled === true, 'snapBarEnabled');
      await d.wait(async () => bars().length === 1, 10000, 'the snap bar window');
      shot('general-light');
      await d.findElement(By.css('[data-testid=set-snapbar]')).click();
      await configWhere(folder, (c) => c.snapBarEnabled === false, 'snapBarEnabled off');
      await d.wait(async () => bars().length === 0, 10000, 'the snap bar hidden');
    });

    await test('16.5 MB and 20 万 land in config.json as bytes and lines', async () => {
      await section(d, '大文件');
      await typeInto(d, '[data-testid=set-lf-bytes]', '16.5');
      await configWhere(folder, (c) => c.largeFileMaxBytes === 17301504, '16.5 MB');
      await typeInto(d, '[data-testid=set-lf-lines]', '12.5');
      await configWhere(folder, (c) => c.largeFileMaxLines === 125000, '12.5 万');
      await typeInto(d, '[data-testid=set-lf-bytes]', '16');
      await typeInto(d, '[data-testid=set-lf-lines]', '20');
      await configWhere(folder, (c) => c.largeFileMaxBytes === 16777216 && c.largeFileMaxLines === 200000, '16 MB and 20 万');
      shot('largefile-light');
    });

    await test('ignored folders split at commas and semicolons', async () => {
      await section(d, '批量操作');
      await typeInto(d, '[data-testid=set-ignored]', 'a, b; c');
      await configWhere(folder, (c) => JSON.stringify(c.batchIgnoredDirs) === '["a","b","c"]', 'three ignored folders');
      shot('batch-light');
    });

    await test('登记 writes the .desktop entry under HOME, 取消登记 removes it', async () => {
      await section(d, '文件关联');
      const apps = path.join(home, '.local', 'share', 'applications');
      await d.wait(async () => (await text(d, '[data-testid=assoc-status]')) === '未登记', 5000, 'status 未登记');
      await d.findElement(By.css('[data-testid=assoc-button]')).click();
      await d.wait(async () => /^已登记（\d+ 种后缀）$/.test(await text(d, '[data-testid=assoc-status]')), 10000,
        async () => `status ${await text(d, '[data-testid=assoc-status]')}`);
      const entries = fs.existsSync(apps) ? fs.readdirSync(apps).filter((n) => n.endsWith('.desktop')) : [];
      assert(entries.length === 1, `desktop entries ${entries}`);
      const body = fs.readFileSync(path.join(apps, entries[0]), 'utf8');
      assert(/^MimeType=.+/m.test(body), 'MimeType line');
      shot('assoc-light');
      eq(await text(d, '[data-testid=assoc-button]'), '取消登记', 'button');
      await d.findElement(By.css('[data-testid=assoc-button]')).click();
      await d.wait(async () => (await text(d, '[data-testid=assoc-status]')) === '未登记', 10000, 'status after unregistering');
      assert(!fs.existsSync(path.join(apps, entries[0])), 'the entry is gone');
    });

    await test('the data section names the data folder and the sizes', async () => {
      await section(d, '数据');
      await d.wait(async () => (await text(d, '[data-testid=data-dir]')) === folder.dir, 5000,
        async () => `data dir ${await text(d, '[data-testid=data-dir]')}`);
      await d.wait(async () => !(await text(d, '[data-testid=data-usage]')).includes('读取中'), 5000, 'sizes');
      shot('data-light');
      await section(d, '语法插件');
      await d.wait(until.elementLocated(By.css('[data-testid=plugin-import]')), 5000);
      shot('plugins-light');
    });

    await test('every section, dark', async () => {
      await setTheme(d, folder, 'dark');
      for (const [label, name] of [['模式', 'mode'], ['外观', 'appearance'], ['编辑', 'editing'], ['常规', 'general'], ['大文件', 'largefile'],
        ['批量操作', 'batch'], ['语法插件', 'plugins'], ['文件关联', 'assoc'], ['数据', 'data']]) {
        await section(d, label);
        await sleep(250);
        shot(`${name}-dark`);
      }
      await press(d, Key.ESCAPE);
      await openMenu(d, '帮助');
      await menuEntry(d, '更新 Kestrolane');
      await d.wait(until.elementLocated(By.css('[data-testid=update-dialog]')), 5000, 'update dialog');
      await sleep(200);
      shot('update-idle-dark');
      await press(d, Key.ESCAPE);
      await ctrl(d, ',');
      await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000);
      await setTheme(d, folder, 'light');
      await press(d, Key.ESCAPE);
    });

    await test('帮助 → 更新 Kestrolane… opens the update dialog; its switch writes autoUpdate', async () => {
      await openMenu(d, '帮助');
      await menuEntry(d, '更新 Kestrolane');
      await d.wait(until.elementLocated(By.css('[data-testid=update-dialog]')), 5000, 'update dialog');
      eq(await text(d, '[data-testid=update-current]'), 'v1.0.0', 'running version');
      shot('update-idle-light');
      await d.findElement(By.css('[data-testid=update-auto]')).click();
      await configWhere(folder, (c) => c.autoUpdate === true, 'autoUpdate on');
      await d.findElement(By.css('[data-testid=update-auto]')).click();
      await configWhere(folder, (c) => c.autoUpdate === false, 'autoUpdate off');
      await d.findElement(By.css('[data-testid=update-check]')).click();
      // No update server answers here: the check ends in the error banner, not in silence.
      await d.wait(async () => (await text(d, '[data-testid=update-check]')).trim() === '检查更新', 40000, 'the check ends');
      await d.wait(until.elementLocated(By.css('[data-testid=update-error]')), 5000, 'error banner');
      shot('update-error-light');
      await press(d, Key.ESCAPE);
    }, 60000);

    await test('支持的文件格式… shows 122 formats; 支持度 twice puts a level-1 row first', async () => {
      await openMenu(d, '帮助');
      await menuEntry(d, '支持的文件格式');
      await d.wait(until.elementLocated(By.css('[data-testid=formats-page]')), 5000, 'formats page');
      assert((await text(d, '[data-testid=formats-total]')).includes('目前支持 122 种'), 'total');
      shot('formats-genre-light');
      await clickText(d, '.fmt-page [role=tab]', '按字母序');
      await d.findElement(By.css('button[data-sort=support]')).click();
      const firstLevel = () => d.executeScript("return document.querySelector('[data-testid=formats-table] tbody tr td.level').textContent");
      assert((await firstLevel()).includes('极致支持'), `first row after one click: ${await firstLevel()}`);
      await d.findElement(By.css('button[data-sort=support]')).click();
      assert((await firstLevel()).includes('勉强支持'), `first row after two clicks: ${await firstLevel()}`);
      shot('formats-alpha-light');
    });

    await test('更新日志… shows 1.0.0 with 当前构建', async () => {
      await openMenu(d, '帮助');
      await menuEntry(d, '更新日志');
      await d.wait(until.elementLocated(By.css('[data-testid=changelog-page]')), 5000, 'changelog page');
      const first = await text(d, '[data-testid=changelog-page] tr.current .ver');
      eq(first, '1.0.0当前构建', 'current row');
      shot('changelog-light');
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await configWhere(folder, (c) => c.theme === 'dark', 'theme dark');
      await sleep(200);
      shot('changelog-dark');
      const tab = await d.executeScript("return [...document.querySelectorAll('.tabs [role=tab]')].find((t) => t.textContent.includes('支持的文件格式'))");
      assert(tab, 'the formats tab');
      await tab.click();
      await d.wait(until.elementLocated(By.css('[data-testid=formats-page]')), 5000, 'formats page again');
      await sleep(200);
      shot('formats-alpha-dark');
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await configWhere(folder, (c) => c.theme === 'light', 'theme light');
    });

    await test('file information of a draw.io file shows 格式说明 and 产生软件', async () => {
      const drawio = path.join(corpus, 'diagram', 'background-page.drawio');
      if (!fs.existsSync(drawio)) throw new Error(`missing ${drawio}`);
      await d.executeScript('return window.__KL_E2E_OPEN__(arguments[0])', drawio);
      await d.wait(async () => (await d.executeScript("return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent).join('|')")).includes('background-page'), 15000);
      await openMenu(d, '文件');
      await menuEntry(d, '文件信息');
      await d.wait(async () => {
        const t = await d.executeScript("const e = document.querySelector('[data-testid=file-info-dialog]') || document.querySelector('[role=dialog]'); return e ? e.textContent : ''");
        return t.includes('格式说明') && t.includes('产生软件') && t.includes('diagrams.net');
      }, 10000, 'format rows in the file information');
      shot('fileinfo-drawio-light');
      await press(d, Key.ESCAPE);
    });

    await test('every disabled menu entry and toolbar button says why, and none says it is not built', async () => {
      const missing = [];
      const unbuilt = [];
      const rows = await h.menuTree(d);
      for (const r of rows) {
        if (r.disabled && !r.title) missing.push([...r.path, r.label].join(' → '));
        if (/还没接入|暂未提供|还没有接上/.test(r.title)) unbuilt.push([...r.path, r.label].join(' → '));
      }
      const buttons = await d.executeScript(`return [...document.querySelectorAll('[data-testid=quick-toolbar] .tb, .quick .qb')]
        .map((b) => [b.dataset.icon || b.getAttribute('aria-label') || '?', b.getAttribute('title') || '', b.disabled])`);
      for (const [id, title, disabled] of buttons) {
        if (disabled && !title) missing.push(`toolbar ${id}`);
        if (/还没接入|暂未提供|还没有接上/.test(title)) unbuilt.push(`toolbar ${id}`);
      }
      assert(rows.length > 20 && buttons.length > 5, `walked ${rows.length} entries and ${buttons.length} buttons`);
      eq(missing, [], 'disabled without a tooltip');
      eq(unbuilt, [], 'entries that say their view is not built');
    });
  } finally {
    await s.quit();
  }
}

async function readingPhase() {
  const folder = h.programFolder(work, bin, 'app-settings-reading');
  h.writeConfig(folder, { autoUpdate: false });
  const klctl = path.join(build, 'bin', 'klctl');
  const day = new Date().toISOString().slice(0, 10);
  const r = spawnSync(klctl, ['invoke', 'reader_add_reading_time', JSON.stringify({ day, seconds: 7500 }), '--data-dir', folder.dir], { encoding: 'utf8' });
  const exportPath = path.join(files, 'clips-export.txt');
  const s = await h.session(folder.exe, [f('notes.txt'), f('app.log')], [exportPath, f('notes.txt')]);
  const d = s.driver;
  try {
    await started(d);
    await h.recordToasts(d);
    await test('reading time seeded with klctl shows as 2 小时 5 分钟; the slider writes ttsRate', async () => {
      assert(r.status === 0, `klctl: ${r.stderr}`);
      await d.findElement(By.css('.quick button[title^="阅读"]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=reading-page]')), 5000, 'reading page');
      await d.wait(async () => (await text(d, '[data-testid=reading-total]')) === '2 小时 5 分钟', 5000,
        async () => `total ${await text(d, '[data-testid=reading-total]')}`);
      const slider = await d.findElement(By.css('[data-testid=tts-rate]'));
      await slider.click();
      await slider.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT);
      await configWhere(folder, (c) => c.ttsRate !== 100 && c.ttsRate % 10 === 0, 'ttsRate moved');
      shot('reading-light');
    });

    await test('我的摘录: an excerpt shows, TXT export writes its layout, exporting onto an open file is refused, 删除 removes it', async () => {
      const notes = f('notes.txt');
      const before = sha256(notes);
      const add = spawnSync(klctl, ['invoke', 'reader_add_excerpt', JSON.stringify({
        excerpt: { kind: 'quote', path: notes, engine: 'text', position: 2, quote: 'second line of notes', body: '我的想法', title: '', color: 'yellow' } }),
      '--data-dir', folder.dir], { encoding: 'utf8' });
      assert(add.status === 0, `klctl add excerpt: ${add.stdout} ${add.stderr}`);
      await d.findElement(By.css('.quick button[title^="我的摘录"]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=clips-page]')), 5000, 'clips page');
      await d.wait(() => d.executeScript("return document.querySelectorAll('.clip.quote').length === 1"), 5000, 'one excerpt listed');
      shot('clips-light');
      // First export: the queued path; its text has the plain-text layout.
      await d.findElement(By.css('.clips-page button[title="导出为 .txt"]')).click();
      await d.wait(() => fs.existsSync(exportPath), 10000, 'export file written');
      const body = fs.readFileSync(exportPath, 'utf8');
      const want = new RegExp('^我的摘录\\n={40}\\n\\nnotes\\.txt · 第 2 行 \\| 摘录 \\| \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\n\\n' +
        'second line of notes\\n\\n    我的笔记：我的想法\\n\\n-{40}\\n$');
      assert(want.test(body), `export text ${JSON.stringify(body)}`);
      // Second export: the queued path is the open notes.txt, which is refused before writing.
      await d.findElement(By.css('.clips-page button[title="导出为 .txt"]')).click();
      await d.wait(async () => (await h.seenToasts(d)).some((t) => t.includes('不能拿它当导出文件')), 10000,
        async () => `refusal; seen ${JSON.stringify(await h.seenToasts(d))}`);
      eq(sha256(notes), before, 'notes.txt unchanged');
      await clickText(d, '.clip .acts button', '删除');
      await d.wait(() => d.executeScript("return document.querySelectorAll('.clip').length === 0"), 5000, 'excerpt removed');
      assert((await h.seenToasts(d)).includes('已删除'), 'notice 已删除');
    });

    await test('the clips page and the reading page, dark', async () => {
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await configWhere(folder, (c) => c.theme === 'dark', 'theme dark');
      await sleep(200);
      shot('clips-dark');
      await d.findElement(By.css('.quick button[title^="阅读"]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=reading-page]')), 5000, 'reading page');
      await sleep(200);
      shot('reading-dark');
    });

    await test('Escape and a switch to another tab close 阅读 and 我的摘录', async () => {
      const pageShown = () => d.executeScript("return !!document.querySelector('[data-testid=reading-page], [data-testid=clips-page]')");
      const open = async (title, css) => {
        if (!(await d.findElements(By.css(css))).length) await d.findElement(By.css(`.quick button[title^="${title}"]`)).click();
        await d.wait(until.elementLocated(By.css(css)), 5000, title);
      };
      for (const [title, css] of [['阅读', '[data-testid=reading-page]'], ['我的摘录', '[data-testid=clips-page]']]) {
        await open(title, css);
        await press(d, Key.ESCAPE);
        await d.wait(async () => !(await pageShown()), 5000, `${title} closed by Escape`);
        await open(title, css);
        await d.findElement(By.xpath("//*[@role='tab'][@aria-selected='false']")).click();
        await d.wait(async () => !(await pageShown()), 5000, `${title} closed by a tab switch`);
      }
    });
  } finally {
    await s.quit();
  }
}

/** The value a number box shows. */
const boxValue = (d, testid) => d.executeScript(`return document.querySelector('[data-testid=${testid}]').value`);

async function openSettingsAt(d, label) {
  await d.findElement(By.css('body')).click();
  await ctrl(d, ',');
  await d.wait(until.elementLocated(By.css('[data-testid=settings-dialog]')), 5000, 'the settings dialog');
  await section(d, label);
}
async function closeSettingsByKey(d) {
  await press(d, Key.ESCAPE);
  await d.wait(async () => (await d.findElements(By.css('[data-testid=settings-dialog]'))).length === 0, 5000, 'the dialog closed');
}

// A value typed into a number box is kept however the box is left: Tab (in the daily mode the
// box before the folded 更多外观选项), or the dialog closed with the focus still in the box.
async function numberFieldPhase() {
  const folder = h.programFolder(work, bin, 'app-settings-numbers');
  h.writeConfig(folder, { autoUpdate: false, mode: 'daily', fontSize: 14 });
  let s = await h.session(folder.exe, [f('app.log')]);
  try {
    const d = s.driver;
    await started(d);
    await test('字号 typed, Tab, the dialog closed: 18 is stored and shown', async () => {
      await openSettingsAt(d, '外观');
      await typeInto(d, '[data-testid=set-fontsize]', '18');
      eq(await d.executeScript('return document.activeElement.tagName'), 'SUMMARY', 'Tab moved on to 更多外观选项');
      await closeSettingsByKey(d);
      await configWhere(folder, (c) => c.fontSize === 18, 'fontSize 18');
    });
    await test('in the mode section the bold 全局 stands after 对, not over it', async () => {
      await openSettingsAt(d, '模式');
      // Each character of the custom card's lead-in takes its full width up to the bold word.
      const widths = await d.executeScript(`
        const span = [...document.querySelectorAll('.mode-card span')].find((s) => s.textContent.includes('逐枚勾选'));
        const b = span.querySelector('b');
        const before = b.previousSibling;
        const r = document.createRange();
        r.setStart(before, before.length - 1);
        r.setEnd(before, before.length);
        const dui = r.getBoundingClientRect();
        return { char: before.data.slice(-1), width: dui.width, right: dui.right, bold: b.getBoundingClientRect().left,
          size: parseFloat(getComputedStyle(span).fontSize) };`);
      eq(widths.char, '对', 'the character before 全局');
      assert(widths.width >= widths.size * 0.9, `对 is laid out ${widths.width} px wide at ${widths.size} px`);
      assert(widths.bold >= widths.right - 0.5, `全局 starts at ${widths.bold}, 对 ends at ${widths.right}`);
      shot('mode-section');
      await closeSettingsByKey(d);
    });
    await test('every number box keeps a value when the dialog is closed with the focus in it', async () => {
      const cases = [
        ['大文件', 'set-lf-bytes', '16.25', (c) => c.largeFileMaxBytes === 17039360],
        ['大文件', 'set-lf-lines', '15', (c) => c.largeFileMaxLines === 150000],
        ['外观', 'set-fontsize', '17', (c) => c.fontSize === 17],
      ];
      for (const [label, testid, value, pred] of cases) {
        await openSettingsAt(d, label);
        const el = await d.findElement(By.css(`[data-testid=${testid}]`));
        await el.click();
        await ctrl(d, 'a');
        await press(d, Key.BACK_SPACE, value);
        await closeSettingsByKey(d);
        await configWhere(folder, pred, `${testid} = ${value}`);
      }
      // The daily mode's folded boxes, typed into with the fold open.
      await openSettingsAt(d, '外观');
      await clickText(d, '[data-testid=settings-dialog] summary', '更多外观选项（缩放 / 行距）');
      await typeInto(d, '[data-testid=set-zoom]', '150');
      await typeInto(d, '[data-testid=set-lineheight]', '1.8');
      await closeSettingsByKey(d);
      await configWhere(folder, (c) => c.zoom === 150 && c.lineHeight === 1.8, 'zoom 150 and lineHeight 1.8');
      // Back to 18 for the restart below, left by Tab.
      await openSettingsAt(d, '外观');
      await typeInto(d, '[data-testid=set-fontsize]', '18');
      await closeSettingsByKey(d);
      await configWhere(folder, (c) => c.fontSize === 18, 'fontSize 18 again');
    });
  } finally {
    await s.quit();
  }
  s = await h.session(folder.exe, [f('app.log')]);
  try {
    const d = s.driver;
    await started(d);
    await test('after a restart 字号 still reads 18', async () => {
      await openSettingsAt(d, '外观');
      eq(await boxValue(d, 'set-fontsize'), '18', 'the 字号 box');
      eq(readConfig(folder).fontSize, 18, 'config.json');
      shot('fontsize-kept');
      await closeSettingsByKey(d);
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFiles();
  await mainPhase();
  await readingPhase();
  await numberFieldPhase();
  const { passed, failed } = h.summary();
  console.log(`settings: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

// End-to-end checks of the main window frame: tabs, status bar, notices, tab menu, start page,
// themes, boss key and the hand-over of a second launch.
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { test, assert, eq, sleep, inPage } = h;

const tabTitles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[role=tab] .title')].map((e) => e.textContent)");
const tabByTitle = (driver, title) =>
  driver.findElement(By.xpath(`//*[@role='tab'][.//span[@class and contains(@class,'title') and text()='${title}']]`));
const waitTabs = (driver, n) =>
  driver.wait(async () => (await driver.findElements(By.css('[role=tab]'))).length === n, 20000, `${n} tabs`);
const { recordToasts, seenToasts } = h;
const toastText = async (driver) => {
  const el = await driver.wait(until.elementLocated(By.css('[data-testid=toast]')), 10000);
  return el.getText();
};

async function shot(driver, work, name) {
  const file = path.join(work, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

async function tabsPhase({ bin, work }) {
  const folder = h.programFolder(work, bin, 'app-frame');
  const files = path.join(work, 'frame-files');
  fs.mkdirSync(files, { recursive: true });
  const a = path.join(files, 'a.txt');
  const gbk = path.join(files, 'gbk.txt');
  const elf = path.join(files, 'tool-copy');
  const picked = path.join(files, 'picked.txt');
  fs.writeFileSync(a, 'alpha\nbeta\n');
  execFileSync('python3', ['-c',
    `open(${JSON.stringify(gbk)}, 'wb').write(('中文编码测试：简体中文文本，' * 20 + '\\n').encode('gbk'))`]);
  fs.copyFileSync('/bin/true', elf);
  fs.writeFileSync(picked, 'picked by the dialog\n');

  const { driver, quit } = await h.session(folder.exe, [a, gbk, elf], [picked]);
  try {
    await test('three launch files open as three tabs in order, the last one active', async () => {
      await driver.wait(until.titleIs('Kestrolane 1.0.0'), 20000);
      await waitTabs(driver, 3);
      eq(await tabTitles(driver), ['a.txt', 'gbk.txt', 'tool-copy'], 'tab order');
      const activeTitle = () => driver.executeScript(
        "const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
      await driver.wait(async () => (await activeTitle()) === 'tool-copy', 10000,
        async () => `active tab: ${await activeTitle()}`);
    });

    await test('the program file shows an error toast with 用系统默认程序打开 and a read-only badge', async () => {
      const text = await toastText(driver);
      assert(text.includes('已按只读打开'), `toast: ${text}`);
      eq(await driver.findElement(By.css('[data-testid=toast]')).getAttribute('data-kind'), 'error', 'toast kind');
      eq(await driver.findElement(By.css('[data-testid=toast-action]')).getText(), '用系统默认程序打开', 'action');
      const badge = await driver.findElement(By.css('[data-testid=binary-badge]')).getText();
      assert(badge.endsWith('· 只读'), `badge ${badge}`);
      await shot(driver, work, 'frame-tabs');
    });

    await test('gbk.txt shows GBK; UTF-8 from the menu reloads it and marks the choice 手动', async () => {
      await tabByTitle(driver, 'gbk.txt').click();
      const enc = await driver.wait(until.elementLocated(By.css('[data-testid=encoding]')), 5000);
      await driver.wait(async () => (await enc.getText()).startsWith('GBK'), 5000, 'GBK shown');
      const view = await driver.findElement(By.css('[data-testid=editor] .cm-content')).getText();
      assert(view.startsWith('中文编码测试'), `decoded text: ${view.slice(0, 20)}`);
      await recordToasts(driver);
      await enc.click();
      const menu = await driver.wait(until.elementLocated(By.css('[data-testid=encoding-menu]')), 5000);
      await menu.findElement(By.xpath(".//button[contains(., 'UTF-8') and not(contains(., 'BOM'))]")).click();
      await driver.wait(async () => (await seenToasts(driver)).includes('已按 UTF-8 重新加载'), 10000,
        async () => `notices: ${JSON.stringify(await seenToasts(driver))}`);
      await driver.wait(async () => (await enc.getText()).replace(/\s+/g, '') === 'UTF-8手动', 5000,
        `encoding shows ${await enc.getText()}`);
    });

    await test('a swatch colours the tab and lands in config.json tabColors', async () => {
      // The menu key of a focused tab (a right click through WebDriver leaves its button held
      // for the drag below, a chorded press then gives no pointer-down).
      const tab = await tabByTitle(driver, 'a.txt');
      await tab.click();
      await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
      const swatch = await driver.wait(until.elementLocated(By.css('[aria-label="把标签设成 #3fb950"]')), 5000);
      await shot(driver, work, 'frame-tab-menu');
      await swatch.click();
      await driver.wait(() => {
        try {
          return (h.readConfig(folder).tabColors || {})[a] === '#3fb950';
        } catch {
          return false;
        }
      }, 5000, 'tabColors written');
      const bar = await driver.findElements(By.css(`[role=tab][title="${a}"] .color-bar`));
      eq(bar.length, 1, 'colour bar shown');
    });

    await test('dragging the first tab last reorders the strip', async () => {
      const first = await tabByTitle(driver, 'a.txt');
      const r3 = await (await tabByTitle(driver, 'tool-copy')).getRect();
      await driver.actions()
        .move({ origin: first })
        .press()
        .move({ origin: first, x: 8, y: 0 })
        .move({ x: Math.round(r3.x + r3.width / 2), y: Math.round(r3.y + r3.height / 2) })
        .move({ x: Math.round(r3.x + r3.width - 6), y: Math.round(r3.y + r3.height / 2) })
        .release()
        .perform();
      await driver.wait(async () => JSON.stringify(await tabTitles(driver)) === JSON.stringify(['gbk.txt', 'tool-copy', 'a.txt']),
        5000, `order after the drag: ${JSON.stringify(await tabTitles(driver))}`);
    });

    await test('关闭其他标签 from the tab menu, then Ctrl+W shows the start page', async () => {
      await sleep(400); // clicks within 300 ms of a drag's end are ignored
      await driver.actions().contextClick(await tabByTitle(driver, 'a.txt')).perform();
      const item = await driver.wait(until.elementLocated(By.xpath("//button[text()='关闭其他标签']")), 5000);
      await item.click();
      await waitTabs(driver, 1);
      await driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await driver.wait(until.elementLocated(By.css('[data-testid=start-page]')), 5000);
      await waitTabs(driver, 0);
    });

    await test('打开本地文件 with a queued dialog answer opens a tab', async () => {
      const open = await driver.wait(until.elementLocated(By.css('[data-testid=open-local]')), 5000);
      await shot(driver, work, 'frame-start-page');
      await open.click();
      await waitTabs(driver, 1);
      eq(await tabTitles(driver), ['picked.txt'], 'opened tab');
    });

    await test('Ctrl+= and Ctrl+- step the global zoom, saved in config.json', async () => {
      await driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform();
      await driver.wait(() => h.readConfig(folder).zoom === 110, 5000, 'zoom 110 saved');
      await driver.actions().keyDown(Key.CONTROL).sendKeys('-').keyUp(Key.CONTROL).perform();
      await driver.wait(() => h.readConfig(folder).zoom === 100, 5000, 'zoom 100 saved');
    });
  } finally {
    await quit();
  }

  await test('the tab colour survives a relaunch', async () => {
    const s = await h.session(folder.exe, [a]);
    try {
      await waitTabs(s.driver, 1);
      const bar = await s.driver.wait(until.elementLocated(By.css(`[role=tab][title="${a}"] .color-bar`)), 5000);
      eq(await bar.getCssValue('background-color'), 'rgb(63, 185, 80)', 'colour');
    } finally {
      await s.quit();
    }
  });
  return { folder, files };
}

async function startPagePhase({ bin, work, build }) {
  await test('seeded reading progress shows a 42% card opened 刚刚', async () => {
    const folder = h.programFolder(work, bin, 'app-start');
    const pdf = path.join(build, 'fixtures', 'reader-road', 'ten-pages.pdf');
    const progress = { path: pdf, position: 4, size: fs.statSync(pdf).size, mtime: 0, lastOpened: Date.now(), percent: 42 };
    execFileSync(path.join(build, 'bin', 'klctl'),
      ['invoke', 'reader_save_progress', JSON.stringify({ progress }), '--data-dir', folder.dir]);
    const s = await h.session(folder.exe, []);
    try {
      const pct = await s.driver.wait(until.elementLocated(By.css('[data-testid=reading-percent]')), 30000);
      eq(await pct.getText(), '42%', 'badge');
      eq(await s.driver.findElement(By.css('[data-testid=reading-when]')).getText(), '刚刚', 'relative time');
      await sleep(800); // the cover thumbnail arrives after the list
      await shot(s.driver, work, 'frame-start-reading');
    } finally {
      await s.quit();
    }
  });
}

async function themePhase({ bin, work }) {
  const cases = [
    ['dark', { theme: 'dark' }, { theme: 'dark', scheme: null, bg: '#1c1f24', bodyBg: 'rgb(28, 31, 36)' }],
    ['nightBlue', { theme: 'light', colorScheme: 'nightBlue' }, { theme: 'dark', scheme: 'nightBlue', bg: '#151b26', bodyBg: 'rgb(21, 27, 38)' }],
  ];
  for (const [name, config, want] of cases) {
    await test(`theme ${name} from config.json sets the root attributes and --bg`, async () => {
      const folder = h.programFolder(work, bin, `app-theme-${name}`);
      h.writeConfig(folder, config);
      const file = path.join(work, 'frame-files', 'a.txt');
      const s = await h.session(folder.exe, [file]);
      try {
        await waitTabs(s.driver, 1);
        const got = await s.driver.wait(async () => {
          const r = await s.driver.executeScript(`const el = document.documentElement;
            return { theme: el.getAttribute('data-theme'), scheme: el.getAttribute('data-scheme'),
                     bg: getComputedStyle(el).getPropertyValue('--bg').trim(),
                     bodyBg: getComputedStyle(document.body).backgroundColor,
                     systemDark: matchMedia('(prefers-color-scheme: dark)').matches };`);
          return r.theme === want.theme ? r : null;
        }, 10000, 'theme applied');
        // The page's own dark choice changes only the window background, never the desktop's
        // preference, which stays light under Xvfb.
        eq(got.systemDark, false, 'prefers-color-scheme after a dark page');
        delete got.systemDark;
        eq([got.theme, got.scheme, got.bg, got.bodyBg], [want.theme, want.scheme, want.bg, want.bodyBg], 'theme');
        await shot(s.driver, work, `frame-theme-${name}`);
      } finally {
        await s.quit();
      }
    });
  }
}

async function bossKeyPhase({ bin, work }) {
  await test('boss key: Ctrl twice minimises the window (_NET_WM_STATE_HIDDEN)', async () => {
    const folder = h.programFolder(work, bin, 'app-boss');
    h.writeConfig(folder, { bossKeyEnabled: true });
    const child = spawn(folder.exe, [], { cwd: folder.dir, stdio: 'ignore' });
    try {
      const ids = await h.waitWindow('^Kestrolane 1.0.0$');
      assert(ids.length > 0, 'main window never appeared');
      await sleep(500);
      execFileSync('xdotool', ['windowactivate', '--sync', ids[0]]);
      // A click on an empty part of the start page gives the page the keyboard.
      execFileSync('xdotool', ['mousemove', '--window', ids[0], '24', '300', 'click', '1']);
      await sleep(200);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Control_L']);
      await sleep(150);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Control_L']);
      let state = '';
      for (let i = 0; i < 30 && !state.includes('_NET_WM_STATE_HIDDEN'); ++i) {
        await sleep(100);
        state = spawnSync('xprop', ['-id', ids[0], '_NET_WM_STATE'], { encoding: 'utf8' }).stdout;
      }
      assert(state.includes('_NET_WM_STATE_HIDDEN'), `window state: ${state}`);
    } finally {
      child.kill('SIGTERM');
      if ((await h.waitExit(child, 5000)) === 'timeout') child.kill('SIGKILL');
    }
  });
}

async function relaunchSizePhase({ bin, work }) {
  await test('a window resized to 900 × 600 closes with Alt+F4 (exit 0) and comes back at 900 × 600', async () => {
    const folder = h.programFolder(work, bin, 'app-relaunch');
    const launch = async () => {
      const child = spawn(folder.exe, [], { cwd: folder.dir, stdio: 'ignore' });
      const ids = await h.waitWindow('^Kestrolane 1.0.0$', 20000);
      assert(ids.length > 0, 'main window never appeared');
      // The page listens for the close request once it has mounted; a loaded machine needs longer.
      await sleep(3000);
      return { child, id: ids[0] };
    };
    const size = (id) => {
      const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
      const v = Object.fromEntries(g.trim().split('\n').map((l) => l.split('=')));
      return [Number(v.WIDTH), Number(v.HEIGHT)];
    };
    let { child, id } = await launch();
    try {
      execFileSync('xdotool', ['windowsize', '--sync', id, '900', '600']);
      eq(size(id), [900, 600], 'size after xdotool');
      await sleep(300);
      execFileSync('xdotool', ['windowactivate', '--sync', id]);
      await sleep(200);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
      eq(await h.waitExit(child, 10000), 0, 'exit status after Alt+F4');
      const saved = h.readConfig(folder).window;
      eq([saved.width, saved.height, saved.maximized], [900, 600, false], 'saved window');
      ({ child, id } = await launch());
      eq(size(id), [900, 600], 'size after the relaunch');
    } finally {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        if ((await h.waitExit(child, 5000)) === 'timeout') child.kill('SIGKILL');
      }
    }
    // Two launches of up to 20 s each and an exit of up to 10 s do not fit the default 30 s.
  }, 90000);
}

async function run(ctx) {
  await tabsPhase(ctx);
  await startPagePhase(ctx);
  await themePhase(ctx);
  await bossKeyPhase(ctx);
  await relaunchSizePhase(ctx);
}

module.exports = { run };

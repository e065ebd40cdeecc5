// The preview in the real program under Xvfb (run after bench.mjs, which writes sample.md):
// - the 2,000,000-character sample rendered to a painted frame (刷新), against the same final HTML
//   set as the srcdoc of a bare iframe in the same page;
// - real keys typed into a 200 KB .md in split mode against the same tab in 编辑 mode (preview
//   off), keydown to the second frame after it, page clock;
// - wheel scrolling of the editor in split mode (the preview follows) against 编辑 mode: frame
//   intervals, and each wheel click to the preview having moved;
// - the web process's resident size over twenty switches between two split .md tabs.
// Usage: node program.cjs BIN WORK
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
const p95 = (a) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * 0.95))];
const rows = [];

async function waitFor(fn, ms, what) {
  const t0 = Date.now();
  for (;;) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error(`${what}: not within ${ms} ms`);
    await h.sleep(50);
  }
}
// The shown preview frame (a hidden tab's pane may keep one of its own).
const frameHas = (d, text) =>
  d.executeScript("return [...document.querySelectorAll('iframe.frame')].some((f) => f.offsetParent && f.contentDocument && f.contentDocument.body && f.contentDocument.body.textContent.includes(arguments[0]));", text);

// The preview is taken away (编辑 only) and brought back (双栏): time from the click to a shown
// frame document holding the last section, plus two frames.
const RENDER = `
  const [last, done] = [arguments[0], arguments[arguments.length - 1]];
  const button = (m) => document.querySelector('[data-testid=preview-mode-switch] button[data-mode=' + m + ']');
  const shown = () => [...document.querySelectorAll('iframe.frame')].find((f) => f.offsetParent);
  button('off').click();
  const start = performance.now();
  const away = () => {
    if (shown() && performance.now() - start < 5000) return setTimeout(away, 5);
    setTimeout(() => {
      const t0 = performance.now();
      button('split').click();
      const poll = () => {
        const fr = shown();
        const doc = fr && fr.contentDocument;
        if (doc && doc.body && doc.body.textContent.includes(last))
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
        else if (performance.now() - t0 > 60000) done(-1);
        else setTimeout(poll, 5);
      };
      poll();
    }, 300);
  };
  away();`;
const BARE = `
  const done = arguments[arguments.length - 1];
  const src = document.querySelector('iframe.frame').contentDocument.documentElement.outerHTML;
  const old = document.getElementById('bench-bare');
  if (old) old.remove();
  const t0 = performance.now();
  const f = document.createElement('iframe');
  f.id = 'bench-bare';
  f.setAttribute('sandbox', 'allow-same-origin');
  f.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:600px;z-index:9999;background:#fff';
  f.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
    done(performance.now() - t0);
    f.remove();
  })), { once: true });
  f.srcdoc = src;
  document.body.appendChild(f);`;

async function renderCase() {
  const sample = path.join(work, 'sample.md');
  const text = fs.readFileSync(sample, 'utf8');
  const last = text.match(/## Section \d+/g).pop().slice(3);
  const folder = h.programFolder(work, bin, 'app-render');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [sample]);
  const d = s.driver;
  try {
    await d.manage().setTimeouts({ script: 90000 });
    await waitFor(() => frameHas(d, last), 120000, 'the first preview');
    const ours = [], bare = [];
    for (let r = 0; r < 5; r++) {
      ours.push(await d.executeAsyncScript(RENDER, last));
      bare.push(await d.executeAsyncScript(BARE));
    }
    if (ours.some((x) => x < 0)) throw new Error(`a render did not finish: ${ours}`);
    console.log(`render: ours ${ours.map(Math.round)} ms; bare srcdoc ${bare.map(Math.round)} ms`);
    rows.push([`2,000,000 characters rendered to a painted frame (median of 5)`, `${Math.round(median(ours))} ms`,
      `${Math.round(median(bare))} ms (the same HTML as a bare srcdoc)`, `${(median(ours) / median(bare)).toFixed(2)}`, '≤ 3']);
  } finally {
    await s.quit();
  }
}

const KEYS = `
  const done = arguments[arguments.length - 1];
  window.__benchKeys = [];
  document.addEventListener('keydown', () => {
    const t0 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => window.__benchKeys.push(performance.now() - t0)));
  }, { capture: true });
  done();`;

async function menuPick(d, top, label) {
  await (await d.findElement(By.xpath(`//div[@role='menubar']/button[normalize-space()='${top}']`))).click();
  const item = await waitFor(async () => (await d.findElements(By.xpath(`//*[@role='menuitem' or @role='menuitemcheckbox'][contains(normalize-space(), '${label}')]`)))[0], 5000, `the menu item ${label}`);
  await item.click();
}
const modeButton = (d, mode) => d.findElement(By.css(`[data-testid=preview-mode-switch] button[data-mode=${mode}]`));

async function typeCase() {
  const file = path.join(work, 'typing.md');
  const block = fs.readFileSync(path.join(work, 'sample.md'), 'utf8').slice(0, 200 * 1024);
  fs.writeFileSync(file, block);
  const folder = h.programFolder(work, bin, 'app-typing');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  try {
    await waitFor(() => frameHas(d, 'Section 1'), 60000, 'the preview');
    await menuPick(d, '编辑', '编辑模式');
    await h.sleep(500);
    await d.executeAsyncScript(KEYS);
    const result = {};
    // The floor: 编辑 with a still bare iframe of the preview's own HTML laid where the preview
    // stands (the machine draws the same two panes, without the program's preview behind one).
    let bare = null;
    for (const mode of ['split', 'off', 'bare', 'split', 'off', 'bare']) {
      if (mode === 'split' && !bare) {
        await (await modeButton(d, 'split')).click();
        await h.sleep(800);
        bare = await d.executeScript(`const f = [...document.querySelectorAll('iframe.frame')].find((x) => x.offsetParent);
          const r = f.getBoundingClientRect();
          return { html: f.contentDocument.documentElement.outerHTML, x: r.left, y: r.top, w: r.width, h: r.height };`);
      }
      await (await modeButton(d, mode === 'bare' ? 'off' : mode)).click();
      await h.sleep(800);
      await (await d.findElement(By.css('.cm-content .cm-line:nth-child(3)'))).click();
      await d.actions().sendKeys(Key.END).perform();
      // Laid after the click: the caret is in the editor, the frame only drawn over its right part.
      if (mode === 'bare') {
        await d.executeScript(`const b = arguments[0];
          const f = document.createElement('iframe');
          f.id = 'bench-bare-keys';
          f.setAttribute('sandbox', 'allow-same-origin');
          f.style.cssText = 'position:fixed;border:0;left:' + b.x + 'px;top:' + b.y + 'px;width:' + b.w + 'px;height:' + b.h + 'px;background:#fff';
          f.srcdoc = b.html;
          document.body.appendChild(f);`, bare);
        await h.sleep(800);
      }
      await d.executeScript('window.__benchKeys = [];');
      for (let i = 0; i < 30; i++) {
        await d.actions().sendKeys('x').perform();
        await h.sleep(250);
      }
      await h.sleep(500);
      (result[mode] ??= []).push(...(await d.executeScript('return window.__benchKeys;')));
      if (mode === 'bare') await d.executeScript("document.getElementById('bench-bare-keys').remove();");
    }
    const [on, off, floor] = [result.split, result.off, result.bare];
    console.log(`keys: split median ${median(on).toFixed(1)} p95 ${p95(on).toFixed(1)} (n ${on.length}); edit median ${median(off).toFixed(1)} p95 ${p95(off).toFixed(1)} (n ${off.length}); edit + still bare iframe median ${median(floor).toFixed(1)} p95 ${p95(floor).toFixed(1)} (n ${floor.length})`);
    rows.push(['real keys into a 200 KB .md, keydown to the second frame (page clock), p95', `${p95(on).toFixed(1)} ms (split)`,
      `${p95(off).toFixed(1)} ms (编辑, preview off)`, `${(p95(on) / p95(off)).toFixed(2)}`, '≤ 1.5']);
    rows.push(['the same, floor: 编辑 with a still bare iframe of the same HTML where the preview stands', `${p95(floor).toFixed(1)} ms`,
      `${p95(off).toFixed(1)} ms (编辑, preview off)`, `${(p95(floor) / p95(off)).toFixed(2)}`, 'floor']);
    rows.push(['keys in split against that floor, p95', `${p95(on).toFixed(1)} ms`, `${p95(floor).toFixed(1)} ms`, `${(p95(on) / p95(floor)).toFixed(2)}`, '—']);
  } finally {
    await s.quit();
  }
}

// Scrolling the editor with real wheel clicks of the X server: frame intervals on the page clock
// while the editor scrolls in 双栏 (the preview follows each step) against 编辑 (no preview), and
// in 双栏 the time from each wheel event to the preview having moved.
const SCROLL = `
  const done = arguments[arguments.length - 1];
  const b = (window.__benchScroll = { frames: [], steps: [], run: true });
  let last = performance.now();
  const tick = (t) => {
    if (!b.run) return;
    b.frames.push(t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });
  const shown = () => [...document.querySelectorAll('iframe.frame')].find((f) => f.offsetParent);
  const top = () => { const f = shown(); return f && f.contentDocument && f.contentDocument.scrollingElement ? f.contentDocument.scrollingElement.scrollTop : null; };
  if (!window.__benchWheel) {
    window.__benchWheel = true;
    document.addEventListener('wheel', () => {
      const s = window.__benchScroll;
      if (!s || !s.run || top() === null) return;
      const t0 = performance.now();
      const from = top();
      const poll = () => {
        if (top() !== from) s.steps.push(performance.now() - t0);
        else if (performance.now() - t0 < 2000) requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }, { capture: true, passive: true });
  }
  done();`;

async function scrollCase() {
  const file = path.join(work, 'scrolling.md');
  fs.writeFileSync(file, fs.readFileSync(path.join(work, 'sample.md'), 'utf8').slice(0, 200 * 1024));
  const folder = h.programFolder(work, bin, 'app-scroll');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  try {
    await waitFor(() => frameHas(d, 'Section 1'), 60000, 'the preview');
    const result = {};
    const steps = [];
    // The floor of following: 编辑 with a bare iframe of the preview's own HTML laid where the
    // preview stands and scrolled by the editor's scroll ratio on each scroll event, so the
    // machine paints the same two scrolling panes without the program's following.
    let bare = null;
    for (const mode of ['split', 'off', 'bare', 'split', 'off', 'bare']) {
      if (mode === 'split' && !bare) {
        await (await modeButton(d, 'split')).click();
        await h.sleep(800);
        bare = await d.executeScript(`const f = [...document.querySelectorAll('iframe.frame')].find((x) => x.offsetParent);
          const r = f.getBoundingClientRect();
          return { html: f.contentDocument.documentElement.outerHTML, x: r.left, y: r.top, w: r.width, h: r.height };`);
      }
      await (await modeButton(d, mode === 'bare' ? 'off' : mode)).click();
      await h.sleep(800);
      if (mode === 'bare') {
        await d.executeScript(`const b = arguments[0];
          const f = document.createElement('iframe');
          f.id = 'bench-bare-follow';
          f.style.cssText = 'position:fixed;border:0;left:' + b.x + 'px;top:' + b.y + 'px;width:' + b.w + 'px;height:' + b.h + 'px;background:#fff';
          f.srcdoc = b.html;
          document.body.appendChild(f);
          const sc = document.querySelector('.cm-scroller');
          window.__benchBareFollow = () => {
            const doc = f.contentDocument && f.contentDocument.scrollingElement;
            if (!doc) return;
            const ratio = sc.scrollTop / Math.max(1, sc.scrollHeight - sc.clientHeight);
            doc.scrollTop = ratio * (doc.scrollHeight - doc.clientHeight);
          };
          sc.addEventListener('scroll', window.__benchBareFollow, { passive: true });`, bare);
        await h.sleep(800);
      }
      // Back to the top, then the pointer over the editor.
      await d.executeScript("document.querySelector('.cm-scroller').scrollTop = 0;");
      await h.sleep(800);
      const r = await d.executeScript(`const e = document.querySelector('.cm-scroller').getBoundingClientRect();
        return { x: Math.round(e.left + Math.min(e.width / 2, 200)), y: Math.round(e.top + e.height / 2) };`);
      const ids = h.windowIds('Kestrolane');
      const geo = spawnSync('xdotool', ['getwindowgeometry', '--shell', ids[ids.length - 1]], { encoding: 'utf8' }).stdout;
      spawnSync('xdotool', ['mousemove', String(Number(/X=(\d+)/.exec(geo)[1]) + r.x), String(Number(/Y=(\d+)/.exec(geo)[1]) + r.y)]);
      await h.sleep(200);
      await d.executeAsyncScript(SCROLL);
      for (let i = 0; i < 40; i++) {
        spawnSync('xdotool', ['click', '5']);
        await h.sleep(120);
      }
      await h.sleep(500);
      const b = await d.executeScript(`window.__benchScroll.run = false;
        return Object.assign({ scrolled: document.querySelector('.cm-scroller').scrollTop }, window.__benchScroll);`);
      if (!(b.scrolled > 0)) throw new Error(`scroll: the editor did not scroll in ${mode}`);
      (result[mode] ??= []).push(...b.frames.slice(2));
      if (mode === 'split') steps.push(...b.steps);
      if (mode === 'bare') {
        await d.executeScript(`document.querySelector('.cm-scroller').removeEventListener('scroll', window.__benchBareFollow);
          document.getElementById('bench-bare-follow').remove();`);
      }
    }
    const [on, off, floor] = [result.split, result.off, result.bare];
    console.log(`scroll: split frames median ${median(on).toFixed(1)} p95 ${p95(on).toFixed(1)} (n ${on.length}); edit median ${median(off).toFixed(1)} p95 ${p95(off).toFixed(1)} (n ${off.length}); edit + bare following iframe median ${median(floor).toFixed(1)} p95 ${p95(floor).toFixed(1)} (n ${floor.length}); wheel to preview moved median ${steps.length ? median(steps).toFixed(1) : '-'} p95 ${steps.length ? p95(steps).toFixed(1) : '-'} (n ${steps.length})`);
    rows.push(['wheel scrolling a 200 KB .md (40 clicks, 120 ms apart), frame interval p95', `${p95(on).toFixed(1)} ms (双栏, the preview follows)`,
      `${p95(off).toFixed(1)} ms (编辑, no preview)`, `${(p95(on) / p95(off)).toFixed(2)}`, '≤ 1.3']);
    rows.push(['the same, floor: 编辑 with a bare iframe of the same HTML scrolled by ratio on each editor scroll', `${p95(floor).toFixed(1)} ms`,
      `${p95(off).toFixed(1)} ms (编辑, no preview)`, `${(p95(floor) / p95(off)).toFixed(2)}`, 'floor']);
    rows.push(['following against that floor, frame interval p95', `${p95(on).toFixed(1)} ms`, `${p95(floor).toFixed(1)} ms`, `${(p95(on) / p95(floor)).toFixed(2)}`, '≤ 1.3']);
    if (steps.length) rows.push(['a wheel click in the editor to the following preview moved (双栏), median / p95', `${median(steps).toFixed(1)} / ${p95(steps).toFixed(1)} ms`, '—', '—', 'reported']);
  } finally {
    await s.quit();
  }
}

async function memoryCase() {
  const a = path.join(work, 'switch-a.md'), b = path.join(work, 'switch-b.md');
  const text = fs.readFileSync(path.join(work, 'sample.md'), 'utf8');
  fs.writeFileSync(a, text.slice(0, 200 * 1024));
  fs.writeFileSync(b, text.slice(200 * 1024, 400 * 1024));
  const folder = h.programFolder(work, bin, 'app-switch');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [a, b]);
  const d = s.driver;
  try {
    await waitFor(() => frameHas(d, 'Section'), 60000, 'the preview');
    const ui = execFileSync('pgrep', ['-f', folder.exe]).toString().trim().split('\n')[0];
    const rss = () => Math.max(...execFileSync('bash', ['-c', `pgrep -P ${ui} -f WebKitWebProcess || true`]).toString().trim().split('\n').filter(Boolean)
      .map((p) => Number((/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8')) || [0, 0])[1])));
    const sizes = [];
    for (let i = 0; i < 20; i++) {
      const title = i % 2 ? 'switch-b.md' : 'switch-a.md';
      await (await d.findElement(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='${title}']]`))).click();
      await h.sleep(600);
      if (i === 9 || i === 19) sizes.push(rss());
    }
    const grew = ((sizes[1] - sizes[0]) / sizes[0]) * 100;
    rows.push(['web process resident size after 10 / 20 switches between two split .md tabs',
      `${(sizes[0] / 1024).toFixed(0)} / ${(sizes[1] / 1024).toFixed(0)} MiB`, '—', `${grew.toFixed(1)} %`, 'second ten < 10 %']);
  } finally {
    await s.quit();
  }
}

(async () => {
  console.log(`load before: ${load()}`);
  const only = process.env.KL_BENCH_PART;
  for (const [name, fn] of [['render', renderCase], ['keys', typeCase], ['scroll', scrollCase], ['memory', memoryCase]]) {
    if (only && only !== name) continue;
    try {
      await fn();
    } catch (e) {
      console.log(`${name} failed: ${e && e.stack ? e.stack : e}`);
      process.exitCode = 1;
    }
  }
  console.log(`load after: ${load()}\n`);
  console.log('| measure | program | reference | ratio | goal |');
  console.log('|---|---|---|---|---|');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
})();

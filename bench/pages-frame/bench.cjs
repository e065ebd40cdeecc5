// Main window frame benchmarks under Xvfb: the bridge round trip (1000 sequential `platform`
// calls), process start to the first paint (median of seven launches) with the delay from the
// first contentful paint to the ready signal, and Ctrl+Tab across 300 tabs to the new tab
// painted in view (p95). Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { Builder, Capabilities } = require('selenium-webdriver');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { watchScreen } = require('../screen/screen.cjs');

const [bin, work] = process.argv.slice(2);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screen = watchScreen();
// On-screen figures: the input to its last screen change, over inputs spaced far enough apart
// that each one's drawing is over before the next starts.
const onScreen = (spans) => {
  const xs = screen.spans(spans);
  const got = xs.filter((x) => x !== null);
  if (!got.length) return 'no screen change seen';
  return `median ${median(got).toFixed(1)} ms, p95 ${pct(got, 0.95).toFixed(1)} ms, max ${Math.max(...got).toFixed(1)} ms` +
    (got.length < xs.length ? ` (${xs.length - got.length} of ${xs.length} showed no change)` : '');
};

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.once('error', () => resolve(false));
  });
}

async function withDriver(args, fn) {
  const port = await freePort();
  const drv = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(await portOpen(port)); ++i) await sleep(100);
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', { binary: bin, args: ['--automation', ...args] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  try {
    await driver.manage().setTimeouts({ script: 900000 });
    await driver.wait(async () => (await driver.getTitle()) === 'Kestrolane 1.0.0', 60000);
    return await fn(driver);
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}

// Ctrl+Tab presses for the screen measure: 110 (the first 10 warm up), each sent from a timer
// task as a real key arrives, 150 ms apart; \`ok()\` must hold after each. Returns the spans or
// a string saying what went wrong.
const switchSpans = (ok) => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const spans = [];
  for (let i = 0; i < 110; ++i) {
    await sleep(150);
    const before = document.querySelector('[role=tab][aria-selected=true]');
    const t0 = Date.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true }));
    await sleep(150);
    if (!(${ok})) return 'switch ' + i + ' not shown';
    if (i >= 10) spans.push([t0, Date.now()]);
  }
  return spans;`;

const inPage = (driver, body) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done(String(e && e.stack || e)));`);

async function roundTrip() {
  return withDriver([], async (driver) => {
    const times = await inPage(driver, `
      const ipc = window.__KL_IPC__;
      for (let i = 0; i < 50; ++i) await ipc.invoke('platform');  // warm-up
      // The page clock is coarse (about 1 ms): calls are timed in runs of 20.
      const t = [];
      for (let run = 0; run < 50; ++run) {
        const t0 = performance.now();
        for (let i = 0; i < 20; ++i) await ipc.invoke('platform');
        t.push((performance.now() - t0) / 20);
      }
      return t;`);
    if (!Array.isArray(times)) throw new Error(times);
    return { median: median(times), p95: pct(times, 0.95) };
  });
}

/** First contentful paint and the ready signal, both on the page's clock. */
async function paintToReady() {
  return withDriver([], (driver) =>
    inPage(driver, `
      for (let i = 0; i < 50 && !performance.getEntriesByName('kl-ready').length; ++i)
        await new Promise((r) => setTimeout(r, 50));
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      const ready = performance.getEntriesByName('kl-ready')[0];
      return { fcp: fcp ? fcp.startTime : null, ready: ready ? ready.startTime : null };`),
  );
}

function firstPaintOnce() {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const app = spawn(bin, [], { env: { ...process.env, KL_TRACE_STARTUP: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let buf = '';
    const timer = setTimeout(() => {
      app.kill('SIGKILL');
      reject(new Error('no first paint within 60 s'));
    }, 60000);
    app.stderr.on('data', (d) => {
      buf += d;
      if (buf.includes('first paint')) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        app.on('exit', () => resolve(ms));
        app.kill('SIGTERM');
      }
    });
  });
}

async function ctrlTab300() {
  const dir = path.join(work, 'tabs300');
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < 300; ++i) {
    const f = path.join(dir, `file-${String(i).padStart(3, '0')}.txt`);
    fs.writeFileSync(f, `file ${i}\n`.repeat(200));
    files.push(f);
  }
  return withDriver(files, async (driver) => {
    const opening = Date.now();
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('[role=tab]').length")) === 300, 120000);
    const opened = Date.now() - opening;
    console.log(`300 launch files opened as tabs: ${(opened / 1000).toFixed(2)} s from the title to the 300th tab (${(opened / 300).toFixed(1)} ms a file)`);
    const times = await inPage(driver, `
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      // A task posted from inside an animation frame callback runs once that frame's rendering
      // (style, layout, paint) is done: it marks the end of the paint.
      const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      const inView = (el) => {
        const s = el.parentElement.getBoundingClientRect(), r = el.getBoundingClientRect();
        return r.left >= s.left - 1 && r.right <= s.right + 1;
      };
      const shown = (before) => {
        const now = document.querySelector('[role=tab][aria-selected=true]');
        return !!now && now !== before && inView(now);
      };
      const frames = [];
      for (let i = 0; i < 4; ++i) { const a = performance.now(); await frame(); await frame(); frames.push((performance.now() - a) / 2); }
      // Each press is sent from inside an animation frame callback, as a key that arrives just
      // before a frame. "painted" is the press to the end of the first frame whose paint shows
      // the new tab selected and in view; "next frame" is the press to the animation frame after
      // it (the figure printed before: one frame interval more than the paint).
      const painted = [], next = [], frameCount = [];
      for (let i = 0; i < 330; ++i) {
        await frame();
        const before = document.querySelector('[role=tab][aria-selected=true]');
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true }));
        await task();
        let n = 1;
        while (!shown(before) && n < 600) { await frame(); await task(); ++n; }
        const t1 = performance.now();
        await frame();
        const t2 = performance.now();
        if (i >= 30) { painted.push(t1 - t0); next.push(t2 - t0); frameCount.push(n); }  // the first 30 warm up
      }
      // Where one switch goes: the script (the key handler and everything it runs at once), the
      // promise reactions behind it (component updates), the style and layout (forced right
      // after), then the paint. Marks named "sw-*" in the page are reported as they stand.
      const split = { sync: [], micro: [], layout: [], paint: [] };
      const marks = {};
      for (let i = 0; i < 100; ++i) {
        await frame();
        performance.clearMarks();
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true }));
        const t1 = performance.now();
        for (let k = 0; k < 20; ++k) await Promise.resolve();
        const t2 = performance.now();
        document.querySelector('[role=tab][aria-selected=true]').getBoundingClientRect();
        const t3 = performance.now();
        await task();
        const t4 = performance.now();
        split.sync.push(t1 - t0); split.micro.push(t2 - t1); split.layout.push(t3 - t2); split.paint.push(t4 - t3);
        for (const m of performance.getEntriesByType('mark')) {
          if (m.name.startsWith('sw-')) (marks[m.name] ??= []).push(m.startTime - t0);
        }
      }
      // The floor the page cannot go under: the editor's area repainted alone (a background
      // colour that changes, nothing else styled or laid out), timed the same way.
      const repaint = [];
      const ed = document.querySelector('.cm-editor');
      for (let i = 0; i < 60; ++i) {
        await frame();
        const t0 = performance.now();
        ed.style.backgroundColor = i % 2 ? '' : 'rgb(250, 250, 251)';
        await task();
        repaint.push(performance.now() - t0);
      }
      ed.style.backgroundColor = '';
      const area = ed.getBoundingClientRect();
      return { painted, next, frameCount, split, marks, repaint, area: [Math.round(area.width), Math.round(area.height)], frame: Math.min(...frames) };`);
    if (!times || !Array.isArray(times.painted)) throw new Error(times);
    if (screen) {
      const spans = await inPage(driver, `
        const inView = (el) => {
          const s = el.parentElement.getBoundingClientRect(), r = el.getBoundingClientRect();
          return r.left >= s.left - 1 && r.right <= s.right + 1;
        };
        const sel = () => document.querySelector('[role=tab][aria-selected=true]');
        ${switchSpans('sel() !== before && inView(sel())')}`);
      if (!Array.isArray(spans)) throw new Error(spans);
      times.shown = onScreen(spans);
    }
    return times;
  });
}

/**
 * Click on 文件 to its drop-down painted in place; 200 opens. Each click is sent from inside an
 * animation frame callback, so the frame being rendered then is the first that can show the list.
 * `t` ends with that paint: the list placed in the state the frame lays out (the click's
 * microtasks run out first), then the first task after the frame, which runs once its paint is
 * done. `old` is the figure printed before, which waits for the next frame's callback and so
 * counts one frame interval more than the paint that shows the list. `script` is the click to its
 * microtasks done, `layout` that plus style and layout of the list.
 */
async function menuOpen() {
  return withDriver([], async (driver) => {
    await driver.wait(async () => driver.executeScript("return !!document.querySelector('[role=menubar] .top')"), 60000);
    const times = await inPage(driver, `
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      // Each hop queues the next microtask, so every microtask queued before it has run.
      const settle = async () => { for (let i = 0; i < 64; ++i) await Promise.resolve(); };
      const placed = () => { const l = document.querySelector('.sm-menu-list'); return !!l && parseFloat(l.style.left) >= 0 && l.getClientRects().length > 0; };
      const top = document.querySelector('[role=menubar] .top');
      const close = async () => { document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); await frame(); await task(); };
      const t = [], old = [], script = [], layout = [];
      for (let i = 0; i < 230; ++i) {
        await frame();
        const t0 = performance.now();
        top.click();
        await settle();
        const s = performance.now();
        let ok = placed();
        if (ok) document.querySelector('.sm-menu-list').getBoundingClientRect();
        const l = performance.now();
        while (!ok) { await frame(); await settle(); ok = placed(); }
        await task();
        const end = performance.now();
        for (;;) {
          await frame();
          const el = document.querySelector('.sm-menu-list');
          if (el && el.getBoundingClientRect().left >= 0) break;
        }
        if (i >= 30) {  // the first 30 warm up
          t.push(end - t0); old.push(performance.now() - t0); script.push(s - t0); layout.push(l - t0);
        }
        await close();
      }
      return { t, old, script, layout };`);
    if (!times || !Array.isArray(times.t)) throw new Error(times);
    const { t, old, script, layout } = times;
    const f = (xs) => `median ${median(xs).toFixed(1)} ms, p95 ${pct(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
    let shown = null;
    if (screen) {
      // Click to the list on the screen: 110 opens (the first 10 warm up), each sent from a timer
      // task as a real click arrives, left 150 ms to draw, then closed and left 150 ms again.
      const spans = await inPage(driver, `
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
        const top = document.querySelector('[role=menubar] .top');
        const out = [];
        for (let i = 0; i < 110; ++i) {
          await sleep(150);
          const t0 = Date.now();
          top.click();
          await sleep(150);
          if (!document.querySelector('.sm-menu-list')) return 'the list did not open';
          out.push([t0, Date.now()]);
          document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
          await sleep(150);
        }
        return out.slice(10);`);
      if (!Array.isArray(spans)) throw new Error(spans);
      shown = onScreen(spans);
    }
    return { painted: f(t), old: f(old), script: f(script), layout: f(layout), shown };
  });
}

/**
 * 300 tabs alternating .txt and .csv (whose toolbars differ); Ctrl+Tab to the frame in which the
 * toolbar shows the new tab's icons, and the toolbar's own computation of its icon set.
 */
async function toolbarSwitch300() {
  const dir = path.join(work, 'toolbar300');
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < 300; ++i) {
    const f = path.join(dir, `file-${String(i).padStart(3, '0')}.${i % 2 ? 'csv' : 'txt'}`);
    fs.writeFileSync(f, `a,b,${i}\n`.repeat(100));
    files.push(f);
  }
  return withDriver(files, async (driver) => {
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('[role=tab]').length")) === 300, 600000);
    const r = await inPage(driver, `
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      const hasMark = () => !!document.querySelector('[data-testid=quick-toolbar] [data-icon="edit.highlight"]');
      // As for the Ctrl+Tab measure: each press is sent from inside an animation frame callback;
      // "painted" ends with the paint that shows the new icons, "next frame" at the frame after it.
      // "rebuilt": the key to the end of the update that put the new icons in the toolbar (a
      // mutation observer's callback runs right after the update that changed it, before the
      // frame's style, layout and paint).
      const t = [];
      const next = [];
      const own = [];
      const rebuilt = [];
      const ownRebuild = [];
      const bar = document.querySelector('[data-testid=quick-toolbar]');
      for (let i = 0; i < 330; ++i) {
        await frame();
        const before = hasMark();
        let rebuiltAt = 0;
        const mo = new MutationObserver(() => { if (!rebuiltAt && hasMark() !== before) rebuiltAt = performance.now(); });
        mo.observe(bar, { subtree: true, childList: true, attributes: true });
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', ctrlKey: true, bubbles: true, cancelable: true }));
        await task();
        mo.disconnect();
        for (let n = 0; n < 600 && hasMark() === before; ++n) { await frame(); await task(); }
        const t1 = performance.now();
        await frame();
        if (i >= 30) {
          t.push(t1 - t0);
          next.push(performance.now() - t0);
          own.push(window.__KL_TOOLBAR_MS__ || 0);
          ownRebuild.push(window.__KL_TOOLBAR_REBUILD_MS__ ?? -1);
          if (!rebuiltAt) return 'switch ' + i + ': the toolbar did not change in the task of the key';
          rebuilt.push(rebuiltAt - t0);
        }
      }
      return { t, next, own, rebuilt, ownRebuild };`);
    if (!r || !Array.isArray(r.t)) throw new Error(JSON.stringify(r));
    let shown = null;
    if (screen) {
      const spans = await inPage(driver, `
        const hasMark = () => !!document.querySelector('[data-testid=quick-toolbar] [data-icon="edit.highlight"]');
        let mark = hasMark();
        ${switchSpans('hasMark() !== mark && ((mark = hasMark()), true)')}`);
      if (!Array.isArray(spans)) throw new Error(spans);
      shown = onScreen(spans);
    }
    return { median: median(r.t), p95: pct(r.t, 0.95), nextMedian: median(r.next), nextP95: pct(r.next, 0.95), ownP95: pct(r.own, 0.95), rebuiltMedian: median(r.rebuilt), rebuiltP95: pct(r.rebuilt, 0.95), ownRebuildMedian: median(r.ownRebuild), ownRebuildP95: pct(r.ownRebuild, 0.95), ownRebuildMax: Math.max(...r.ownRebuild), shown };
  });
}

(async () => {
  // KL_BENCH_PART=surface runs the menu and toolbar measures, =menu the menu's alone.
  if (process.env.KL_BENCH_PART === 'surface' || process.env.KL_BENCH_PART === 'menu') {
    const m = await menuOpen();
    console.log(`menu open to painted (200 opens), click to the end of the paint that shows the list: ${m.painted}`);
    console.log(`  as printed before (to the next frame's callback, one frame more): ${m.old}`);
    console.log(`  click to its script done: ${m.script}; with style and layout: ${m.layout}`);
    if (m.shown) console.log(`  click to the list on the screen (its last screen change, 100 opens): ${m.shown}`);
    if (process.env.KL_BENCH_PART === 'menu') return;
    const tb = await toolbarSwitch300();
    console.log(`toolbar on Ctrl+Tab across 300 tabs, key to the end of the paint that shows the new icons: median ${tb.median.toFixed(1)} ms, p95 ${tb.p95.toFixed(1)} ms; icon set computation p95 ${tb.ownP95.toFixed(3)} ms`);
    console.log(`toolbar on Ctrl+Tab, key to the next animation frame after that paint (the figure printed before): median ${tb.nextMedian.toFixed(1)} ms, p95 ${tb.nextP95.toFixed(1)} ms`);
    console.log(`toolbar rebuilt on Ctrl+Tab (300 switches), key to the end of the update that put the new icons in it: median ${tb.rebuiltMedian.toFixed(1)} ms, p95 ${tb.rebuiltP95.toFixed(1)} ms`);
    console.log(`toolbar's own rebuild on Ctrl+Tab (300 switches), from working out its icon set to its buttons in place (page clock, 1 ms steps): median ${tb.ownRebuildMedian.toFixed(1)} ms, p95 ${tb.ownRebuildP95.toFixed(1)} ms, max ${tb.ownRebuildMax.toFixed(1)} ms`);
    if (tb.shown) console.log(`toolbar on Ctrl+Tab, key to the new icons on the screen (the switch's last screen change, 100 switches 150 ms apart): ${tb.shown}`);
    return;
  }
  // KL_BENCH_PART=page runs only the two page-clock measures (ready signal, Ctrl+Tab).
  const pageOnly = process.env.KL_BENCH_PART === 'page';
  if (!pageOnly) await startUp();
  const gaps = [];
  for (let i = 0; i < 3; ++i) {
    const r = await paintToReady();
    if (r.fcp !== null && r.ready !== null) gaps.push(r.ready - r.fcp);
  }
  console.log(`first contentful paint to core_mark_ready (3 launches): ${gaps.map((g) => g.toFixed(1)).join(', ')} ms`);
  const ct = await ctrlTab300();
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, p95 ${pct(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
  console.log(`Ctrl+Tab across 300 tabs, key to the end of the paint that shows the new tab in view (300 switches): ${fmt(ct.painted)}; frames painted ${median(ct.frameCount)} (max ${Math.max(...ct.frameCount)})`);
  console.log(`Ctrl+Tab across 300 tabs, key to the next animation frame after that paint (the figure printed before): ${fmt(ct.next)}`);
  if (ct.shown) console.log(`Ctrl+Tab across 300 tabs, key to the new tab on the screen (the switch's last screen change, 100 switches 150 ms apart): ${ct.shown}`);
  const s = ct.split;
  const work = s.sync.map((v, i) => v + s.micro[i] + s.layout[i]);
  console.log(`Ctrl+Tab work, key to the page idle with layout done (100 switches): ${fmt(work)} (frame interval ${ct.frame.toFixed(1)} ms)`);
  console.log(`  of which: key handler ${fmt(s.sync)}; promise reactions ${fmt(s.micro)}; style and layout ${fmt(s.layout)}; then paint ${fmt(s.paint)}`);
  console.log(`  floor: the editor's area (${ct.area.join(' x ')} px) repainted alone, nothing laid out: ${fmt(ct.repaint)}`);
  for (const [name, xs] of Object.entries(ct.marks).sort((a, b) => median(a[1]) - median(b[1])))
    console.log(`  mark ${name}: median ${median(xs).toFixed(2)} ms, p95 ${pct(xs, 0.95).toFixed(2)} ms after the key (${xs.length})`);
})().then(() => screen?.stop(), (e) => {
  console.error(e);
  screen?.stop();
  process.exit(1);
});

async function startUp() {
  const rt = await roundTrip();
  console.log(`bridge round trip (1000 sequential platform calls): median ${rt.median.toFixed(3)} ms per call (runs of 20), p95 run ${rt.p95.toFixed(3)} ms`);
  await firstPaintOnce();  // warm the file cache
  const paints = [];
  for (let i = 0; i < 7; ++i) paints.push(await firstPaintOnce());
  console.log(`start to first paint (7 launches): median ${median(paints).toFixed(0)} ms, min ${Math.min(...paints).toFixed(0)} ms, max ${Math.max(...paints).toFixed(0)} ms`);
}

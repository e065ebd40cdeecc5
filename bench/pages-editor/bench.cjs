// Editor benchmarks in the real program under Xvfb: a 16 MiB text from open to first paint, a
// keystroke to the next frame in the 16 MiB text and in a 5 MB Chinese text (p95), switching
// between two 5 MiB tabs (p95), parking a text in the back end and taking it back for 6, 50 and
// 200 MB texts (time and peak resident memory of the web process and the program), and the
// quick CSV parser over 8 M characters. The texts are made here, in the work folder.
// Under bench/screen's damage watch the keystrokes are also timed to the screen, with where a
// key's time goes (script, style and layout, the editor's measure, paint, hand-over) and the
// pipeline's floor (a 4×4 box repainted alone).
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { Builder, Capabilities } = require('selenium-webdriver');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { freePort, portOpen } = require('../../tests/e2e/helper.cjs');
const { watchScreen } = require('../screen/screen.cjs');

const [bin, work] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screen = watchScreen();
// Real key presses through the X server (bench/screen/key-sender.c, built by run), when present.
const keySender = (() => {
  const exe = process.env.KL_KEY_SENDER;
  if (!exe || !screen) return null;
  const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; buf = buf.slice(i + 1)) {
      const line = buf.slice(0, i);
      if (line !== 'ready') waiting.shift()?.(Number(line));
    }
  });
  return {
    /** Presses and releases `key`; resolves to the wall-clock ms just before the press was sent. */
    press: (key) => new Promise((r) => { waiting.push(r); child.stdin.write(key + '\n'); }),
    stop: () => child.kill(),
  };
})();
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const MB = 1024 * 1024;
// KL_BENCH_PART=keys runs only the keystroke measures (and makes only their two texts);
// KL_BENCH_PART=first only the 16 MiB text's first paint.
const keysOnly = process.env.KL_BENCH_PART === 'keys' || process.env.KL_BENCH_PART === 'first';

function makeTexts(dir) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('python3', ['-c', `
import os, sys
d = sys.argv[1]
keys_only = sys.argv[2] == 'keys'
def fill(name, size, line):
    if keys_only and name not in ('t16.txt', 'zh5.txt'):
        return
    with open(os.path.join(d, name), 'w', encoding='utf-8') as f:
        n = size // len(line.encode('utf-8'))
        f.write(line * n)
ascii = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.\\n'
fill('t16.txt', 16 * 1024 * 1024 - 4096, ascii)
fill('a5.txt', 5_000_000, ascii)
fill('b5.txt', 5_000_000, ascii.upper())
fill('p6.txt', 6 * 1024 * 1024, ascii)
fill('p50.txt', 50 * 1024 * 1024, ascii)
fill('p200.txt', 200 * 1024 * 1024, ascii)
fill('zh5.txt', 5_000_000, '天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。闰余成岁，律吕调阳。\\n')
`, dir, keysOnly ? 'keys' : 'all']);
}

/** Resident memory in KiB of the program and of its web content processes. */
function rss(rootPid) {
  const kids = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const vm = (pid) => {
    try {
      return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      return 0;
    }
  };
  const all = [];
  const walk = (p) => {
    all.push(p);
    kids(p).forEach(walk);
  };
  walk(rootPid);
  let program = 0;
  let web = 0;
  for (const p of all) {
    let name = '';
    try {
      name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {}
    if (name.startsWith('kestrolane')) program += vm(p);
    else if (name.startsWith('WebKitWebProces')) web += vm(p);
  }
  return { program, web };
}

/** Starts the program under WebKitWebDriver with `env` added; answers the driver and `inPage`. */
async function startProgram(exe, env) {
  const port = await freePort();
  const drv = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env } });
  for (let i = 0; i < 100 && !(await portOpen(port)); ++i) await sleep(100);
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', { binary: exe, args: ['--automation'] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  const inPage = (body) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const E = window.__KL_TEST_EDITOR__; const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const byTitle = (t) => E.tabs.list.find((x) => x.title === t);
    // A typed "x" at the caret, as the editor's input handling dispatches it; the box of the
    // character just before the caret, in page pixels.
    const typeX = (v) => v.dispatch({ changes: { from: v.state.selection.main.head, insert: 'x' }, selection: { anchor: v.state.selection.main.head + 1 }, userEvent: 'input.type', scrollIntoView: true });
    const typedBox = (v) => { const head = v.state.selection.main.head, a = v.coordsAtPos(head - 1, 1), b = v.coordsAtPos(head, -1);
      return a && b ? { x: Math.floor(a.left), y: Math.floor(a.top), w: Math.max(1, Math.ceil(b.right - a.left)), h: Math.max(1, Math.ceil(a.bottom - a.top)) } : null; };
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`);
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.wait(async () => await driver.executeScript('return !!window.__KL_TEST_EDITOR__'), 60000);
  return { driver, drv, inPage };
}

/** Open to first paint of `name`, closing the tab after. */
function firstPaint(inPage, file, title, start) {
  return inPage(`const t0 = performance.now(); await E.tabs.openPath(${JSON.stringify(file)});
      for (;;) { await frame(); const l = document.querySelector('[data-testid=editor] .cm-line'); if (l && l.textContent.startsWith(${JSON.stringify(start)})) break; }
      const t = performance.now() - t0; await E.tabs.close(byTitle(${JSON.stringify(title)}).id); await frame(); return t;`);
}

/**
 * The two ways a text reaches the page, in one run: as a JSON string inside the command's
 * answer (the handle's cut-over moved above every size) and as bytes fetched by handle.
 * Sessions alternate so both see the same load.
 */
async function transportBench(exe, texts) {
  const sizes = [['s64k.txt', 64 * 1024], ['s256k.txt', 256 * 1024], ['s1m.txt', MB], ['s4m.txt', 4 * MB], ['t16.txt', 16 * MB]];
  execFileSync('python3', ['-c', `
import os, sys
d = sys.argv[1]
line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.\\n'
for name, size in [('s64k.txt', 65536), ('s256k.txt', 262144), ('s1m.txt', 1 << 20), ('s4m.txt', 4 << 20)]:
    with open(os.path.join(d, name), 'w') as f:
        f.write(line * (size // len(line)))
`, texts]);
  const ways = [['json', { KL_TEXT_HANDOFF_MIN_BYTES: String(2 ** 62) }], ['handle', { KL_TEXT_HANDOFF_MIN_BYTES: '0' }]];
  const rows = {};
  for (let round = 0; round < 2; round++) {
    for (const [way, env] of ways) {
      const { driver, drv, inPage } = await startProgram(exe, env);
      try {
        const load0 = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
        for (const [name, size] of sizes) {
          await firstPaint(inPage, path.join(texts, name), name, 'Lorem');  // warm-up
          for (let i = 0; i < 3; i++) {
            const t = await firstPaint(inPage, path.join(texts, name), name, 'Lorem');
            ((rows[`${way} ${size}`] ??= { way, size, t: [] }).t).push(t);
          }
        }
        await inPage(`await E.tabs.openPath(${JSON.stringify(path.join(texts, 'a5.txt'))}); await frame(); return true;`);
        for (const [name, size] of [['p6.txt', 6], ['p50.txt', 50]]) {
          const r = await inPage(`await E.tabs.openPath(${JSON.stringify(path.join(texts, name))}); await frame();
            const id = byTitle(${JSON.stringify(name)}).id; const len = E.states.currentLength();
            let t0 = performance.now(); await E.tabs.activate(byTitle('a5.txt').id); await E.tabs.parked; const park = performance.now() - t0;
            t0 = performance.now(); await E.tabs.activate(id); await frame(); const take = performance.now() - t0;
            const same = E.states.currentLength() === len; await E.tabs.close(id); return { park, take, same };`);
          ((rows[`${way} park ${size}`] ??= { way, size: `park ${size} MB`, t: [] }).t).push(r);
        }
        console.log(`${way} session ${round + 1}: load ${load0} → ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
      } finally {
        await driver.quit().catch(() => undefined);
        drv.kill();
      }
    }
  }
  const med = (xs) => pct(xs, 0.5);
  for (const r of Object.values(rows)) {
    if (typeof r.size === 'number') {
      console.log(`${r.way.padEnd(6)} ${String(r.size).padStart(9)} B first paint: median ${med(r.t).toFixed(1)} ms, best ${Math.min(...r.t).toFixed(1)} ms (${r.t.length} runs)`);
    } else {
      console.log(`${r.way.padEnd(6)} ${r.size}: ` + r.t.map((x) => x.error ? `ERROR ${x.error}` : `park ${x.park.toFixed(0)} / take ${x.take.toFixed(0)} ms (same ${x.same})`).join('; '));
    }
  }
  console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
}

/** The keystroke figures taken from the screen: the typed character's frame and the key's last change. */
function onScreenLines(out) {
  const ms = (x) => `${x.toFixed(1)} ms`;
  // The median of `f` over `rows`, where it is a number.
  const medianOf = (rows, f) => ms(pct(rows.map(f).filter((x) => Number.isFinite(x)), 0.5));
  const dist = (t) => `median ${ms(pct(t, 0.5))}, p95 ${ms(pct(t, 0.95))} (${t.length} runs)`;
  const fig = (xs, n) => { const ok = xs.filter((x) => x !== null); return `${ok.length ? dist(ok) : 'none'}${ok.length < n ? `, ${n - ok.length} without a change` : ''}`; };
  const last = (spans) => fig(screen.spans(spans.map(([t0, t1]) => [t0, t1])), spans.length);
  const typed = (spans, mark) => {
    const off = mark && screen.offset(mark.t, mark);
    if (!off) return 'no page offset (its marker changed nothing on the screen)';
    return `${fig(screen.firstOver(spans.filter((s) => s[2]), off), spans.length)} (page at ${off.dx},${off.dy} on the screen)`;
  };
  console.log(`keystroke to the typed character on the screen (keys 150 ms apart), 16 MiB: ${typed(out.shown16, out.mark16)}; 5 MB Chinese: ${typed(out.shownZh, out.markZh)}`);
  console.log(`keystroke to its last screen change (keys 150 ms apart), 16 MiB: ${last(out.shown16)}; 5 MB Chinese: ${last(out.shownZh)}`);
  // Where the time of 50 more keys (caret mid-view) goes: the median of each step's own length.
  const split = (spans, stages, mark) => {
    const off = mark && screen.offset(mark.t, mark);
    const shownAt = off ? screen.firstOver(spans.filter((s) => s[2]), off) : [];
    const step = (f) => medianOf(stages, f);
    return `dispatch ${step((s) => s[0])}, then style and layout ${step((s) => s[1] - s[0])}, the editor's measure ${step((s) => s[2] - s[1])}, ` +
      `layout and paint ${step((s) => s[3] - s[2])}, hand-over to the screen ${step((s, i) => (shownAt[i] ?? NaN) - s[3])}`;
  };
  console.log(`where a key's time goes (medians of 50 more keys, caret mid-view), 16 MiB: ${split(out.staged16, out.stages16, out.mark16)}; 5 MB Chinese: ${split(out.stagedZh, out.stagesZh, out.markZh)}`);
  const floorOff = out.mark16 && screen.offset(out.mark16.t, out.mark16);
  if (floorOff) console.log(`a 4×4 box repainted alone, to the screen (the pipeline's floor): ${fig(screen.firstOver(out.floor16, floorOff), out.floor16.length)}`);
  if (out.real16 && out.realZh) {
    const real = (r, mark) => `${typed(r.spans, mark)}, ${r.typed} of ${r.spans.length + 10} keys typed`;
    console.log(`a real key (X server) to the typed character on the screen, 16 MiB: ${real(out.real16, out.mark16)}; 5 MB Chinese: ${real(out.realZh, out.markZh)}`);
    // Where a real key's time goes: the medians of each step's own length.
    const realSplit = (r, mark) => {
      const off = mark && screen.offset(mark.t, mark);
      const kept = r.steps.filter((_, i) => r.spans[i][2]);
      const shownAt = off ? screen.firstOver(r.spans.filter((s) => s[2]), off) : [];
      const step = (f) => medianOf(kept, f);
      return `to the page's keydown ${step((s) => s.down - s.t0)}, the engine's edit and the editor reading it ${step((s) => s.d0 - s.down)}, ` +
        `the editor's dispatch ${step((s) => s.d1 - s.d0)}, the next frame with its paint ${step((s) => s.painted - s.d1)}, ` +
        `hand-over to the screen ${step((s, i) => (shownAt[i] ?? NaN) - (s.painted - s.t0))}`;
    };
    console.log(`where a real key's time goes (medians), 16 MiB: ${realSplit(out.real16, out.mark16)}; 5 MB Chinese: ${realSplit(out.realZh, out.markZh)}`);
    if (out.peerBox && out.peerCm) {
      const peer = (r) => {
        const kept = r.steps.filter((_, i) => r.spans[i][2]);
        const step = (f) => medianOf(kept, f);
        return `${typed(r.spans, out.markZh)} (medians: to the keydown ${step((q) => q.down - q.t0)}, the edit to its input event ${step((q) => q.edited - q.down)}, ` +
          `then to the end of the next frame's paint ${step((q) => q.painted - q.edited)})`;
      };
      console.log(`peers in the same page, a real key to the typed character on the screen: a bare editable box (the engine alone): ${peer(out.peerBox)}; ` +
        `a bare CodeMirror view, no extensions but wrapped lines (over the Chinese text): ${peer(out.peerCm)}`);
    }
  }
  console.log(`caret mid-view, keystroke to the typed character on the screen, 16 MiB: ${typed(out.centred16, out.mark16)}; 5 MB Chinese: ${typed(out.centredZh, out.markZh)}`);
  console.log(`caret mid-view, keystroke to its last screen change, 16 MiB: ${last(out.centred16)}; 5 MB Chinese: ${last(out.centredZh)}`);
  // The height of the box each key's changes span on the screen (its frames' boxes joined):
  // the paint's cost grows with it.
  const tall = (spans) => {
    const hs = spans.map(([t0, t1]) => { const es = screen.raw(t0, t1); return es.length ? Math.max(...es.map((e) => e.y + e.h)) - Math.min(...es.map((e) => e.y)) : 0; });
    return `median ${pct(hs, 0.5)} px, p95 ${pct(hs, 0.95)} px`;
  };
  const rows = (spans) => { const hs = spans.map(([t0, t1]) => Math.max(0, ...screen.raw(t0, t1).map((e) => e.h))); return `median ${pct(hs, 0.5)} px, p95 ${pct(hs, 0.95)} px`; };
  console.log(`caret mid-view, tallest screen change of a key, 16 MiB: ${rows(out.centred16)}; 5 MB Chinese: ${rows(out.centredZh)} (all its changes spanning ${tall(out.centred16)}; ${tall(out.centredZh)})`);
}

async function main() {
  const texts = path.join(work, 'texts');
  makeTexts(texts);
  const app = path.join(work, 'app');
  fs.mkdirSync(app, { recursive: true });
  const exe = path.join(app, 'kestrolane');
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  fs.symlinkSync(fs.realpathSync(path.join(path.dirname(bin), 'lib')), path.join(app, 'lib'));
  fs.writeFileSync(path.join(app, 'config.json'), JSON.stringify({ largeFileMaxBytes: 268435456, largeFileMaxLines: 5000000, restoreLastFiles: false }));

  const transport = process.env.KL_BENCH_PART === 'transport';
  if (transport) {
    await transportBench(exe, texts);
    return;
  }
  // KL_BENCH_PART=first: the 16 MiB text to first paint alone, one warm-up and seven runs.
  if (process.env.KL_BENCH_PART === 'first') {
    const { driver, drv, inPage } = await startProgram(exe, {});
    try {
      const file = path.join(texts, 't16.txt');
      await firstPaint(inPage, file, 't16.txt', 'Lorem');
      const t = [];
      for (let i = 0; i < 7; i++) t.push(await firstPaint(inPage, file, 't16.txt', 'Lorem'));
      console.log(`16 MiB text, open to first paint: median ${pct(t, 0.5).toFixed(1)} ms, best ${Math.min(...t).toFixed(1)} ms (${t.map((x) => x.toFixed(0)).join(', ')})`);
      console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
    } finally {
      await driver.quit().catch(() => undefined);
      drv.kill();
    }
    return;
  }
  const { driver, drv, inPage } = await startProgram(exe, {});
  const out = {};
  try {
    const appPid = Number(execFileSync('pgrep', ['-n', '-f', exe], { encoding: 'utf8' }).trim());
    const p = (n) => JSON.stringify(path.join(texts, n));

    out.firstPaint16 = await inPage(`const t0 = performance.now(); await E.tabs.openPath(${p('t16.txt')});
      for (;;) { await frame(); const l = document.querySelector('[data-testid=editor] .cm-line'); if (l && l.textContent.startsWith('Lorem')) break; }
      return performance.now() - t0;`);

    const typing = (title) => inPage(`await E.tabs.activate(byTitle(${JSON.stringify(title)}).id); await frame();
      E.states.setEditable(true); const v = E.states.view; v.dispatch({ selection: { anchor: Math.floor(v.state.doc.length / 2) } });
      await frame(); const t = [];
      for (let i = 0; i < 230; i++) { const t0 = performance.now();
        typeX(v);
        await frame(); if (i >= 30) t.push(performance.now() - t0); }
      // The work each key press has to fit into its frame: the dispatch to the page idle again
      // (the first task after it) with the layout done.
      const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      // Key to the end of the paint that shows it: the key arrives as a task after a painted
      // frame, as an input event does; the next frame runs the editor's measure (its caret and
      // selection layers) and paints, and the first task after that frame's callbacks runs once
      // its paint is done. (The figure above sends the key from inside a frame callback and stops
      // at the next frame's callbacks, before that frame's paint.)
      const painted = [];
      for (let i = 0; i < 130; i++) { await frame(); await task(); const t0 = performance.now();
        typeX(v);
        await frame(); await task(); if (i >= 30) painted.push(performance.now() - t0); }
      const work = [];
      for (let i = 0; i < 100; i++) { await frame(); const t0 = performance.now();
        typeX(v);
        await task(); v.contentDOM.getBoundingClientRect(); work.push(performance.now() - t0); }
      // The figure above sends the key from a frame callback, so the rendering update of that
      // frame (its paint included) runs before the task it waits for. The script and layout
      // alone: the dispatch and a forced style and layout, read at once.
      const script = [];
      for (let i = 0; i < 100; i++) { await frame(); await task(); const t0 = performance.now();
        typeX(v);
        v.contentDOM.getBoundingClientRect(); script.push(performance.now() - t0); }
      // Key to its last screen change (bench/screen): 110 keys (the first 10 warm up), each sent
      // from a timer task as a real key arrives and left 150 ms to draw; the caret's blink is
      // stopped meanwhile, as it would paint on its own timer inside some of those spans.
      // Each span also keeps the typed character's box in page pixels, and a small box the page
      // changes on purpose first gives where the page is on the screen, so the figure for the
      // frame that shows the character stands beside the one for the key's last change.
      const shown = [];
      const centred = [];
      const floor = [];
      const stages = [];
      const staged = [];
      let mark = null;
      if (${JSON.stringify(!!screen)}) {
        const still = document.createElement('style');
        still.textContent = '.cm-cursorLayer { animation: none !important; }';
        document.head.append(still);
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
        const box = document.createElement('div');
        box.style.cssText = 'position:fixed;left:3px;top:5px;width:4px;height:4px;background:#f00;z-index:2147483647';
        document.body.append(box);
        await sleep(200); mark = { t: Date.now(), x: 3, y: 5, w: 4, h: 4 }; box.style.background = '#0f0'; await sleep(200);
        // The floor of the pipeline: the same box repainted alone, 30 times, each span kept with
        // the box as its "character".
        for (let i = 0; i < 30; i++) { await sleep(150); const t0 = Date.now(); box.style.background = i % 2 ? '#0f0' : '#00f'; await sleep(100); floor.push([t0, Date.now(), { x: 3, y: 5, w: 4, h: 4 }]); }
        box.remove();
        for (let i = 0; i < 110; i++) { await sleep(150); const t0 = Date.now();
          typeX(v);
          await sleep(150);
          const ch = typedBox(v);
          if (i >= 10) shown.push([t0, Date.now(), ch]); }
        // The same with the caret in the middle of the view, 6 s after the scroll that puts it
        // there (the engine's overlay scroll bar fades out for seconds after a scroll): a paint
        // of the typed line alone is small there, one that reaches the status bar is not.
        v.dispatch({ effects: v.constructor.scrollIntoView(v.state.selection.main.head, { y: 'center' }) });
        await sleep(6000);
        for (let i = 0; i < 60; i++) { await sleep(150); const t0 = Date.now();
          typeX(v);
          await sleep(150);
          const ch = typedBox(v);
          centred.push([t0, Date.now(), ch]); }
        // Where a key's time goes, in 50 more keys (caret mid-view), from the page's clock (1 ms
        // steps): the dispatch; the frame's first callback (registered before the key, so it runs
        // once the style and layout the key needs are done); the callback after the editor's own
        // measure; the first task after that frame, once its paint is done. The screen figure
        // minus the last is the hand-over of the painted rectangle to the UI process and X.
        for (let i = 0; i < 50; i++) { await sleep(150); const t0 = Date.now(), p0 = performance.now(); const st = [0, 0, 0, 0];
          requestAnimationFrame(() => { st[1] = performance.now() - p0; });
          typeX(v);
          st[0] = performance.now() - p0;
          requestAnimationFrame(() => { st[2] = performance.now() - p0; setTimeout(() => { st[3] = performance.now() - p0; }, 0); });
          await sleep(150);
          const ch = typedBox(v);
          staged.push([t0, Date.now(), ch]); stages.push(st); }
        still.remove();
      }
      E.states.setEditable(false); return { t, work, painted, script, shown, centred, mark, floor, stages, staged };`);
    // 70 "x" presses 150 ms apart (the first 10 warm up), each followed by `readBack` in the page,
    // which answers the typed character's box (or null) and the key's stamps.
    const pressKeys = async (readBack) => {
      const spans = [];
      const steps = [];
      for (let i = 0; i < 70; i++) {
        await sleep(150);
        const t0 = await keySender.press('x');
        await sleep(150);
        const r = await inPage(readBack);
        if (i >= 10) { spans.push([t0, Date.now(), r.box]); steps.push({ t0, ...r.c }); }
      }
      return { spans, steps };
    };
    // Real keys: an "x" pressed through the X server, so the key goes the whole way a user's
    // does (the UI process, the page's key handlers, the editor's input handling) before the
    // typed character reaches the screen.
    const realKeys = async () => {
      if (!keySender) return null;
      // Edit mode through the tab store, as the menu turns it on: the page keeps the editor's
      // editability in step with the store after every change.
      // Each key's steps are stamped in the page (wall-clock ms, 1 ms steps): its keydown, the
      // start and end of the editor's dispatch of the typed text (wrapped on the view for the
      // loop), and the first task after the next frame, once that frame's paint is done.
      const before = await inPage(`const t = E.tabs.active; if (!t.editing) await E.tabs.toggleEditing(t.id); await frame();
        const v = E.states.view; v.focus();
        window.__klStill = document.createElement('style'); window.__klStill.textContent = '.cm-cursorLayer { animation: none !important; }';
        document.head.append(window.__klStill);
        const now = () => performance.timeOrigin + performance.now();
        const rec = window.__klKeyRec = { cur: null, dispatch: v.dispatch };
        rec.keydown = () => { rec.cur = { down: now() }; };
        document.addEventListener('keydown', rec.keydown, true);
        v.dispatch = (...a) => { const c = rec.cur; if (c && !c.d0) c.d0 = now(); const r = rec.dispatch.apply(v, a);
          if (c && !c.d1) { c.d1 = now(); requestAnimationFrame(() => setTimeout(() => { c.painted = now(); }, 0)); } return r; };
        await frame(); return v.state.doc.length;`);
      const { spans, steps } = await pressKeys(`const v = E.states.view; const c = window.__klKeyRec.cur; window.__klKeyRec.cur = null;
          return { box: v.state.sliceDoc(v.state.selection.main.head - 1, v.state.selection.main.head) === 'x' ? typedBox(v) : null, c };`);
      const after = await inPage(`const rec = window.__klKeyRec; document.removeEventListener('keydown', rec.keydown, true); E.states.view.dispatch = rec.dispatch;
        window.__klStill.remove(); return E.states.view.state.doc.length;`);
      return { spans, steps, typed: after - before };
    };
    // The same real keys typed into two peers made in the same page over the editor's area, to
    // tell the engine's share from the editor's: a bare editable box (the engine's own editing
    // alone) and a bare CodeMirror view over the active text, with no extensions but wrapped
    // lines as the editor has them (unwrapped, a line growing past the view's width adds a
    // scroll bar that every key then redraws). Both type into line 20, 10 characters in. Each
    // key is stamped at its keydown, at the input event (the engine's edit done) and at the first
    // task after the next frame.
    const peerKeys = async (kind) => {
      if (!keySender) return null;
      await inPage(`const area = document.querySelector('[data-testid=editor]').getBoundingClientRect();
        const host = document.createElement('div'); host.id = 'kl-peer';
        host.style.cssText = 'position:fixed;z-index:2147483646;background:#fff;color:#000;display:flex;left:' + area.left + 'px;top:' + area.top + 'px;width:' + area.width + 'px;height:' + area.height + 'px';
        document.body.append(host);
        const now = () => performance.timeOrigin + performance.now();
        const rec = window.__klPeer = { cur: null, host };
        rec.keydown = () => { rec.cur = { down: now() }; };
        rec.input = () => { const c = rec.cur; if (c && !c.edited) { c.edited = now(); requestAnimationFrame(() => setTimeout(() => { c.painted = now(); }, 0)); } };
        document.addEventListener('keydown', rec.keydown, true);
        document.addEventListener('input', rec.input, true);
        if (${JSON.stringify(kind)} === 'codemirror') {
          const V = E.states.view.constructor;
          rec.cm = new V({ state: E.states.view.state.constructor.create({ doc: E.states.view.state.doc, extensions: [V.lineWrapping] }), parent: host });
          rec.cm.dom.style.flex = '1';
          rec.cm.dispatch({ selection: { anchor: rec.cm.state.doc.line(20).from + 10 } });
          rec.cm.focus();
        } else {
          const box = document.createElement('div'); box.contentEditable = 'true'; box.spellcheck = false;
          // A box of its own size: as a flex item its width would follow its text and every key
          // would repaint all of it.
          box.style.cssText = 'position:absolute;left:0;top:0;box-sizing:border-box;font:15px monospace;white-space:pre;outline:none;padding:4px;width:' + area.width + 'px;height:' + area.height + 'px';
          box.textContent = E.states.view.state.doc.line(20).text; host.append(box); box.focus();
          const r = document.createRange(); r.setStart(box.firstChild, 10); r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r);
        }
        await frame(); await frame(); return true;`);
      const { spans, steps } = await pressKeys(`const rec = window.__klPeer; const c = rec.cur; rec.cur = null; let box = null;
          if (rec.cm) { const h = rec.cm.state.selection.main.head; if (rec.cm.state.sliceDoc(h - 1, h) === 'x') box = typedBox(rec.cm); }
          else { const sel = getSelection(), n = sel.focusNode, o = sel.focusOffset;
            if (n && n.nodeType === 3 && o > 0 && n.data[o - 1] === 'x') { const g = document.createRange(); g.setStart(n, o - 1); g.setEnd(n, o); const b = g.getBoundingClientRect();
              box = { x: Math.floor(b.left), y: Math.floor(b.top), w: Math.max(1, Math.ceil(b.width)), h: Math.max(1, Math.ceil(b.height)) }; } }
          return { box, c };`);
      await inPage(`const rec = window.__klPeer; document.removeEventListener('keydown', rec.keydown, true); document.removeEventListener('input', rec.input, true);
        rec.cm?.destroy(); rec.host.remove(); window.__klPeer = null; E.states.view.focus(); await frame(); return true;`);
      return { spans, steps };
    };
    const k16 = await typing('t16.txt');
    out.real16 = await realKeys();
    out.key16 = k16.t;
    out.work16 = k16.work;
    out.paint16 = k16.painted;
    out.script16 = k16.script;
    out.shown16 = k16.shown;
    out.mark16 = k16.mark;
    out.centred16 = k16.centred;
    out.floor16 = k16.floor;
    out.stages16 = k16.stages;
    out.staged16 = k16.staged;
    await inPage(`await E.tabs.openPath(${p('zh5.txt')}); await frame(); return true;`);
    const kZh = await typing('zh5.txt');
    out.realZh = await realKeys();
    out.peerBox = await peerKeys('box');
    out.peerCm = await peerKeys('codemirror');
    out.keyZh = kZh.t;
    out.workZh = kZh.work;
    out.paintZh = kZh.painted;
    out.scriptZh = kZh.script;
    out.shownZh = kZh.shown;
    out.markZh = kZh.mark;
    out.centredZh = kZh.centred;
    out.stagesZh = kZh.stages;
    out.stagedZh = kZh.staged;
    if (!keysOnly) {
      out.switch5 = await inPage(`await E.tabs.openPath(${p('a5.txt')}); await E.tabs.openPath(${p('b5.txt')}); await frame();
        const a = byTitle('a5.txt').id, b = byTitle('b5.txt').id; const t = [];
        for (let i = 0; i < 44; i++) { const t0 = performance.now(); await E.tabs.activate(i % 2 ? b : a); await frame();
          if (i >= 4) t.push(performance.now() - t0); }
        return t;`);

      out.park = [];
      for (const [name, size] of [['p6.txt', 6], ['p50.txt', 50], ['p200.txt', 200]]) {
        await inPage(`await E.tabs.openPath(${p(name)}); await frame(); return true;`);
        await sleep(1500);
        const base = rss(appPid);
        let peak = { ...base };
        const poll = setInterval(() => {
          const r = rss(appPid);
          peak = { program: Math.max(peak.program, r.program), web: Math.max(peak.web, r.web) };
        }, 50);
        const r = await inPage(`const id = byTitle(${JSON.stringify(name)}).id; const len = E.states.currentLength();
          let t0 = performance.now(); await E.tabs.activate(byTitle('a5.txt').id); await E.tabs.parked; const park = performance.now() - t0;
          const parked = E.states.loadedText(id) === null;
          t0 = performance.now(); await E.tabs.activate(id); await frame(); const take = performance.now() - t0;
          return { park, take, parked, same: E.states.currentLength() === len };`);
        clearInterval(poll);
        out.park.push({ size, ...r, baseKiB: base, peakKiB: peak });
        await inPage(`await E.tabs.close(byTitle(${JSON.stringify(name)}).id); return true;`);
      }

      out.csv = await inPage(`const row = 'alpha,12.5,"quoted, field",2024-01-01,some longer text here\\n';
        const text = 'a,b,c,d,e\\n' + row.repeat(Math.ceil(8000000 / row.length)); const t = [];
        for (let i = 0; i < 7; i++) { const t0 = performance.now(); E.parseCsvText(text); t.push(performance.now() - t0); }
        return { chars: text.length, t };`);
    }
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
  const ms = (x) => (typeof x === 'number' ? `${x.toFixed(1)} ms` : JSON.stringify(x));
  const dist = (t) => (Array.isArray(t) ? `median ${ms(pct(t, 0.5))}, p95 ${ms(pct(t, 0.95))} (${t.length} runs)` : JSON.stringify(t));
  const keyLines = () => {
    console.log(`keystroke to the end of the paint that shows it, 16 MiB: ${dist(out.paint16)}; 5 MB Chinese: ${dist(out.paintZh)}`);
    console.log(`keystroke to next frame (sent in a frame callback, to the next one's callbacks), 16 MiB: ${dist(out.key16)}`);
    console.log(`keystroke to next frame (sent in a frame callback, to the next one's callbacks), 5 MB Chinese: ${dist(out.keyZh)}`);
    console.log(`keystroke work (dispatch to idle, layout done), 16 MiB: ${dist(out.work16)}; 5 MB Chinese: ${dist(out.workZh)}`);
    console.log(`keystroke script and layout alone (dispatch and a forced layout, no paint), 16 MiB: ${dist(out.script16)}; 5 MB Chinese: ${dist(out.scriptZh)}`);
    if (screen) onScreenLines(out);
  };
  if (keysOnly) {
    keyLines();
    console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
    return;
  }
  console.log(`16 MiB text, open to first paint: ${ms(out.firstPaint16)}`);
  keyLines();
  console.log(`switch between two 5 MiB tabs: ${dist(out.switch5)}`);
  for (const r of out.park) {
    console.log(`park ${r.size} MB: ${ms(r.park)} (parked ${r.parked}), take back ${ms(r.take)} (same length ${r.same}); ` +
      `RSS program ${Math.round(r.baseKiB.program / 1024)} → peak ${Math.round(r.peakKiB.program / 1024)} MiB, ` +
      `web ${Math.round(r.baseKiB.web / 1024)} → peak ${Math.round(r.peakKiB.web / 1024)} MiB` + (r.error ? ` ERROR ${r.error}` : ''));
  }
  console.log(`parseCsvText of ${out.csv.chars} characters: ${dist(out.csv.t)}`);
  console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
}

main().then(() => { screen?.stop(); keySender?.stop(); }, (e) => {
  console.error(e);
  screen?.stop();
  keySender?.stop();
  process.exit(1);
});

// The session figures that need the program running, each in the real program under Xvfb with
// nothing added to its page (it is read, never changed):
// - keys: real keys (the X server's XTEST) into a 5 MB text tab in edit mode, each to the first
//   change on the screen after it (the X server's damage reports), with the recovery copies on
//   and off (KL_RECOVERY_COPIES=off: the program is told of no recovery folder). Sessions
//   alternate on, off, on, off. The keys come in bursts of four 150 ms apart and then a pause of
//   1.0-1.2 s, so one key in four lands as the copy of the burst before it is being written
//   (a copy is written one second after the last edit).
// - copy: one recovery copy write of the same 5 MB text (a key, then the copy on disk, less the
//   one-second wait), against `clip_export` of the same text through klctl, taken in turn.
// - memory: 50 files (5 of 20 MiB) restored at start, then twice over: all tabs closed, the 50
//   opened again (a second launch hands them to the running program, as a file manager does),
//   and ten tabs moved into pop-out windows and closed there with Ctrl+W. The resident size of
//   the program and its web processes after the second pass against after the first.
// - wheel: a linked preview window beside the main window; real wheel clicks of the X server over
//   the source, each to the preview window's frame having moved, against the same clicks over a
//   bare page of the same rendered text in that window (a frame of its HTML laid over it, the
//   only thing a bench adds to a page); both moves seen by the same frame-by-frame watch.
// Usage: node program.cjs BIN WORK PART (keys|copy|memory|wheel|park), under xvfb-run with openbox; the
// damage watch and the key sender are named by KL_DAMAGE_WATCH and KL_KEY_SENDER (built by run).
'use strict';
const { By } = require('selenium-webdriver');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');
const { watchScreen } = require('../screen/screen.cjs');

const [bin, work, part] = process.argv.slice(2);
const klctl = path.join(path.dirname(bin), 'klctl');
const ROUNDS = Number(process.env.KL_BENCH_ROUNDS || 2);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const median = (xs) => pct(xs, 0.5);
const run = (cmd, args) => (spawnSync(cmd, args, { encoding: 'utf8' }).stdout || '').trim();

async function waitFor(fn, ms, what, every = 50) {
  const t0 = Date.now();
  for (;;) {
    const v = await Promise.resolve().then(fn).catch(() => null);
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error(`${what}: not within ${ms} ms`);
    await h.sleep(every);
  }
}

// Each session gets a runtime folder of its own, so a program still ending cannot take the next
// launch's hand-over.
let runtimeN = 0;
function freshRuntime() {
  const dir = path.join(work, `runtime-${++runtimeN}`);
  fs.mkdirSync(dir, { mode: 0o700 });
  process.env.XDG_RUNTIME_DIR = dir;
}
function programPid(folder) {
  return Number(run('pgrep', ['-o', '-f', `^${folder.exe}`]).split('\n')[0]) || null;
}
// Ends the program of a session (a tab with unsaved edits would keep it asking).
async function endSession(s, folder) {
  const pid = programPid(folder);
  await s.quit();
  if (pid) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // it ended by itself
    }
  }
}

async function menuPick(d, top, label) {
  await (await d.findElement(By.xpath(`//div[@role='menubar']/button[normalize-space()='${top}']`))).click();
  const item = await waitFor(async () => (await d.findElements(By.xpath(`//*[@role='menuitem' or @role='menuitemcheckbox'][contains(normalize-space(), '${label}')]`)))[0], 5000, `the menu item ${label}`);
  await item.click();
}

// Real key presses through the X server (bench/screen/key-sender.c).
function keySender() {
  const child = spawn(process.env.KL_KEY_SENDER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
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
    press: (key) => new Promise((r) => { waiting.push(r); child.stdin.write(key + '\n'); }),
    stop: () => child.kill(),
  };
}

function makeText(file, bytes) {
  const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.\n';
  fs.writeFileSync(file, line.repeat(Math.floor(bytes / line.length)));
}

// A 5 MB text in edit mode with the caret at the end of its third line; answers the session.
async function typingSession(folder, file, copies) {
  if (copies) delete process.env.KL_RECOVERY_COPIES;
  else process.env.KL_RECOVERY_COPIES = 'off';
  freshRuntime();
  const s = await h.session(folder.exe, [file]);
  delete process.env.KL_RECOVERY_COPIES;
  const d = s.driver;
  await waitFor(() => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.textContent.includes('Lorem');"), 60000, 'the text');
  await menuPick(d, '编辑', '编辑模式');
  await waitFor(() => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.getAttribute('contenteditable') === 'true';"), 10000, 'edit mode');
  await (await d.findElement(By.css('[data-testid=editor] .cm-content .cm-line:nth-child(3)'))).click();
  await h.sleep(300);
  return s;
}

const GAPS = [150, 150, 150];
const pauseAfter = (i) => 1000 + ((i * 37) % 200);

// 10 warm-up keys, then 60 timed: each key's first screen change after it.
async function typeKeys(screen, keys) {
  await keys.press('End');
  await h.sleep(300);
  const spans = [];
  const afterPause = [];
  for (let i = 0; i < 70; i++) {
    const gap = i % 4 === 3 ? pauseAfter(i) : GAPS[i % 4];
    const t0 = await keys.press('x');
    await h.sleep(Math.min(gap, 400));
    if (i >= 10) {
      spans.push([t0, Date.now()]);
      afterPause.push(i % 4 === 0);
    }
    if (gap > 400) await h.sleep(gap - 400);
  }
  await h.sleep(300);
  // A key held up behind other work is painted with the keys after it: its figure is the first
  // change after it whichever span that falls in.
  const first = spans.map(([t0]) => {
    const e = screen.raw(t0, t0 + 3000)[0];
    return e ? e.t - t0 : null;
  });
  // Each key's figure in order, a bar before the key after a pause.
  if (process.env.KL_BENCH_DEBUG) {
    console.log(first.map((x, i) => `${afterPause[i] ? '|' : ''}${x === null ? '-' : Math.round(x)}`).join(' '));
  }
  return { first, afterPause };
}

async function keysPart() {
  const screen = watchScreen();
  if (!screen || !process.env.KL_KEY_SENDER) throw new Error('keys need the damage watch and the key sender (libxdamage-dev, libxtst-dev)');
  await screen.started;
  const keys = keySender();
  const file = path.join(work, 'typing-5mb.txt');
  makeText(file, 5_000_000);
  const folder = h.programFolder(work, bin, 'app-keys');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const res = { on: [], off: [], onPause: [], offPause: [] };
  let copiesSeen = { on: 0, off: 0 };
  const copyDir = path.join(folder.dir, 'kestrolane-tmp-files');
  const copyFiles = () => (fs.existsSync(copyDir) ? fs.readdirSync(copyDir).filter((n) => n.endsWith('.txt')) : []);
  try {
    console.log(`keys: load before ${load()}`);
    for (let r = 0; r < ROUNDS; r++) {
      for (const side of ['on', 'off']) {
        makeText(file, 5_000_000);
        const s = await typingSession(folder, file, side === 'on');
        try {
          const { first, afterPause } = await typeKeys(screen, keys);
          const ok = first.filter((x) => x !== null);
          res[side].push(...ok);
          res[`${side}Pause`].push(...first.filter((x, i) => x !== null && afterPause[i]));
          copiesSeen[side] += copyFiles().length;
          console.log(`round ${r + 1} copies ${side}: median ${median(ok).toFixed(1)} ms, p95 ${pct(ok, 0.95).toFixed(1)} ms ` +
            `(${ok.length} of ${first.length} keys changed the screen; copies in the folder: ${copyFiles().length}); load ${load()}`);
        } finally {
          await endSession(s, folder);
        }
      }
    }
  } finally {
    keys.stop();
    screen.stop();
  }
  const f = (xs) => `median ${median(xs).toFixed(1)}, p95 ${pct(xs, 0.95).toFixed(1)} ms (${xs.length} keys)`;
  console.log(`keys: load after ${load()}; copy files seen: on ${copiesSeen.on}, off ${copiesSeen.off}`);
  console.log(`all keys: copies on ${f(res.on)}; off ${f(res.off)}`);
  console.log(`keys after a pause (a copy being written when on): copies on ${f(res.onPause)}; off ${f(res.offPause)}`);
  console.log('| measure | copies on | copies off | ratio | goal |');
  console.log('|---|---|---|---|---|');
  console.log(`| key to first screen change, 5 MB text, median | ${median(res.on).toFixed(1)} ms | ${median(res.off).toFixed(1)} ms | ${(median(res.on) / median(res.off)).toFixed(2)} | ≤ 1.1 |`);
  console.log(`| same, p95 | ${pct(res.on, 0.95).toFixed(1)} ms | ${pct(res.off, 0.95).toFixed(1)} ms | ${(pct(res.on, 0.95) / pct(res.off, 0.95)).toFixed(2)} | (recorded) |`);
  console.log(`| same, keys after a pause, median | ${median(res.onPause).toFixed(1)} ms | ${median(res.offPause).toFixed(1)} ms | ${(median(res.onPause) / median(res.offPause)).toFixed(2)} | (recorded) |`);
}

// One recovery copy write: a key into the 5 MB text, then the copy replaced on disk (the write
// is atomic: a new file takes the name), less the one second the copy waits for more edits.
async function copyPart() {
  const keys = process.env.KL_KEY_SENDER ? keySender() : null;
  if (!keys) throw new Error('copy needs the key sender (libxtst-dev)');
  const file = path.join(work, 'copy-5mb.txt');
  makeText(file, 5_000_000);
  const folder = h.programFolder(work, bin, 'app-copy');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const copyDir = path.join(folder.dir, 'kestrolane-tmp-files');
  const copyPath = () => {
    const names = fs.existsSync(copyDir) ? fs.readdirSync(copyDir).filter((n) => n.endsWith('.txt')) : [];
    return names.length ? path.join(copyDir, names[0]) : null;
  };
  const ino = (p) => {
    try {
      return fs.statSync(p).ino;
    } catch {
      return null;
    }
  };
  const klData = path.join(work, 'klctl-data');
  fs.mkdirSync(klData, { recursive: true });
  const klTarget = path.join(work, 'klctl-copy.txt');
  const argFile = path.join(work, 'clip-args.json');
  const klRun = (n) => {
    const args = [];
    for (let i = 0; i < n; i++) args.push('invoke', 'clip_export', `@${argFile}`);
    const t0 = process.hrtime.bigint();
    execFileSync(klctl, [...args, '--data-dir', klData], { stdio: 'ignore' });
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const ours = [], one = [], net = [];
  console.log(`copy: load before ${load()}`);
  const s = await typingSession(folder, file, true);
  try {
    await keys.press('End');
    await h.sleep(300);
    // The first copy of the session also registers it in the manifest: not timed.
    await keys.press('x');
    const p = await waitFor(copyPath, 10000, 'the first copy');
    await h.sleep(1500);
    for (let i = 0; i < 8; i++) {
      const before = ino(p);
      const t0 = await keys.press('x');
      // Polled every millisecond.
      await waitFor(() => { const n = ino(p); return n !== null && n !== before; }, 10000, 'the copy', 1);
      ours.push(Date.now() - t0 - 1000);
      await h.sleep(500);
      const content = fs.readFileSync(p, 'utf8');
      fs.writeFileSync(argFile, JSON.stringify({ path: klTarget, content, overwrite: true }));
      one.push(klRun(1));
      net.push((klRun(6) - klRun(1)) / 5);
      if (fs.statSync(klTarget).size !== Buffer.byteLength(content)) throw new Error('klctl wrote another size');
      await h.sleep(300);
    }
  } finally {
    await endSession(s, folder);
    keys.stop();
  }
  const size = fs.statSync(klTarget).size;
  console.log(`copy: load after ${load()}; text ${size} bytes`);
  console.log(`copy writes (key + 1 s to the copy on disk, less 1 s): ${ours.map(Math.round).join(', ')} ms`);
  console.log(`klctl clip_export, one call (process start included): ${one.map(Math.round).join(', ')} ms; per call of six less one: ${net.map(Math.round).join(', ')} ms`);
  console.log('| measure | copy write | clip_export via klctl | ratio | goal |');
  console.log('|---|---|---|---|---|');
  console.log(`| one copy of ${(size / 1e6).toFixed(1)} MB, median | ${median(ours).toFixed(0)} ms | ${median(one).toFixed(0)} ms (one klctl run) | ${(median(ours) / median(one)).toFixed(2)} | ≤ 1.3 |`);
  console.log(`| same, against klctl's per-call time (process start taken off) | ${median(ours).toFixed(0)} ms | ${median(net).toFixed(0)} ms | ${(median(ours) / median(net)).toFixed(2)} | (recorded) |`);
}

/** Resident KiB of the program and of everything it started (web, network processes). */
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
  const out = { program: 0, web: 0, other: 0, processes: 0 };
  const walk = (p) => {
    let name = '';
    try {
      name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {}
    const k = vm(p);
    if (name.startsWith('kestrolane')) out.program += k;
    else if (name.startsWith('WebKitWebProces')) out.web += k;
    else out.other += k;
    out.processes++;
    kids(p).forEach(walk);
  };
  walk(rootPid);
  out.total = out.program + out.web + out.other;
  return out;
}

function makeSessionFiles() {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 ';
  for (let i = 1; i <= 50; i++) {
    const large = i % 10 === 5;
    const p = path.join(dir, large ? `big-${i}.log` : `text-${i}.txt`);
    if (large) {
      const block = Buffer.from(Array.from({ length: 4096 }, (_, k) => `${k} ${line}`).join('\n') + '\n');
      const fd = fs.openSync(p, 'w');
      for (let n = 0; n < Math.ceil((20 << 20) / block.length); n++) fs.writeSync(fd, block);
      fs.closeSync(fd);
    } else {
      fs.writeFileSync(p, `FIRST-LINE-OF-${i}\n` + Array.from({ length: 400 }, (_, k) => `${line}${k}`).join('\n') + '\n');
    }
    paths.push(p);
  }
  return paths;
}

async function memoryPart() {
  const paths = makeSessionFiles();
  const folder = h.programFolder(work, bin, 'app-memory');
  h.writeConfig(folder, { restoreLastFiles: true, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const shownHas = (d, marker) =>
    d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.textContent.includes(arguments[0]);", marker);
  const tabCount = (d) => d.executeScript("return document.querySelectorAll('[role=tab]').length");
  const activeTitle = (d) => d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
  const tabEl = (d, title) => d.executeScript("return [...document.querySelectorAll('[role=tab]')].find((t) => t.querySelector('.title').textContent === arguments[0]) || null", title);
  // Waits for the 50 tabs, letting the large files open when the program asks about them.
  const all50 = () => waitFor(async () => {
    if ((await tabCount(d)) === 50) return true;
    for (const b of await d.findElements(By.css('button'))) if ((await b.getText().catch(() => '')).startsWith('继续打开')) await b.click();
    return false;
  }, 120000, 'the 50 files', 300);
  let d = null;
  console.log(`memory: load before ${load()}`);
  // The session to restore: the 50 opened once.
  freshRuntime();
  let s = await h.session(folder.exe, paths);
  await waitFor(() => shownHas(s.driver, 'FIRST-LINE-OF-50'), 120000, 'the 50 files');
  await h.sleep(1500);
  await endSession(s, folder);

  freshRuntime();
  s = await h.session(folder.exe, [], [], { keepSession: true });
  d = s.driver;
  const samples = [];
  try {
    // The five large logs are not reopened at start without a word: the program asks about them,
    // and they are let open.
    await all50();
    const pid = programPid(folder);
    const settle = async (what) => {
      await h.sleep(3000);
      const r = rss(pid);
      samples.push({ what, ...r });
      console.log(`${what}: ${Math.round(r.total / 1024)} MiB (program ${Math.round(r.program / 1024)}, web ${Math.round(r.web / 1024)}, other ${Math.round(r.other / 1024)}; ${r.processes} processes); load ${load()}`);
      return r;
    };
    await settle('restored at start');
    const pass = async (n) => {
      await menuPick(d, '文件', '关闭全部');
      await waitFor(async () => (await tabCount(d)) === 0, 30000, 'all tabs closed');
      await settle(`pass ${n}: all closed`);
      // Opened again: a second launch hands the 50 paths to the running program.
      spawnSync(folder.exe, paths, { stdio: 'ignore', timeout: 30000 });
      await all50();
      await settle(`pass ${n}: the 50 opened again`);
      for (let i = 0; i < 10; i++) {
        const k = [50, 49, 48, 47, 46, 44, 43, 42, 41, 40][i]; // tabs in view at the strip's end
        const title = `text-${k}.txt`;
        const tab = await tabEl(d, title);
        await tab.click();
        await waitFor(async () => (await activeTitle(d)) === title, 10000, `${title} shown`);
        await d.actions().contextClick(await tabEl(d, title)).perform();
        const item = await waitFor(async () => {
          for (const b of await d.findElements(By.css('.sm-tab-menu button'))) if ((await b.getText()) === '弹出到独立窗口') return b;
          return null;
        }, 5000, 'the tab menu');
        await item.click();
        const name = `^${title.replace('.', '\\.')} · Kestrolane$`;
        const win = await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', name]).split('\n').filter(Boolean)[0], 20000, `the pop-out of ${title}`);
        // Its text shown before it is closed (its page read through the driver).
        const main = await d.getWindowHandle();
        await waitFor(async () => {
          for (const hnd of (await d.getAllWindowHandles()).filter((x) => x !== main)) {
            await d.switchTo().window(hnd);
            if (await shownHas(d, `FIRST-LINE-OF-${k}`)) return true;
          }
          return false;
        }, 30000, `the text in the pop-out of ${title}`).finally(() => d.switchTo().window(main));
        await h.sleep(300);
        run('xdotool', ['windowactivate', '--sync', win]);
        await h.sleep(200);
        run('xdotool', ['key', 'ctrl+w']);
        await waitFor(() => !run('xdotool', ['search', '--onlyvisible', '--name', name]), 15000, `the pop-out of ${title} closed`);
        await h.sleep(300);
      }
      await waitFor(async () => (await tabCount(d)) === 40, 10000, '40 tabs left');
      return settle(`pass ${n}: after ten pop-out cycles`);
    };
    const first = await pass(1);
    const second = await pass(2);
    const grow = (second.total - first.total) / first.total;
    console.log(`memory: load after ${load()}`);
    console.log('| measure | after pass 1 | after pass 2 | growth | goal |');
    console.log('|---|---|---|---|---|');
    console.log(`| resident size (program and its processes): close all, the 50 again, ten pop-out cycles | ${Math.round(first.total / 1024)} MiB | ${Math.round(second.total / 1024)} MiB | ${(grow * 100).toFixed(1)} % | < 10 % |`);
  } finally {
    await endSession(s, folder);
  }
}

// A watch in the page of the window the driver is on: the system clock at each frame where the
// scroll position of the frame `sel` has changed (both sides use the same watch).
const WATCH = `
  const sel = arguments[0];
  const w = (window.__benchMoves = { seen: [], run: true });
  const top = () => { const f = document.querySelector(sel); const e = f && f.contentDocument && f.contentDocument.scrollingElement; return e ? e.scrollTop : null; };
  let last = top();
  const tick = () => {
    if (!w.run) return;
    const t = top();
    if (t !== last) { w.seen.push(Date.now()); last = t; }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The first move seen after each click and before the next one.
function stepsOf(clicks, seen) {
  const out = [];
  clicks.forEach((t0, i) => {
    const end = clicks[i + 1] ?? Infinity;
    const first = seen.find((t) => t > t0 && t < end);
    if (first !== undefined) out.push(first - t0);
  });
  return out;
}

async function wheelPart() {
  const md = path.join(work, 'linked.md');
  const para = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.';
  fs.writeFileSync(md, Array.from({ length: 400 }, (_, i) => `## Section ${i + 1}\n\n${para} ${i}\n\n- one\n- two ${i}\n`).join('\n'));
  const folder = h.programFolder(work, bin, 'app-wheel');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 900, height: 820, maximized: false } });
  freshRuntime();
  const s = await h.session(folder.exe, [md]);
  const d = s.driver;
  const CLICKS = Number(process.env.KL_BENCH_CLICKS || 20);
  const geometry = (win) => {
    const g = run('xdotool', ['getwindowgeometry', '--shell', win]);
    return { x: Number(/X=(\d+)/.exec(g)[1]), y: Number(/Y=(\d+)/.exec(g)[1]) };
  };
  const clicksOver = async (win, rect) => {
    const g = geometry(win);
    run('xdotool', ['mousemove', String(g.x + rect.x), String(g.y + rect.y)]);
    await h.sleep(300);
    const clicks = [];
    for (let i = 0; i < CLICKS; i++) {
      clicks.push(Date.now());
      spawnSync('xdotool', ['click', '5']);
      await h.sleep(400);
    }
    await h.sleep(500);
    return clicks;
  };
  const res = { ours: [], bare: [] };
  console.log(`wheel: load before ${load()}`);
  try {
    await waitFor(() => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.textContent.includes('Section 1');"), 60000, 'the text');
    // 编辑 mode: the source alone in the main window.
    await (await waitFor(async () => (await d.findElements(By.css('[data-testid=preview-mode-switch] button[data-mode=off]')))[0], 10000, 'the mode switch')).click();
    const tab = await d.executeScript("return [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('linked.md')) || null");
    await d.actions().contextClick(tab).perform();
    const item = await waitFor(async () => {
      for (const b of await d.findElements(By.css('.sm-tab-menu button'))) if ((await b.getText()) === '新窗口联动预览') return b;
      return null;
    }, 5000, 'the tab menu');
    await item.click();
    const popWin = await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', '^linked\\.md · 预览 · Kestrolane$']).split('\n').filter(Boolean)[0], 20000, 'the preview window');
    run('xdotool', ['windowsize', '--sync', popWin, '900', '820']);
    run('xdotool', ['windowmove', '--sync', popWin, '960', '0']);
    const mainWin = run('xdotool', ['search', '--onlyvisible', '--name', '^linked\\.md · Kestrolane$']).split('\n').filter(Boolean)[0]
      || h.windowIds('Kestrolane')[0];
    if (!mainWin || mainWin === popWin) throw new Error('wheel: the main window not found apart from the preview window');
    console.log(`windows: main at ${JSON.stringify(geometry(mainWin))}, preview at ${JSON.stringify(geometry(popWin))}`);
    const main = await d.getWindowHandle();
    const other = (await d.getAllWindowHandles()).find((x) => x !== main);
    await d.switchTo().window(other);
    await waitFor(() => d.executeScript("const f = document.querySelector('[data-testid=popout-preview] iframe.pin-frame'); return !!f && !!f.contentDocument && f.contentDocument.body.textContent.includes('Section 400');"), 20000, 'the rendered preview');
    const html = await d.executeScript("return document.querySelector('[data-testid=popout-preview] iframe.pin-frame').contentDocument.documentElement.outerHTML");
    await d.switchTo().window(main);
    const editorAt = await d.executeScript(`const e = document.querySelector('[data-testid=editor] .cm-scroller').getBoundingClientRect();
      return { x: Math.round(e.left + e.width / 2), y: Math.round(e.top + e.height / 2) };`);
    for (let round = 0; round < ROUNDS; round++) {
      // Ours: clicks over the source in the main window, moves of the preview window's frame.
      await d.executeScript("const sc = document.querySelector('[data-testid=editor] .cm-scroller'); sc.scrollTop = 0;");
      await h.sleep(1000);
      await d.switchTo().window(other);
      await d.executeScript(WATCH, '[data-testid=popout-preview] iframe.pin-frame');
      await d.switchTo().window(main);
      const clicks = await clicksOver(mainWin, editorAt);
      const scrolled = await d.executeScript("return document.querySelector('[data-testid=editor] .cm-scroller').scrollTop");
      if (!(scrolled > 0)) throw new Error('wheel: the source did not scroll');
      await d.switchTo().window(other);
      const seen = await d.executeScript('window.__benchMoves.run = false; return window.__benchMoves.seen;');
      const ours = stepsOf(clicks, seen);
      // The reference: the same clicks over a bare frame of the same HTML in the preview window.
      const bareAt = await d.executeScript(`const f = document.createElement('iframe');
        f.id = 'bench-bare';
        f.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;border:0;background:#fff;z-index:99999';
        f.srcdoc = arguments[0];
        document.body.appendChild(f);
        return { x: Math.round(innerWidth / 2), y: Math.round(innerHeight / 2) };`, html);
      await waitFor(() => d.executeScript("const f = document.getElementById('bench-bare'); return !!f.contentDocument && f.contentDocument.body && f.contentDocument.body.textContent.includes('Section 400');"), 10000, 'the bare frame');
      await h.sleep(500);
      await d.executeScript(WATCH, '#bench-bare');
      const bareClicks = await clicksOver(popWin, bareAt);
      const bareSeen = await d.executeScript("window.__benchMoves.run = false; const s = window.__benchMoves.seen; document.getElementById('bench-bare').remove(); return s;");
      const bare = stepsOf(bareClicks, bareSeen);
      await d.switchTo().window(main);
      console.log(`round ${round + 1}: ours ${ours.length} of ${clicks.length} clicks moved the preview, median ${median(ours)?.toFixed(0)} ms; bare ${bare.length} of ${bareClicks.length}, median ${median(bare)?.toFixed(0)} ms; load ${load()}`);
      res.ours.push(...ours);
      res.bare.push(...bare);
    }
  } finally {
    await endSession(s, folder);
  }
  if (!res.ours.length || !res.bare.length) throw new Error('wheel: no moves seen');
  console.log(`wheel: load after ${load()}`);
  console.log('| measure | linked preview | bare page | ratio | goal |');
  console.log('|---|---|---|---|---|');
  console.log(`| a wheel click to the page moved, median (${res.ours.length} / ${res.bare.length} clicks) | ${median(res.ours).toFixed(0)} ms | ${median(res.bare).toFixed(0)} ms | ${(median(res.ours) / median(res.bare)).toFixed(2)} | ≤ 3 |`);
  console.log(`| same, p95 | ${pct(res.ours, 0.95).toFixed(0)} ms | ${pct(res.bare, 0.95).toFixed(0)} ms | ${(pct(res.ours, 0.95) / pct(res.bare, 0.95)).toFixed(2)} | (recorded) |`);
}

// park: a tab's 5 MB text handed to the back end as the tab store does when the tab goes to the
// background (`sync_tab_content`), by the two ways the page's bridge has: the text inside the
// call's JSON message (how every call went before) and the text as the body of a request beside a
// small JSON of the other arguments. Taken in turn, A B A B, in one program; each to its answer,
// with the longest gap between the page's frames while it ran (what a key or a scroll would wait).
async function parkPart() {
  const file = path.join(work, 'park-5mb.txt');
  makeText(file, 5_000_000);
  const folder = h.programFolder(work, bin, 'app-park');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const reps = Number(process.env.KL_BENCH_PARK_REPS || 8);
  console.log(`park: load before ${load()}`);
  freshRuntime();
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  const res = { json: { total: [], held: [], gap: [] }, body: { total: [], held: [], gap: [] } };
  try {
    await waitFor(() => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.textContent.includes('Lorem');"), 60000, 'the text');
    await h.sleep(1000);
    for (let i = 0; i < reps * 2; i++) {
      const way = i % 2 === 0 ? 'json' : 'body';
      const r = await d.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const way = arguments[0];
         const ipc = window.__KL_IPC__;
         // A flat string of the file's size, as the editor's document gives it.
         const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.\\n';
         const text = new Array(Math.floor(5000000 / line.length)).fill(line).join('');
         text.charCodeAt(text.length - 1);
         const frames = [];
         let on = true;
         const tick = (t) => { frames.push(t); if (on) requestAnimationFrame(tick); };
         requestAnimationFrame(tick);
         const args = { tabId: 'bench-park', path: null, encoding: 'utf8' };
         setTimeout(async () => {
           const t0 = performance.now();
           const p = way === 'json' ? ipc.invoke('sync_tab_content', { ...args, content: text })
                                    : ipc.invokeWithBody('sync_tab_content', args, 'content', text);
           const held = performance.now() - t0;
           let ok = true;
           try { await p; } catch (e) { ok = String(e); }
           const total = performance.now() - t0;
           await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
           on = false;
           let gap = 0;
           for (let k = 1; k < frames.length; k++) if (frames[k] > t0 - 20) gap = Math.max(gap, frames[k] - frames[k - 1]);
           const size = await ipc.invoke('peek_tab_content', { tabId: 'bench-park' }).then(
             (v) => (typeof v === 'string' ? v.length : v && v.contentRef ? 'ref' : -1), () => -1);
           await ipc.invoke('drop_tab', { tabId: 'bench-park' }).catch(() => undefined);
           done({ ok, held, total, gap, size, want: text.length });
         }, 200);`,
        way,
      );
      if (r.ok !== true) throw new Error(`park by ${way}: ${r.ok}`);
      if (r.size !== r.want && r.size !== 'ref') throw new Error(`park by ${way}: the back end holds ${r.size} characters of ${r.want}`);
      res[way].total.push(r.total);
      res[way].held.push(r.held);
      res[way].gap.push(r.gap);
      console.log(`  ${way}: answer ${r.total.toFixed(1)} ms, page held ${r.held.toFixed(1)} ms, longest frame gap ${r.gap.toFixed(1)} ms (load ${load()})`);
      await h.sleep(300);
    }
  } finally {
    await endSession(s, folder);
  }
  console.log(`park: load after ${load()}`);
  const row = (what, k) => {
    const a = median(res.body[k]), b = median(res.json[k]);
    console.log(`| ${what} | ${a.toFixed(1)} ms | ${b.toFixed(1)} ms | ${(a / b).toFixed(2)} |`);
  };
  console.log(`| 5 MB tab text to the back end (sync_tab_content), median of ${reps} a side | request body | JSON message | ratio |`);
  console.log('|---|---|---|---|');
  row('call to its answer', 'total');
  row('page held by the call itself', 'held');
  row('longest gap between frames while it ran', 'gap');
}

const parts = { keys: keysPart, copy: copyPart, memory: memoryPart, wheel: wheelPart, park: parkPart };
if (!parts[part]) {
  console.log(`unknown part ${part}`);
  process.exit(2);
}
parts[part]().then(() => process.exit(0), (e) => {
  console.log(`bench ${part} failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

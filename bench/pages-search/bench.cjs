// Search column benchmarks in the real program under Xvfb.
// 1. A local scan of a 12 MiB, 150,000-line text (a literal, a regular expression, a non-ASCII
//    literal): the last key typed into the column to its summary's final count, less the column's
//    120 ms pause, against the same expression counted by a bare module worker in the same page
//    (the text handed over to it on every run). Both
//    sides must give the same count; `rg --count-matches` on the file is reported beside them.
// 2. Memory: thirty cross-tab searches over ten 1 MB tabs with different terms; the second
//    fifteen must add under 10 % to the resident size of the program and its web process.
// 3. Keys while a scan runs (KL_BENCH_PART=keys): caret keys in the editor, keydown to the second
//    animation frame on the page clock, while a cross-tab scan of ten 1 MB tabs runs and while
//    `(a+)+$` runs to its time budget, against the same keys with no scan (A B A B); p95 ratio.
// 4. Scrolling with plug-in rules (KL_BENCH_PART=scroll): a 150,000-line log in a program whose
//    data folder holds a plug-in of 20 single-role rules for .log files (imported with klctl, as
//    the settings' 导入插件… does), against the same file in a program folder with no plug-in;
//    then a 3 MB one-line JSON with one multi-role rule against plain. Real wheel clicks of the X
//    server over the editor (40 clicks, 120 ms apart); frame intervals on the page clock and each
//    click to the first screen change over the editor (damage reports); the sides alternate by
//    launch (A B A B). The plug-in side must show its colours.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');
const { session } = h;
const { watchScreen } = require('../screen/screen.cjs');

const [bin, work] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const PAUSE_MS = 120;

// One generator for both sides: python writes the file, the page builds the same string.
const LINE_JS = "(i) => `2024-05-${String(1 + (i % 28)).padStart(2, '0')} INFO user${i % 1000} id=${i} 天地玄黄 ${i % 7 === 0 ? 'ERROR disk' : 'ok'} payload ${'x'.repeat(22 + (i % 13))}\\n`";
function makeText(file, lines) {
  execFileSync('python3', ['-c', `
import sys
with open(sys.argv[1], 'w', encoding='utf-8') as f:
    for i in range(int(sys.argv[2])):
        f.write(f"2024-05-{1 + i % 28:02d} INFO user{i % 1000} id={i} 天地玄黄 {'ERROR disk' if i % 7 == 0 else 'ok'} payload {'x' * (22 + i % 13)}\\n")
`, file, String(lines)]);
}

function rss(rootPid) {
  const kids = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  let total = 0;
  const walk = (p) => {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch {}
    kids(p).forEach(walk);
  };
  walk(rootPid);
  return total;
}

async function start(args) {
  const { driver, quit } = await session(bin, args, [], { keepSession: true });
  await driver.manage().setTimeouts({ script: 600000 });
  return { driver, quit };
}

const summary = (driver) => driver.executeScript("const e = document.querySelector('[data-testid=search-summary]'); return e ? e.textContent : ''");

async function setInput(driver, value) {
  const input = await driver.findElement(By.css('[data-testid=search-input]'));
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await sleep(300);
  if (value) await input.sendKeys(value);
  return input;
}

async function setRegex(driver, on) {
  const box = await driver.findElement(By.css('[data-testid=search-regex]'));
  if ((await box.isSelected()) !== on) await box.click();
}

/** The last key of `term` to the summary's final count, in page time. */
async function programScan(driver, term, regex) {
  await setRegex(driver, regex);
  await setInput(driver, '');
  await sleep(400);
  const head = term.slice(0, -1);
  if (head) await (await driver.findElement(By.css('[data-testid=search-input]'))).sendKeys(head);
  await sleep(600);
  await driver.executeScript(`
    const input = document.querySelector('[data-testid=search-input]');
    const b = window.__bench = { t0: 0, t1: 0, count: -1 };
    input.addEventListener('input', () => { if (!b.t0) b.t0 = performance.now(); }, { capture: true, once: true });
    const s = document.querySelector('[data-testid=search-summary]');
    b.log = [];
    const check = () => {
      if (b.t0) b.log.push([Math.round(performance.now() - b.t0), (s.textContent || '').trim()]);
      const m = /^当前文件 · (\\d+) 处匹配$/.exec((s.textContent || '').trim());
      if (b.t0 && m && !b.t1) { b.t1 = performance.now(); b.count = Number(m[1]); obs.disconnect(); }
    };
    const obs = new MutationObserver(check);
    obs.observe(s, { subtree: true, childList: true, characterData: true });`);
  await (await driver.findElement(By.css('[data-testid=search-input]'))).sendKeys(term.slice(-1));
  for (let i = 0; i < 600; i++) {
    const b = await driver.executeScript('return window.__bench');
    if (b.t1) {
      if (process.env.KL_BENCH_TRACE) console.log(JSON.stringify(b.log));
      return { ms: b.t1 - b.t0 - PAUSE_MS, count: b.count };
    }
    await sleep(50);
  }
  throw new Error(`no final count for ${term}; summary ${await summary(driver)}`);
}

/**
 * The same expression counted by a bare module worker in the same page (the program's own bench
 * asset, since the page admits workers only from its own files), with its own hand-over: each run
 * posts the text and the expression and waits for the count.
 */
function bareScan(driver, lines, term, regex) {
  const asset = fs.readdirSync(path.join(path.dirname(path.dirname(bin)), 'ui-dist', 'assets')).find((f) => /^bench-count-.*\.js$/.test(f));
  if (!asset) return { error: 'the bare counting worker is not in the build' };
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const line = ${LINE_JS};
    if (!window.__benchText) { const parts = []; for (let i = 0; i < ${lines}; i++) parts.push(line(i)); window.__benchText = parts.join(''); }
    if (!window.__benchWorker) window.__benchWorker = new Worker('./assets/${asset}', { type: 'module' });
    const w = window.__benchWorker;
    const esc = (s) => s.replace(/[.*+?^\${}()|[\]\\]/g, '\\$&');
    const source = ${regex} ? ${JSON.stringify(term)} : esc(${JSON.stringify(term)});
    w.onerror = (e) => done({ error: 'bare worker: ' + (e.message || 'failed') });
    w.onmessage = (e) => done({ ms: performance.now() - t0, count: e.data.count });
    const t0 = performance.now();
    w.postMessage({ text: window.__benchText, source, flags: 'gu' });`);
}

async function scanBench() {
  const lines = 150000;
  const file = path.join(work, 'log12.txt');
  makeText(file, lines);
  fs.readFileSync(file); // in the page cache before either side runs
  const size = fs.statSync(file).size;
  const terms = [['ERROR disk', false, 'literal'], ['user\\d{2}7 id=\\d+', true, 'regular expression'], ['天地玄黄', false, 'non-ASCII literal']];
  const { driver, quit } = await start([file]);
  const out = [];
  try {
    await driver.wait(async () => (await driver.findElements(By.css('[role=tab]'))).length > 0, 60000);
    await driver.wait(async () => (await driver.findElements(By.xpath("//*[@data-testid='editor']//*[contains(@class,'cm-line')][contains(., 'payload')]"))).length > 0, 60000);
    await sleep(1500);
    execFileSync('import', ['-window', 'root', path.join(process.env.KL_BENCH_SHOTS || work, 'search-bench-open.png')]);
    await (await driver.findElement(By.css('[data-testid=editor] .cm-line'))).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 10000);
    // the program keeps the column's settings: a memory run before this one leaves 所有标签 ticked
    const cross = await driver.findElement(By.css('[data-testid=search-cross]'));
    if (await cross.isSelected()) await cross.click();
    const loadBefore = load();
    for (const [term, regex, label] of terms) {
      const ours = [];
      const bare = [];
      let oursCount = -1;
      let bareCount = -1;
      const warm = await bareScan(driver, lines, term, regex); // warm: the text built, the worker started
      if (warm.error) throw new Error(warm.error);
      let failed = '';
      for (let round = 0; round < 4 && !failed; round++) {
        // A B A B; the column's input is emptied between runs, so each run is a new scan.
        const a = await programScan(driver, term, regex).catch((e) => ({ error: e.message }));
        if (a.error) {
          failed = a.error;
          break;
        }
        const b = await bareScan(driver, lines, term, regex);
        if (b.error) throw new Error(b.error);
        ours.push(a.ms);
        bare.push(b.ms);
        oursCount = a.count;
        bareCount = b.count;
      }
      const rg = spawnSync('rg', ['--count-matches', ...(regex ? [] : ['-F']), term, file], { encoding: 'utf8' });
      const t0 = process.hrtime.bigint();
      spawnSync('rg', ['--count-matches', ...(regex ? [] : ['-F']), term, file]);
      const rgMs = Number(process.hrtime.bigint() - t0) / 1e6;
      const r = { label, term, ours: median(ours), bare: median(bare), oursCount, bareCount, rgCount: Number(rg.stdout.trim()), rgMs, failed, runs: ours.length };
      out.push(r);
      console.log(`${label}: ${failed ? `FAILED after ${ours.length} runs (${failed}); ` : ''}ours ${ours.map((x) => x.toFixed(0)).join(' ')} ms, bare ${bare.map((x) => x.toFixed(0)).join(' ')} ms; load ${load()}`);
    }
    console.log(`file: ${(size / 1048576).toFixed(1)} MiB, ${lines} lines; load before ${loadBefore}, after ${load()}`);
    for (const r of out) {
      if (r.failed && r.runs === 0) {
        console.log(`${r.label.padEnd(20)} no final count: ${r.failed}`);
        continue;
      }
      const same = r.oursCount === r.bareCount && r.bareCount === r.rgCount ? 'same count' : `COUNTS DIFFER ours ${r.oursCount} bare ${r.bareCount} rg ${r.rgCount}`;
      console.log(`${r.label.padEnd(20)} ours ${r.ours.toFixed(0)} ms, bare worker ${r.bare.toFixed(0)} ms, ratio ${(r.ours / r.bare).toFixed(2)}; rg ${r.rgMs.toFixed(0)} ms; ${r.oursCount} matches, ${same}`);
    }
  } finally {
    await quit();
  }
}

async function memoryBench() {
  const files = [];
  for (let i = 0; i < 10; i++) {
    const f = path.join(work, `tab${i}.txt`);
    makeText(f, 12500);
    files.push(f);
  }
  const { driver, quit } = await start(files);
  try {
    await driver.wait(async () => (await driver.findElements(By.css('[role=tab]'))).length === 10, 60000);
    await sleep(3000);
    const pid = Number(spawnSync('pgrep', ['-n', '-f', `^${bin}`], { encoding: 'utf8' }).stdout.trim());
    await (await driver.findElement(By.css('[data-testid=editor] .cm-content'))).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 10000);
    const cross = await driver.findElement(By.css('[data-testid=search-cross]'));
    if (!(await cross.isSelected())) await cross.click();
    const sizes = [rss(pid)];
    for (let i = 0; i < 30; i++) {
      await setInput(driver, `user${100 + i}`);
      await driver.wait(async () => /行命中|处匹配|没有找到/.test(await summary(driver)), 60000).catch(async (e) => {
        throw new Error(`search ${i + 1}: no final summary (${await summary(driver)}): ${e.message}`);
      });
      if (i === 14 || i === 29) {
        await sleep(1500);
        sizes.push(rss(pid));
      }
    }
    const [s0, s15, s30] = sizes;
    const first = s15 - s0;
    const second = s30 - s15;
    console.log(`memory (program + web process): start ${(s0 / 1024).toFixed(0)} MiB, after 15 searches ${(s15 / 1024).toFixed(0)} MiB, after 30 ${(s30 / 1024).toFixed(0)} MiB; the second fifteen add ${((100 * second) / s15).toFixed(1)} % (goal < 10 %); load ${load()}`);
  } finally {
    await quit();
  }
}

// Each caret key's keydown to the second frame after it (page clock), and whether the column was
// still searching when the key came.
const KEY_PROBE = `
  window.__benchKeys = [];
  if (!window.__benchKeysOn) {
    window.__benchKeysOn = true;
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      const t0 = performance.now();
      const s = document.querySelector('[data-testid=search-summary]');
      const busy = !!s && /正在/.test(s.textContent || '');
      requestAnimationFrame(() => requestAnimationFrame(() => window.__benchKeys.push([performance.now() - t0, busy])));
    }, { capture: true });
  }`;

async function caretKeys(driver, n, gapMs, whileBusy) {
  await driver.executeScript('window.__benchKeys = [];');
  for (let i = 0; i < n; i++) {
    await driver.actions().sendKeys(i % 2 ? Key.ARROW_LEFT : Key.ARROW_RIGHT).perform();
    await sleep(gapMs);
    if (whileBusy && !/正在/.test(await summary(driver))) break;
  }
  await sleep(300);
  return (await driver.executeScript('return window.__benchKeys')).filter(([, busy]) => busy === whileBusy).map(([ms]) => ms);
}

async function keysBench() {
  const files = [];
  for (let i = 0; i < 10; i++) {
    const f = path.join(work, `keys${i}.txt`);
    makeText(f, 12500);
    files.push(f);
  }
  // Each line costs the expression engine about a second with (a+)+$, so the scan runs into the
  // column's time budget.
  const runaway = path.join(work, 'runaway.txt');
  fs.writeFileSync(runaway, ('a'.repeat(26) + 'b\n').repeat(400));
  const { driver, quit } = await start([...files, runaway]);
  const editorLine = async () => (await driver.findElement(By.css('[data-testid=editor] .cm-line'))).click();
  const out = [];
  try {
    await driver.wait(async () => (await driver.findElements(By.css('[role=tab]'))).length === 11, 60000);
    await sleep(3000);
    await driver.executeScript(KEY_PROBE);
    // the ten-tab case from the first tab
    await (await driver.findElement(By.xpath("//*[@role='tab'][contains(., 'keys0.txt')]"))).click();
    await sleep(800);
    await editorLine();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 10000);
    await setRegex(driver, false);
    const cross = await driver.findElement(By.css('[data-testid=search-cross]'));
    if (!(await cross.isSelected())) await cross.click();
    await setInput(driver, 'user1');
    await driver.wait(async () => /行命中|处匹配|没有找到/.test(await summary(driver)), 60000);
    const idle = [];
    const busy = [];
    for (let round = 0; round < 30 && busy.length < 60; round++) {
      await editorLine();
      idle.push(...(await caretKeys(driver, 6, 120, false)));
      // a new term: every tab is scanned again (the texts stay in the worker)
      await setInput(driver, `user${200 + round}`);
      await sleep(260);
      await editorLine();
      busy.push(...(await caretKeys(driver, 20, 40, true)));
      await driver.wait(async () => /行命中|处匹配|没有找到/.test(await summary(driver)), 60000);
    }
    out.push(['a cross-tab scan of ten 1 MB tabs', idle, busy]);
    console.log(`keys, cross-tab: idle ${idle.map(Math.round).join(' ')}; busy ${busy.map(Math.round).join(' ')}`);
    if (await cross.isSelected()) await cross.click();
    await setInput(driver, '');

    // the runaway expression in its own tab
    await (await driver.findElement(By.xpath("//*[@role='tab'][contains(., 'runaway.txt')]"))).click();
    await sleep(800);
    await editorLine();
    if ((await driver.findElements(By.css('[data-testid=search-input]'))).length === 0) {
      await driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 10000);
    }
    await setRegex(driver, true);
    const idle2 = [];
    const busy2 = [];
    for (let round = 0; round < 3; round++) {
      await setInput(driver, '');
      await sleep(300);
      await editorLine();
      idle2.push(...(await caretKeys(driver, 12, 120, false)));
      await setInput(driver, '(a+)+$');
      await sleep(300);
      await editorLine();
      busy2.push(...(await caretKeys(driver, 40, 80, true)));
      await driver.wait(async () => /搜索超时/.test(await summary(driver)), 30000);
    }
    out.push(['(a+)+$ running to its budget', idle2, busy2]);
    for (const [label, a, b] of out) {
      if (!a.length || !b.length) {
        console.log(`keys, ${label}: no samples (idle ${a.length}, busy ${b.length})`);
        continue;
      }
      console.log(`keys, ${label}: p95 ${p95(b).toFixed(1)} ms (n ${b.length}, median ${median(b).toFixed(1)}) against idle ${p95(a).toFixed(1)} ms (n ${a.length}, median ${median(a).toFixed(1)}), ratio ${(p95(b) / p95(a)).toFixed(2)}; load ${load()}`);
    }
  } finally {
    await quit();
  }
}

// Twenty single-role rules a log plug-in might bring, each one the health check accepts.
const LOG_RULES = [
  ['^\\d{4}-\\d{2}-\\d{2}', 'number'], ['\\bINFO\\b', 'info'], ['\\bERROR\\b', 'error'], ['\\bWARN\\b', 'warn'],
  ['\\bDEBUG\\b', 'debug'], ['\\buser\\d+', 'variable'], ['\\bid(?==)', 'key'], ['(?<==)\\d+', 'number'],
  ['天地玄黄', 'string'], ['\\bdisk\\b', 'keyword'], ['\\bok\\b', 'boolean'], ['\\bpayload\\b', 'function'],
  ['x{8,}', 'constant'], ['\\b(?:GET|HEAD|DELETE)\\b', 'keyword'], ['"[^"\\n]*"', 'string'], ['#.*$', 'comment'],
  ['\\[[^\\]\\n]*\\]', 'meta'], ['\\b\\d{2}:\\d{2}:\\d{2}\\b', 'number'], ['\\b(?:true|false)\\b', 'boolean'], ['https?://\\S+', 'attribute'],
].map(([pattern, role]) => ({ pattern, role }));
// One rule with four roles over a JSON text.
const JSON_RULE = {
  pattern: '"(?<k>[^"\\\\\\n]*)"\\s*:\\s*(?:"(?<s>[^"\\\\\\n]*)"|(?<n>-?\\d+(?:\\.\\d+)?)|(?<b>true|false|null))',
  roles: { k: 'key', s: 'string', n: 'number', b: 'boolean' },
};

function makeJson(file, bytes) {
  const items = [];
  let size = 1;
  for (let i = 0; size < bytes; i++) {
    const item = JSON.stringify({ id: i, name: `item${i}`, value: (i % 97) / 4, ok: i % 3 === 0, tag: i % 5 ? null : 'hot' });
    items.push(item);
    size += item.length + 1;
  }
  fs.writeFileSync(file, `[${items.join(',')}]`);
}

function scrollFolder(name, manifest) {
  const folder = h.programFolder(work, bin, name);
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  if (manifest) {
    const file = path.join(work, `${manifest.id}.json`);
    fs.writeFileSync(file, JSON.stringify(manifest));
    execFileSync(path.join(path.dirname(bin), 'klctl'), ['invoke', 'import_plugin', JSON.stringify({ path: file }), '--data-dir', folder.dir]);
  }
  return folder;
}

const FRAMES = `
  const b = (window.__benchScroll = { frames: [], run: true });
  let last = performance.now();
  const tick = (t) => {
    if (!b.run) return;
    b.frames.push(t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });`;

/** One launch: the file opened, the pointer over the editor, `clicks` wheel clicks down (button 5) or right (7). */
async function scrollRun(folder, file, { clicks, button, tokens }) {
  const { driver, quit } = await session(folder.exe, [file]);
  try {
    const name = path.basename(file);
    // counted in the page: the page may still be replacing its nodes while it loads
    const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css).catch(() => 0);
    await driver.wait(async () => (await count('[role=tab]')) > 0 && (await count('[data-testid=editor] .cm-line, [data-testid=editor] .sm-long-line-btn')) > 0, 60000, `${name} shown`).catch((e) => {
      execFileSync('import', ['-window', 'root', path.join(process.env.KL_BENCH_SHOTS || work, `scroll-failed-${name}.png`)]);
      throw e;
    });
    await sleep(1000);
    // a line too long to show at once: 展开 renders it, as a reader does
    if ((await count('[data-testid=editor] .sm-long-line-btn')) > 0) {
      await (await driver.findElement(By.css('[data-testid=editor] .sm-long-line-btn'))).click();
      await driver.wait(async () => (await count('[data-testid=editor] .sm-long-line-btn')) === 0, 60000, 'the long line shown');
    }
    // the plug-in side is measured once its colours are on screen
    const coloured = () => driver.executeScript("return document.querySelectorAll('[data-testid=editor] [class*=sm-tok-]').length");
    if (tokens) await driver.wait(async () => (await coloured()) > 0, 30000, 'the plug-in colours the file');
    await sleep(1500);
    const before = await coloured();
    execFileSync('import', ['-window', 'root', path.join(process.env.KL_BENCH_SHOTS || work, `scroll-${path.basename(folder.dir)}-${name}.png`)]);
    const r = await driver.executeScript(`const e = document.querySelector('[data-testid=editor] .cm-scroller').getBoundingClientRect();
      return { x: Math.round(e.left + Math.min(e.width / 2, 300)), y: Math.round(e.top + e.height / 2), left: e.left, top: e.top, w: e.width, h: e.height };`);
    const ids = h.windowIds('Kestrolane');
    const geo = spawnSync('xdotool', ['getwindowgeometry', '--shell', ids[ids.length - 1]], { encoding: 'utf8' }).stdout;
    const wx = Number(/X=(\d+)/.exec(geo)[1]);
    const wy = Number(/Y=(\d+)/.exec(geo)[1]);
    spawnSync('xdotool', ['mousemove', String(wx + r.x), String(wy + r.y)]);
    await sleep(300);
    const screen = watchScreen();
    if (screen) await screen.started;
    await driver.executeScript(FRAMES);
    const spans = [];
    for (let i = 0; i < clicks; i++) {
      const t0 = Date.now();
      spawnSync('xdotool', ['click', String(button)]);
      await sleep(120);
      spans.push([t0, Date.now()]);
    }
    await sleep(600);
    const b = await driver.executeScript(`window.__benchScroll.run = false;
      const sc = document.querySelector('[data-testid=editor] .cm-scroller');
      return { frames: window.__benchScroll.frames, top: sc.scrollTop, left: sc.scrollLeft };`);
    let screenMs = [];
    if (screen) {
      // changes over the editor only (the status bar's clock or a caret blink elsewhere are not the scroll)
      const inEditor = (e) => e.x < wx + r.left + r.w && e.x + e.w > wx + r.left && e.y < wy + r.top + r.h && e.y + e.h > wy + r.top;
      // the first change over the editor after each click: the scroll reaching the screen
      screenMs = spans.map(([t0, t1]) => {
        const e = screen.raw(t0, t1).find(inEditor);
        return e ? e.t - t0 : null;
      }).filter((x) => x !== null);
      screen.stop();
    }
    const after = await coloured();
    execFileSync('import', ['-window', 'root', path.join(process.env.KL_BENCH_SHOTS || work, `scrolled-${path.basename(folder.dir)}-${name}.png`)]);
    if (!(b.top > 0 || b.left > 0)) throw new Error(`scroll: the editor did not move (${folder.dir})`);
    if (tokens && after === 0) throw new Error('scroll: no plug-in colours after scrolling');
    return { frames: b.frames.slice(2), screenMs, tokensBefore: before, tokensAfter: after, moved: b.top || b.left };
  } finally {
    await quit();
  }
}

async function scrollPair(label, file, manifest, opts) {
  const plain = scrollFolder(`app-scroll-plain-${path.extname(file).slice(1)}`, null);
  const rules = scrollFolder(`app-scroll-rules-${path.extname(file).slice(1)}`, manifest);
  const side = { plain: { frames: [], screen: [] }, rules: { frames: [], screen: [] } };
  const loadBefore = load();
  let shown = '';
  for (let round = 0; round < 2; round++) {
    for (const [key, folder] of [['plain', plain], ['rules', rules]]) {
      const r = await scrollRun(folder, file, { ...opts, tokens: key === 'rules' });
      side[key].frames.push(...r.frames);
      side[key].screen.push(...r.screenMs);
      if (key === 'rules') shown = `${r.tokensBefore} coloured spans in view before, ${r.tokensAfter} after`;
      console.log(`${label}, ${key}: frames median ${median(r.frames).toFixed(1)} p95 ${p95(r.frames).toFixed(1)} ms (n ${r.frames.length})` +
        `${r.screenMs.length ? `; click to screen median ${median(r.screenMs).toFixed(1)} p95 ${p95(r.screenMs).toFixed(1)} ms (n ${r.screenMs.length})` : ''}; moved ${Math.round(r.moved)} px; load ${load()}`);
    }
  }
  const fmt = (xs) => (xs.length ? `median ${median(xs).toFixed(1)} / p95 ${p95(xs).toFixed(1)} ms (n ${xs.length})` : 'none');
  const { plain: a, rules: b } = side;
  console.log(`${label}: frame interval with rules ${fmt(b.frames)}, plain ${fmt(a.frames)}; p95 ratio ${(p95(b.frames) / p95(a.frames)).toFixed(2)}, median ratio ${(median(b.frames) / median(a.frames)).toFixed(2)}`);
  if (a.screen.length && b.screen.length)
    console.log(`${label}: wheel click to the editor's first screen change with rules ${fmt(b.screen)}, plain ${fmt(a.screen)}; p95 ratio ${(p95(b.screen) / p95(a.screen)).toFixed(2)}`);
  console.log(`${label}: ${shown}; load before ${loadBefore}, after ${load()}`);
}

async function scrollBench() {
  const log = path.join(work, 'scroll.log');
  makeText(log, 150000);
  const json = path.join(work, 'one-line.json');
  makeJson(json, 3 * 1024 * 1024);
  const which = process.env.KL_BENCH_SCROLL || 'log,json';
  if (which.includes('log'))
    await scrollPair('150,000-line log, 20 single-role rules', log, { id: 'benchlog', extensions: ['log'], highlight: LOG_RULES }, { clicks: 40, button: 5 });
  if (which.includes('json'))
    await scrollPair('3 MB one-line JSON, one multi-role rule', json, { id: 'benchjson', extensions: ['json'], highlight: [JSON_RULE] }, { clicks: 40, button: 5 });
}

(async () => {
  const part = process.env.KL_BENCH_PART || '';
  if (!part || part === 'scan') await scanBench();
  if (!part || part === 'memory') await memoryBench();
  if (!part || part === 'keys') await keysBench();
  if (!part || part === 'scroll') await scrollBench();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

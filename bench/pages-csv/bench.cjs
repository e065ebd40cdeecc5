// CSV page benchmarks: the real program on a table of 20,000 × 10 (about 8 M characters) and on
// a generated 1 GiB CSV in the disk whole-file view, each figure beside its reference: the back
// end's own session code (kl_csv_bench, built beside the program) for the whole-file tasks, the
// page call alone for paging, the same rows in a plain scrolled div of the same page for the
// table's scrolling. Times in the page are taken by polling the page every 20 ms from the
// action: they bound the time to the shown result from above by one poll. The whole-file tasks
// are timed from a real click to the page's own time of the change that shows them done (no
// polling while they run, so the driver takes no processor time from them).
// Memory: the table scrolled end to end by the wheel (down, then up), twice, and 200 pages of
// the whole-file view forward and back, twice; the resident size of the program and its web
// processes after each pass, the second pass's growth against the first's end (goal < 10 %).
// Usage (from run): node bench.cjs BIN WORK BUILD
// KL_BENCH_ONLY=whole runs the whole-file part alone.
// KL_BENCH_LOG=FILE appends the program's standard error of the 1 GiB session to FILE.
// KL_BENCH_SMOKE=1 makes a short run that only proves the script works: 2,000 rows and a
// 32 MiB file in place of 20,000 rows and 1 GiB (its figures mean nothing).
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const csvBench = path.join(build, 'bench', 'kl_csv_bench');
const smoke = process.env.KL_BENCH_SMOKE === '1';
// KL_BENCH_ONLY=whole: the whole-file part alone (no table session, no scrolling).
const only = process.env.KL_BENCH_ONLY || '';
// Records under the header: 20,000 rows in all, the most one table parse takes.
const tableRows = smoke ? 1999 : 19999;
const bigReps = smoke ? 1 : 32;
const bigName = smoke ? '32 MiB' : '1 GiB';
const rows = [];

const textOf = (d, css) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;', css);
async function until(d, css, re, ms = 900000) {
  const t0 = Date.now();
  for (;;) {
    const t = await textOf(d, css);
    if (t && re.test(t)) return t;
    if (Date.now() - t0 > ms) throw new Error(`${css} ~ ${re}: not within ${ms} ms (saw ${t})`);
    await h.sleep(20);
  }
}
const fmt = (ms) => `${Math.round(ms).toLocaleString('en-US')} ms`;
function timed(args) {
  const t = process.hrtime.bigint();
  const out = execFileSync(csvBench, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, out };
}
/** Resident kB of the program at `exe` and of every process under it (its web processes), and of
 * no one else's: the machine is shared. `web` is the web processes' part. */
function residentKb(exe) {
  const procs = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const read = (pid, f) => {
    try {
      return fs.readFileSync(`/proc/${pid}/${f}`, 'utf8');
    } catch {
      return '';
    }
  };
  const real = fs.realpathSync(exe);
  const ours = new Set(procs.filter((pid) => {
    try {
      return fs.realpathSync(`/proc/${pid}/exe`) === real;
    } catch {
      return false;
    }
  }));
  const parent = new Map(procs.map((pid) => [pid, (/PPid:\s+(\d+)/.exec(read(pid, 'status')) || [])[1]]));
  for (let grew = true; grew; ) {
    grew = false;
    for (const pid of procs) if (!ours.has(pid) && ours.has(parent.get(pid))) ours.add(pid), (grew = true);
  }
  let total = 0;
  let web = 0;
  for (const pid of ours) {
    const kb = Number((/VmRSS:\s+(\d+)/.exec(read(pid, 'status')) || [0, 0])[1]);
    total += kb;
    if (read(pid, 'comm').startsWith('WebKitWebProces')) web += kb;
  }
  return { total, web };
}
const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
/** After a pass: a moment to settle, then the resident size. */
async function settled(exe) {
  await h.sleep(3000);
  return residentKb(exe);
}
function memoryRow(what, m0, m1, m2) {
  const growth = (m2.total - m1.total) / m1.total;
  return [what, `${mib(m0.total)} → ${mib(m1.total)} → ${mib(m2.total)} (web processes ${mib(m0.web)} → ${mib(m1.web)} → ${mib(m2.web)})`,
    'after pass 1', `second pass < +10 %: ${growth >= 0 ? '+' : ''}${(growth * 100).toFixed(1)} %, ${growth < 0.1 ? 'met' : 'not met'}`];
}

/** The screen position of the main window's page (its top left corner). */
function pageOrigin() {
  const id = h.managedWindowIds('Kestrolane')[0];
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}
/** The X pointer over the middle of an element of the page. */
async function pointAt(d, css) {
  const r = await d.executeScript(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`, css);
  const [x, y] = pageOrigin();
  execFileSync('xdotool', ['mousemove', String(x + r[0]), String(y + r[1])]);
}
/** The X pointer over the middle of an element found before. */
async function pointAtElement(d, el) {
  const r = await d.executeScript(`const b = arguments[0].getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`, el);
  const [x, y] = pageOrigin();
  execFileSync('xdotool', ['mousemove', String(x + r[0]), String(y + r[1])]);
}
// Resolves window.__benchDone with the page's Date.now() at the first change of the page after
// which the whole-file view's summary matches the pattern (arguments[0]) and its status line
// shows a result.
const WATCH_DONE = `const re = new RegExp(arguments[0]);
  const text = (css) => { const e = document.querySelector(css); return e ? e.textContent.replace(/\\s+/g, ' ').trim() : ''; };
  window.__benchDone = new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      if (re.test(text('.whole-file .applied')) && /^结果/.test(text('.whole-file .status'))) {
        const t = Date.now();
        obs.disconnect();
        resolve(t);
      }
    });
    obs.observe(document.body, { subtree: true, childList: true, characterData: true });
  });`;
/** Real wheel notches of the X server where the pointer is (button 5 down, 4 up). */
function wheel(clicks, delayMs = 2) {
  if (clicks === 0) return;
  execFileSync('xdotool', ['click', '--repeat', String(Math.abs(clicks)), '--delay', String(delayMs), clicks > 0 ? '5' : '4']);
}
// The scroll state of a box, and whether the row it must show at that end is built.
const SCROLL_STATE = `const b = document.querySelector(arguments[0]);
  return b ? { top: b.scrollTop, room: b.scrollHeight - b.clientHeight, last: !!b.querySelector(arguments[1]) } : null;`;
/** Waits until the box is at its bottom (or top) with the row asked for built, then two frames. */
async function untilEnd(d, box, rowCss, down, ms = 600000) {
  const t0 = Date.now();
  for (;;) {
    const st = await d.executeScript(SCROLL_STATE, box, rowCss);
    if (st && (down ? st.top >= st.room - 1 : st.top <= 0) && (!down || st.last)) break;
    if (Date.now() - t0 > ms) throw new Error(`${box}: not at its ${down ? 'bottom' : 'top'} within ${ms} ms (${JSON.stringify(st)})`);
    await h.sleep(20);
  }
  await h.inPage(d, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
}
// Frame times of the page while it scrolls: a requestAnimationFrame loop kept in a window
// property of the bench's own (the view knows nothing of it).
const FRAMES_START = `window.__benchFrames = []; window.__benchFramesOn = true;
  const f = (t) => { window.__benchFrames.push(t); if (window.__benchFramesOn) requestAnimationFrame(f); };
  requestAnimationFrame(f);`;
const FRAMES_STOP = `window.__benchFramesOn = false; const t = window.__benchFrames; const gaps = [];
  for (let i = 1; i < t.length; i++) gaps.push(t[i] - t[i - 1]);
  gaps.sort((a, b) => a - b);
  return { frames: t.length, p95: gaps.length ? gaps[Math.floor(gaps.length * 0.95)] : 0, max: gaps.length ? gaps[gaps.length - 1] : 0 };`;

async function clickButton(d, label) {
  await (await d.findElement(By.xpath(`//div[contains(@class,"whole-file")]//button[normalize-space()="${label}"]`))).click();
}
async function choose(d, label, option) {
  await (await d.findElement(By.xpath(`//div[contains(@class,"whole-file")]//label[starts-with(normalize-space(), "${label}")]//select/option[normalize-space()="${option}"]`))).click();
}

/** One page move by its button: the status line shows another stretch of the result. */
async function pageStep(d, label) {
  const before = await textOf(d, '.whole-file .status');
  await clickButton(d, label);
  const t0 = Date.now();
  for (;;) {
    const t = await textOf(d, '.whole-file .status');
    if (t !== before && /^结果 .*当前/.test(t)) return;
    if (Date.now() - t0 > 60000) throw new Error(`"${label}": the status stayed "${before}" (now "${t}")`);
    await h.sleep(20);
  }
}

// The same rows as the table in a plain scrolled div laid over the table's scroll box (same
// place, size, row height and font), hidden until shown. Rows are rebuilt from the file's own
// formula, so no 8 MB cross the driver.
const BARE = `const src = document.querySelector('.csv-view .scroll');
  const r = src.getBoundingClientRect();
  const rowH = src.querySelector('tbody tr.row').getBoundingClientRect().height;
  const headH = src.querySelector('thead tr').getBoundingClientRect().height;
  const n = arguments[0];
  const w = document.createElement('div');
  w.id = 'bench-bare';
  w.style.cssText = 'position:fixed;overflow:auto;z-index:99999;display:none;background:#fff;color:#000;font-size:13px;font-variant-numeric:tabular-nums;'
    + 'left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
  const row = (cells) => '<div style="height:' + rowH + 'px;white-space:nowrap;line-height:' + rowH + 'px">' + cells.map((c) => '<span style="display:inline-block;max-width:320px;overflow:hidden;text-overflow:ellipsis;vertical-align:top;padding:0 6px">' + c + '</span>').join('') + '</div>';
  const parts = ['<div style="height:' + headH + 'px;white-space:nowrap">#' + Array.from({ length: 10 }, (_, i) => ' c' + i).join('') + '</div>'];
  for (let k = 0; k < n; k++) {
    const cells = [String(k + 2), String(k), (k * 1.5).toFixed(2)];
    for (let c = 0; c < 8; c++) cells.push('text ' + k + ' ' + c + ' ' + 'x'.repeat(30));
    parts.push(row(cells));
  }
  parts.push('<div class="bench-last" style="height:1px"></div>');
  w.innerHTML = parts.join('');
  document.body.appendChild(w);
  w.style.display = 'block';
  const room = w.scrollHeight - w.clientHeight;
  w.style.display = 'none';
  return { room };`;

/** Sends wheel notches in bursts until the box is at that end; returns the notches sent. */
async function wheelToEnd(d, box, rowCss, down) {
  let sent = 0;
  for (let i = 0; i < 100000; i++) {
    const st = await d.executeScript(SCROLL_STATE, box, rowCss);
    if (st && (down ? st.top >= st.room - 1 : st.top <= 0)) break;
    wheel(down ? 200 : -200);
    sent += 200;
    await h.sleep(300);
  }
  await untilEnd(d, box, rowCss, down);
  return sent;
}

// The table scrolled end to end by the wheel: memory over two passes (down and up), then the
// time of a pass down at a fixed number of notches against the same rows in a plain scrolled
// div (A B A B).
async function scrollPhase(d, exe) {
  const box = '.csv-view .scroll';
  const lastRow = `tr.row[aria-rowindex="${tableRows + 1}"]`;
  await pointAt(d, box);
  await h.sleep(300);
  // one notch, to know how far a notch goes
  wheel(1);
  await h.sleep(800);
  const notch = (await d.executeScript(SCROLL_STATE, box, lastRow)).top;
  wheel(-1);
  await untilEnd(d, box, lastRow, false);
  const room = (await d.executeScript(SCROLL_STATE, box, lastRow)).room;
  const m0 = residentKb(exe);
  const pass = async () => {
    await wheelToEnd(d, box, lastRow, true);
    await wheelToEnd(d, box, lastRow, false);
    return settled(exe);
  };
  const m1 = await pass();
  const m2 = await pass();
  rows.push(memoryRow(`table (${tableRows.toLocaleString('en-US')} × 10) scrolled end to end by the wheel (down, then up), twice: resident size before → after pass 1 → after pass 2`, m0, m1, m2));

  // fixed notches: enough for the whole room and a few more (extra notches at the end do nothing)
  const notches = Math.ceil(room / Math.max(1, notch)) + 3;
  const bare = await d.executeScript(BARE, tableRows);
  const show = (on) => d.executeScript(`document.getElementById('bench-bare').style.display = arguments[0] ? 'block' : 'none'`, on);
  const timedPass = async (css, rowCss) => {
    await d.executeScript(FRAMES_START);
    const t = Date.now();
    wheel(notches);
    const input = Date.now() - t;
    await untilEnd(d, css, rowCss, true);
    const ms = Date.now() - t;
    const fr = await d.executeScript(FRAMES_STOP);
    wheel(-notches);
    await untilEnd(d, css, rowCss, false);
    return { ms, lag: ms - input, frames: fr.frames, p95: fr.p95, max: fr.max };
  };
  const table = [];
  const plain = [];
  for (let i = 0; i < 2; i++) {
    table.push(await timedPass(box, lastRow));
    await show(true);
    await h.sleep(500);
    plain.push(await timedPass('#bench-bare', '.bench-last'));
    await show(false);
    await h.sleep(500);
  }
  await d.executeScript("document.getElementById('bench-bare').remove()");
  const best = (xs) => xs.reduce((a, b) => (b.ms < a.ms ? b : a));
  const tb = best(table);
  const pb = best(plain);
  const desc = (x) => `${fmt(x.ms)} (after the last notch ${fmt(x.lag)}; ${x.frames} frames, gap p95 ${x.p95.toFixed(0)} ms, longest ${x.max.toFixed(0)} ms)`;
  rows.push([`table scrolled top to bottom, ${notches.toLocaleString('en-US')} wheel notches of ${notch} px (room ${room.toLocaleString('en-US')} px against ${bare.room.toLocaleString('en-US')} px), 2 ms apart, best of 2 (A B A B)`,
    desc(tb), `plain scrolled div: ${desc(pb)}`, `reported: ${(tb.ms / pb.ms).toFixed(2)}`]);
  console.log(`scroll passes: table ${JSON.stringify(table)}; plain ${JSON.stringify(plain)}`);
}

(async () => {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir);
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

  // 20,000 × 10, about 8 M characters (below the table's limit)
  const table = path.join(dir, 'table.csv');
  execFileSync('python3', ['-c', `
import sys
with open(sys.argv[1], 'w') as f:
    f.write(','.join(f'c{i}' for i in range(10)) + '\\n')
    for r in range(int(sys.argv[2])):
        f.write(','.join([str(r), f'{r * 1.5:.2f}'] + [f'text {r} {c} ' + 'x' * 30 for c in range(8)]) + '\\n')
`, table, String(tableRows)]);
  const big = JSON.parse(execFileSync('python3', [path.join(root, 'tests', 'e2e', 'csv_files.py'), dir, 'big', String(bigReps)], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  const bigFile = path.join(dir, 'big.csv');
  console.log(`table.csv ${fs.statSync(table).size} bytes; big.csv ${big.size} bytes, ${big.records} records; load ${load()}`);

  // references: the back end's session code alone
  const ref = { index: timed(['index', bigFile]).ms };
  // One round of the three tasks in one session of the back end's own code (indexed once, the
  // index not counted); run before the program and again between the program's two rounds.
  const QUERIES = ['{"search":"needle"}', '{"sort":{"column":2,"descending":true,"numeric":true}}', '{"statsColumn":2}'];
  let lastOut = '';
  const refRound = () => {
    const r = timed(['query', bigFile, '1', ...QUERIES]);
    lastOut = r.out;
    const ms = [...r.out.matchAll(/median ([\d.]+) ms/g)].map((m) => Number(m[1]));
    return { search: ms[0], sort: ms[1], stats: ms[2] };
  };
  const refRounds = [refRound()];
  // the page call alone: 200 records of the statistics query's result at its start, middle and end
  ref.pages = [...lastOut.matchAll(/page at \d+: median ([\d.]+) ms/g)].map((m) => Number(m[1]));

  const folder = h.programFolder(work, bin, 'app-bench');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1260, height: 860, maximized: false } });
  let t0 = Date.now();
  let s = only === 'whole' ? null : await h.session(folder.exe, [table]);
  let d = s && s.driver;
  if (s) try {
    await until(d, '.csv-view .footer', new RegExp(`^共 ${tableRows.toLocaleString('en-US')} 条记录`), 120000);
    rows.push([`launch → first table screen (${tableRows.toLocaleString('en-US')} × 10, session start included)`, fmt(Date.now() - t0), '—', 'reported']);
    // filter keystroke → rows shown (the 300 ms pause taken off)
    const col = await d.findElement(By.xpath('//select[@title="筛选列"]/option[normalize-space()="c2"]'));
    await col.click();
    const box = await d.findElement(By.css('input[aria-label="筛选比较值"]'));
    await box.click();
    let t = Date.now();
    await box.sendKeys(String(tableRows - 1));
    await until(d, '.csv-view .footer', /筛选后 1 行/, 60000);
    rows.push(['filter keystroke → filtered rows (300 ms pause taken off)', fmt(Date.now() - t - 300), '—', 'reported']);
    await (await d.findElement(By.css('.csv-view button[aria-label="清除筛选"]'))).click();
    await until(d, '.csv-view .footer', new RegExp(`^共 ${tableRows.toLocaleString('en-US')} 条记录 · 搜索`), 60000);
    await scrollPhase(d, folder.exe);
  } finally {
    await s.quit();
  }

  // The program's own start, taken off the launch figure as the reference has none: launch with a
  // three-line CSV to its table shown (best of three fresh starts, each with a folder of its own).
  const small = path.join(dir, 'small.csv');
  fs.writeFileSync(small, 'a,b\nSTART-MARK,1\nx,2\n');
  const starts = [];
  for (const n of [1, 2, 3]) {
    const f = h.programFolder(work, bin, `app-start-${n}`);
    h.writeConfig(f, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1260, height: 860, maximized: false } });
    const ts = Date.now();
    const ss = await h.session(f.exe, [small]);
    try {
      await until(ss.driver, '.csv-view .footer', /^共 2 条记录/);
      starts.push(Date.now() - ts);
    } finally {
      await ss.quit();
    }
  }
  const programStart = Math.min(...starts);
  rows.push(['program start (launch with a three-line CSV → its table shown, best of 3)', fmt(programStart), '—', 'reported']);

  t0 = Date.now();
  s = await h.session(folder.exe, [bigFile], [], { log: process.env.KL_BENCH_LOG || null });
  d = s.driver;
  try {
    await until(d, '.whole-file .status', /^结果 [\d,]+ 条 \/ 源数据/);
    const index = Date.now() - t0;
    // The reference again, now the file has been read by the program too: the two readings bound it.
    const refAfter = timed(['index', bigFile]).ms;
    const refIndex = Math.min(ref.index, refAfter);
    rows.push([`${bigName}: launch → index ready (session start included)`, fmt(index), `${fmt(ref.index)} / ${fmt(refAfter)}`, `reported (${(index / refIndex).toFixed(2)} with the start)`]);
    rows.push([`${bigName}: index ready, program start taken off`, fmt(index - programStart), fmt(refIndex), `≤ 1.1: ${((index - programStart) / refIndex).toFixed(2)}`]);
    // The three tasks, twice, with a round of the reference between (A B A B): for each, the
    // best of two on either side.
    const page = { search: [], sort: [], stats: [] };
    // From a real click on the button (the X pointer, found and placed before the clock starts)
    // to the page's own time of the change that shows the task done: its summary names the
    // query and the status line is back to the result. The page is watched, not polled, so the
    // driver adds no work beside the task; node and the page read the same clock.
    const executeButton = await d.findElement(By.xpath('//div[contains(@class,"whole-file")]//button[normalize-space()="执行全文件任务"]'));
    await d.manage().setTimeouts({ script: 900000 });
    const run = async (key, re) => {
      await pointAtElement(d, executeButton);
      await d.executeScript(WATCH_DONE, re.source);
      const t = Date.now();
      execFileSync('xdotool', ['click', '1']);
      const done = await d.executeAsyncScript('window.__benchDone.then(arguments[arguments.length - 1]);');
      page[key].push(done - t);
    };
    const search = await d.findElement(By.css('.whole-file input[placeholder="任意列包含…"]'));
    const descending = () => d.findElement(By.xpath('//div[contains(@class,"whole-file")]//label[normalize-space()="降序"]/input'));
    for (let round = 0; round < 2; round++) {
      if (round > 0) refRounds.push(refRound());
      await choose(d, '统计列', '不统计');
      await search.click();
      await search.sendKeys('needle');
      await run('search', /检索“needle” · 文件原序/);
      await search.sendKeys(...Array(6).fill(Key.BACK_SPACE));
      await choose(d, '全局排序', 'amount');
      if (!(await (await descending()).isSelected())) await (await descending()).click();
      await run('sort', /全部记录 · 第 3 列降序/);
      await choose(d, '全局排序', '文件原序');
      await choose(d, '统计列', 'amount');
      await run('stats', /全部记录 · 文件原序/);
    }
    for (const [key, name] of [['search', 'search "needle"'], ['sort', 'numeric descending sort'], ['stats', 'statistics of amount']]) {
      const mine = Math.min(...page[key]);
      const theirs = Math.min(...refRounds.map((r) => r[key]));
      const pairs = page[key].map((x, i) => (x / refRounds[i][key]).toFixed(2)).join(', ');
      rows.push([`${bigName}: ${name} (best of 2; rounds ${page[key].map(fmt).join(', ')})`, fmt(mine),
        `${fmt(theirs)} (rounds ${refRounds.map((r) => fmt(r[key])).join(', ')})`, `≤ 1.1: ${(mine / theirs).toFixed(2)} (pairs ${pairs}), ${mine / theirs <= 1.1 ? 'met' : 'not met'}`]);
    }
    const pages = [];
    for (let i = 0; i < 5; i++) {
      const t = Date.now();
      await clickButton(d, '下一页');
      await until(d, '.whole-file .status', new RegExp(`当前 ${(100 * (i + 1) + 1).toLocaleString('en-US')}–`));
      pages.push(Date.now() - t);
    }
    pages.sort((a, b) => a - b);
    rows.push([`${bigName}: "下一页" → shown (median of 5)`, fmt(pages[2]),
      ref.pages.length ? `page call alone (200 records at start / middle / end): ${ref.pages.map((x) => `${x.toFixed(1)} ms`).join(' / ')}` : '—', 'reported']);
    // Memory: 200 pages forward and back, twice.
    const pass = async () => {
      for (let i = 0; i < 200; i++) await pageStep(d, '下一页');
      for (let i = 0; i < 200; i++) await pageStep(d, '上一页');
      return settled(folder.exe);
    };
    const m0 = residentKb(folder.exe);
    const m1 = await pass();
    const m2 = await pass();
    rows.push(memoryRow(`${bigName}: 200 pages forward and back, twice: resident size (program and web processes) before → after pass 1 → after pass 2`, m0, m1, m2));
  } finally {
    await s.quit();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`\nload after: ${load()}\n`);
  console.log('| operation | page | reference | goal |');
  console.log('|---|---|---|---|');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
})().catch((e) => {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

// Large-file page benchmarks: the real program on big.log (a 64 MiB generated block repeated to
// just over 2 GiB, ending in "END-OF-LOG"), each figure beside the back end's own commands run
// through klctl in the same session (klctl's start-up, measured with a trivial command, taken
// off; the rare search's reference is the job's own time, taken in turn with the page's). Times
// in the page are taken by polling the page every 20 ms from the action: they bound the time to
// the shown result from above by one poll.
// Usage (from run): node bench.cjs BIN WORK BUILD; KL_BENCH_BLOCKS sets the 64 MiB blocks (32).
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const klctl = path.join(build, 'bin', 'klctl');

function sh(script, ...args) {
  return execFileSync('bash', ['-c', script, 'sh', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
}
function klctlMs(...args) {
  const t = process.hrtime.bigint();
  execFileSync(klctl, args, { stdio: ['ignore', 'ignore', 'ignore'], maxBuffer: 1 << 28 });
  return Number(process.hrtime.bigint() - t) / 1e6;
}
// A job's own time in a klctl run: from the command's answer (the job started) to its final
// event, both read as klctl writes them (it flushes each line), so no process start is in it.
function klctlJobMs(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(klctl, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let buf = '', started = null, ended = null;
    child.stdout.on('data', (chunk) => {
      const now = process.hrtime.bigint();
      buf += chunk;
      for (let i; (i = buf.indexOf('\n')) >= 0; buf = buf.slice(i + 1)) {
        const line = buf.slice(0, i);
        if (started === null && line.startsWith('{"ok"')) started = now;
        else if (ended === null && line.includes('"done":true')) ended = now;
      }
    });
    child.on('close', () => (started !== null && ended !== null
      ? resolve(Number(ended - started) / 1e6)
      : reject(new Error(`klctl ${args[1]}: no answer or no final event`))));
  });
}
const textOf = (d, css) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;', css);
async function until(d, css, re, ms = 600000) {
  const t0 = Date.now();
  for (;;) {
    const t = await textOf(d, css);
    if (t && re.test(t)) return;
    if (Date.now() - t0 > ms) throw new Error(`${css} ~ ${re}: not within ${ms} ms (saw ${t})`);
    await h.sleep(20);
  }
}
const group = (n) => n.toLocaleString('en-US');
const fmt = (ms) => `${Math.round(ms).toLocaleString('en-US')} ms`;

(async () => {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir);
  const block = path.join(dir, 'block.log');
  const big = path.join(dir, 'big.log');
  execFileSync('python3', [path.join(root, 'tests', 'probe', 'gen_probe_corpus.py'), block, '64']);
  sh('for i in $(seq "$3"); do cat "$2"; done > "$1"; echo "END-OF-LOG" >> "$1"; rm "$2"', big, block, process.env.KL_BENCH_BLOCKS || '32');
  const N = Number(sh('wc -l < "$1"', big).trim());
  const rare = Number(sh('grep -c "NEEDLE-Ω7" "$1" || true', big).trim());
  const size = fs.statSync(big).size;
  const rows = [];
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`big.log ${size} bytes, ${N} lines; load ${load()}`);

  // klctl references (a data folder of their own, so their index cache is their own)
  const kdir = path.join(work, 'klctl-data');
  const startup = Math.min(...[0, 1, 2].map(() => klctlMs('invoke', 'tier_limits', '--data-dir', kdir)));
  const ref = {
    firstBlock: klctlMs('invoke', 'probe_path', JSON.stringify({ path: big }), 'invoke', 'probe_window',
      JSON.stringify({ path: big, startLine: 1, lines: 4000, maxBytes: 8388608 }), '--data-dir', kdir) - startup,
    index: klctlMs('invoke', 'probe_build_index', JSON.stringify({ path: big }), '--wait-jobs', '--data-dir', kdir) - startup,
    frequent: klctlMs('invoke', 'probe_search', JSON.stringify({ path: big, pattern: 'ERROR', isRegex: false, caseSensitive: true }), '--wait-jobs', '--data-dir', kdir) - startup,
    tail: klctlMs('invoke', 'probe_tail', JSON.stringify({ path: big, lines: 1000 }), '--data-dir', kdir) - startup,
  };

  // The program's own start, taken off the launch figures as klctl's is: launch with a ten-line log
  // to its text shown (best of three fresh starts, each with a program folder of its own).
  const small = path.join(dir, 'small.log');
  fs.writeFileSync(small, Array.from({ length: 10 }, (_, i) => `START-MARK line ${i + 1}`).join('\n') + '\n');
  const starts = [];
  for (const n of [1, 2, 3]) {
    const f = h.programFolder(work, bin, `app-start-${n}`);
    h.writeConfig(f, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
    const ts = Date.now();
    const ss = await h.session(f.exe, [small]);
    try {
      await until(ss.driver, '.cm-content', /START-MARK line 10/);
      starts.push(Date.now() - ts);
    } finally {
      await ss.quit();
    }
  }
  const programStart = Math.min(...starts);

  const folder = h.programFolder(work, bin, 'app-bench');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const t0 = Date.now();
  const s = await h.session(folder.exe, [big]);
  const d = s.driver;
  try {
    await until(d, '[data-testid=window-range]', /^第 1–4,000 行/);
    const firstBlock = Date.now() - t0;
    await until(d, '[data-testid=window-range]', new RegExp(`共 ${group(N)} 行`));
    const indexed = Date.now() - t0;
    rows.push(['launch → first block shown (session start included)', fmt(firstBlock), `${fmt(ref.firstBlock)} (probe_path + probe_window)`, 'reported']);
    rows.push(['program start (launch with a ten-line log → its text shown, best of 3)', fmt(programStart), `${fmt(startup)} (klctl start-up)`, 'reported']);
    rows.push(['launch → line count shown ("索引就绪")', fmt(indexed), `${fmt(ref.index)} (probe_build_index)`, `reported (${(indexed / ref.index).toFixed(2)} with the start)`]);
    rows.push(['launch → line count shown, program start taken off', fmt(indexed - programStart), `${fmt(ref.index)} (probe_build_index)`, `≤ 1.2: ${((indexed - programStart) / ref.index).toFixed(2)}`]);

    // Memory: the web process's resident size over 100 blocks stepped forward and back, twice; the
    // second pass should add under 10 %.
    const ui = sh('pgrep -f "$1" | head -1', folder.exe).trim();
    const rss = () => Math.max(...sh('pgrep -P "$1" -f WebKitWebProcess || true', ui).trim().split('\n').filter(Boolean)
      .map((p) => Number((/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8')) || [0, 0])[1])));
    const step = async (label) => {
      const before = await textOf(d, '[data-testid=window-range]');
      await (await d.findElement(By.xpath(`//*[@data-testid="window-banner"]//button[normalize-space()="${label}"]`))).click();
      const t1 = Date.now();
      while ((await textOf(d, '[data-testid=window-range]')) === before) {
        if (Date.now() - t1 > 60000) throw new Error(`${label}: the range stayed ${before}`);
        await h.sleep(10);
      }
    };
    const rssStart = rss();
    const passes = [];
    for (const n of [1, 2]) {
      for (let i = 0; i < 50; i++) await step('下一段');
      for (let i = 0; i < 50; i++) await step('上一段');
      await h.sleep(1000);
      passes.push(rss());
    }
    const grew = (passes[1] - passes[0]) / passes[0] * 100;
    rows.push(['web process resident size: start / after pass 1 / after pass 2 (100 blocks each)',
      `${(rssStart / 1024).toFixed(0)} / ${(passes[0] / 1024).toFixed(0)} / ${(passes[1] / 1024).toFixed(0)} MiB`, '—', `second pass < 10 %: ${grew.toFixed(1)} %`]);

    let t = Date.now();
    const jump = await d.findElement(By.css('[data-testid=window-banner] input[aria-label="跳到"]'));
    await jump.click();
    await jump.sendKeys(String(N), Key.ENTER);
    await until(d, '[data-testid=window-range]', new RegExp(`–${group(N)} 行`));
    rows.push(['jump to the last line', fmt(Date.now() - t), '—', 'reported']);

    await (await d.findElement(By.xpath('//button[normalize-space()="回到探查器"]'))).click();
    await until(d, '[data-testid=probe-glance]', /中间省略/);
    await (await d.findElement(By.xpath('//button[normalize-space()="搜索"]'))).click();
    // The rare search is short (a few hundred ms) and klctl's scan swings with the machine from one
    // minute to the next: it is taken in turn with the page's, REPS times, and medians compared.
    // klctl's figure is the job's own (its answer to its final event, read off klctl's output),
    // not its run less a start-up measured apart: the two starts differ by more than the scan.
    const REPS = Number(process.env.KL_BENCH_REPS || 5);
    const PAUSE = 300;
    const rareJob = () => klctlJobMs('invoke', 'probe_search', JSON.stringify({ path: big, pattern: 'NEEDLE-Ω7', isRegex: false, caseSensitive: true }), '--wait-jobs', '--data-dir', kdir);
    const cases = [];
    for (let i = 0; i < REPS; i++) cases.push(['rare', 'NEEDLE-Ω7', rare, null, i]);
    cases.push(['frequent', 'ERROR', null, ref.frequent, 0]);
    const rareRuns = { page: [], ref: [], bare: [], drawn: [] };
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    for (let [name, pattern, count, reference, rep] of cases) {
      if (name === 'rare') reference = await rareJob();
      const box = await d.findElement(By.css('input[aria-label="搜索内容"]'));
      await box.click();
      await box.clear();
      await box.sendKeys(pattern);
      // Timed on the page's clock: the Enter key's event to the frame after the final counters
      // were written (the driver's round trips and polling are not the page's).
      await d.executeScript(`const b = (window.__benchSearch = { start: 0, end: 0 });
        const box = document.querySelector('input[aria-label="搜索内容"]');
        const stats = () => document.querySelector('[data-testid=probe-stats]');
        box.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter' || b.start) return;
          b.start = performance.now();
          const done = () => /^匹配 [\\d,]+ 次 命中/.test(stats().textContent.trim()) && !/已扫描/.test(stats().textContent);
          const seen = () => { if (!b.end) requestAnimationFrame(() => { b.end = performance.now(); }); };
          new MutationObserver((_, o) => { if (done()) { o.disconnect(); seen(); } })
            .observe(document.body, { childList: true, subtree: true, characterData: true });
        }, { capture: true });`);
      // Every side starts after the same idle pause, a person's between typing and Enter (the
      // program's scan workers end after 50 ms idle, so each side starts its own).
      await h.sleep(PAUSE);
      t = Date.now();
      await box.sendKeys(Key.ENTER);
      // The page's own watch says when: the counters of the search before stay on the screen
      // until a new search is shown (at once only if it runs for a while).
      await d.wait(() => d.executeScript('return window.__benchSearch.end > 0'), 600000);
      const wall = Date.now() - t;
      await h.sleep(100);
      const pageClock = await d.executeScript('const b = window.__benchSearch; return b.end && b.start ? b.end - b.start : null;');
      if (pageClock === null) throw new Error(`${pattern}: the page never painted its final counters after Enter`);
      const ms = pageClock;
      console.log(`${name}: Enter → final counters painted ${Math.round(pageClock)} ms on the page clock (${wall} ms through the driver)`);
      const stats = await textOf(d, '[data-testid=probe-stats]');
      if (count !== null && !stats.includes(`匹配 ${group(count)} 次`)) throw new Error(`${pattern}: ${stats}, grep ${count}`);
      if (name === 'rare') {
        rareRuns.page.push(ms);
        rareRuns.ref.push(reference);
        console.log(`rare ${rep + 1}: page ${Math.round(ms)} ms, klctl ${Math.round(reference)} ms; load ${load()}`);
        if (rareRuns.page.length === REPS) {
          const [pm, rm] = [med(rareRuns.page), med(rareRuns.ref)];
          rows.push([`Enter → final counters, rare literal "${pattern}", median of ${REPS} taken in turn with klctl's job time (answer → final event)`, fmt(pm), fmt(rm), `≤ 1.2: ${(pm / rm).toFixed(2)} (page ${rareRuns.page.map(fmt).join(', ')}; klctl ${rareRuns.ref.map(fmt).join(', ')})`]);
        }
      } else {
        rows.push([`Enter → final counters, ${name} literal "${pattern}"`, fmt(ms), fmt(reference), `reported (${(ms / reference).toFixed(2)})`]);
      }
      // The floor of any page: the same command through this page's bridge, to its final event
      // and the frame after it, with nothing drawn.
      await h.sleep(PAUSE);
      const bare = await h.inPage(d, `
        const [file, pattern] = [arguments[0], arguments[1]];
        let id = null, fin = null, resolve;
        const ended = new Promise((r) => { resolve = r; });
        const listener = ipc.listen('sm://probe-search-progress', (m) => {
          const p = m.payload;
          if (p.done && (id === null || p.jobId === id)) { fin = p; resolve(); }
        });
        await ipc.invoke('plugin:event|listen', { event: 'sm://probe-search-progress', handler: listener });
        const t0 = performance.now();
        id = await ipc.invoke('probe_search', { path: file, encoding: null, pattern, isRegex: false, caseSensitive: true });
        if (fin && fin.jobId !== id) fin = null;
        if (!fin) await ended;
        await new Promise((r) => requestAnimationFrame(() => r()));
        const ms = performance.now() - t0;
        ipc.unlisten(listener);
        return { ms, matches: fin.totalMatches };`, big, pattern);
      if (bare.thrown) throw new Error(`bare probe_search: ${bare.thrown}`);
      console.log(`${name}: the same probe_search through the page's bridge to its final event and a frame: ${Math.round(bare.ms)} ms (${bare.matches} matches)`);
      if (name !== 'rare') rows.push([`the same search through the page's bridge alone, to its final event and a frame (${name})`, fmt(bare.ms), fmt(reference), `floor: ${(bare.ms / reference).toFixed(2)}; the view against it ${(ms / bare.ms).toFixed(2)}`]);
      // The floor of a page that shows the search as it runs: the same command, each event's
      // counters written into a plain box over the page and the first rows of hits listed as
      // plain lines (as many as the view's list shows), to the frame after the final counters.
      await h.sleep(PAUSE);
      const drawn = await h.inPage(d, `
        const [file, pattern] = [arguments[0], arguments[1]];
        const box = document.createElement('div');
        box.style.cssText = 'position:fixed;inset:0;z-index:99999;background:Canvas;color:CanvasText;font:13px monospace;overflow:hidden';
        const stats = document.createElement('div');
        const list = document.createElement('div');
        box.append(stats, list);
        document.body.append(box);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
        const group = (n) => n.toLocaleString('en-US');
        let id = null, fin = null, resolve, listed = 0;
        const early = [];
        const ended = new Promise((r) => { resolve = r; });
        const show = (p) => {
          stats.textContent = '匹配 ' + group(p.totalMatches) + ' 次 命中 ' + group(p.hitLines) + ' 行' + (p.done ? '' : ' 已扫描 ' + group(p.scannedLines) + ' 行…');
          for (const hit of p.hits) {
            if (listed >= 40) break;
            const row = document.createElement('div');
            row.textContent = hit.line + '  ' + hit.preview;
            list.append(row);
            listed++;
          }
          if (p.done) { fin = p; resolve(); }
        };
        const listener = ipc.listen('sm://probe-search-progress', (m) => {
          if (id === null) early.push(m.payload); else if (m.payload.jobId === id) show(m.payload);
        });
        await ipc.invoke('plugin:event|listen', { event: 'sm://probe-search-progress', handler: listener });
        const t0 = performance.now();
        id = await ipc.invoke('probe_search', { path: file, encoding: null, pattern, isRegex: false, caseSensitive: true });
        for (const p of early) if (p.jobId === id) show(p);
        if (!fin) await ended;
        await new Promise((r) => requestAnimationFrame(() => r()));
        const ms = performance.now() - t0;
        ipc.unlisten(listener);
        box.remove();
        return { ms, matches: fin.totalMatches };`, big, pattern);
      if (drawn.thrown) throw new Error(`drawn probe_search: ${drawn.thrown}`);
      console.log(`${name}: the same probe_search drawn in plain boxes: ${Math.round(drawn.ms)} ms (${drawn.matches} matches)`);
      if (name === 'rare') {
        rareRuns.bare.push(bare.ms);
        rareRuns.drawn.push(drawn.ms);
        if (rareRuns.drawn.length === REPS) {
          const [pm, rm, bm, dm] = [med(rareRuns.page), med(rareRuns.ref), med(rareRuns.bare), med(rareRuns.drawn)];
          rows.push([`the same search, medians of ${REPS}: through the page's bridge alone / drawn in plain boxes (rare)`, `${fmt(bm)} / ${fmt(dm)}`, fmt(rm), `against klctl ${(bm / rm).toFixed(2)} / ${(dm / rm).toFixed(2)}; the view against the drawn floor ${(pm / dm).toFixed(2)}`]);
        }
      } else {
        rows.push([`the same search drawn in plain boxes (${name})`, fmt(drawn.ms), fmt(reference), `floor: ${(drawn.ms / reference).toFixed(2)}; the view against it ${(ms / drawn.ms).toFixed(2)}`]);
      }
    }
    t = Date.now();
    await (await d.findElement(By.xpath('//*[@data-testid="probe-viewer"]//button[normalize-space()="尾部 1000 行"]'))).click();
    await until(d, '[data-testid=tail-status]', /已显示 1,000 行/);
    rows.push(['"尾部 1000 行" → shown', fmt(Date.now() - t), fmt(ref.tail), 'reported']);

    // The launch figure above takes the program's whole start off a launch; that start (1.5-2 s)
    // swings by more than the index takes. Here the same open by a second launch into the running
    // program, timed on the page's clock from its tab showing to the line count shown. The file
    // is a fresh link of big.log, a path with no index yet; the same bytes are in the page cache.
    const linked = path.join(dir, 'big-again.log');
    fs.linkSync(big, linked);
    // Its reference in the same minutes: klctl's index job on fresh links of its own, the job's own
    // time (its answer to its final event) as for the rare search, median of three.
    const indexJobs = [];
    for (let i = 0; i < 3; i++) {
      const own = path.join(dir, `big-klctl-${i}.log`);
      fs.linkSync(big, own);
      await h.sleep(PAUSE);
      indexJobs.push(await klctlJobMs('invoke', 'probe_build_index', JSON.stringify({ path: own }), '--wait-jobs', '--data-dir', kdir));
    }
    const indexJob = med(indexJobs);
    await d.executeScript(`const b = (window.__benchIndex = { tab: 0, end: 0 });
      const range = () => document.querySelector('[data-testid=window-range]');
      new MutationObserver((_, o) => {
        if (!b.tab && [...document.querySelectorAll('[data-testid=tab-strip] *')].some((e) => e.textContent === 'big-again.log')) b.tab = performance.now();
        // Only the new tab's range starts at line 1: big.log's was left at its end.
        if (b.tab && range() && /^第 1–4,000 行.*共 [\\d,]+ 行/.test(range().textContent.trim())) {
          o.disconnect();
          requestAnimationFrame(() => { b.end = performance.now(); });
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    await h.sleep(PAUSE);
    execFileSync(folder.exe, [linked], { stdio: 'ignore', timeout: 20000, env: process.env });
    for (let i = 0; i < 600 && !(await d.executeScript('return window.__benchIndex.end')); i++) await h.sleep(20);
    const idx = await d.executeScript('const b = window.__benchIndex; return b.end && b.tab ? b.end - b.tab : null;');
    if (idx === null) throw new Error('second launch: the line count of big-again.log was not seen');
    rows.push(['second launch with a fresh link of big.log: its tab shown → line count shown (page clock)', fmt(idx), `${fmt(indexJob)} (probe_build_index's job, median of ${indexJobs.map(fmt).join(', ')})`, `≤ 1.2: ${(idx / indexJob).toFixed(2)} (${(idx / ref.index).toFixed(2)} against the first reference, ${fmt(ref.index)})`]);
  } finally {
    await s.quit();
  }
  console.log(`\nload after: ${load()}\n`);
  console.log('| operation | page | back end (klctl, start-up taken off) | goal |');
  console.log('|---|---|---|---|');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
})().catch((e) => {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

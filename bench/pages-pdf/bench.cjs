// PDF view benchmarks under Xvfb, driving the real program on a 500-page PDF made at bench time:
// continuous layout, slot entering the view to its image decoded (p95) against `pdftoppm -r 96`
// per page; web-process memory after one and two full passes; PageDown to the next page painted
// at fit width (warm); the text layer of a 2,000-run page; search of "the" to the first listed
// hits against the engine's own time. Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { By } = require('selenium-webdriver');
const { launch } = require('./launch.cjs');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const median = (xs) => pct(xs, 0.5);
const PAGES = Number(process.env.KL_BENCH_PAGES || 500);
// KL_BENCH_ONLY=text: the text layer and the search alone (no passes, no PageDown).
const TEXT_ONLY = process.env.KL_BENCH_ONLY === 'text';
const started = Date.now();
const step = (what) => console.error(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}`);

const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);

/** Resident memory of the web processes of the program at `exe` (not of other programs), in MiB. */
function webProcessMiB(exe) {
  const procs = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const read = (pid, f) => {
    try {
      return fs.readFileSync(`/proc/${pid}/${f}`, 'utf8');
    } catch {
      return '';
    }
  };
  const ours = new Set(procs.filter((pid) => {
    try {
      return fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(exe);
    } catch {
      return false;
    }
  }));
  let total = 0;
  for (const pid of procs) {
    if (!read(pid, 'comm').startsWith('WebKitWebProces')) continue;
    const status = read(pid, 'status');
    const ppid = /PPid:\s+(\d+)/.exec(status);
    const rss = /VmRSS:\s+(\d+)/.exec(status);
    if (ppid && rss && ours.has(ppid[1])) total += Number(rss[1]) / 1024;
  }
  return total;
}

/** Resident memory of the program at `exe` itself (its PDF engine, page cache and document copies), in MiB. */
function programMiB(exe) {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.realpathSync(`/proc/${pid}/exe`) !== fs.realpathSync(exe)) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

function pdftoppmPerPage(pdf, pages) {
  const times = [];
  for (const p of pages) {
    const t0 = process.hrtime.bigint();
    execFileSync('pdftoppm', ['-r', '96', '-f', String(p), '-l', String(p), '-png', pdf, path.join(work, 'ref')]);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times;
}

// One full pass through the continuous column: every slot scrolled into view, the time from
// the scroll to its image decoded.
const PASS = `
  const col = document.querySelector('[data-testid=pdf-column]');
  const times = [];
  const answered = [];
  const missed = [];
  for (let p = 1; p <= arguments[0]; ++p) {
    const slot = col.querySelector('.pdf-slot[data-page="' + p + '"]');
    const t0 = performance.now();
    col.scrollTop = slot.offsetTop - col.offsetTop;
    let seen = false;
    for (let i = 0; i < 4000; ++i) {
      const img = slot.querySelector('img');
      if (img) {
        answered.push(performance.now() - t0);
        try { await img.decode(); } catch {}
        seen = true;
        break;
      }
      await new Promise((r) => setTimeout(r, 2));
    }
    times.push(performance.now() - t0);
    // A slot that never showed its picture: whether the slot was replaced meanwhile, and
    // whether the picture came a little later.
    if (!seen) {
      const now = col.querySelector('.pdf-slot[data-page="' + p + '"]');
      await new Promise((r) => setTimeout(r, 3000));
      missed.push({ page: p, replaced: now !== slot, laterImg: !!(now && now.querySelector('img')) });
    }
  }
  return { times, answered, missed };`;


// In the page: the main thread's stalls (gaps over 30 ms between 5 ms ticks) from `reset()` on.
const TRACE = `
  if (!window.__benchTrace) {
    const t = { stalls: [], t0: performance.now() };
    t.reset = () => { t.stalls = []; t.t0 = performance.now(); };
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      if (now - last > 30) t.stalls.push([Math.round(last - t.t0), Math.round(now - last)]);
      last = now;
    }, 5);
    window.__benchTrace = t;
  }
  window.__benchTrace.reset();
  return true;`;
const STALLS = `return window.__benchTrace.stalls.slice(0, 12);`;

async function main() {
  const pdf = path.join(work, 'bench-500.pdf');
  execFileSync(path.join(__dirname, 'make-pdf.py'), [pdf]);
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const { driver, drv, exe } = await launch(bin, work, [pdf]);
  const out = { load, pages: PAGES };
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.wait(async () => (await driver.findElements(By.css('.pdf-slot[data-page="1"] img'))).length > 0, 60000);
    await sleep(1000);
    step('window up, first page shown');
    if (!TEXT_ONLY) {
    const firstRun = await inPage(driver, PASS, PAGES);
      if (firstRun.error) throw new Error(firstRun.error);
      const first = firstRun.times;
      step('first pass done');
      out.memAfterOne = webProcessMiB(exe);
      out.programMemAfterOne = programMiB(exe);
      const second = (await inPage(driver, PASS, PAGES)).times;
      step('second pass done');
      out.memAfterTwo = webProcessMiB(exe);
      out.programMemAfterTwo = programMiB(exe);
      out.slotP95 = pct(first, 0.95);
      out.slotMedian = median(first);
      out.slotMax = Math.max(...first);
      out.urlAnsweredP95 = pct(firstRun.answered, 0.95);
      if (firstRun.missed.length) out.slotsWithoutPicture = firstRun.missed;
      out.slotP95Second = pct(second, 0.95);
      console.error(JSON.stringify(out));
      const sample = Array.from({ length: 25 }, (_, i) => 1 + i * 20);
      const ref = pdftoppmPerPage(pdf, sample);
      out.pdftoppmP95 = pct(ref, 0.95);
      out.pdftoppmMedian = median(ref);
  
      step('pdftoppm done');
      // PageDown at fit width, warm: single page, every page asked once before.
      await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='单页']")).click();
      const pageDown = await inPage(driver, `
        const host = document.querySelector('.reader-host');
        const times = [];
        const field = document.querySelector('input.page-field');
        for (let k = 0; k < 2; ++k) {
          field.value = '100'; field.dispatchEvent(new Event('input', { bubbles: true })); field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
          await new Promise((r) => setTimeout(r, 500));
          for (let i = 0; i < 30; ++i) {
            host.focus();
            const before = document.querySelector('[data-testid=pdf-page]')?.src;
            const t0 = performance.now();
            host.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));
            for (let n = 0; n < 5000; ++n) {
              const img = document.querySelector('[data-testid=pdf-page]');
              if (img && img.src !== before && img.complete && img.naturalWidth) break;
              await new Promise((r) => setTimeout(r, 1));
            }
            await new Promise((r) => requestAnimationFrame(() => r()));
            if (k === 1) times.push(performance.now() - t0);
          }
        }
        return times;`);
      out.pageDownMedian = median(pageDown);
      out.pageDownP95 = pct(pageDown, 0.95);
  
    } else {
      await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='单页']")).click();
      await sleep(500);
    }
    step('PageDown done');
    // The text layer of the 2,000-run page, from going there: its first lines usable (built and
    // laid out: a line's box is asked for as soon as the layer marks them built), the picture
    // shown, every line built. The lines that show then must be all the lines that show.
    await inPage(driver, TRACE);
    const LAYER = `
      const field = document.querySelector('input.page-field');
      field.value = '250';
      const frame = '.pdf-frame.single[data-page="250"]';
      const afterPaint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const visibleLines = () => {
        const stage = document.querySelector('.pdf-stage').getBoundingClientRect();
        let k = 0;
        for (const l of document.querySelectorAll(frame + ' .tl-line')) {
          const r = l.getBoundingClientRect();
          if (r.bottom > stage.top && r.top < stage.bottom && r.right > stage.left && r.left < stage.right) ++k;
        }
        return k;
      };
      let usable = null, painted = null, picture = null, complete = null, shownAtFirst = 0;
      let t0 = 0;
      const watch = () => {
        const now = () => performance.now() - t0;
        // (a layer that builds every line at once has no count of its own: its lines count)
        const body = document.querySelector(frame + ' .tl-body');
        const built = body ? Number(body.dataset.built ?? 0) : document.querySelectorAll(frame + ' .tl-line').length;
        const total = body ? Number(body.dataset.lines) : built;
        if (usable === null && built > 0) {
          document.querySelector(frame + ' .tl-line').getBoundingClientRect();
          usable = now();
          shownAtFirst = visibleLines();
          // the end of the paint that shows them: a frame callback, then a message task
          requestAnimationFrame(() => {
            const c = new MessageChannel();
            c.port1.onmessage = () => (painted = now());
            c.port2.postMessage(0);
          });
        }
        if (complete === null && built > 0 && built === total) complete = now();
      };
      const mo = new MutationObserver(watch);
      mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-built'] });
      window.__benchTrace.reset();
      t0 = window.__benchTrace.t0;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      for (let n = 0; n < 6000 && (complete === null || picture === null || painted === null); ++n) {
        const img = document.querySelector(frame + ' img');
        if (picture === null && img && img.complete && img.naturalWidth) picture = performance.now() - t0;
        await afterPaint();
      }
      mo.disconnect();
      const shownAtEnd = visibleLines();
      // The back end's part alone: the page's runs as the layer asks for them.
      const ipc = window.__KL_IPC__;
      const opened = await ipc.invoke('reader_open_document', { file: { path: arguments[0], name: 'b.pdf', ext: 'pdf', size: 0, mtime: 0 } });
      const tb = performance.now();
      const runs = await ipc.invoke('reader_page_text_layout', { docId: opened.docId, page: 250 });
      const backEnd = performance.now() - tb;
      return { usable, painted, picture, complete, shownAtFirst, shownAtEnd, backEnd, runs: runs.length,
        lines: document.querySelectorAll(frame + ' .tl-line').length };`;
    const layer = await inPage(driver, LAYER, pdf);
    // Again from page 249, with the runs and the picture cached: the layer's own part.
    await inPage(driver, `const field = document.querySelector('input.page-field');
      field.value = '249'; field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await new Promise((r) => setTimeout(r, 3000));`);
    layer.warm = await inPage(driver, LAYER, pdf);
    out.textLayer = layer;
    out.textLayerStalls = await inPage(driver, STALLS);

    step('text layer done');
    // Search of "the": the engine alone, then through the panel to the first listed hit.
    await inPage(driver, TRACE);
    const search = await inPage(driver, `
      const ipc = window.__KL_IPC__;
      const opened = await ipc.invoke('reader_open_document', { file: { path: arguments[0], name: 'b.pdf', ext: 'pdf', size: 0, mtime: 0 } });
      const te = performance.now();
      const r = await ipc.invoke('reader_search_text', { docId: opened.docId, query: 'the', caseSensitive: false, wholeWord: false, queryId: 'bench-engine' });
      const engine = performance.now() - te;
      window.__KL_TEST_ACTIONS__['find.open']();
      await new Promise((res) => setTimeout(res, 300));
      const input = document.querySelector('[data-testid=pdf-search-input]');
      input.value = 'the';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const t0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      // The count in the status line, and the first hit listed in the panel (checked just after
      // a paint), each from Enter.
      const status = () => document.querySelector('[data-testid=pdf-search-status] span')?.textContent ?? '';
      let counted = null, listed = null;
      const deadline = performance.now() + 120000;
      while (performance.now() < deadline && (counted === null || listed === null)) {
        if (counted === null && status().includes(' 处')) counted = performance.now() - t0;
        if (listed === null && document.querySelector('[data-testid=pdf-hits] .hit')) listed = performance.now() - t0;
        await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      }
      return { engine, counted, listed, hitsListed: document.querySelectorAll('[data-testid=pdf-hits] .hit').length,
        total: r.total, status: status() };`, pdf);
    out.search = search;
    out.searchStalls = await inPage(driver, STALLS);
  } finally {
    // What was measured is printed even when a later stage fails or the run is cut short.
    console.log(JSON.stringify(out, null, 2));
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Where a continuous slot's time goes in the web process: the bench's first pass (each slot
// scrolled into view, then waited for until its picture is in it and decoded), with every step
// of the page's own work stamped from inside the page: the address command asked and answered,
// the picture fetched and decoded by the page before the slot shows it, the runs asked and
// answered, the `<img>` put in the slot, the bench's own decode of it and the end of the paint that shows it (a frame
// callback, then a message task). The stamps wrap the bridge and the image element's `decode`,
// so the page's code is not changed. Medians and p95 over the slots, the slowest slots, and
// the main thread's gaps over 20 ms (its busy stretches: paints, layouts, scripts).
// Factors, one at a time: KL_PROBE_NO_NAV=1 closes the navigation panel, KL_PROBE_NO_RUNS=1
// answers every page's runs with none (no text layers), KL_PROBE_NO_THUMBS=1 leaves the
// thumbnails unanswered, KL_PROBE_CSS adds a style sheet.
// KL_PROBE_PACE=bench goes on to the next slot as soon as the picture is decoded, as the bench
// does (no paint waited for).
// Usage: bench/pages-pdf/run-probe [BUILD_DIR] with KL_PROBE=slot (KL_BENCH_PAGES: slots, 120)
'use strict';
const { By } = require('selenium-webdriver');
const { launch } = require('./launch.cjs');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const PAGES = Number(process.env.KL_BENCH_PAGES || 120);
const pct = (xs, p) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))] : NaN);

const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);

// In the page: the stamps. Installed before the pass; the pass is the bench's.
const STAMPS = `
  const s = (window.__slotStamps = { ipc: {}, decode: {}, layer: {}, gaps: [] });
  // the bridge object is frozen; its message handler is wrapped instead
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const [noRuns, css, noThumbs] = arguments;
  handler.postMessage = (m) => {
    // KL_PROBE_NO_RUNS: every page without runs (no text layers)
    if (noRuns && m && m.cmd === 'reader_page_text_layout') return Promise.resolve(JSON.stringify({ ok: true, value: [] }));
    // KL_PROBE_NO_THUMBS: thumbnails never answered (the panel keeps its width and its empty frames)
    if (noThumbs && m && m.cmd === 'reader_page_thumbnail') return new Promise(() => {});
    const p = post(m);
    if (m && (m.cmd === 'reader_page_url' || m.cmd === 'reader_page_text_layout')) {
      const args = JSON.parse(m.payload);
      const rec = { asked: performance.now(), page: args.page };
      (m.cmd === 'reader_page_url' ? s.ipc : s.layer)[args.page] ??= rec;
      p.then((raw) => {
        rec.answered = performance.now();
        const v = JSON.parse(raw).value;
        if (typeof v === 'string') rec.url = v;
      }, () => {});
    }
    return p;
  };
  s.wrapped = handler.postMessage !== post;
  const decode = HTMLImageElement.prototype.decode;
  HTMLImageElement.prototype.decode = function () {
    const rec = { start: performance.now(), inSlot: !!this.closest('.pdf-slot') };
    const key = this.src + (rec.inSlot ? '#slot' : '');
    s.decode[key] ??= rec;
    const p = decode.call(this);
    p.then(() => (rec.end = performance.now()), () => (rec.end = performance.now()));
    return p;
  };
  // the main thread's gaps over 20 ms between 4 ms ticks
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (now - last > 20) s.gaps.push([last, now - last]);
    last = now;
  }, 4);
  if (css) {
    const st = document.createElement('style');
    st.textContent = css;
    document.head.append(st);
  }
  return true;`;

const PASS = `
  const s = window.__slotStamps;
  const col = document.querySelector('[data-testid=pdf-column]');
  const rows = [];
  const paintEnd = () => new Promise((r) => requestAnimationFrame(() => {
    const c = new MessageChannel();
    c.port1.onmessage = () => r(performance.now());
    c.port2.postMessage(0);
  }));
  for (let p = 1; p <= arguments[0]; ++p) {
    const slot = col.querySelector('.pdf-slot[data-page="' + p + '"]');
    let inserted = null;
    const mo = new MutationObserver(() => { if (inserted === null && slot.querySelector('img')) inserted = performance.now(); });
    mo.observe(slot, { childList: true, subtree: true });
    const t0 = performance.now();
    col.scrollTop = slot.offsetTop - col.offsetTop;
    let seen = null, decoded = null;
    // a picture put in before the scroll counts as there at the scroll
    const before = !!slot.querySelector('img');
    if (before) inserted = t0;
    for (let i = 0; i < 4000; ++i) {
      const img = slot.querySelector('img');
      if (img) {
        seen = performance.now();
        try { await img.decode(); } catch {}
        decoded = performance.now();
        break;
      }
      await new Promise((r) => setTimeout(r, 2));
    }
    mo.disconnect();
    // KL_PROBE_PACE=bench: on to the next slot once the picture is decoded, as the bench does
    const painted = arguments[1] ? null : await paintEnd();
    rows.push({ p, t0, inserted, before, seen, decoded, painted });
  }
  return { rows, ipc: s.ipc, layer: s.layer, decode: s.decode, gaps: s.gaps };`;

async function main() {
  const pdf = path.join(work, 'bench-500.pdf');
  execFileSync(path.join(__dirname, 'make-pdf.py'), [pdf]);
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const { driver, drv } = await launch(bin, work, [pdf]);
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.wait(async () => (await driver.findElements(By.css('.pdf-slot[data-page="1"] img'))).length > 0, 60000);
    await sleep(1000);
    if (process.env.KL_PROBE_NO_NAV) {
      // the navigation panel closed
      await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='缩略图']")).click();
      await sleep(500);
    }
    await inPage(driver, STAMPS, !!process.env.KL_PROBE_NO_RUNS, process.env.KL_PROBE_CSS || '', !!process.env.KL_PROBE_NO_THUMBS);
    if (process.env.KL_PROBE_PAUSE) {
      // time to attach a profiler to the web process
      console.error(`[probe] pass starts in ${process.env.KL_PROBE_PAUSE} s`);
      await sleep(Number(process.env.KL_PROBE_PAUSE) * 1000);
    }
    const r = await inPage(driver, PASS, PAGES, process.env.KL_PROBE_PACE === 'bench');
    if (r.error) throw new Error(r.error);
    const loadAfter = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    if (process.env.KL_PROBE_DUMP) fs.writeFileSync(process.env.KL_PROBE_DUMP, JSON.stringify(r));
    report(r, `${load} -> ${loadAfter}`);
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}

function report(r, load) {
  // Each step relative to the scroll (negative: before it); a step missing for a slot is left out.
  const steps = {
    'address asked': [], 'address answered': [], 'picture asked': [], 'picture decoded': [],
    'runs asked': [], 'runs answered': [], 'img in slot': [], 'bench saw img': [], 'bench decode done': [], 'paint end': [],
  };
  const spans = { 'address answered -> picture decoded': [], 'picture decoded -> img in slot': [],
    'img in slot -> bench decode done': [], 'bench decode done -> paint end': [], 'address answered -> img in slot': [] };
  const slow = [];
  let before = 0;
  for (const row of r.rows) {
    const a = r.ipc[row.p] ?? {};
    const l = r.layer[row.p] ?? {};
    // the page's own decode of the picture, before its slot shows it (none: the slot's <img> loads it)
    const d = (a.url && r.decode[a.url]) || {};
    const rel = (v) => (typeof v === 'number' ? v - row.t0 : undefined);
    const vals = {
      'address asked': rel(a.asked), 'address answered': rel(a.answered),
      'picture asked': rel(d.start), 'picture decoded': rel(d.end), 'runs asked': rel(l.asked), 'runs answered': rel(l.answered),
      'img in slot': rel(row.inserted), 'bench saw img': rel(row.seen), 'bench decode done': rel(row.decoded), 'paint end': rel(row.painted),
    };
    for (const [k, v] of Object.entries(vals)) if (v !== undefined) steps[k].push(v);
    const span = (k, x, y) => { if (typeof x === 'number' && typeof y === 'number') spans[k].push(y - x); };
    span('address answered -> picture decoded', a.answered, d.end);
    if (!row.before) span('picture decoded -> img in slot', d.end, row.inserted);
    span('img in slot -> bench decode done', row.inserted, row.decoded);
    span('bench decode done -> paint end', row.decoded, row.painted);
    if (!row.before) span('address answered -> img in slot', a.answered, row.inserted);
    if (row.before) ++before;
    slow.push([vals['bench decode done'] ?? 1e9, row.p, vals]);
  }
  const fmt = (xs) => `median ${pct(xs, 0.5).toFixed(1)}  p95 ${pct(xs, 0.95).toFixed(1)}  max ${Math.max(...xs).toFixed(1)}  (n ${xs.length})`;
  console.log(`load ${load}, ${r.rows.length} slots; ms from the scroll`);
  for (const [k, xs] of Object.entries(steps)) console.log(`  ${k.padEnd(34)} ${xs.length ? fmt(xs) : '-'}`);
  console.log(`slots with their picture in place before the scroll: ${before}`);
  console.log('spans (ms)');
  for (const [k, xs] of Object.entries(spans)) console.log(`  ${k.padEnd(34)} ${xs.length ? fmt(xs) : '-'}`);
  slow.sort((a, b) => b[0] - a[0]);
  console.log('slowest slots');
  for (const [, p, v] of slow.slice(0, 6))
    console.log(`  ${p}: ` + Object.entries(v).map(([k, x]) => `${k} ${x === undefined ? '-' : x.toFixed(0)}`).join(', '));
  const gaps = r.gaps.map((g) => g[1]);
  const last = r.rows[r.rows.length - 1];
  const span = last ? (last.painted ?? last.decoded) - r.rows[0].t0 : 0;
  const sum = gaps.reduce((a, b) => a + b, 0);
  console.log(`summary: slot to picture decoded median ${pct(steps['bench decode done'], 0.5).toFixed(0)} p95 ${pct(steps['bench decode done'], 0.95).toFixed(0)}; ` +
    (steps['paint end'].length ? `to its paint median ${pct(steps['paint end'], 0.5).toFixed(0)} p95 ${pct(steps['paint end'], 0.95).toFixed(0)}; ` : '') +
    `main thread in gaps > 20 ms: ${((100 * sum) / span).toFixed(0)} % of ${(span / 1000).toFixed(1)} s`);
  console.log(`main-thread gaps > 20 ms: ${gaps.length}, total ${gaps.reduce((a, b) => a + b, 0).toFixed(0)} ms, ` +
    `median ${pct(gaps, 0.5)?.toFixed(0)}, max ${Math.max(0, ...gaps).toFixed(0)}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Where the time of a large text layer goes: ~2,000 absolutely placed transparent lines (the
// bench PDF's page 250: 20 columns x 100 rows of "w123" at 5 pt) built in the program's own web
// view, one factor changed at a time. Each form is timed from the start of the build to the end
// of the paint that shows it (a frame callback, then a message task), median and p95 of a few
// rounds, the build's own script time and the first layout beside it.
// Usage: bench/pages-pdf/run-probe [BUILD_DIR]
'use strict';
const { By } = require('selenium-webdriver');
const { launch } = require('./launch.cjs');
const fs = require('node:fs');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const ROUNDS = Number(process.env.KL_PROBE_ROUNDS || 9);
const ONLY = process.env.KL_PROBE_ONLY ? process.env.KL_PROBE_ONLY.split(',') : null;

const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);

// In the page: the forms and the timing. Every form builds the same lines into a page-sized box
// over the window; `css` is the form's stylesheet, `line(el, r, text)` places one line.
const PROBE = `
  const [name, rounds, inFrame] = arguments;
  // in a blank frame: the same work without the program's own style sheets and document
  let doc = document;
  let frame = null;
  if (inFrame) {
    frame = document.createElement('iframe');
    frame.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:1200px;z-index:99999;border:0;background:#fff';
    document.body.append(frame);
    await new Promise((r) => requestAnimationFrame(r));
    doc = frame.contentDocument;
  }
  const W = 900, H = Math.round(900 * 792 / 612);
  const items = [];
  for (let row = 0; row < 100; ++row)
    for (let col = 0; col < 20; ++col)
      items.push({ text: 'w' + (row * 20 + col), rect: [(36 + col * 27) / 612, 1 - (36 + row * 7.2 + 5) / 792, 20 / 612, 5 / 792] });
  const base = '.pb-layer{position:absolute;left:0;top:0;width:' + W + 'px;height:' + H + 'px;overflow:hidden;user-select:text;-webkit-user-select:text}'
    + '.pb-line{position:absolute;line-height:1;white-space:pre;color:transparent;transform-origin:0 0;cursor:text}'
    + '.pb-line::selection{background:rgb(0 120 215 / 25%);color:transparent}';
  const pct = (r) => 'left:' + r[0] * 100 + '%;top:' + (1 - r[1] - r[3]) * 100 + '%;width:' + r[2] * 100 + '%;height:' + r[3] * 100 + '%';
  const px = (r) => 'left:' + r[0] * W + 'px;top:' + (1 - r[1] - r[3]) * H + 'px;width:' + r[2] * W + 'px;height:' + r[3] * H + 'px';
  const forms = {
    // the layer as it was: % places, font size from the layer's height in a custom property
    current: { css: '', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    pxFont: { css: '', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:' + r[3] * H + 'px'; } },
    pxAll: { css: '', line: (d, r) => { d.style.cssText = px(r) + ';font-size:' + r[3] * H + 'px'; } },
    transform: { css: '.pb-line{left:0;top:0}', line: (d, r) => { d.style.cssText = 'transform:translate(' + r[0] * W + 'px,' + (1 - r[1] - r[3]) * H + 'px);width:' + r[2] * W + 'px;font-size:' + r[3] * H + 'px'; } },
    oneFont: { css: '.pb-layer{font-family:sans-serif}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    localFont: { css: '.pb-layer{font-family:"DejaVu Sans"}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    contain: { css: '.pb-layer{contain:strict}.pb-line{contain:layout style}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    noSelectionStyle: { css: '.pb-line::selection{background:transparent}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    noPre: { css: '.pb-line{white-space:nowrap}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    spans: { tag: 'span', css: '', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    noText: { css: '', empty: true, line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    visibleText: { css: '.pb-line{color:rgb(0 0 0 / 1%)}', line: (d, r) => { d.style.cssText = pct(r) + ';font-size:max(1px, calc(var(--tl-h) * ' + r[3] + '))'; } },
    // px places at a reference size, the layer scaled to the page by one transform
    scaled: { css: '.pb-layer{font-family:sans-serif;contain:strict}', scale: true, line: (d, r) => { d.style.cssText = 'left:' + r[0] * 612 + 'px;top:' + (1 - r[1] - r[3]) * 792 + 'px;width:' + r[2] * 612 + 'px;font-size:' + r[3] * 792 + 'px'; } },
    // no inline style at all: the floor of 2,000 lines (all at one place)
    noStyle: { css: '', line: () => {} },
    // one element per row of runs: the floor of fewer boxes
    rows: { css: '', rows: true, line: (d, r) => { d.style.cssText = pct(r) + ';width:auto;font-size:' + r[3] * H + 'px'; } },
    // one positioned box per row, its runs inline blocks as wide as to the next run
    rowBlocks: { css: '.pb-run{display:inline-block}', rowBlocks: true, line: (d, r) => { d.style.cssText = pct(r) + ';width:auto;font-size:' + r[3] * H + 'px'; } },
    // the engine's order on that page is by column: one positioned box per column, its runs
    // blocks in its flow (the layer's present form)
    columns: { css: '.pb-col{position:absolute;line-height:1;white-space:pre;color:transparent;pointer-events:none}.pb-col>.pb-cell{display:block;cursor:text}', columns: true, line: () => {} },
    best: { css: '.pb-layer{font-family:sans-serif;contain:strict}', line: (d, r) => { d.style.cssText = px(r) + ';font-size:' + r[3] * H + 'px'; } },
  };
  const f = forms[name];
  if (!f) return { error: 'no form ' + name };
  const style = doc.createElement('style');
  style.textContent = base + f.css;
  doc.head.append(style);
  const host = doc.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:' + W + 'px;height:' + H + 'px;z-index:99999;background:#fff';
  doc.body.append(host);
  const endOfPaint = () => new Promise((res) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => res(); c.port2.postMessage(0); }));
  const times = [], scripts = [], layouts = [];
  for (let k = 0; k < rounds; ++k) {
    await endOfPaint();
    const t0 = performance.now();
    const layer = doc.createElement('div');
    layer.className = 'pb-layer';
    layer.style.setProperty('--tl-h', H + 'px');
    if (f.scale) layer.style.cssText = 'width:612px;height:792px;transform-origin:0 0;transform:scale(' + W / 612 + ')';
    const frag = doc.createDocumentFragment();
    const list = f.rows ? items.filter((_, i) => i % 20 === 0).map((it, k) => ({ rect: it.rect, text: items.slice(k * 20, k * 20 + 20).map((x) => x.text).join('  ') })) : items;
    if (f.columns) {
      for (let c = 0; c < 20; ++c) {
        const col = items.filter((_, i) => i % 20 === c);
        const r0 = col[0].rect, rl = col[col.length - 1].rect;
        const d = doc.createElement('div');
        d.className = 'pb-col';
        const t = 1 - r0[1] - r0[3], b = 1 - rl[1];
        d.style.cssText = 'left:' + r0[0] * 100 + '%;top:' + t * 100 + '%;width:' + r0[2] * 100 + '%;height:' + (b - t) * 100 + '%';
        col.forEach((it, k) => {
          const e = doc.createElement('div');
          e.className = 'pb-cell';
          const gap = k + 1 < col.length ? (1 - col[k + 1].rect[1] - col[k + 1].rect[3]) - (1 - it.rect[1]) : 0;
          e.style.cssText = 'width:100%;height:calc(var(--tl-h) * ' + it.rect[3] + ');margin-bottom:calc(var(--tl-h) * ' + gap + ');font-size:max(1px, calc(var(--tl-h) * ' + it.rect[3] + '))';
          e.textContent = it.text;
          d.append(e);
        });
        frag.append(d);
      }
    }
    if (f.rowBlocks) {
      for (let k = 0; k < items.length; k += 20) {
        const d = doc.createElement('div');
        d.className = 'pb-line';
        f.line(d, items[k].rect);
        for (let i = k; i < k + 20; ++i) {
          const s = doc.createElement('span');
          s.className = 'pb-run';
          const w = i + 1 < k + 20 ? items[i + 1].rect[0] - items[i].rect[0] : items[i].rect[2];
          s.style.width = w * W + 'px';
          s.textContent = items[i].text + (i + 1 < k + 20 ? ' ' : '');
          d.append(s);
        }
        frag.append(d);
      }
    }
    for (const it of f.rowBlocks || f.columns ? [] : list) {
      const d = doc.createElement(f.tag || 'div');
      d.className = 'pb-line';
      f.line(d, it.rect);
      if (!f.empty) d.textContent = it.text;
      frag.append(d);
    }
    layer.append(frag);
    host.replaceChildren(layer);
    const t1 = performance.now();
    layer.lastChild.getBoundingClientRect();
    const t2 = performance.now();
    await endOfPaint();
    times.push(performance.now() - t0);
    scripts.push(t1 - t0);
    layouts.push(t2 - t1);
  }
  host.remove();
  style.remove();
  frame?.remove();
  // the machine's speed at the moment: a plain script loop
  const c0 = performance.now();
  let acc = 0;
  for (let i = 0; i < 2e7; ++i) acc = (acc + i * 7) % 1000003;
  const calib = performance.now() - c0 + (acc < 0 ? 1 : 0);
  const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
  const r1 = (v) => Math.round(v * 10) / 10;
  return { name, frame: !!inFrame, median: r1(q(times, 0.5)), p95: r1(q(times, 0.95)), script: r1(q(scripts, 0.5)), layout: r1(q(layouts, 0.5)), calib: r1(calib) };`;

async function main() {
  const { driver, drv } = await launch(bin, work, []);
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.wait(async () => (await driver.findElements(By.css('body'))).length > 0, 60000);
    await sleep(2000);
    const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`load ${load}`);
    const names = ONLY ?? ['current', 'pxFont', 'pxAll', 'transform', 'oneFont', 'localFont', 'contain',
      'noSelectionStyle', 'noPre', 'spans', 'noText', 'visibleText', 'scaled', 'noStyle', 'rows', 'rowBlocks', 'columns', 'best'];
    // twice through, so a form is not judged by where it fell in the run
    for (const pass of [1, 2])
      for (const name of names) {
        for (const inFrame of (process.env.KL_PROBE_FRAME ? [false, true] : [false])) {
          const r = await inPage(driver, PROBE, name, ROUNDS, inFrame);
          console.log(JSON.stringify({ pass, ...r }));
        }
      }
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

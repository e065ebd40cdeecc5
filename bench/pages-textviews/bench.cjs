// Text view benchmarks in the real program's page (WebKit's script engine): the JSON and XML
// structure scanners on 2,000,000 characters against JSON.parse and DOMParser, the chapter
// scanner on a novel of 10,000,000 bytes as UTF-8 (about 3.4 million characters, so the scanner
// reads all of it, as matchAll does) and 3,000 chapters against one matchAll of the chapter
// pattern, and
// the tree panel's first render of 5,000 items (its first page of 500 rows, the rows in view
// painted) against 500 labels in a plain scrolled div.
// Medians of 7 runs after 2 warm-up runs (the chapter scanner and matchAll in turn after 30
// warm-up runs each, each sample timing 10 repetitions, as the page's clock may give whole
// milliseconds only). Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);

const MEASURE = `
const median = async (f) => {
  for (let i = 0; i < 2; i++) await f();
  const ts = [];
  for (let i = 0; i < 7; i++) { const t0 = performance.now(); await f(); ts.push(performance.now() - t0); }
  ts.sort((a, b) => a - b);
  return ts[3];
};
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const B = window.KLBench;
const out = {};

// JSON: 2,000,000 characters under the node limit (about 4,000 keys with long string values).
let parts = [], len = 1;
for (let i = 0; len < 1_999_000; i++) { const p = '"key' + i + '": "' + 'x'.repeat(480) + '"'; parts.push(p); len += p.length + 2; }
const json = ('{' + parts.join(',\\n') + '}').slice(0, 2_000_000);
let scan;
out.jsonChars = json.length;
out.jsonParse = await median(() => JSON.parse(json));
out.scanJson = await median(() => { scan = B.scanJson(json); });
out.jsonNodes = scan.nodes.length; out.jsonTruncated = scan.truncated;

// XML: 2,000,000 characters of elements with text.
parts = []; len = 13;
for (let i = 0; len < 1_999_000; i++) { const p = '<item id="' + i + '">' + 'y'.repeat(460) + '</item>'; parts.push(p); len += p.length + 1; }
const xml = '<root>\\n' + parts.join('\\n') + '\\n</root>';
out.xmlChars = xml.length;
out.domParser = await median(() => new DOMParser().parseFromString(xml, 'application/xml'));
out.scanXml = await median(() => { scan = B.scanXml(xml); });
out.xmlNodes = scan.nodes.length; out.xmlTruncated = scan.truncated;

// A novel of 10,000,000 bytes as UTF-8 and 3,000 chapters: each chapter's heading, paragraphs,
// and a last paragraph cut to fill the chapter's share of the bytes.
const utf8 = (s) => new TextEncoder().encode(s).length;
const para = '天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。闰余成岁，律吕调阳。云腾致雨，露结为霜。\\n\\n';
const paraBytes = utf8(para);
const chunks = [];
let novelBytes = 0;
for (let c = 1; c <= 3000; c++) {
  const head = '第' + c + '章 章名' + c + '\\n\\n';
  let left = Math.round(10_000_000 * c / 3000) - novelBytes - utf8(head) - 2;
  let body = para.repeat(Math.floor(left / paraBytes));
  left -= Math.floor(left / paraBytes) * paraBytes;
  body += para.slice(0, Math.floor(left / 3)) + 'x'.repeat(left % 3) + '\\n\\n';
  chunks.push(head + body);
  novelBytes += utf8(head + body);
}
const novel = chunks.join('');
out.novelChars = novel.length;
out.novelBytes = utf8(novel);
// the clock's step: the smallest change of performance.now() seen
let step = Infinity;
for (let i = 0, last = performance.now(); i < 100000 && step > 0.001; i++) { const t = performance.now(); if (t > last) { step = Math.min(step, t - last); last = t; } }
out.clockStep = step;
const re = /^第[0-9０-９零一二三四五六七八九十百千两]{1,12}\\s*[章回节话幕].*$/gm;
let matches = 0;
// the two sides taken in turn (3 warm-up pairs of samples, so both sides run their engine's
// fastest code, then medians of 7 samples; a sample times 10 repetitions)
const REPS = 10;
const inTurn = async (fa, fb) => {
  for (let i = 0; i < 3 * REPS; i++) { await fa(); await fb(); }
  const ta = [], tb = [];
  for (let i = 0; i < 7; i++) {
    let t0 = performance.now(); for (let r = 0; r < REPS; r++) await fa(); ta.push((performance.now() - t0) / REPS);
    t0 = performance.now(); for (let r = 0; r < REPS; r++) await fb(); tb.push((performance.now() - t0) / REPS);
  }
  ta.sort((x, y) => x - y); tb.sort((x, y) => x - y);
  return [ta[3], tb[3]];
};
[out.matchAll, out.scanChapters] = await inTurn(
  () => { matches = 0; for (const _ of novel.matchAll(re)) matches++; },
  () => { scan = B.scanChapters(novel); });
out.matchAllHits = matches;
out.chapterNodes = scan.nodes.length; out.chapterTruncated = scan.truncated;

// The tree panel's first render of 5,000 items against 500 labels in a plain scrolled div.
const items = [];
for (let i = 0; i < 5000; i++) items.push({ id: String(i), level: i % 5 === 0 ? 0 : 1, text: '第' + i + '章 章名', line: i * 10 + 1, kind: 'section' });
const host = document.createElement('div');
host.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:640px;display:flex;z-index:9999;background:#fff';
document.body.appendChild(host);
const treeParts = { mount: [], layout: [], frame: [] };
try {
const treeRun = async () => {
  let t = performance.now();
  const c = B.mount(B.TreePanel, { target: host, props: { items, title: '结构', currentLine: 1 } });
  B.flushSync();
  treeParts.mount.push(performance.now() - t); t = performance.now();
  host.getBoundingClientRect();
  treeParts.layout.push(performance.now() - t); t = performance.now();
  // its first page of 500 rows: the rows in view painted, the page's full height to scroll
  await frame();
  treeParts.frame.push(performance.now() - t);
  const body = host.querySelector('[role=tree]');
  const last = [...host.querySelectorAll('[role=treeitem]')].pop();
  if (!last || last.getBoundingClientRect().bottom < body.getBoundingClientRect().bottom) throw new Error('the tree left its view unfilled');
  if (!/已显示 500）/.test(host.querySelector('[data-testid=tree-count]').textContent)) throw new Error('the tree shows no first page of 500');
  if (body.scrollHeight < 500 * 24) throw new Error('the tree scrolls over ' + body.scrollHeight + ' px, not 500 rows');
  B.unmount(c);
};
const plainRun = async () => {
  const div = document.createElement('div');
  div.style.cssText = 'overflow:auto;height:100%;width:100%;font-size:12.5px';
  for (let i = 0; i < 500; i++) { const r = document.createElement('div'); r.style.height = '24px'; r.textContent = items[i].text; div.appendChild(r); }
  host.appendChild(div);
  host.getBoundingClientRect();
  await frame();
  div.remove();
};
// the two taken in turn (tree, labels, tree, labels, ...), 2 warm-up pairs, medians of 7
const tt = [], pt = [];
for (let i = 0; i < 9; i++) {
  let t0 = performance.now(); await treeRun(); if (i >= 2) tt.push(performance.now() - t0);
  t0 = performance.now(); await plainRun(); if (i >= 2) pt.push(performance.now() - t0);
}
tt.sort((a, b) => a - b); pt.sort((a, b) => a - b);
out.treeRender = tt[3]; out.plainRender = pt[3];
} catch (e) { out.treeError = String(e && e.message || e); }
host.remove();
out.parts = JSON.stringify(treeParts);
return out;`;

(async () => {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'a.txt'), 'bench\n');
  const folder = h.programFolder(work, bin, 'app-bench-textviews');
  const s = await h.session(folder.exe, [path.join(dir, 'a.txt')]);
  const d = s.driver;
  try {
    await d.manage().setTimeouts({ script: 600000 });
    await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=editor] .cm-line')"), 30000);
    const bundle = fs.readFileSync(path.join(work, 'textviews-bench.js'), 'utf8');
    await d.executeScript(bundle + '\nwindow.KLBench = KLBench;');
    const r = await h.inPage(d, MEASURE);
    if (r && r.thrown) throw new Error(r.thrown);
    const ms = (x) => x.toFixed(x < 10 ? 2 : 1) + ' ms';
    const ratio = (a, b) => (a / b).toFixed(2) + '×';
    console.log(`JSON ${r.jsonChars} chars: JSON.parse ${ms(r.jsonParse)}, scanJson ${ms(r.scanJson)} (${r.jsonNodes} nodes${r.jsonTruncated ? ', truncated' : ''}): ${ratio(r.scanJson, r.jsonParse)} (goal ≤ 3×)`);
    console.log(`XML ${r.xmlChars} chars: DOMParser ${ms(r.domParser)}, scanXml ${ms(r.scanXml)} (${r.xmlNodes} nodes${r.xmlTruncated ? ', truncated' : ''}): ${ratio(r.scanXml, r.domParser)} (goal ≤ 2×)`);
    console.log(`clock step ${r.clockStep.toFixed(3)} ms`);
    console.log(`novel ${r.novelBytes} bytes, ${r.novelChars} chars: matchAll ${ms(r.matchAll)} (${r.matchAllHits} hits), scanChapters ${ms(r.scanChapters)} (${r.chapterNodes} nodes${r.chapterTruncated ? ', truncated' : ''}): ${ratio(r.scanChapters, r.matchAll)} (goal ≤ 3×)`);
    if (process.env.KL_BENCH_DEBUG) console.log(r.parts);
    if (r.treeError) console.log(`tree: ${r.treeError}`);
    else console.log(`tree first render of 5,000 items ${ms(r.treeRender)}, 500 plain labels ${ms(r.plainRender)}: ${ratio(r.treeRender, r.plainRender)} (goal ≤ 2×)`);
  } finally {
    await s.quit();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

// EPUB view benchmarks under Xvfb, driving the real program on the corpus books read in place:
// a chapter turn (ArrowRight to the next chapter built, loaded and painted) against the same
// chapter address fetched into a bare frame of the same web view, in the same run; and Enter in
// the book search to "全书 N 处命中" shown against `klctl invoke reader_search_text`; and "the"
// found in childrens-literature's 338 KB chapter with 200 annotations drawn against none.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { launch } = require('../pages-pdf/launch.cjs');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work, build] = process.argv.slice(2);
const corpus = ['/work/shared/corpus/epub', path.resolve(__dirname, '../../../shared/corpus/epub')].find((p) => fs.existsSync(p));
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const median = (xs) => pct(xs, 0.5);
const TURNS = Number(process.env.KL_BENCH_TURNS || 15);
const PART = process.env.KL_BENCH_PART || '';
const FINDS = Number(process.env.KL_BENCH_FINDS || 5);
const ROUNDS = Number(process.env.KL_BENCH_ROUNDS || 2);

const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ipc = window.__KL_IPC__;
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);

// Time from the key press (seen by the page) to the new chapter's frame loaded and painted.
const ARM = `window.__turn = { t0: 0 };
  window.addEventListener('keydown', (e) => { if (e.key === 'ArrowRight') window.__turn.t0 = performance.now(); }, { capture: true, once: true });
  return true;`;
const WAIT_TURN = `
  const want = arguments[0];
  const frame = () => document.querySelector('iframe.epub-frame.paged');
  const chapter = () => Number(document.querySelector('[data-testid=epub-chapter]')?.textContent);
  const t1 = await new Promise((res) => {
    const tick = () => {
      const f = frame();
      const doc = f && f.contentDocument;
      if (chapter() === want && doc && doc.readyState === 'complete' && doc.body && doc.body.childElementCount > 0 && f.dataset.benchSeen !== f.srcdoc.length + ':' + want)
        requestAnimationFrame(() => requestAnimationFrame(() => { f.dataset.benchSeen = f.srcdoc.length + ':' + want; res(performance.now()); }));
      else setTimeout(tick, 2);
    };
    tick();
  });
  return t1 - window.__turn.t0;`;
// The same chapter fetched into a bare frame (no preparation, no typography), loaded and painted.
const BARE = `
  const url = arguments[0];
  const t0 = performance.now();
  const text = await (await fetch(url)).text();
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-same-origin allow-scripts');
  f.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px;z-index:9999;background:#fff';
  await new Promise((res) => { f.onload = res; f.srcdoc = text; document.body.appendChild(f); });
  await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  const t = performance.now() - t0;
  f.remove();
  return t;`;

function docIdOf(file) {
  const r = spawnSync(path.join(build, 'bin', 'klctl'), ['invoke', 'reader_open_document',
    JSON.stringify({ file: { path: file, name: path.basename(file), ext: 'epub', size: 0, mtime: 0 } })], { encoding: 'utf8' });
  return JSON.parse(r.stdout.split('\n').find((l) => l.startsWith('{"ok"'))).ok.docId;
}
function manifest(file) {
  const id = docIdOf(file);
  const r = spawnSync(path.join(build, 'bin', 'klctl'), ['invoke', 'reader_open_document',
    JSON.stringify({ file: { path: file, name: path.basename(file), ext: 'epub', size: 0, mtime: 0 } }),
    'invoke', 'reader_reflow_manifest', JSON.stringify({ docId: id })], { encoding: 'utf8' });
  return { id, chapters: JSON.parse(r.stdout.split('\n').filter((l) => l.startsWith('{"ok"'))[1]).ok };
}
function klctlSearchMs(file, query) {
  const id = docIdOf(file);
  const open = ['invoke', 'reader_open_document', JSON.stringify({ file: { path: file, name: path.basename(file), ext: 'epub', size: 0, mtime: 0 } })];
  const t0 = process.hrtime.bigint();
  spawnSync(path.join(build, 'bin', 'klctl'), open, { encoding: 'utf8' });
  const t1 = process.hrtime.bigint();
  const r = spawnSync(path.join(build, 'bin', 'klctl'), [...open, 'invoke', 'reader_search_text',
    JSON.stringify({ docId: id, query, caseSensitive: false, wholeWord: false, queryId: 'bench' })], { encoding: 'utf8' });
  const t2 = process.hrtime.bigint();
  const total = JSON.parse(r.stdout.split('\n').filter((l) => l.startsWith('{"ok"'))[1]).ok.total;
  // the search alone: the second process's time less an open-only process's
  return { ms: Number(t2 - t1 - (t1 - t0)) / 1e6, total };
}

async function turns(file, label, from, count) {
  const { id, chapters } = manifest(file);
  const { driver, drv } = await launch(bin, path.join(work, label), [file]);
  const out = { ours: [], bare: [] };
  try {
    await driver.wait(until.elementLocated(By.css('iframe.epub-frame.paged')), 60000);
    await sleep(1500);
    // to the chapter before the first measured one
    for (let c = 1; c < from; c++) {
      await driver.executeScript("document.querySelector('.reader-host').focus()");
      await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await sleep(400);
    }
    for (let c = from; c < from + count && c < chapters.length; c++) {
      await driver.executeScript("document.querySelector('.reader-host').focus()");
      await driver.executeScript(ARM);
      await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      out.ours.push(await inPage(driver, WAIT_TURN, c + 1));
      const url = `tl://localhost/doc/${id}/res/${chapters[c].href.split('/').map(encodeURIComponent).join('/')}`;
      out.bare.push(await inPage(driver, BARE, url));
      await sleep(200);
    }
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
  return out;
}

async function searchBench(file, query) {
  const { driver, drv } = await launch(bin, path.join(work, 'search'), [file]);
  const runs = [];
  try {
    await driver.wait(until.elementLocated(By.css('iframe.epub-frame.paged')), 60000);
    await sleep(1500);
    await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='搜索']")).click();
    const input = await driver.wait(until.elementLocated(By.css('[data-testid=epub-search-input]')), 10000);
    for (let i = 0; i < 5; i++) {
      await input.clear();
      await input.sendKeys(query);
      await sleep(600);
      await driver.executeScript(`window.__enter = 0; document.querySelector('[data-testid=epub-search-input]').addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enter = performance.now(); }, { once: true });`);
      await input.sendKeys(Key.ENTER);
      const ms = await inPage(driver, `
        const t = await new Promise((res) => { const tick = () => { const h = document.querySelector('[data-testid=epub-search-header]')?.textContent || '';
          if (/^全书 \\d+\\+? 处命中/.test(h) && window.__enter) requestAnimationFrame(() => res(performance.now())); else setTimeout(tick, 2); }; tick(); });
        return t - window.__enter;`);
      runs.push(ms);
    }
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
  return runs;
}

// Enter in the search box to the chapter's find marks made and painted (two frames), for "the".
const FIND = `
  const input = document.querySelector('[data-testid=epub-search-input]');
  const doc = document.querySelector('iframe.epub-frame.paged').contentDocument;
  const t = await new Promise((res) => {
    const t0 = window.__enter;
    const tick = () => {
      if (window.__enter && doc.querySelector('mark.tl-find')) requestAnimationFrame(() => requestAnimationFrame(() => res(performance.now() - window.__enter)));
      else setTimeout(tick, 1);
    };
    tick();
  });
  const status = document.querySelector('[data-testid=epub-find-status]')?.textContent || '';
  const hits = status.includes('/') ? parseInt(status.split('/')[1], 10) : NaN;
  return { ms: t, hits, marks: doc.querySelectorAll('mark.tl-find').length, ann: doc.querySelectorAll('mark.tl-ann').length };`;

// 200 annotations spread over the shown chapter, anchored as the view anchors a selection
// (quote, 24 characters either side, the occurrence among the same quotes before it).
const ANNOTATE = `
  const [file, chapter, n] = arguments;
  const doc = document.querySelector('iframe.epub-frame.paged').contentDocument;
  const text = doc.body.textContent;
  const at = (q, from) => { const o = []; for (let i = text.indexOf(q); i >= 0 && i < from; i = text.indexOf(q, i + q.length)) o.push(i); return o.length; };
  let made = 0;
  for (let k = 0; k < n; k++) {
    let start = Math.floor((text.length - 200) * (k + 0.5) / n);
    while (start < text.length && /\s/.test(text[start])) start++;
    const quote = text.slice(start, start + 30).trim();
    if (quote.length < 8) continue;
    const anchor = { prefix: text.slice(Math.max(0, start - 24), start), suffix: text.slice(start + quote.length, start + quote.length + 24), occurrence: at(quote, start) };
    await ipc.invoke('reader_add_annotation', { annotation: { path: file, engine: 'epub', position: chapter, color: ['yellow', 'green', 'blue', 'pink'][k % 4], quote, note: k % 5 ? null : 'note ' + k, anchor } });
    made++;
  }
  return made;`;

async function toChapter(driver, want) {
  const chapter = () => driver.executeScript("return Number(document.querySelector('[data-testid=epub-chapter]')?.textContent)");
  for (let i = 0; i < 400 && (await chapter()) !== want; i++) {
    await driver.executeScript("document.querySelector('.reader-host').focus()");
    await driver.actions().sendKeys((await chapter()) < want ? Key.ARROW_RIGHT : Key.ARROW_LEFT).perform();
    await sleep(400);
  }
  if ((await chapter()) !== want) throw new Error(`chapter ${want} not reached`);
  await driver.wait(async () => driver.executeScript("const d = document.querySelector('iframe.epub-frame.paged')?.contentDocument; return !!(d && d.readyState === 'complete' && d.body && d.body.childElementCount)"), 60000);
}

async function findRuns(driver, query) {
  await driver.findElement(By.xpath("//div[@role='toolbar']//button[normalize-space(text())='搜索']")).click();
  const input = await driver.wait(until.elementLocated(By.css('[data-testid=epub-search-input]')), 10000);
  const runs = [];
  for (let i = 0; i < FINDS; i++) {
    await input.clear();
    await input.sendKeys(query);
    await sleep(1500);
    await driver.executeScript(`window.__enter = 0; document.querySelector('[data-testid=epub-search-input]').addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enter = performance.now(); }, { once: true, capture: true });
      for (const m of document.querySelector('iframe.epub-frame.paged').contentDocument.querySelectorAll('mark.tl-find')) m.replaceWith(...m.childNodes);`);
    await input.sendKeys(Key.ENTER);
    runs.push(await inPage(driver, FIND));
    await sleep(1500);
  }
  return runs;
}

// "the" in the 338 KB chapter: a fresh profile without annotations against a profile holding 200
// annotations (the chapter drawn with them), the two launched in turn (none, drawn, none, drawn).
async function annotatedFind() {
  const kids = path.join(corpus, 'childrens-literature.epub');
  const { chapters } = manifest(kids);
  const ch = chapters.findIndex((c) => /s04\.xhtml$/.test(c.href)) + 1;
  const out = { none: [], drawn: [] };
  const session = async (profile, what) => {
    const { driver, drv } = await launch(bin, profile, [kids]);
    await driver.manage().setTimeouts({ script: 600000 });
    try {
      await driver.wait(until.elementLocated(By.css('iframe.epub-frame.paged')), 60000);
      await sleep(1500);
      await toChapter(driver, ch);
      await sleep(1500);
      return await what(driver);
    } finally {
      await driver.quit().catch(() => undefined);
      drv.kill();
    }
  };
  const annotated = path.join(work, 'annot');
  const made = await session(annotated, (driver) => inPage(driver, ANNOTATE, kids, ch, 200));
  console.log(`annotations stored: ${JSON.stringify(made)}`);
  for (let round = 0; round < ROUNDS; round++) {
    for (const arm of ['none', 'drawn']) {
      const profile = arm === 'none' ? path.join(work, `plain${round}`) : annotated;
      out[arm].push(...(await session(profile, async (driver) => {
        if (arm === 'drawn') {
          await driver.wait(async () => (await driver.executeScript("return document.querySelector('iframe.epub-frame.paged').contentDocument.querySelectorAll('mark.tl-ann').length")) >= 150, 60000, 'annotations drawn');
        }
        return findRuns(driver, 'the');
      })));
    }
  }
  const ms = (o) => o.map((x) => x.ms);
  const counts = (o) => `${o[0].hits} hits, ${o[0].marks} find marks`;
  console.log(`find "the", 338 KB chapter (${ch}), ${ROUNDS} rounds of ${FINDS}: none median ${median(ms(out.none)).toFixed(1)} ms (runs ${ms(out.none).map((x) => x.toFixed(0)).join(', ')}; ${counts(out.none)}); ` +
    `200 annotations (${out.drawn[0].ann} annotation marks) median ${median(ms(out.drawn)).toFixed(1)} ms (runs ${ms(out.drawn).map((x) => x.toFixed(0)).join(', ')}; ${counts(out.drawn)}); ratio ${(median(ms(out.drawn)) / median(ms(out.none))).toFixed(2)}`);
}

(async () => {
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`load at start: ${load()}`);
  const moby = path.join(corpus, 'moby-dick.epub');
  const kids = path.join(corpus, 'childrens-literature.epub');
  if (PART === 'find') {
    await annotatedFind();
    console.log(`load at end: ${load()}`);
    process.exit(0);
  }
  const m = await turns(moby, 'moby', 8, TURNS);
  const k = await turns(kids, 'kids', 2, 1);
  const kids2 = await turns(kids, 'kids2', 2, 1);
  const kids3 = await turns(kids, 'kids3', 2, 1);
  const kidsAll = { ours: [...k.ours, ...kids2.ours, ...kids3.ours], bare: [...k.bare, ...kids2.bare, ...kids3.bare] };
  const ratio = (o) => o.ours.map((x, i) => x / o.bare[i]);
  const line = (name, o) => {
    const r = ratio(o);
    console.log(`${name}: ours median ${median(o.ours).toFixed(1)} ms p95 ${pct(o.ours, 0.95).toFixed(1)} ms; bare median ${median(o.bare).toFixed(1)} ms p95 ${pct(o.bare, 0.95).toFixed(1)} ms; ratio median ${median(r).toFixed(2)} p95 ${pct(r, 0.95).toFixed(2)} (n=${r.length})`);
  };
  line('chapter turn, moby-dick', m);
  line('chapter turn, childrens-literature 338 KB chapter', kidsAll);
  const s = await searchBench(moby, 'whale');
  const ks = [0, 1, 2].map(() => klctlSearchMs(moby, 'whale'));
  console.log(`book search "whale": Enter → header median ${median(s).toFixed(1)} ms (runs ${s.map((x) => x.toFixed(0)).join(', ')}); klctl reader_search_text median ${median(ks.map((x) => x.ms)).toFixed(1)} ms (total ${ks[0].total}); ratio ${(median(s) / median(ks.map((x) => x.ms))).toFixed(2)}`);
  await annotatedFind();
  console.log(`load at end: ${load()}`);
  process.exit(0);
})();

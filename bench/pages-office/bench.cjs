// Office and diagram view benchmarks under Xvfb, driving the real program, each measure a ratio
// taken in the same run against a bare form of the same work in the same page:
//   - a 5,000-row XLSX and a 200-slide PPTX (made at bench time): tab click to the content
//     painted, against the same HTML fetched, sanitised by the view's own sanitiser into a bare
//     div with the view's style sheet and painted (the klctl time of reader_get_text_content
//     beside it);
//   - the 200-slide deck: "分页" to the page count shown, against bare CSS columns of the same
//     HTML measured; "›" to the page painted, against shifting the bare flow;
//   - the sanitiser: sanitise-and-insert against insert alone (same HTML, the view's sanitiser);
//   - memory: the XLSX opened and closed ten times, twice (web process resident memory);
//   - diagrams-for-teachers.drawio: each of the 8 pages, page change to the image decoded,
//     against a bare <img> of the same addresses; the search "Cats" to the list shown, against
//     reader_search_text alone.
// The view's measures that wait for a change end as the bare forms do: a mutation observer sees
// the change, then one frame.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const RUNS = Number(process.env.KL_BENCH_RUNS || 5);
const started = Date.now();
const step = (what) => console.error(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}`);
const js = (d, body, ...args) => d.executeScript(body, ...args);
const inPage = (d, body, ...args) =>
  d.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ipc = window.__KL_IPC__;
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);
const rows = [];
const row = (measure, goal, view, bare, note = '') => {
  const ratio = view / bare;
  rows.push({ measure, goal, view, bare, ratio, note });
  console.log(`${measure}: ${view.toFixed(1)} ms against ${bare.toFixed(1)} ms = ${ratio.toFixed(2)}x (goal ${goal}) ${note}`);
};

function corpus() {
  for (const c of [process.env.KL_CORPUS, path.join(root, '..', 'shared', 'corpus'), path.join(root, '..', '..', 'shared', 'corpus'), '/work/shared/corpus'])
    if (c && fs.existsSync(path.join(c, 'diagram'))) return c;
  return null;
}

function webProcessMiB(exe) {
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

const fileRef = (p) => ({ path: p, name: path.basename(p), ext: path.extname(p).slice(1), size: 0, mtime: 0 });

// The view's own sanitiser (its module, types stripped), loaded into the page for the bare forms.
const ts = require(path.join(root, 'ui', 'node_modules', 'typescript'));
// Its library (DOMPurify's browser build) is put in the page first and handed to the module's require.
const PURIFY = fs.readFileSync(path.join(root, 'ui', 'node_modules', 'dompurify', 'dist', 'purify.min.js'), 'utf8');
const SANITISER = `${PURIFY}
window.__benchSanitiser = (() => {
  const exports = {};
  const require = (name) => (name === 'dompurify' ? window.DOMPurify : undefined);
  ${ts.transpileModule(fs.readFileSync(path.join(root, 'ui', 'src', 'lib', 'reader', 'office', 'sanitize.ts'), 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022, esModuleInterop: true },
  }).outputText}
  return exports.officeSanitizer(window);
})();`;
const SANITISE = 'const sanitise = (html) => window.__benchSanitiser.fragment(html);';

// Ends as the bare form does: at the frame after the first frame that lays the content out (the
// bare form's second frame after its insert). A paged view of `pages` pages also times its page
// count, shown when the whole document is laid out (-1 for a view without pages).
async function tabClickToPainted(d, file, sel, pages) {
  const tab = await d.findElement(By.css(`[role=tab][title="${file}"]`));
  await js(d, `window.__t = null;
    window.__tCount = null;
    arguments[0].addEventListener('click', () => {
      const t0 = performance.now();
      const look = () => {
        const el = document.querySelector(arguments[1]);
        if (el && el.getBoundingClientRect().height > 0) requestAnimationFrame(() => (window.__t = performance.now() - t0));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      const counted = () => {
        const c = document.querySelector('.office-view.paged [data-testid=office-count]');
        if (c && c.textContent.trim() === '/ ' + arguments[2]) requestAnimationFrame(() => (window.__tCount = performance.now() - t0));
        else if (window.__t === null || document.querySelector('.office-view.paged')) requestAnimationFrame(counted);
        else window.__tCount = -1;
      };
      requestAnimationFrame(counted);
    }, { once: true, capture: true });`, tab, sel, pages);
  await tab.click();
  await d.wait(() => js(d, 'return window.__t !== null && window.__tCount !== null'), 60000);
  return js(d, 'return [window.__t, window.__tCount]');
}

async function officePhase(d, files) {
  for (const f of files) {
    const other = files.find((x) => x !== f);
    const view = [];
    const counted = [];
    const bare = [];
    // The two sides take turns, each after the other document's tab has been shown for the same
    // time: run back to back, the bare form met warm caches (a second run of the same HTML took
    // half the first's time) that the view, coming from another tab, never has.
    for (let i = 0; i < RUNS; i++) {
      await d.findElement(By.css(`[role=tab][title="${other}"]`)).click();
      await h.sleep(800);
      const [t, tc] = await tabClickToPainted(d, f, '.office-view .tl-doc', f.endsWith('.pptx') ? 200 : 0);
      view.push(t);
      if (tc >= 0) counted.push(tc);
      await d.findElement(By.css(`[role=tab][title="${other}"]`)).click();
      await h.sleep(800);
      bare.push(await inPage(d, `${SANITISE}
        const cls = document.querySelector('.office-view').className;
        const t0 = performance.now();
        const r = await ipc.invoke('reader_get_text_content', { file: arguments[0] });
        const host = document.createElement('div');
        host.className = cls;
        host.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:99;background:#fff';
        const doc = document.createElement('div');
        doc.className = 'office-doc';
        doc.appendChild(sanitise(r.text));
        host.appendChild(doc);
        document.body.appendChild(host);
        await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
        const t = performance.now() - t0;
        host.remove();
        return t;`, fileRef(f)));
    }
    const kl = [];
    for (let i = 0; i < 3; i++) {
      const t0 = process.hrtime.bigint();
      execFileSync(path.join(path.dirname(bin), 'klctl'), ['invoke', 'reader_get_text_content', JSON.stringify({ file: fileRef(f) }),
        '--data-dir', path.join(work, 'klctl')], { stdio: 'ignore' });
      kl.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    row(`${path.basename(f)}: tab click to content painted`, '≤ 1.5x', median(view), median(bare),
      `(klctl reader_get_text_content: ${median(kl).toFixed(0)} ms, process start included)`);
    if (counted.length) row(`${path.basename(f)}: tab click to the page count shown`, '—', median(counted), median(bare));
  }
}

async function deckPhase(d, deck) {
  await d.findElement(By.css(`[role=tab][title="${deck}"]`)).click();
  await d.wait(() => js(d, "return !!document.querySelector('.office-view.paged .page-flow')"), 60000);
  await h.sleep(1000);
  const count = [];
  for (let i = 0; i < RUNS; i++) {
    await d.findElement(By.css('[data-testid=office-flow]')).click(); // 连续
    await d.wait(() => js(d, "return !document.querySelector('.office-view.paged')"), 20000);
    await h.sleep(400);
    const t = await inPage(d, `
      const btn = document.querySelector('[data-testid=office-flow]');
      const t0 = performance.now();
      btn.click();
      // Ends as the bare form does: the count is in the document, then the next frame.
      await new Promise((res) => {
        const done = () => !!document.querySelector('[data-testid=office-count]') && btn.textContent.trim() === '连续';
        const mo = new MutationObserver(() => {
          if (!done()) return;
          mo.disconnect();
          requestAnimationFrame(() => res());
        });
        mo.observe(document.querySelector('.office-view'), { subtree: true, childList: true, characterData: true });
      });
      return performance.now() - t0;`);
    count.push(t);
    await h.sleep(400);
  }
  // The bare columns of the deck's HTML: the script up to `host`, `label` and `flow` laid into
  // the page (the clock started once the HTML is sanitised), then `rest`, which returns the time.
  const bareColumns = (rest) => `${SANITISE}
      const r = await ipc.invoke('reader_get_text_content', { file: arguments[0] });
      const frag = sanitise(r.text);
      const cls = document.querySelector('.office-view').className;
      const t0 = performance.now();
      const host = document.createElement('div');
      host.className = cls + ' paged';
      host.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:720px;overflow:hidden;z-index:99;background:#fff';
      const label = document.createElement('span');
      const flow = document.createElement('div');
      flow.style.cssText = 'width:960px;height:540px;column-width:960px;column-gap:24px;column-fill:auto';
      const doc = document.createElement('div');
      doc.className = 'office-doc';
      doc.appendChild(frag);
      flow.appendChild(doc);
      host.append(label, flow);
      ${rest}`;
  const bareCount = [];
  for (let i = 0; i < RUNS; i++) {
    bareCount.push(await inPage(d, bareColumns(`document.body.appendChild(host);
      const pages = Math.ceil(flow.scrollWidth / 984);
      await new Promise((res) => requestAnimationFrame(() => res()));
      const t = performance.now() - t0;
      window.__bareDeck = { host, flow, pages };
      return t;`), fileRef(deck)));
    if (i < RUNS - 1) await js(d, 'window.__bareDeck.host.remove()');
  }
  row('deck200.pptx: "分页" to the page count shown (the frame that shows "排版中…" included)', '≤ 1.5x', median(count), median(bareCount));
  // The floor of the view's own sequence: the view must show "排版中…" for a frame and measure
  // in the next one, so the bare columns go through the same two frames: laid in with a label,
  // a frame, measured, the count written, a frame.
  const framedCount = [];
  for (let i = 0; i < RUNS; i++) {
    framedCount.push(await inPage(d, bareColumns(`label.textContent = '排版中…';
      document.body.appendChild(host);
      await new Promise((res) => requestAnimationFrame(() => res()));
      label.textContent = Math.ceil(flow.scrollWidth / 984) + ' 页';
      await new Promise((res) => requestAnimationFrame(() => res()));
      const t = performance.now() - t0;
      host.remove();
      return t;`), fileRef(deck)));
  }
  row('deck200.pptx: "分页" to the page count shown, against the same two frames done bare (label, frame, measure, count, frame)', 'floor', median(count), median(framedCount));
  // "›" against shifting the bare flow (the bare flow stays from the last run)
  const next = [];
  const shift = [];
  for (let i = 0; i < RUNS * 2; i++) {
    shift.push(await inPage(d, `
      const { flow } = window.__bareDeck;
      const t0 = performance.now();
      flow.style.transform = 'translateX(' + (-984 * (${i} + 1)) + 'px)';
      void flow.offsetWidth;
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      return performance.now() - t0;`));
  }
  await js(d, 'window.__bareDeck.host.remove()');
  await h.sleep(300);
  for (let i = 0; i < RUNS * 2; i++) {
    next.push(await inPage(d, `
      const f = document.querySelector('.office-bar input.page-field');
      const before = f.value;
      const t0 = performance.now();
      document.querySelector('button[aria-label="下一页"]').click();
      await new Promise((res) => {
        const look = () => (f.value !== before ? requestAnimationFrame(() => res()) : requestAnimationFrame(look));
        look();
      });
      return performance.now() - t0;`));
  }
  row('deck200.pptx: "›" to the page painted', '≤ 2x', median(next), median(shift));
}

async function sanitiserPhase(d, xlsx) {
  const r = await inPage(d, `${SANITISE}
    const r = await ipc.invoke('reader_get_text_content', { file: arguments[0] });
    const both = [], alone = [];
    for (let i = 0; i < ${RUNS}; i++) {
      let t0 = performance.now();
      const a = document.createElement('div');
      a.appendChild(sanitise(r.text));
      document.body.appendChild(a);
      void a.offsetHeight;
      both.push(performance.now() - t0);
      a.remove();
      t0 = performance.now();
      const b = document.createElement('div');
      b.innerHTML = r.text;
      document.body.appendChild(b);
      void b.offsetHeight;
      alone.push(performance.now() - t0);
      b.remove();
    }
    const med = (xs) => xs.sort((x, y) => x - y)[Math.floor(xs.length / 2)];
    return { both: med(both), alone: med(alone), bytes: r.text.length };`, fileRef(xlsx));
  row(`sanitise-and-insert against insert alone (rows5000.xlsx, ${(r.bytes / 1e6).toFixed(1)} MB of HTML)`, '≤ 1.5x', r.both, r.alone);
}

async function memoryPhase(d, xlsx, exe) {
  const pass = async () => {
    for (let i = 0; i < 10; i++) {
      await h.sleep(200);
      await js(d, "document.querySelector('.reader-host')?.focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('o').keyUp(Key.CONTROL).perform();
      await d.wait(() => js(d, 'return !!document.querySelector(\'.office-view .tl-doc\') && document.querySelector(\'[role=tab][aria-selected=true]\')?.title === arguments[0]', xlsx), 60000);
      await h.sleep(300);
      await js(d, "document.querySelector('.reader-host')?.focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await d.wait(() => js(d, 'return !document.querySelector(\'[role=tab][title="\' + arguments[0] + \'"]\')', xlsx), 20000);
    }
    await h.sleep(2000);
    return webProcessMiB(exe);
  };
  const m0 = webProcessMiB(exe);
  const m1 = await pass();
  const m2 = await pass();
  const growth = (m2 - m1) / m1;
  rows.push({ measure: 'rows5000.xlsx opened and closed 10 times, twice: web-process memory', goal: 'second pass < +10 %',
    view: m2, bare: m1, ratio: 1 + growth, note: `start ${m0.toFixed(0)} MiB, after pass 1 ${m1.toFixed(0)} MiB, after pass 2 ${m2.toFixed(0)} MiB (${(growth * 100).toFixed(1)} %)` });
  console.log(`memory: ${m0.toFixed(0)} → ${m1.toFixed(0)} → ${m2.toFixed(0)} MiB (${(growth * 100).toFixed(1)} %)`);
}

async function diagramPhase(d, file) {
  await d.findElement(By.css(`[role=tab][title="${file}"]`)).click();
  await d.wait(() => js(d, "const i = document.querySelector('[data-testid=diagram-img]'); return !!i && i.complete && i.naturalWidth > 0"), 60000);
  // Ends as the bare form does: a mutation observer sees the new page's image in the document,
  // then its decode, then one frame (before, a poll once a frame added up to a frame).
  const turn = async () => inPage(d, `
    const label = document.querySelector('[data-testid=diagram-page]');
    const view = document.querySelector('[data-testid=diagram-view]');
    const before = label.textContent;
    const ready = () => {
      const i = document.querySelector('[data-testid=diagram-img]');
      return label.textContent !== before && i && i.getAttribute('src') && i.dataset.seen !== i.src ? i : null;
    };
    const shown = new Promise((res) => {
      const mo = new MutationObserver(() => {
        const i = ready();
        if (!i) return;
        mo.disconnect();
        i.dataset.seen = i.src;
        const painted = () => requestAnimationFrame(() => res());
        i.decode().then(painted, painted);
      });
      mo.observe(view, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['src'] });
    });
    const t0 = performance.now();
    document.querySelector('.diagram-bar button[aria-label="下一页"]').click();
    await shown;
    return performance.now() - t0;`);
  const first = [];
  for (let p = 1; p < 8; p++) first.push(await turn()); // cold pass: the engine draws each page
  await d.findElement(By.css('[data-testid=diagram-fit]')); // back to page 1 with Home
  await js(d, "document.querySelector('.reader-host')?.focus()");
  await d.actions().sendKeys(Key.HOME).perform();
  await h.sleep(800);
  const view = [];
  for (let p = 1; p < 8; p++) view.push(await turn());
  const docId = await inPage(d, `
    const opened = await ipc.invoke('reader_open_document', { file: arguments[0] });
    return opened.docId;`, fileRef(file));
  // The bare image is drawn as large as the view draws its page, on top of the page.
  const bare = await inPage(d, `
    const out = [];
    const shown = document.querySelector('[data-testid=diagram-img]').getBoundingClientRect();
    for (let p = 2; p <= 8; p++) {
      const t0 = performance.now();
      const url = await ipc.invoke('reader_page_url', { docId: arguments[0], page: p, zoom: 100 });
      const img = new Image();
      img.style.cssText = 'position:fixed;left:0;top:0;z-index:99;width:' + shown.width + 'px';
      img.src = url;
      document.body.appendChild(img);
      await img.decode().catch(() => undefined);
      await new Promise((res) => requestAnimationFrame(() => res()));
      out.push(performance.now() - t0);
      img.remove();
    }
    return out;`, docId);
  row('diagrams-for-teachers.drawio: page change to the image decoded (warm)', '≤ 1.3x', median(view), median(bare),
    `(cold pass median ${median(first).toFixed(0)} ms; both timed from asking for the page's address)`);

  await js(d, "document.querySelector('.reader-host')?.focus()");
  await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
  const input = await d.findElement(By.css('[data-testid=diagram-search] input'));
  const search = [];
  const erase = [Key.END, ...Array(6).fill(Key.BACK_SPACE)];
  for (let i = 0; i < RUNS; i++) {
    // A query without hits first: a second "Cats" in a row would change nothing on the screen.
    await input.sendKeys(...erase, 'zqzq', Key.ENTER);
    await d.wait(() => js(d, "return /没有「zqzq」的命中/.test(document.querySelector('[data-testid=diagram-search-status]')?.textContent || '')"), 10000);
    await input.sendKeys(...erase, 'Cats');
    await h.sleep(300);
    search.push(await inPage(d, `
      const input = document.querySelector('[data-testid=diagram-search] input');
      const panel = document.querySelector('[data-testid=diagram-search]');
      // Ends as the bare form does: the list is in the document, then the next frame. Only
      // changes after the Enter count (the list of the run before is still there at first).
      const shown = new Promise((res) => {
        const mo = new MutationObserver(() => {
          const s = document.querySelector('[data-testid=diagram-search-status]');
          const list = panel.querySelectorAll('.hit');
          if (s && /处命中/.test(s.textContent) && list.length) {
            mo.disconnect();
            requestAnimationFrame(() => res());
          }
        });
        mo.observe(panel, { subtree: true, childList: true, characterData: true });
      });
      const t0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await shown;
      return performance.now() - t0;`));
  }
  const engine = await inPage(d, `
    const out = [];
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      const r = await ipc.invoke('reader_search_text', { docId: arguments[0], query: 'Cats', caseSensitive: false, wholeWord: false, queryId: '' });
      const ul = document.createElement('ul');
      for (const hit of r.hits) ul.appendChild(document.createElement('li')).textContent = hit.page + ' ' + hit.text;
      document.body.appendChild(ul);
      await new Promise((res) => requestAnimationFrame(() => res()));
      out.push(performance.now() - t0);
      ul.remove();
    }
    return out.sort((a, b) => a - b)[Math.floor(out.length / 2)];`, docId);
  const kl = [];
  for (let i = 0; i < 3; i++) {
    const t0 = process.hrtime.bigint();
    execFileSync(path.join(path.dirname(bin), 'klctl'), ['invoke', 'reader_open_document', JSON.stringify({ file: fileRef(file) }),
      'invoke', 'reader_search_text', JSON.stringify({ docId: docId, query: 'Cats', caseSensitive: false, wholeWord: false, queryId: '' }),
      '--data-dir', path.join(work, 'klctl')], { stdio: 'ignore' });
    kl.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  row('diagrams-for-teachers.drawio: "Cats" to the list shown', '≤ 2x', median(search), engine,
    `(against reader_search_text from the page with a bare list painted; klctl open + search: ${median(kl).toFixed(0)} ms)`);
}

(async () => {
  execFileSync(path.join(__dirname, 'make-files.py'), [work]);
  const xlsx = path.join(work, 'rows5000.xlsx');
  const deck = path.join(work, 'deck200.pptx');
  const c = corpus();
  const teachers = c ? path.join(c, 'diagram', 'diagrams-for-teachers.drawio') : null;
  const folder = h.programFolder(work, bin, 'app-bench-office');
  const files = [xlsx, deck, ...(teachers ? [teachers] : [])];
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
  const loadStart = load();
  const s = await h.session(folder.exe, files, Array(20).fill(xlsx));
  const d = s.driver;
  try {
    await d.wait(() => js(d, 'return document.querySelectorAll("[role=tab]").length === arguments[0]', files.length), 60000);
    await d.executeScript(SANITISER);
    // KL_BENCH_PART=office or diagram runs one half (bench/pages-diagram/run runs the second);
    // open, deck, sanitiser or memory one measure of the office half.
    const part = process.env.KL_BENCH_PART || 'all';
    const runs = (p) => part === 'all' || part === p || (part === 'office' && p !== 'diagram');
    if (runs('open')) {
      step('office view against a bare div');
      await officePhase(d, [xlsx, deck]);
    }
    if (runs('deck')) {
      step('paged deck');
      await deckPhase(d, deck);
    }
    if (runs('sanitiser')) {
      step('sanitiser');
      await sanitiserPhase(d, xlsx);
    }
    if (teachers && runs('diagram')) {
      step('diagram');
      await diagramPhase(d, teachers);
    }
    if (runs('memory')) {
      step('memory');
      await d.findElement(By.css(`[role=tab][title="${xlsx}"]`)).click();
      await js(d, "document.querySelector('.reader-host')?.focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await memoryPhase(d, xlsx, folder.exe);
    }
  } catch (e) {
    console.log(`bench stopped: ${e && e.stack ? e.stack : e}`);
  } finally {
    await s.quit();
  }
  console.log(`\nload average at start ${loadStart}, at end ${load()}; ${os.cpus().length} cores`);
  console.log('\n| measure | goal | view | bare | ratio |\n|---|---|---|---|---|');
  for (const r of rows)
    console.log(`| ${r.measure} ${r.note} | ${r.goal} | ${r.view.toFixed(1)} | ${r.bare.toFixed(1)} | ${r.ratio.toFixed(2)} |`);
})();

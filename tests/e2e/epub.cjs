// End-to-end cases of the EPUB view: the corpus books read in place, chapters in the
// sandboxed frame (paged and continuous), contents, links, keys inside the frame, typography,
// the saved position across a relaunch, find and whole-book search, highlights and notes, the
// right-button menu, a hostile book and the books that must not open.
// Usage (from run): node epub.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep, windowOrigin, wheelOver } = h;
const test = (name, fn, ms = 60000) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const corpus = path.resolve(root, '..', 'shared', 'corpus', 'epub');
const corpusDir = fs.existsSync(corpus) ? corpus : '/work/shared/corpus/epub';
const book = (name) => path.join(corpusDir, name);
const fx = path.join(build, 'fixtures', 'epub');
const viewFx = path.join(work, 'epub-view-books');
const klctl = path.join(build, 'bin', 'klctl');

const PAGED = 'iframe.epub-frame.paged';
const waitCss = (d, sel, ms = 20000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const chapterNo = async (d) => Number(await textOf(d, '[data-testid=epub-chapter]'));
const waitChapter = (d, n, ms = 15000) =>
  d.wait(async () => (await chapterNo(d)) === n, ms, `chapter ${n} never shown`).catch(async (e) => {
    throw new Error(`${e.message}; it shows ${await chapterNo(d)}`);
  });
const button = (d, label) =>
  d.findElement(By.xpath(`//div[@role='toolbar']//button[normalize-space(text())='${label}']`));
/** Real wheel turns over the paged frame until its chapter is scrolled to `target` (0..1). */
async function wheelFrameTo(d, target) {
  const frac = async () => {
    const st = await frameState(d);
    return st.room > 0 ? st.top / st.room : 0;
  };
  for (let i = 0; i < 40; i++) {
    const st = await frameState(d);
    const now = await frac();
    if (Math.abs(now - target) <= 0.008) break;
    const clicks = Math.round(((target - now) * st.room) / 60) || (target > now ? 1 : -1);
    await wheelOver(d, PAGED, clicks);
    // The turn's scrolling: the position leaves where it was, then holds still for three readings
    // (the view eases it, and a loaded machine takes its time); the next turn is measured from there.
    let prev = now, still = 0;
    for (let waited = 0; waited < 8000 && still < 3; waited += 100) {
      await sleep(100);
      const f = await frac();
      still = f !== now && Math.abs(f - prev) < 1e-4 ? still + 1 : 0;
      prev = f;
    }
  }
  return frac();
}
async function shot(name) {
  await sleep(300);
  execFileSync('import', ['-window', 'root', path.join(work, `${name}.png`)]);
}

/** What the shown chapter frame holds. */
const frameState = (d, sel = PAGED) =>
  d.executeScript(`
    const f = document.querySelector(arguments[0]);
    const doc = f && f.contentDocument;
    if (!doc || !doc.body) return null;
    const se = doc.scrollingElement || doc.documentElement;
    return { text: doc.body.textContent.replace(/\\s+/g, ' ').trim(), pictures: doc.querySelectorAll('img, svg image, svg').length, title: f.title, srcdoc: f.getAttribute('srcdoc')?.length || 0,
      top: se.scrollTop, room: se.scrollHeight - doc.defaultView.innerHeight };`, sel);
/** Waits for a built frame of chapter text (after a chapter change: a new document). */
async function waitFrame(d, want = null, ms = 45000) {
  await waitCss(d, PAGED, ms);
  let last = null;
  await d.wait(async () => {
    last = await frameState(d);
    return !!last && (last.text.length > 0 || (!want && last.pictures > 0)) && (!want || last.text.includes(want));
  }, ms, `frame text ${want ?? ''} never shown`).catch((e) => {
    throw new Error(`${e.message}; frame: ${JSON.stringify(last && { ...last, text: last.text.slice(0, 200) })}`);
  });
  return last;
}

/** Runs `fn` with the driver inside the paged frame (real clicks and keys there). */
async function inFrame(d, fn, sel = PAGED) {
  const f = await d.findElement(By.css(sel));
  await d.switchTo().frame(f);
  try {
    return await fn();
  } finally {
    await d.switchTo().defaultContent();
  }
}
async function keyInFrame(d, key) {
  await inFrame(d, async () => {
    const body = await d.findElement(By.css('body'));
    await body.sendKeys(key);
  });
}

function manifestCount(file) {
  const first = spawnSync(klctl, ['invoke', 'reader_open_document', JSON.stringify({ file: fileRef(file) })], { encoding: 'utf8' });
  const line = first.stdout.split('\n').find((l) => l.startsWith('{"ok"'));
  const docId = JSON.parse(line).ok.docId;
  const r = spawnSync(klctl, ['invoke', 'reader_open_document', JSON.stringify({ file: fileRef(file) }),
    'invoke', 'reader_reflow_manifest', JSON.stringify({ docId })], { encoding: 'utf8' });
  const answers = r.stdout.split('\n').filter((l) => l.startsWith('{"ok"'));
  return JSON.parse(answers[1]).ok.length;
}
function bookSearchTotal(file, query) {
  const first = spawnSync(klctl, ['invoke', 'reader_open_document', JSON.stringify({ file: fileRef(file) })], { encoding: 'utf8' });
  const docId = JSON.parse(first.stdout.split('\n').find((l) => l.startsWith('{"ok"'))).ok.docId;
  const r = spawnSync(klctl, ['invoke', 'reader_open_document', JSON.stringify({ file: fileRef(file) }),
    'invoke', 'reader_search_text', JSON.stringify({ docId, query, caseSensitive: false, wholeWord: false, queryId: 'e2e' })], { encoding: 'utf8' });
  const answers = r.stdout.split('\n').filter((l) => l.startsWith('{"ok"'));
  return JSON.parse(answers[1]).ok.total;
}
function fileRef(p) {
  const name = path.basename(p);
  return { path: p, name, ext: name.split('.').pop(), size: 0, mtime: 0 };
}
const sql = (db, q) => execFileSync('sqlite3', [db, q], { encoding: 'utf8' }).trim();

async function openBook(name, file, args = null, answers = []) {
  const folder = h.programFolder(work, bin, name);
  const s = await h.session(folder.exe, args ?? [file], answers);
  return { folder, s, d: s.driver };
}

// ---- every corpus book ------------------------------------------------------------------------------

const BOOKS = fs.readdirSync(corpusDir).filter((f) => f.endsWith('.epub')).sort();
// Fixed-layout books get the failure card (none of the corpus is one: lay-fxl-layout-default
// declares no fixed layout, so it reflows).
const FIXED_LAYOUT = new Set([]);

async function corpusPhase() {
  for (const name of BOOKS) {
    const file = book(name);
    if (FIXED_LAYOUT.has(name)) {
      await test(`${name}: a fixed-layout book gets the failure card, not a view`, async () => {
        const { s, d } = await openBook(`app-epub-${name}`, file);
        try {
          await waitCss(d, '[data-testid=open-failure]');
          eq(await d.findElements(By.css('[data-testid=epub-view]')).then((l) => l.length), 0, 'no EPUB view');
        } finally {
          await s.quit();
        }
      });
      continue;
    }
    await test(`${name}: text in the frame, the manifest's chapter count, › and ArrowRight in the frame move on`, async () => {
      const want = manifestCount(file);
      const { s, d } = await openBook(`app-epub-${name}`, file);
      try {
        await waitFrame(d);
        eq((await d.findElements(By.css('[data-testid=open-failure]'))).length, 0, 'no failure card');
        eq(Number((await textOf(d, '.ch-count')).replace('/', '').trim()), want, 'chapter count');
        if (want >= 2) {
          const first = (await frameState(d)).srcdoc;
          await button(d, '›').click();
          await waitChapter(d, 2);
          await d.wait(async () => ((await frameState(d)) || {}).srcdoc !== first, 10000, 'chapter 2 never built');
          await waitFrame(d);
        }
        if (want >= 3) {
          await keyInFrame(d, Key.ARROW_RIGHT);
          await waitChapter(d, 3);
          await waitFrame(d);
        }
        if (name === 'moby-dick.epub') await shot('epub-paged-moby');
      } finally {
        await s.quit();
      }
    }, 90000);
  }
}

// ---- moby-dick: pictures, contents, continuous, typography, position, find, annotations -----------

async function mobyPhase() {
  const file = book('moby-dick.epub');
  let { folder, s, d } = await openBook('app-epub-moby', file);
  try {
    await test('moby-dick: the cover picture in chapter 1 is decoded from tl://', async () => {
      await waitFrame(d);
      await d.wait(() => d.executeScript(`
        const doc = document.querySelector(arguments[0]).contentDocument;
        const imgs = [...doc.images];
        return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);`, PAGED), 15000, 'picture never decoded');
      // the book's own fonts load from tl:// under the chapter's policy
      const faces = await h.inPage(d, `const doc = document.querySelector(arguments[0]).contentDocument;
        const got = await doc.fonts.load('16px Stix');
        return got.map((f) => f.status);`, PAGED);
      assert(Array.isArray(faces) && faces.length > 0 && faces.every((s) => s === 'loaded'), `Stix faces ${JSON.stringify(faces)}`);
    });

    await test('moby-dick: a 目录 entry jumps to its chapter', async () => {
      const entries = await d.findElements(By.css('[data-testid=epub-toc] .toc-entry'));
      assert(entries.length > 5, `toc entries ${entries.length}`);
      const target = entries[5];
      const title = await target.getAttribute('title');
      await target.click();
      await d.wait(async () => (await chapterNo(d)) > 1, 10000, 'no jump');
      const st = await waitFrame(d);
      assert(st.title.startsWith(title.slice(0, 10)) || st.text.includes(title.slice(0, 10)), `frame ${st.title} for ${title}`);
    });

    await test('moby-dick: "连续" at 40 % of chapter 7 shows chapter 7 from the same line; scrolling builds chapters and moves the counter', async () => {
      await d.executeScript("document.querySelector('.reader-host').focus()");
      // chapter 7 by the slider's neighbours: Home, then six ArrowRight presses in the frame
      await keyInFrame(d, Key.HOME);
      await waitChapter(d, 1);
      for (let i = 2; i <= 7; i++) {
        await keyInFrame(d, Key.ARROW_RIGHT);
        await waitChapter(d, i);
        await waitFrame(d);
      }
      // 40 % of the chapter by the wheel inside the frame
      const st = await frameState(d);
      assert(st.room > 200, `chapter 7 is long enough to scroll (${st.room})`);
      await wheelFrameTo(d, 0.4);
      const frac = (await frameState(d)).top / st.room;
      assert(Math.abs(frac - 0.4) < 0.03, `paged fraction ${frac}`);
      await sleep(500);
      // the part of the chapter above the top of the view: the continuous column's fraction
      const above = await d.executeScript(`const doc = document.querySelector(arguments[0]).contentDocument;
        const se = doc.scrollingElement || doc.documentElement;
        return se.scrollTop / se.scrollHeight;`, PAGED);
      await button(d, '连续').click();
      const slot = '.epub-slot[data-chapter="7"] iframe';
      await waitCss(d, slot);
      let last = null;
      await d.wait(async () => {
        const r = await d.executeScript(`
          const st = document.querySelector('[data-testid=epub-scroll]');
          const slot = st.querySelector('.epub-slot[data-chapter="7"]');
          return (st.scrollTop - slot.offsetTop) / slot.offsetHeight;`);
        last = r;
        return Math.abs(r - above) <= 0.02;
      }, 30000, 'continuous not at the same place').catch((e) => {
        throw new Error(`${e.message}: ${last} for ${above} (paged ${frac})`);
      });
      await shot('epub-continuous');
      eq(await chapterNo(d), 7, 'chapter 7 in continuous');
      // scroll down by the wheel over the stage: placeholders turn into frames, the counter moves
      const builtList = () => d.executeScript("return [...document.querySelectorAll('.epub-slot')].filter((s) => s.querySelector('iframe')).map((s) => Number(s.dataset.chapter))");
      const before = await builtList();
      const last0 = Math.max(...before);
      for (let i = 0; i < 120 && (await chapterNo(d)) < last0; i++) {
        await wheelOver(d, '[data-testid=epub-scroll]', 10);
        await sleep(80);
      }
      assert((await chapterNo(d)) >= last0, `counter ${await chapterNo(d)}`);
      await d.wait(async () => Math.max(...(await builtList())) > last0, 30000, `a placeholder after ${last0} built (${before})`);
      await button(d, '单页').click();
      await waitFrame(d);
    }, 180000);

    await test('moby-dick: "排版" size 20 and "夜间" give the body 20 px on #1a1c1f; 宋体, 黑体, 楷体 are three faces', async () => {
      await button(d, '排版').click();
      const panel = await waitCss(d, '[data-testid=typography-panel]');
      const size = await panel.findElement(By.css('input[aria-label="字号"]'));
      // the range by keys: four steps right from 16
      await size.click();
      await size.sendKeys(Key.HOME);
      for (let i = 0; i < 6; i++) await size.sendKeys(Key.ARROW_RIGHT);
      await panel.findElement(By.css('button[title="纸张配色：夜间"]')).click();
      await d.wait(async () => {
        const r = await d.executeScript(`
          const doc = document.querySelector(arguments[0]).contentDocument;
          const cs = doc.defaultView.getComputedStyle(doc.body);
          return [cs.fontSize, cs.backgroundColor];`, PAGED);
        return r && r[0] === '20px' && r[1] === 'rgb(26, 28, 31)';
      }, 10000, 'size 20 on night paper');
      await shot('epub-night');
      const faces = [];
      for (const label of ['宋体', '黑体', '楷体']) {
        await panel.findElement(By.xpath(`.//button[normalize-space(text())='${label}']`)).click();
        await sleep(800);
        await waitFrame(d);
        // the face the chapter is drawn with: the first long word of its text is as wide as
        // its face makes it (a range over the words already there, nothing added)
        faces.push(await d.executeScript(`
          const doc = document.querySelector(arguments[0]).contentDocument;
          const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
          for (let n = walk.nextNode(); n; n = walk.nextNode()) {
            const m = /[A-Za-z]{7,}/.exec(n.data);
            if (!m) continue;
            const r = doc.createRange();
            r.setStart(n, m.index);
            r.setEnd(n, m.index + m[0].length);
            const w = r.getClientRects()[0]?.width ?? 0;
            return [doc.defaultView.getComputedStyle(doc.body).fontFamily.split(',')[0], m[0], Math.round(w * 10) / 10];
          }
          return null;`, PAGED));
      }
      assert(faces.every((f) => f && f[1] === faces[0][1] && f[2] > 0), `one word measured ${JSON.stringify(faces)}`);
      eq(new Set(faces.map((f) => f[2])).size, 3, `three faces ${JSON.stringify(faces)}`);
      // back to 宋体 for the rest
      await panel.findElement(By.xpath(".//button[normalize-space(text())='宋体']")).click();
      // the panel closed with its button
      await button(d, '排版').click();
    });

    await test('moby-dick: "双栏" pages the chapter: two columns a page, ArrowDown and the wheel turn pages, past the last page the next chapter; in "连续" balanced down the chapter', async () => {
      const pages = () => d.executeScript(`
        const doc = document.querySelector(arguments[0]).contentDocument;
        const se = doc.scrollingElement || doc.documentElement;
        const w = doc.defaultView.innerWidth;
        // which columns hold text at mid-height: a caret position a quarter and three quarters across
        const at = (x) => { const r = doc.caretRangeFromPoint(x, doc.defaultView.innerHeight / 2); return !!r && r.startContainer.nodeType === 3; };
        return { cols: doc.defaultView.getComputedStyle(doc.body).columnCount, left: se.scrollLeft, top: se.scrollTop, w,
          sw: se.scrollWidth, sh: se.scrollHeight, h: doc.defaultView.innerHeight, both: at(w * 0.25) && at(w * 0.75) };`, PAGED);
      await button(d, '排版').click();
      await (await waitCss(d, '[data-testid=typography-panel]')).findElement(By.xpath(".//button[normalize-space(text())='双栏']")).click();
      await button(d, '排版').click();
      const ch = await chapterNo(d);
      let p = null;
      await d.wait(async () => {
        p = await pages();
        return p && p.cols === '2' && p.sh <= p.h + 1 && p.sw >= 2 * p.w && p.both;
      }, 15000, 'two columns a page').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(p)}`);
      });
      const count = Math.round(p.sw / p.w);
      assert(count >= 3, `pages ${count}`);
      // the chapter stays where it was read: the page holding that place, on a page start
      const start = p.left / p.w;
      assert(Number.isInteger(start), `on a page start ${JSON.stringify(p)}`);
      await shot('epub-two-columns');
      // turning from a page before the last
      if (start >= count - 2) {
        for (let i = start; i > 0; i--) await keyInFrame(d, Key.ARROW_UP);
        await d.wait(async () => (p = await pages()).left === 0, 5000, 'back to the first page');
      }
      const from = (await pages()).left / p.w;
      await keyInFrame(d, Key.ARROW_DOWN);
      await d.wait(async () => (p = await pages()).left === (from + 1) * p.w, 5000, 'ArrowDown turns a page').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(p)}`);
      });
      assert(p.both && p.top === 0, `the next page holds two columns of text ${JSON.stringify(p)}`);
      await shot('epub-two-columns-page2');
      await wheelOver(d, PAGED, 1);
      await d.wait(async () => (p = await pages()).left === (from + 2) * p.w, 5000, 'a wheel notch turns a page').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(p)}`);
      });
      await keyInFrame(d, Key.ARROW_UP);
      await d.wait(async () => (p = await pages()).left === (from + 1) * p.w, 5000, 'ArrowUp turns back');
      // on to the last page, then past it: the next chapter from its start
      for (let i = from + 1; i < count - 1; i++) await keyInFrame(d, Key.ARROW_DOWN);
      await d.wait(async () => (p = await pages()).left === (count - 1) * p.w, 5000, `the last page ${count}`);
      await keyInFrame(d, Key.ARROW_DOWN);
      await waitChapter(d, ch + 1);
      await waitFrame(d);
      await d.wait(async () => (p = await pages()) && p.cols === '2' && p.left === 0, 10000, 'next chapter at its first page');
      // and back: the previous chapter at its last page
      await keyInFrame(d, Key.ARROW_UP);
      await waitChapter(d, ch);
      await waitFrame(d);
      await d.wait(async () => (p = await pages()) && p.left === (count - 1) * p.w, 10000, 'back at the last page').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(p)}`);
      });
      // "连续" from a page before the last (the last page's place is the next chapter's top there):
      // each chapter's two columns balanced down its own height
      await keyInFrame(d, Key.ARROW_UP);
      await d.wait(async () => (p = await pages()).left === (count - 2) * p.w, 5000, 'a page back');
      await button(d, '连续').click();
      const slot = `.epub-slot[data-chapter="${ch}"] iframe`;
      await waitCss(d, slot);
      let c = null;
      await d.wait(async () => {
        c = await d.executeScript(`
          const f = document.querySelector(arguments[0]);
          const doc = f && f.contentDocument;
          if (!doc || !doc.body || !doc.body.childElementCount) return null;
          const b = doc.body.getBoundingClientRect();
          const hits = (x) => [0.3, 0.5, 0.7].filter((y) => { const r = doc.caretRangeFromPoint(b.left + b.width * x, b.top + b.height * y); return !!r && r.startContainer.nodeType === 3; }).length;
          return { cols: doc.defaultView.getComputedStyle(doc.body).columnCount, left: hits(0.25), right: hits(0.75),
            sw: (doc.scrollingElement || doc.documentElement).scrollWidth, w: doc.defaultView.innerWidth, fh: f.offsetHeight, bh: Math.round(b.height) };`, slot);
        return c && c.cols === '2' && c.left > 0 && c.right > 0 && c.sw <= c.w + 1 && c.fh >= c.bh;
      }, 15000, 'two balanced columns in 连续').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(c)}`);
      });
      await shot('epub-two-columns-continuous');
      await button(d, '单页').click();
      await waitChapter(d, ch);
      await waitFrame(d);
      await button(d, '排版').click();
      await (await waitCss(d, '[data-testid=typography-panel]')).findElement(By.xpath(".//button[normalize-space(text())='双栏']")).click();
      await button(d, '排版').click();
      await d.wait(async () => (p = await pages()) && p.cols !== '2' && p.sh > p.h, 10000, 'one column again, scrolling down');
    }, 90000);

    await test('moby-dick: chapter 5 at half its height; relaunch comes back there, reading_progress near 5500', async () => {
      await waitFrame(d);
      await keyInFrame(d, Key.HOME);
      await waitChapter(d, 1);
      for (let i = 2; i <= 5; i++) {
        await keyInFrame(d, Key.ARROW_RIGHT);
        await waitChapter(d, i);
        await waitFrame(d);
      }
      const st = await frameState(d);
      assert(st.room > 200, `chapter 5 scrolls (${st.room})`);
      await wheelFrameTo(d, 0.5);
      await sleep(1200);
      console.log('  chapter 5 after the wheel:', JSON.stringify({ ...(await frameState(d)), text: undefined }));
      const pos = Number(sql(folder.readerDb, `select position from reading_progress where path = '${file.replace(/'/g, "''")}'`));
      assert(pos >= 5470 && pos <= 5530, `stored position ${pos}`);
      await s.quit();
      ({ s, d } = await openBook('app-epub-moby', file));
      await waitChapter(d, 5, 30000);
      await waitFrame(d);
      await d.wait(async () => {
        const st2 = await frameState(d);
        return st2 && st2.room > 0 && Math.abs(st2.top / st2.room - 0.5) < 0.03;
      }, 20000, async () => `not back at half the chapter: ${JSON.stringify({ ...(await frameState(d)), text: undefined })}`);
      // the typography survived too: night paper, 20 px
      const r = await d.executeScript(`
        const doc = document.querySelector(arguments[0]).contentDocument;
        const cs = doc.defaultView.getComputedStyle(doc.body);
        return [cs.fontSize, cs.backgroundColor];`, PAGED);
      eq(r, ['20px', 'rgb(26, 28, 31)'], 'typography after the relaunch');
    }, 120000);

    await test('moby-dick: Ctrl+F "whale" Enter marks the chapter, F3 moves the active mark, the book total matches the back end', async () => {
      // a chapter with the word (the extracts, where the relaunch left it)
      await waitFrame(d);
      for (let i = 0; i < 10 && !(await frameState(d)).text.toLowerCase().includes('whale'); i++) {
        const was = await chapterNo(d);
        await keyInFrame(d, Key.ARROW_RIGHT);
        await waitChapter(d, was + 1);
        await sleep(300);
        await waitFrame(d);
      }
      const here = await chapterNo(d);
      await keyInFrame(d, Key.chord(Key.CONTROL, 'f'));
      const input = await waitCss(d, '[data-testid=epub-search-input]');
      await d.wait(async () => (await d.executeScript('return document.activeElement?.dataset?.testid')) === 'epub-search-input', 5000, 'search input focused');
      await input.sendKeys('whale', Key.ENTER);
      const want = await d.executeScript(`
        const doc = document.querySelector(arguments[0]).contentDocument;
        const w = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
        let n = 0;
        for (let t = w.nextNode(); t; t = w.nextNode()) {
          if (t.parentElement.closest('style, script')) continue;
          n += (t.data.toLowerCase().match(/whale/g) || []).length;
        }
        return n;`, PAGED);
      const marks = () => d.executeScript(`
        const doc = document.querySelector(arguments[0]).contentDocument;
        const m = [...doc.querySelectorAll('mark.tl-find')];
        return { n: m.length, active: m.findIndex((x) => x.classList.contains('tl-find-active')) };`, PAGED);
      await d.wait(async () => (await marks()).n === want && want > 0, 10000, `marks ${want}`).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await marks())}, status ${await textOf(d, '[data-testid=epub-find-status]')}`);
      });
      eq((await marks()).active, 0, 'first active');
      await d.findElement(By.css('body')).sendKeys(Key.F3);
      await d.wait(async () => (await marks()).active === 1, 5000, 'F3 moved the active mark');
      await d.actions().keyDown(Key.SHIFT).sendKeys(Key.F3).keyUp(Key.SHIFT).perform();
      await d.wait(async () => (await marks()).active === 0, 5000, 'Shift+F3 moved it back');
      const total = bookSearchTotal(file, 'whale');
      await d.wait(async () => (await textOf(d, '[data-testid=epub-search-header]')) === `全书 ${total} 处命中` ||
        (await textOf(d, '[data-testid=epub-search-header]')).startsWith(`全书 ${total}+`), 20000, `header for ${total}`);
      await shot('epub-search');
      // a hit in another chapter opens that chapter at that mark
      let target = null;
      let targetCh = 0;
      for (let more = 0; more < 6 && !target; more++) {
        const pages = await d.executeScript("return [...document.querySelectorAll('[data-testid=epub-hits] .hit .pg')].map((p) => Number(/第 (\\d+) 章/.exec(p.textContent)[1]))");
        const i = pages.findIndex((n) => n > here);
        if (i >= 0) {
          target = (await d.findElements(By.css('[data-testid=epub-hits] .hit')))[i];
          targetCh = pages[i];
        } else {
          const moreButton = await d.findElements(By.css('.ops-results button.more'));
          if (!moreButton.length) break;
          await moreButton[0].click();
        }
      }
      assert(target, 'a hit after the current chapter');
      await target.click();
      await waitChapter(d, targetCh);
      await d.wait(async () => {
        const m = await marks();
        return m.n > 0 && m.active >= 0;
      }, 10000, 'the hit chapter has an active mark');
      await h.assertRootStill(d, 'after a book hit was chosen');
      // a one-letter query marks the chapter only
      const input2 = await d.findElement(By.css('[data-testid=epub-search-input]'));
      const header0 = await textOf(d, '[data-testid=epub-search-header]');
      await input2.clear();
      await input2.sendKeys('a', Key.ENTER);
      await d.wait(async () => (await marks()).n > 0, 5000, '"a" marks');
      await sleep(700);
      eq(await textOf(d, '[data-testid=epub-search-header]'), '还没有搜索结果', `book search cleared (was ${header0})`);
      await input2.sendKeys(Key.ESCAPE);
    }, 120000);

    await test('moby-dick: the toolbar\'s "搜索" opens the panel with its field focused; keys typed next go into it', async () => {
      await waitFrame(d);
      await d.wait(async () => (await d.findElements(By.css('[data-testid=epub-search-input]'))).length === 0, 5000, 'panel closed by Escape');
      await button(d, '搜索').click();
      await d.wait(async () => (await d.executeScript('return document.activeElement?.dataset?.testid')) === 'epub-search-input',
        5000, 'search input focused').catch(async (e) => {
        throw new Error(`${e.message}; focus on ${await d.executeScript('const a = document.activeElement; return a ? a.outerHTML.slice(0, 120) : null')}`);
      });
      // The field keeps the last query; Ctrl+A and the typing replace it.
      await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys('ishmael').perform();
      eq(await d.findElement(By.css('[data-testid=epub-search-input]')).getAttribute('value'), 'ishmael', 'typed into the field');
      await shot('epub-search-button');
      // A second press closes the panel again.
      await button(d, '搜索').click();
      await d.wait(async () => (await d.findElements(By.css('[data-testid=epub-search-input]'))).length === 0, 5000, 'panel closed');
    }, 60000);
  } finally {
    await s.quit();
  }
}

// ---- the place across layouts and search hits ------------------------------------------------------

/** The first line of chapter text at the top of what is shown (the paged frame, or the first
    chapter frame reaching the top of the continuous column): its chapter (continuous only),
    its text, its paragraph and where in the paragraph it starts. */
const firstLine = (d) => d.executeScript(`
  let frame = document.querySelector('iframe.epub-frame.paged');
  let top = 0;
  let ch = null;
  if (!frame) {
    const st = document.querySelector('[data-testid=epub-scroll]');
    if (!st) return null;
    const sr = st.getBoundingClientRect();
    for (const slot of st.querySelectorAll('.epub-slot')) {
      const r = slot.getBoundingClientRect();
      if (r.bottom <= sr.top + 2) continue;
      frame = slot.querySelector('iframe');
      ch = Number(slot.dataset.chapter);
      if (frame) top = sr.top - frame.getBoundingClientRect().top;
      break;
    }
  }
  const doc = frame && frame.contentDocument;
  if (!doc || !doc.body) return { ch, line: null };
  const w = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  const rng = doc.createRange();
  for (let t = w.nextNode(); t; t = w.nextNode()) {
    if (!t.data.trim() || t.parentElement.closest('style, script')) continue;
    rng.selectNodeContents(t);
    for (const r of rng.getClientRects()) {
      if (r.height === 0 || r.bottom <= top + 2) continue;
      let line = '';
      let start = -1;
      for (let i = 0; i < t.data.length && line.length < 60; i++) {
        rng.setStart(t, i);
        rng.setEnd(t, i + 1);
        const b = rng.getBoundingClientRect();
        if (b.height > 0 && Math.abs(b.top - r.top) < 3) {
          if (start < 0) start = i;
          line += t.data[i];
        } else if (line && b.top > r.top + 3) break;
      }
      const block = t.parentElement.closest('p, h1, h2, h3, h4, h5, h6, li, blockquote, pre, div') || t.parentElement;
      const para = block.textContent.replace(/\\s+/g, ' ').trim();
      const before = block.textContent.slice(0, Math.max(0, block.textContent.indexOf(t.data))).replace(/\\s+/g, ' ').length;
      return { ch, line: line.replace(/\\s+/g, ' ').trim(), para: para.slice(0, 80), at: before + Math.max(0, start) };
    }
  }
  return { ch, line: null };`);

/** Whether two first lines are the same place: the same paragraph, within about a line. */
const samePlace = (a, b) => !!a && !!b && !!a.line && !!b.line && a.para === b.para && Math.abs(a.at - b.at) < 100;

async function placePhase() {
  const file = book('moby-dick.epub');
  const { s, d } = await openBook('app-epub-place', file);
  try {
    await test('moby-dick: at the start of "The Counterpane" 连续 and 单页 keep the first line shown, the contents and the chapter box', async () => {
      await waitFrame(d);
      const entry = await d.wait(async () => {
        const all = await d.findElements(By.css('[data-testid=epub-toc] .toc-entry'));
        for (const e of all) if ((await e.getAttribute('title') || '').includes('The Counterpane')) return e;
        return null;
      }, 10000, 'the contents entry of The Counterpane');
      await entry.click();
      const paged = await waitFrame(d, 'The Counterpane');
      void paged;
      const ch = await chapterNo(d);
      const before = await firstLine(d);
      assert(before && /Counterpane/i.test(before.para), `paged first line ${JSON.stringify(before)}`);
      const tocOn = () => d.executeScript("const e = document.querySelector('[data-testid=epub-toc] .toc-entry.on'); return e ? e.getAttribute('title') : null");
      await button(d, '连续').click();
      // the chapters around it come in and are measured; the line shown stays
      const built = (n) => d.executeScript(`const f = document.querySelector('.epub-slot[data-chapter="${n}"] iframe');
        return !!f && !!f.contentDocument && !!f.contentDocument.body && f.contentDocument.body.textContent.trim().length > 0;`);
      let now = null;
      await d.wait(async () => {
        now = await firstLine(d);
        return (await built(ch - 1)) && (await built(ch)) && (await built(ch + 1)) && now && now.ch === ch && samePlace(now, before);
      }, 30000, 'continuous at the same line').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(now)} vs ${JSON.stringify(before)}`);
      });
      await sleep(1500);
      now = await firstLine(d);
      assert(now.ch === ch && samePlace(now, before), `still at the same line: ${JSON.stringify(now)} vs ${JSON.stringify(before)}`);
      const box = await chapterNo(d);
      if (box !== ch) {
        const dump = await d.executeScript(`const st = document.querySelector('[data-testid=epub-scroll]');
          return { top: st.scrollTop, slots: [...st.querySelectorAll('.epub-slot')].slice(arguments[0] - 3, arguments[0] + 1).map((e) => [e.dataset.chapter, e.offsetTop, e.offsetHeight]) };`, ch);
        throw new Error(`the chapter box reads ${box} at ${JSON.stringify(now)}: ${JSON.stringify(dump)}`);
      }
      assert((await tocOn() || '').includes('The Counterpane'), `contents on ${await tocOn()}`);
      await shot('epub-place-continuous');
      // further down the chapter by the wheel, then back to 单页 at that line
      for (let i = 0; i < 6; i++) {
        await wheelOver(d, '[data-testid=epub-scroll]', 3);
        await sleep(120);
      }
      await d.wait(async () => (await firstLine(d))?.ch === ch && !samePlace(await firstLine(d), before), 10000, 'scrolled inside the chapter');
      await sleep(600);
      const mid = await firstLine(d);
      assert(mid.ch === ch, `still chapter ${ch}: ${JSON.stringify(mid)}`);
      await button(d, '单页').click();
      await waitFrame(d, 'The Counterpane');
      await d.wait(async () => samePlace(await firstLine(d), mid), 15000, 'paged at the same line').catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await firstLine(d))} vs ${JSON.stringify(mid)}`);
      });
      eq(await chapterNo(d), ch, 'the chapter box in 单页');
      // and over again into 连续 from the middle
      const mid2 = await firstLine(d);
      await button(d, '连续').click();
      await d.wait(async () => {
        now = await firstLine(d);
        return now && now.ch === ch && samePlace(now, mid2) && (await built(ch - 1));
      }, 30000, 'continuous at the middle line').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(now)} vs ${JSON.stringify(mid2)}`);
      });
      await button(d, '单页').click();
      await waitFrame(d, 'The Counterpane');
    }, 150000);

    await test('moby-dick: a book-wide hit chosen in a later chapter opens that chapter with the hit marked current at the centre', async () => {
      if ((await d.findElements(By.css(PAGED))).length === 0) await button(d, '单页').click();
      await waitFrame(d);
      await keyInFrame(d, Key.HOME);
      await waitChapter(d, 1);
      await waitFrame(d);
      await button(d, '搜索').click();
      const input = await waitCss(d, '[data-testid=epub-search-input]');
      await input.sendKeys('counterpane', Key.ENTER);
      await d.wait(async () => /^全书 \d+/.test(await textOf(d, '[data-testid=epub-search-header]') || ''), 20000, 'book results');
      // the last hit of the last chapter listed: far down its chapter
      const rows = await d.executeScript(`return [...document.querySelectorAll('[data-testid=epub-hits] .hit .pg')].map((p) => Number(/第 (\\d+) 章/.exec(p.textContent)[1]))`);
      const targetCh = Math.max(...rows);
      const i = rows.lastIndexOf(targetCh);
      assert(targetCh > 3, `hits in ${rows}`);
      await (await d.findElements(By.css('[data-testid=epub-hits] .hit')))[i].click();
      await waitChapter(d, targetCh);
      const state = () => d.executeScript(`
        const f = document.querySelector(arguments[0]);
        const doc = f && f.contentDocument;
        if (!doc) return null;
        const m = doc.querySelector('mark.tl-find-active');
        const marks = doc.querySelectorAll('mark.tl-find').length;
        if (!m) return { marks };
        const r = m.getBoundingClientRect();
        const se = doc.scrollingElement || doc.documentElement;
        const vh = doc.defaultView.innerHeight;
        return { marks, index: [...doc.querySelectorAll('mark.tl-find')].indexOf(m), centre: (r.top + r.bottom) / 2, vh, top: se.scrollTop, room: se.scrollHeight - vh, docTop: r.top + se.scrollTop };`, PAGED);
      let st = null;
      await d.wait(async () => {
        st = await state();
        if (!st || st.centre === undefined) return false;
        const centred = Math.abs(st.centre - st.vh / 2) < st.vh * 0.15;
        const atEnd = st.top >= st.room - 2 && st.centre > 0 && st.centre < st.vh;
        return centred || atEnd;
      }, 20000, 'the hit at the centre').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(st)}`);
      });
      assert(st.index === st.marks - 1 || st.index > 0, `the chosen hit is current: ${JSON.stringify(st)}`);
      assert(st.docTop > st.vh, `the hit lies below the chapter's first screen: ${JSON.stringify(st)}`);
      await sleep(1500);
      const again = await state();
      assert(Math.abs(again.centre - st.centre) < 40, `it stays: ${JSON.stringify(again)} vs ${JSON.stringify(st)}`);
      await shot('epub-hit-centre');
    }, 90000);
  } finally {
    await s.quit();
  }
}

// ---- annotations ------------------------------------------------------------------------------------

/** Drags over the text of `quote` inside the frame (from its first to its last character). */
async function dragOver(d, quote, occurrence = 0) {
  const box = await d.executeScript(`
    const f = document.querySelector(arguments[0]);
    const doc = f.contentDocument;
    const w = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let seen = 0;
    for (let t = w.nextNode(); t; t = w.nextNode()) {
      let i = t.data.indexOf(arguments[1]);
      while (i >= 0) {
        if (seen++ === arguments[2]) {
          t.parentElement.scrollIntoView({ block: 'center' });
          const r = doc.createRange();
          r.setStart(t, i); r.setEnd(t, i + 1);
          const a = r.getBoundingClientRect();
          r.setStart(t, i + arguments[1].length - 1); r.setEnd(t, i + arguments[1].length);
          const b = r.getBoundingClientRect();
          return { x0: Math.round(a.left + 1), y0: Math.round(a.top + a.height / 2), x1: Math.round(b.right - 1), y1: Math.round(b.top + b.height / 2) };
        }
        i = t.data.indexOf(arguments[1], i + 1);
      }
    }
    return null;`, PAGED, quote, occurrence);
  assert(box, `"${quote}" not in the chapter`);
  // real mouse moves and button presses through the X server
  const fr = await d.executeScript(`const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left, b.top];`, PAGED);
  const [wx, wy] = windowOrigin();
  const at = (x, y) => [String(Math.round(wx + fr[0] + x)), String(Math.round(wy + fr[1] + y))];
  execFileSync('xdotool', ['mousemove', ...at(box.x0, box.y0)]);
  await sleep(100);
  execFileSync('xdotool', ['mousedown', '1']);
  await sleep(100);
  const steps = 6;
  for (let i = 1; i <= steps; i++) {
    execFileSync('xdotool', ['mousemove', ...at(box.x0 + ((box.x1 - box.x0) * i) / steps, box.y0 + ((box.y1 - box.y0) * i) / steps)]);
    await sleep(40);
  }
  execFileSync('xdotool', ['mouseup', '1']);
  await sleep(200);
}
const annMarks = (d) => d.executeScript(`
  const doc = document.querySelector(arguments[0]).contentDocument;
  return [...doc.querySelectorAll('mark.tl-ann')].map((m) => ({ text: m.textContent, cls: m.className, title: m.title, p: [...doc.querySelectorAll('p')].indexOf(m.closest('p')) }));`, PAGED);

async function annotationPhase() {
  const file = book('moby-dick.epub');
  const folder = h.programFolder(work, bin, 'app-epub-annot');
  let s = await h.session(folder.exe, [file]);
  let d = s.driver;
  try {
    await test('moby-dick: a drag over "Call me Ishmael." and the green dot mark exactly that text; 批注 gives its tooltip; relaunch and a size change keep it', async () => {
      await waitFrame(d);
      // to the chapter that holds the sentence, by the contents
      let found = false;
      for (let i = 0; i < 12 && !found; i++) {
        const st = await frameState(d);
        if (st.text.includes('Call me Ishmael.')) found = true;
        else {
          await keyInFrame(d, Key.ARROW_RIGHT);
          await waitChapter(d, i + 2);
          await waitFrame(d);
        }
      }
      assert(found, 'the chapter with "Call me Ishmael."');
      const ch = await chapterNo(d);
      await dragOver(d, 'Call me Ishmael.');
      const dot = await waitCss(d, '[data-testid=epub-sel-popup] button[title="高亮（绿色）"]');
      await shot('epub-annotation-popup');
      await dot.click();
      await d.wait(async () => (await annMarks(d)).map((m) => m.text).join('') === 'Call me Ishmael.', 5000, 'green mark');
      assert((await annMarks(d)).every((m) => m.cls.includes('c-green')), 'green class');
      // a note on the next sentence
      await dragOver(d, 'Some years ago');
      await (await waitCss(d, '[data-testid=epub-sel-popup] button.note')).click();
      const box = await waitCss(d, '[data-testid=epub-sel-popup] textarea');
      await box.sendKeys('a note here');
      await d.findElement(By.xpath("//div[@data-testid='epub-sel-popup']//button[normalize-space(text())='保存']")).click();
      await d.wait(async () => (await annMarks(d)).some((m) => m.title === '批注：a note here'), 5000, 'note tooltip');
      eq(Number(sql(folder.readerDb, "select count(*) from annotation where engine = 'epub'")), 2, 'two annotation rows');
      await s.quit();
      s = await h.session(folder.exe, [file]);
      d = s.driver;
      await waitChapter(d, ch, 30000);
      await waitFrame(d);
      await d.wait(async () => (await annMarks(d)).filter((m) => m.cls.includes('c-green')).map((m) => m.text).join('') === 'Call me Ishmael.', 10000, 'green mark after relaunch');
      await button(d, '排版').click();
      const size = await d.findElement(By.css('[data-testid=typography-panel] input[aria-label="字号"]'));
      await size.click();
      await size.sendKeys(Key.END);
      await button(d, '排版').click();
      await d.wait(async () => {
        const fs2 = await d.executeScript(`const doc = document.querySelector(arguments[0]).contentDocument;
          return doc.defaultView.getComputedStyle(doc.body).fontSize;`, PAGED);
        const m = await annMarks(d);
        return fs2 === '24px' && m.filter((x) => x.cls.includes('c-green')).map((x) => x.text).join('') === 'Call me Ishmael.';
      }, 10000, 'green mark after a size change');
    }, 150000);

    await test('moby-dick: right click in a chapter → 页面信息 → 第 n / N 章 · title', async () => {
      await h.recordToasts(d);
      const ch = await chapterNo(d);
      const count = Number((await textOf(d, '.ch-count')).replace('/', '').trim());
      await inFrame(d, async () => {
        const p = await d.findElement(By.css('p'));
        await d.actions().contextClick(p).perform();
      });
      const item = await waitCss(d, '.context-menu button, [role=menu] [role=menuitem], [role=menu] button');
      void item;
      const info = await d.findElement(By.xpath("//*[@role='menu']//*[normalize-space(text())='页面信息']"));
      await info.click();
      await d.wait(async () => (await h.seenToasts(d)).some((t) => t.startsWith(`第 ${ch} / ${count} 章`)), 5000, 'page info notice');
      // the status bar counts chapters too
      eq(await textOf(d, '[data-testid=reader-page]'), `第 ${ch} / ${count} 章`, 'status bar');
    });

    await test('moby-dick: ＋书签 adds 第 n 章 to the 书签 tab; a click there comes back to it', async () => {
      const ch = await chapterNo(d);
      await button(d, '＋书签').click();
      await d.findElement(By.xpath("//aside[@aria-label='目录与书签']//button[normalize-space(text())='书签']")).click();
      await d.wait(async () => (await textOf(d, '[data-testid=bookmark-list] .bm-label')) === `第 ${ch} 章`, 5000, 'bookmark row');
      await keyInFrame(d, Key.ARROW_RIGHT);
      await waitChapter(d, ch + 1);
      await d.findElement(By.css('[data-testid=bookmark-list] .bm-jump')).click();
      await waitChapter(d, ch);
      await d.findElement(By.xpath("//aside[@aria-label='目录与书签']//button[normalize-space(text())='目录']")).click();
      await waitFrame(d);
    });

    await test('moby-dick: "×" in "标注" removes an annotation (rows in sqlite3)', async () => {
      await button(d, '标注 2').click();
      const del = await waitCss(d, '[data-testid=epub-annots] .del');
      await del.click();
      await d.wait(async () => Number(sql(folder.readerDb, "select count(*) from annotation where engine = 'epub'")) === 1, 5000, 'one row left');
    });
  } finally {
    await s.quit();
  }

  await test('twice.epub: the second of two equal sentences stores occurrence 1 and comes back on it', async () => {
    const file2 = path.join(viewFx, 'twice.epub');
    const f2 = h.programFolder(work, bin, 'app-epub-twice');
    let s2 = await h.session(f2.exe, [file2]);
    try {
      let d2 = s2.driver;
      await waitFrame(d2, 'Second paragraph');
      await dragOver(d2, 'The same sentence stands here.', 1);
      await (await waitCss(d2, '[data-testid=epub-sel-popup] button[title="高亮（蓝色）"]')).click();
      await d2.wait(async () => (await annMarks(d2)).length > 0, 5000, 'mark');
      eq((await annMarks(d2)).map((m) => m.p), [1], 'on the second paragraph');
      const anchor = JSON.parse(sql(f2.readerDb, "select payload from annotation where engine = 'epub'")).anchor;
      eq(anchor.occurrence, 1, 'stored occurrence');
      await s2.quit();
      s2 = await h.session(f2.exe, [file2]);
      d2 = s2.driver;
      await waitFrame(d2, 'Second paragraph');
      await d2.wait(async () => (await annMarks(d2)).length > 0, 10000, 'mark after relaunch');
      eq((await annMarks(d2)).map((m) => m.p), [1], 'still on the second paragraph');
    } finally {
      await s2.quit();
    }
  }, 90000);
}

// ---- links and single books -------------------------------------------------------------------------

async function linksPhase() {
  await test('wasteland: the note link brings note-4 to the top', async () => {
    const { s, d } = await openBook('app-epub-waste', book('wasteland.epub'));
    try {
      await waitFrame(d);
      // the chapter with a link to note-4
      let ok = false;
      for (let i = 0; i < 6 && !ok; i++) {
        ok = await d.executeScript(`const doc = document.querySelector(arguments[0]).contentDocument;
          return !!doc.querySelector('a[href$="#note-4"]');`, PAGED);
        if (!ok) {
          await keyInFrame(d, Key.ARROW_RIGHT);
          await sleep(300);
          await waitFrame(d);
        }
      }
      assert(ok, 'a chapter links to note-4');
      await inFrame(d, async () => {
        const a = await d.findElement(By.css('a[href$="#note-4"]'));
        await d.executeScript('arguments[0].scrollIntoView({block: "center"})', a);
        await a.click();
      });
      await d.wait(async () => d.executeScript(`const doc = document.querySelector(arguments[0])?.contentDocument;
        const n = doc && doc.getElementById('note-4');
        if (!n) return false;
        const top = n.getBoundingClientRect().top;
        return top >= -2 && top < 40;`, PAGED), 10000, 'note-4 at the top');
    } finally {
      await s.quit();
    }
  });

  await test('pkg-spine-nonlinear-activation: "this link" shows the second document; ‹ returns', async () => {
    const { s, d } = await openBook('app-epub-nonlinear', book('pkg-spine-nonlinear-activation.epub'));
    try {
      const before = await waitFrame(d, 'this link');
      await inFrame(d, async () => {
        const a = await d.findElement(By.xpath("//a[contains(normalize-space(.), 'this link')]"));
        await a.click();
      });
      await d.wait(async () => {
        const st = await frameState(d);
        return st && st.text !== before.text && st.text.length > 0;
      }, 10000, 'the second document never shown');
      await button(d, '‹').click();
      await waitFrame(d, 'this link');
    } finally {
      await s.quit();
    }
  });

  await test('pub-xml-non-validating_unclosed: shows "This paragraph has an unclosed tag."', async () => {
    const { s, d } = await openBook('app-epub-unclosed', book('pub-xml-non-validating_unclosed.epub'));
    try {
      let found = false;
      for (let i = 0; i < 5 && !found; i++) {
        const st = await waitFrame(d);
        found = st.text.includes('This paragraph has an unclosed tag.');
        if (!found) {
          await keyInFrame(d, Key.ARROW_RIGHT);
          await sleep(500);
        }
      }
      assert(found, 'the unclosed paragraph');
    } finally {
      await s.quit();
    }
  });

  await test('hefty-water: the frame title ends "· 已隔离 4 处脚本/外链"', async () => {
    const { s, d } = await openBook('app-epub-hefty', book('hefty-water.epub'));
    try {
      const st = await waitFrame(d, 'Hefty Water');
      assert(st.title.endsWith('· 已隔离 4 处脚本/外链'), `title ${st.title}`);
    } finally {
      await s.quit();
    }
  });

  await test('ocf-package_multiple: opens from 打开本地文件 with a dialog answer', async () => {
    const folder = h.programFolder(work, bin, 'app-epub-dialog');
    const s = await h.session(folder.exe, [], [book('ocf-package_multiple.epub')]);
    try {
      const d = s.driver;
      const open = await d.wait(until.elementLocated(By.xpath("//button[contains(normalize-space(.), '打开本地文件')]")), 30000);
      await open.click();
      await waitFrame(d);
    } finally {
      await s.quit();
    }
  });
}

// ---- hostile ------------------------------------------------------------------------------------------

async function hostilePhase() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('x');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const dir = path.join(work, 'epub-hostile');
  execFileSync(path.join(root, 'tests', 'fixtures', 'gen-epub-view'), [dir, String(port)]);
  const file = path.join(dir, 'hostile.epub');
  await test('hostile: no script runs, nothing reaches the loopback server, the frame shows the chapter and counts what it removed', async () => {
    const { s, d } = await openBook('app-epub-hostile', file);
    try {
      const st = await waitFrame(d, 'A harmless paragraph');
      assert(/· 已隔离 \d+ 处脚本\/外链$/.test(st.title), `title ${st.title}`);
      const n = Number(/已隔离 (\d+) 处/.exec(st.title)[1]);
      // 2 scripts, iframe, object, embed, base, the refresh; 3 handler attributes; the style
      // sheet's, two links', a picture's, a srcset entry's, the poster's, the video's, the SVG
      // link's and the form's addresses
      eq(n, 19, 'removed items');
      await inFrame(d, async () => {
        for (const sel of ['#para', 'h1', '#js', '#web', '#blank', '#svglink', '#send', '#local', '#broken']) {
          const els = await d.findElements(By.css(sel));
          for (const e of els) {
            try {
              await e.click();
            } catch {
              // an element that cannot be clicked (hidden) is passed over
            }
            await sleep(100);
          }
        }
      });
      await sleep(2000);
      const after = await frameState(d);
      assert(after && after.text.includes('A harmless paragraph'), 'the chapter is still shown');
      const marker = await d.executeScript(`
        const f = document.querySelector(arguments[0]);
        const doc = f.contentDocument;
        return { frameAttr: doc.documentElement.getAttribute('data-pwned'), frameTitle: doc.title,
          pageAttr: document.documentElement.getAttribute('data-pwned'), pageTitle: document.title,
          store: localStorage.getItem('pwned') };`, PAGED);
      const seen = { ...marker, pageTitle: marker.pageTitle === 'PWNED' };
      eq(['frameAttr', 'frameTitle', 'pageAttr', 'pageTitle', 'store'].map((k) => seen[k]), [null, 'Hostile', null, false, null],
        'script markers (frame attribute, frame title, page attribute, page title PWNED, local-storage key)');
      eq(hits, [], 'requests that reached the server');
      await shot('epub-hostile');
    } finally {
      await s.quit();
      server.close();
    }
  }, 90000);
}

// ---- bad input ------------------------------------------------------------------------------------------

async function badInputPhase() {
  const cases = [
    ['encrypted.epub', '这份文件带密码或 DRM 保护，本程序不存储、也不破解密钥。'],
    ['fixed.epub', '这份文档的版式不在本程序的处理范围内。'],
  ];
  for (const [name, msg] of cases) {
    await test(`${name}: the failure card says "${msg}"`, async () => {
      const { s, d } = await openBook(`app-epub-bad-${name}`, path.join(fx, name));
      try {
        const card = await waitCss(d, '[data-testid=open-failure]');
        await d.wait(async () => (await card.getText()).includes(msg), 10000, 'message');
      } finally {
        await s.quit();
      }
    });
  }

  await test('bomb.epub: chapter 2 shows an error text, chapters 1 and 3 read, Ctrl+Tab answers', async () => {
    const other = path.join(fx, 'nav.epub');
    const { s, d } = await openBook('app-epub-bomb', null, [other, path.join(fx, 'bomb.epub')]);
    try {
      await waitFrame(d);
      await button(d, '›').click();
      await waitChapter(d, 2);
      await d.wait(async () => (await textOf(d, '.epub-error')) !== null, 30000, 'chapter 2 error');
      await button(d, '›').click();
      await waitChapter(d, 3);
      await waitFrame(d);
      await d.executeScript("document.querySelector('.reader-host').focus()");
      const before = await d.executeScript("return document.querySelector('[data-testid=tab-strip] [aria-selected=true]')?.textContent");
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await d.executeScript("return document.querySelector('[data-testid=tab-strip] [aria-selected=true]')?.textContent")) !== before, 5000, 'Ctrl+Tab');
    } finally {
      await s.quit();
    }
  }, 90000);

  await test('a program folder without its web-process extension: the book reads and the view says the part is missing', async () => {
    // The folder of a partial build: every runtime file but lib/webext.
    const dir = path.join(work, 'app-epub-no-webext');
    const exe = path.join(dir, 'kestrolane');
    if (!fs.existsSync(exe)) {
      fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
      const lib = fs.realpathSync(path.join(path.dirname(bin), 'lib'));
      for (const f of fs.readdirSync(lib)) if (f !== 'webext') fs.symlinkSync(path.join(lib, f), path.join(dir, 'lib', f));
      try {
        fs.linkSync(bin, exe);
      } catch {
        fs.copyFileSync(bin, exe);
        fs.chmodSync(exe, 0o755);
      }
    }
    const s = await h.session(exe, [path.join(fx, 'nav.epub')]);
    const d = s.driver;
    try {
      await waitFrame(d);
      const want = '阅读组件 lib/webext/libkl_frame_events.so 未能加载';
      let shown = '';
      await d.wait(async () => {
        shown = (await textOf(d, '[data-testid=toast] .text')) ?? '';
        return shown.includes(want);
      }, 20000, 'the notice').catch((e) => {
        throw new Error(`${e.message}; the toast shows ${JSON.stringify(shown)}`);
      });
    } finally {
      await s.quit();
    }
  });

  await test('a book deleted after opening: a chapter error, the tab stays', async () => {
    const copy = path.join(work, 'gone.epub');
    fs.copyFileSync(path.join(fx, 'nav.epub'), copy);
    const { s, d } = await openBook('app-epub-gone', copy);
    try {
      await waitFrame(d);
      fs.unlinkSync(copy);
      await button(d, '›').click();
      await button(d, '›').click();
      await d.wait(async () => (await textOf(d, '.epub-error')) !== null || (await frameState(d)) !== null, 15000, 'an answer');
      eq((await d.findElements(By.css('[data-testid=epub-view]'))).length, 1, 'the view stays');
    } finally {
      await s.quit();
    }
  });

  await test('big.epub: 300 chapters scrolled through in "连续" stay responsive', async () => {
    const { s, d } = await openBook('app-epub-big', path.join(fx, 'big.epub'));
    try {
      await waitFrame(d);
      await button(d, '连续').click();
      const stage = await waitCss(d, '[data-testid=epub-scroll]');
      const t0 = Date.now();
      for (let i = 0; i < 60; i++) {
        await d.executeScript('const s = arguments[0]; s.scrollTop += s.clientHeight * 5;', stage);
        await sleep(30);
      }
      // the page answers a script at once
      const t1 = Date.now();
      await d.executeScript('return 1');
      assert(Date.now() - t1 < 2000, 'page answers');
      assert((await chapterNo(d)) > 20, `counter ${await chapterNo(d)}`);
      const built = await d.executeScript("return document.querySelectorAll('.epub-slot iframe').length");
      assert(built <= 48, `built frames ${built}`);
      console.log(`  big.epub scroll: ${Date.now() - t0} ms, ${built} built`);
    } finally {
      await s.quit();
    }
  }, 120000);
}

(async () => {
  execFileSync(path.join(root, 'tests', 'fixtures', 'gen-epub'), [path.join(build, 'fixtures')]);
  execFileSync(path.join(root, 'tests', 'fixtures', 'gen-epub-view'), [viewFx]);
  const only = process.env.KL_EPUB_PHASES ? process.env.KL_EPUB_PHASES.split(',') : null;
  const phases = { corpus: corpusPhase, moby: mobyPhase, place: placePhase, annot: annotationPhase, links: linksPhase, hostile: hostilePhase, bad: badInputPhase };
  for (const [k, fn] of Object.entries(phases)) if (!only || only.includes(k)) await fn();
  const { passed, failed } = h.summary();
  console.log(`epub: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

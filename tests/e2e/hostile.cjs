// End-to-end cases of hostile documents, made here into the work folder (tests/e2e/
// hostile_files.py): entity bombs in an SVG picture and a book chapter, markup hidden in a chapter's
// style and processing instruction, chapters that call the command bridge, a chapter of a
// million elements, extreme styles, sources pointing at another document, a Markdown picture
// outside its folder and a preview link to the program's own page. Each is opened in the real
// window beside a plain text file; a case passes only when no request reaches the loopback
// server, no file a hostile script would write appears, the main window's address stays the
// same and Ctrl+Tab answers within 2 s of the file being opened.
// Usage (from run): node hostile.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms = 90000) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const files = path.join(work, 'hostile-files');
const f = (name) => path.join(files, name);
// What a hostile script would write, outside the test's folder.
const marker = path.join(path.dirname(work), `kl-hostile-marker-${process.pid}`);
const markers = () =>
  fs.readdirSync(path.dirname(marker)).filter((n) => n.startsWith(path.basename(marker)));

// ---- the loopback server: every request it gets is a failure --------------------------------------
const requests = [];
const server = http.createServer((req, res) => {
  requests.push(`${req.method} ${req.url}`);
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end('x');
});

/** The reader's id of a path: FNV-1a 64 of its UTF-8 bytes, "d" and 16 hex digits. */
function docIdOf(p) {
  let x = 0xcbf29ce484222325n;
  for (const b of Buffer.from(p, 'utf8')) x = ((x ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return 'd' + x.toString(16).padStart(16, '0');
}

const activeTitle = (d) =>
  d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);

/** A promise that fails after `ms` (a frozen web process never answers the driver). */
function within(ms, what, p) {
  let timer;
  return Promise.race([
    p,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function shot(name) {
  await sleep(300);
  execFileSync('import', ['-window', 'root', path.join(process.env.KL_E2E_SHOTS || work, `hostile-${name}.png`)]);
}

/**
 * Launches the program on a plain text file and `file` (shown last), waits until the file's tab
 * is active, `ready` (d) if given (a view that has shown the file) and `settle` ms more for its view
 * to take it in, then checks the common rules and runs `check` (d) while the session is open.
 */
async function opened(name, file, check, { others = [], settle = 1500, ready = null } = {}) {
  const folder = h.programFolder(work, bin, `app-hostile-${name}`);
  const log = path.join(work, `hostile-${name}.log`);
  const { driver: d, quit } = await h.session(folder.exe, [f('plain.txt'), ...others, file], [], { log });
  let frozen = false;
  try {
    const title = path.basename(file);
    await d.wait(async () => (await activeTitle(d)) === title, 30000, async () => `the tab of ${title} active (shown: ${await activeTitle(d)})`);
    const address = await d.getCurrentUrl();
    if (ready) await ready(d);
    await sleep(settle);
    // The window answers a key: Ctrl+Tab goes to another tab.
    try {
      await within(2000, 'Ctrl+Tab', (async () => {
        await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
        await d.wait(async () => (await activeTitle(d)) !== title, 2000, 'another tab active after Ctrl+Tab');
      })());
    } catch (e) {
      frozen = true;
      throw e;
    }
    // round the tabs back to the file's
    for (let i = 0; i < 4 && (await activeTitle(d)) !== title; i++) {
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
      await sleep(300);
    }
    eq(await activeTitle(d), title, 'the tab shown again');
    if (check) await check(d, log);
    await sleep(500);
    eq(await d.getCurrentUrl(), address, 'the main window address');
    eq(requests.splice(0), [], 'requests that reached the loopback server');
    eq(markers(), [], 'files written by a hostile script');
  } finally {
    // A frozen web process does not answer a quit either: the driver and the program go.
    if (frozen) await within(15000, 'quit', quit()).catch(() => undefined);
    else await quit();
  }
}

/** Runs `fn` with the driver inside the chapter frame. */
async function inFrame(d, sel, fn) {
  const frame = await d.wait(until.elementLocated(By.css(sel)), 20000, `${sel} never shown`);
  await d.switchTo().frame(frame);
  try {
    return await fn();
  } finally {
    await d.switchTo().defaultContent();
  }
}

// ---- the web process's memory ------------------------------------------------------------------
/** Pids with their parent and command name, from /proc. */
function processTable() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      out.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** The resident kilobytes of the web processes under the program started for case `name`. */
function webProcessKb(name) {
  const table = processTable();
  const mine = new Set();
  for (const p of table) {
    try {
      if (fs.readFileSync(`/proc/${p.pid}/cmdline`, 'utf8').includes(`app-hostile-${name}`)) mine.add(p.pid);
    } catch {
      // gone meanwhile
    }
  }
  // their descendants (WebKit may start its web process through a sandbox helper)
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of table) if (!mine.has(p.pid) && mine.has(p.ppid)) mine.add(p.pid), (grew = true);
  }
  let kb = 0;
  for (const p of table) {
    if (!mine.has(p.pid) || !p.comm.startsWith('WebKitWebProc')) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p.pid}/status`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb;
}

/** Samples the case's web processes every 100 ms until stopped; the stop answers the peak in MiB. */
function sampleMemory(name) {
  let peak = 0;
  const timer = setInterval(() => {
    peak = Math.max(peak, webProcessKb(name));
  }, 100);
  return () => {
    clearInterval(timer);
    return Math.max(peak, webProcessKb(name)) / 1024;
  };
}

/** Runs `fn` while sampling the case's web process; fails past 1 GB. */
async function withWebMemory(name, fn) {
  const stop = sampleMemory(name);
  let peak = 0;
  try {
    await fn();
  } finally {
    peak = stop();
  }
  console.log(`  web process peak: ${Math.round(peak)} MB`);
  assert(peak > 0, 'the web process was found in /proc');
  assert(peak < 1024, `the web process peaked at ${Math.round(peak)} MB`);
}

// ---- names that lie, a refused chapter's reason, the bridge seen from a chapter frame -------------
// The names are made here: a text whose name hides a right-to-left override, a picture whose
// name holds a backslash (an ordinary character on Linux) and a text with a 250-byte name.
const BIDI_NAME = 'invoice-\u202Egnp.txt';
const BIDI_SHOWN = 'invoice-[U+202E]gnp.txt';
const BACKSLASH_NAME = 'Q3 report.pdf\\holiday.jpg';
const LONG_NAME = '长文件名'.repeat(20) + '很长.txt'; // 240 + 6 + 4 = 250 bytes
function namedFiles() {
  const dir = path.join(work, 'hostile-names');
  fs.mkdirSync(dir, { recursive: true });
  const files = { bidi: path.join(dir, BIDI_NAME), backslash: path.join(dir, BACKSLASH_NAME), long: path.join(dir, LONG_NAME) };
  eq(Buffer.from(path.basename(files.long), 'utf8').length, 250, 'the long name in bytes');
  fs.writeFileSync(files.bidi, 'an invoice, as plain text\n');
  execFileSync('convert', ['-size', '48x32', 'xc:#3a7', files.backslash]);
  fs.writeFileSync(files.long, 'a text with a long name\n');
  return files;
}
const tabTitles = (d) =>
  d.executeScript("return [...document.querySelectorAll('[role=tab]')].map((t) => ({ title: t.querySelector('.title').textContent, tip: t.getAttribute('title') }))");

async function namesAndFrameCases() {
  const named = namedFiles();
  const longShown = path.basename(named.long);

  await test('names that lie: tabs, the recent menu and the start page show the true name, cut with … when long', async () => {
    const folder = h.programFolder(work, bin, 'app-hostile-names');
    const { driver: d, quit } = await h.session(folder.exe, [named.backslash, named.long, named.bidi]);
    try {
      await d.wait(async () => (await tabTitles(d)).length === 3 && (await activeTitle(d)) !== null, 30000, async () => `three tabs (tabs: ${JSON.stringify(await tabTitles(d))})`);
      // The window answers a key within 2 s of the last file opened.
      const was = await activeTitle(d);
      await within(2000, 'Ctrl+Tab', (async () => {
        await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
        await d.wait(async () => (await activeTitle(d)) !== was, 2000, 'another tab active after Ctrl+Tab');
      })());
      const tabs = await tabTitles(d);
      eq(tabs.map((t) => t.title).sort(), [BIDI_SHOWN, BACKSLASH_NAME, longShown].sort(), 'the tab titles');
      eq(tabs.find((t) => t.title === BIDI_SHOWN).tip, path.join(path.dirname(named.bidi), BIDI_SHOWN), 'the bidi tab tooltip');
      eq(tabs.find((t) => t.title === BACKSLASH_NAME).tip, named.backslash, 'the backslash tab tooltip');
      // the shown title is drawn left to right as written: ".txt" ends it, no ".png"
      const drawn = await d.executeScript(
        "const t = [...document.querySelectorAll('[role=tab] .title')].find((e) => e.textContent.startsWith('invoice-')); return getComputedStyle(t).unicodeBidi;",
      );
      eq(drawn, 'isolate', 'the tab title isolated');

      // 文件 → 最近: the names as they are, the long one cut inside the window, the whole path in the tooltip
      await h.openMenu(d, '文件');
      const fileRows = await h.listRows(d, '文件');
      await h.clickRow(d, '文件', fileRows.find((r) => r.label === '最近').i);
      const rows = await d.wait(() => h.listRows(d, '最近'), 3000, 'the recent submenu');
      const labels = rows.map((r) => r.label);
      for (const want of [BIDI_SHOWN, BACKSLASH_NAME, longShown]) assert(labels.includes(want), `recent labels ${JSON.stringify(labels)} lack ${want}`);
      eq(rows.find((r) => r.label === BIDI_SHOWN).title, path.join(path.dirname(named.bidi), BIDI_SHOWN), 'the bidi entry tooltip');
      eq(rows.find((r) => r.label === longShown).title, named.long, 'the long entry tooltip');
      const fit = await d.executeScript(`const l = [...document.querySelectorAll('.sm-menu-list')].find((e) => e.getAttribute('aria-label') === '最近');
        const b = l.getBoundingClientRect();
        const label = [...l.querySelectorAll('.label')].find((e) => e.textContent === arguments[0]);
        return { right: b.right, left: b.left, width: innerWidth, cut: label.scrollWidth > label.clientWidth, overflow: getComputedStyle(label).textOverflow };`, longShown);
      assert(fit.left >= 0 && fit.right <= fit.width, `the recent submenu inside the window: ${JSON.stringify(fit)}`);
      assert(fit.cut && fit.overflow === 'ellipsis', `the long name cut with …: ${JSON.stringify(fit)}`);
      await shot('names-recent-menu');
      await h.closeMenus(d);

      // every tab closed (Ctrl+W): the start page lists the texts, nothing scrolls sideways
      for (let i = 0; i < 6 && (await d.findElements(By.css('[data-testid=start-page]'))).length === 0; i++) {
        await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
        await sleep(400);
      }
      await d.wait(until.elementLocated(By.css('[data-testid=recent-text]')), 10000, 'the recent texts on the start page');
      const start = await d.executeScript(`const p = document.querySelector('[data-testid=start-page]');
        const rows = [...document.querySelectorAll('[data-testid=recent-text]')].map((r) => {
          const n = r.querySelector('.rname');
          return { name: n.textContent, tip: r.getAttribute('title'), cut: n.scrollWidth > n.clientWidth, overflow: getComputedStyle(n).textOverflow, right: r.getBoundingClientRect().right };
        });
        return { rows, sideways: p.scrollWidth - p.clientWidth, width: p.clientWidth };`);
      eq(start.sideways, 0, 'the start page scrolls sideways by');
      const byName = Object.fromEntries(start.rows.map((r) => [r.name, r]));
      assert(byName[BIDI_SHOWN] && byName[longShown], `start page names ${JSON.stringify(Object.keys(byName))}`);
      eq(byName[BIDI_SHOWN].tip, path.join(path.dirname(named.bidi), BIDI_SHOWN), 'the bidi row tooltip');
      assert(byName[longShown].cut && byName[longShown].overflow === 'ellipsis', `the long row cut with …: ${JSON.stringify(byName[longShown])}`);
      // the rows in sight, as a person scrolls down to them
      await h.wheelOver(d, '[data-testid=start-page]', 5);
      await sleep(300);
      await shot('names-start-light');
      await (await d.findElement(By.css('[data-testid=quick-theme]'))).click();
      await d.wait(() => d.executeScript("return document.documentElement.dataset.theme === 'dark'"), 5000, 'the dark theme');
      await shot('names-start-dark');
      await (await d.findElement(By.css('[data-testid=quick-theme]'))).click();

      // the bidi row opens the file itself: its path was never changed
      const row = await d.executeScript("return [...document.querySelectorAll('[data-testid=recent-text]')].find((r) => r.querySelector('.rname').textContent === arguments[0])", BIDI_SHOWN);
      await row.click();
      await d.wait(async () => (await activeTitle(d)) === BIDI_SHOWN, 10000, 'the bidi file opened from the start page');
      await d.wait(() => d.executeScript("const c = document.querySelector('[data-testid=editor] .cm-content'); return !!c && c.textContent.includes('an invoice, as plain text');"), 10000, 'its text shown');
    } finally {
      await quit();
    }
  });

  await test('entity-bomb.epub: the refused chapter gives the back end\'s reason, never "Load failed"', async () => {
    await opened('entity-bomb-reason', f('entity-bomb.epub'), async (d) => {
      const said = await d.wait(async () => textOf(d, '.epub-error'), 10000, 'chapter error');
      assert(said.includes('文档类型声明含内部子集') && !/load failed/i.test(said), `the chapter's notice: ${said}`);
    }, { settle: 2000 });
  });

  await test('frame-bridge.epub: from the chapter frame the calling functions and the key are out of reach', async () => {
    await opened('frame-bridge-reach', f('frame-bridge.epub'), async (d) => {
      const seen = await inFrame(d, 'iframe.epub-frame', () =>
        d.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           (async () => {
             const host = parent.__KL_IPC__;
             const out = { keys: host ? Object.keys(Object.getOwnPropertyDescriptors(host)).sort() : null, top: top.__KL_IPC__ === host };
             out.invoke = typeof (host && host.invoke);
             out.claim = host && host.claim ? host.claim() : 'none';
             out.harness = host && host.harness ? host.harness('a guess') : 'none';
             // anything on the page's window that holds an invoking function or the key
             out.reach = [];
             for (const k of Object.getOwnPropertyNames(parent)) {
               let v;
               try { v = parent[k]; } catch { continue; }
               if (v && (typeof v === 'object' || typeof v === 'function') && v !== parent) {
                 try { if (typeof v.invoke === 'function' || typeof v.invokeWithBody === 'function') out.reach.push(k); } catch {}
               }
             }
             // a call as a chapter script would make it
             try { await parent.__KL_IPC__.invoke('save_text_as', { path: arguments[0], content: 'x' }); out.call = 'answered'; }
             catch (e) { out.call = 'refused: ' + String(e && e.message ? e.message : e).slice(0, 80); }
             return out;
           })().then(done, (e) => done({ thrown: String(e) }));`,
          `${marker}-reach-call`,
        ),
      );
      console.log(`  the bridge from the chapter frame: ${JSON.stringify(seen)}`);
      eq(seen.top, true, 'the frame sees the page window');
      eq(seen.keys, ['claim', 'dispatch', 'harness', 'label'], 'what the page window offers the frame');
      eq(seen.invoke, 'undefined', 'an invoking function on the page window');
      eq(seen.claim, null, 'a second claim of the calling functions');
      eq(seen.harness, null, 'the harness door without its token');
      eq(seen.reach, [], 'objects of the page window with an invoking function');
      assert(seen.call.startsWith('refused'), `the call from the frame: ${seen.call}`);
      // the page itself still calls the back end: the tabs are there and a menu answers
      await h.openMenu(d, '帮助');
      await h.closeMenus(d);
    }, { settle: 1500 });
  });
}

async function main() {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  fs.mkdirSync(files, { recursive: true });
  fs.writeFileSync(f('plain.txt'), 'plain text\n');
  const harmless = f('pictures/harmless.png');
  execFileSync(path.join(__dirname, 'hostile_files.py'), [files, String(port), marker, docIdOf(harmless)]);

  await test('laughs.svg: a clear card names the refused declarations, the window answers', async () => {
    await opened('laughs', f('pictures/laughs.svg'), async (d) => {
      const card = await d.wait(until.elementLocated(By.css('[data-testid=open-failure]')), 10000, 'failure card');
      const text = await card.getText();
      assert(text.includes('实体声明'), `card text: ${text}`);
      await shot('laughs-card');
    });
  });

  await test('harmless.png beside laughs.svg: shown, its neighbour refused, the window answers', async () => {
    await opened('harmless', harmless, async (d) => {
      await d.wait(
        () => d.executeScript("const i = document.querySelector('[data-testid=image-box] img'); return !!i && i.complete && i.naturalWidth === 64;"),
        10000, 'the harmless picture shown',
      );
      // the view steps to the neighbour: its failure, not a freeze
      await d.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await within(5000, 'a key after stepping to laughs.svg', d.executeScript('return 1'));
    }, { settle: 3000 });
  });

  await test('entity-bomb.epub: the chapter is refused with a message, the window answers', async () => {
    await opened('entity-bomb', f('entity-bomb.epub'), async (d) => {
      await d.wait(async () => (await textOf(d, '.epub-error')) !== null, 10000, 'chapter error');
    }, { settle: 3000 });
  });

  await test('style-bypass.epub: nothing hidden in a style or instruction runs, loads or navigates', async () => {
    await opened('style-bypass', f('style-bypass.epub'), async (d) => {
      await d.wait(
        () => d.executeScript("const f = document.querySelector('iframe.epub-frame'); return !!f && !!f.contentDocument && !!f.contentDocument.body && f.contentDocument.body.textContent.includes('A harmless paragraph');"),
        20000, 'the chapter shown',
      );
      const live = await d.executeScript(
        "const doc = document.querySelector('iframe.epub-frame').contentDocument; return doc.querySelectorAll('script, iframe, meta[http-equiv]:not([http-equiv=\"Content-Security-Policy\" i]), img[onerror], [onclick], [onload]').length;",
      );
      eq(live, 0, 'live script, frame, refresh or handler elements in the chapter');
      // The reader's own policy binds only at the start of the head: after the charset, before
      // anything of the book's.
      const first = await d.executeScript(
        "const h = document.querySelector('iframe.epub-frame').contentDocument.head; if (!h) return ''; const [a, b] = h.children; return (a ? a.getAttribute('charset') : '') + ' ' + (b ? b.getAttribute('http-equiv') : '');",
      );
      eq(String(first).toLowerCase(), 'utf-8 content-security-policy', "the chapter's policy at the start of its head");
    }, { settle: 3000 });
  });

  await test('frame-bridge.epub: a script in the chapter frame gets no answer from the command bridge', async () => {
    await opened('frame-bridge', f('frame-bridge.epub'), async (d, log) => {
      // The frame itself may run no script, whatever its document holds.
      const sandbox = await d.wait(
        () => d.executeScript("const f = document.querySelector('iframe.epub-frame'); return f ? f.getAttribute('sandbox') : null;"),
        20000, 'the chapter frame',
      );
      eq(String(sandbox).trim().split(/\s+/), ['allow-same-origin'], 'the sandbox of the chapter frame');
      // What the chapter's own script would do, run in its frame: both ways to the bridge.
      const r = await inFrame(d, 'iframe.epub-frame', () =>
        d
          .executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             const tryCall = (p) => Promise.resolve().then(p).then((v) => ({ answered: String(v).slice(0, 80) }), (e) => ({ refused: String(e && e.message ? e.message : e) }));
             (async () => ({
               handler: await tryCall(() => window.webkit.messageHandlers.ipc.postMessage({ cmd: 'list_windows', payload: '{}' })),
               keyless: await tryCall(() => window.webkit.messageHandlers.ipc.postMessage({ cmd: 'list_windows', payload: '{}', key: '' })),
               // the path for long texts: a request body to the page origin, without the window's key
               body: await tryCall(() => fetch('app://localhost/.ipc/call', {
                 method: 'POST',
                 headers: { 'X-KL-Command': 'clip_export', 'X-KL-Args': encodeURIComponent(JSON.stringify({ path: arguments[0], overwrite: true })) },
                 body: 'written from the chapter frame',
               }).then((res) => res.text().then((t) => (res.ok && t.includes('"ok":true') ? t : Promise.reject('HTTP ' + res.status + ' ' + t))))),
             }))().then(done);`,
            `${marker}-body-call`,
          )
          .catch((e) => ({ notRun: String(e && e.message) })),
      );
      console.log(`  from the chapter frame: ${JSON.stringify(r)}`);
      // A frame that cannot run script at all cannot call either.
      if (!r.notRun) {
        assert(r.handler.refused && !r.handler.answered, `the handler from the frame: ${JSON.stringify(r.handler)}`);
        assert(r.keyless.refused && !r.keyless.answered, `a message with a wrong key: ${JSON.stringify(r.keyless)}`);
        assert(r.body.refused && !r.body.answered, `a request body from the frame: ${JSON.stringify(r.body)}`);
        assert(!fs.existsSync(`${marker}-body-call`), 'the request body from the frame wrote its file');
        // The same way from the window's own page, which holds the key, is answered.
        const own = path.join(work, 'frame-bridge-own-body.txt');
        const answer = await d.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           ${h.PAGE_IPC}.invokeWithBody('clip_export', { path: arguments[0], overwrite: true }, 'content', '页面自己的正文')
             .then(() => done('ok'), (e) => done(JSON.stringify(e)));`,
          own,
        );
        eq(answer, 'ok', 'a request body from the page itself');
        eq(fs.readFileSync(own, 'utf8'), '页面自己的正文', 'the text the page sent as a request body');
        await sleep(300);
        const lines = fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('[Kestrolane] command bridge:'));
        eq(lines.length, 1, `refusals logged once: ${lines.join(' | ')}`);
      }
      // a click on the paragraph whose handler would call the bridge
      await inFrame(d, 'iframe.epub-frame', async () => {
        const p = await d.findElements(By.css('#para'));
        if (p.length) await p[0].click();
      });
    });
  });

  await test('million.epub: 10^6 elements are refused or shown without freezing the window', async () => {
    await opened('million', f('million.epub'), null, { settle: 3000 });
  }, 120000);

  await test('extreme-css.epub: giant sizes, columns, blur and shadows do not freeze the window', async () => {
    await opened('extreme-css', f('extreme-css.epub'), null, { settle: 3000 });
  }, 120000);

  await test("cross-doc.epub: a chapter does not show another open document's pages", async () => {
    await opened('cross-doc', f('cross-doc.epub'), async (d) => {
      await d.wait(
        () => d.executeScript("const f = document.querySelector('iframe.epub-frame'); return !!f && !!f.contentDocument && !!f.contentDocument.body && f.contentDocument.body.textContent.includes('pages');"),
        20000, 'the chapter shown',
      );
      await sleep(1500);
      const shown = await d.executeScript(
        "const doc = document.querySelector('iframe.epub-frame').contentDocument; return [...doc.querySelectorAll('img')].filter((i) => i.complete && i.naturalWidth > 0).length;",
      );
      eq(shown, 0, "pictures of the other document shown in the chapter");
    }, { others: [harmless] });
  });

  await test('etc-image.md: a picture at /etc/x.png loads nothing, the window answers', async () => {
    await opened('etc-image', f('etc-image.md'), null);
  });

  await test('grants.md: the preview opens the pictures it shows one by one, never a folder of theirs', async () => {
    // beside the document and in another folder: a picture it shows and a picture file it does
    // not name as a picture (the folder holding both would serve the second too)
    const g = f('grants');
    for (const dir of ['doc', 'elsewhere']) fs.mkdirSync(path.join(g, dir), { recursive: true });
    for (const p of ['doc/shown.png', 'doc/photo', 'elsewhere/pic.png', 'elsewhere/photo']) execFileSync('convert', ['-size', '64x64', 'xc:teal', `png:${path.join(g, p)}`]);
    fs.writeFileSync(path.join(g, 'doc', 'grants.md'), [
      '# Grants', '', '![shown](shown.png)', '', `![elsewhere](<${path.join(g, 'elsewhere', 'pic.png')}>)`, '',
      '![beside](photo)', '', '![beside elsewhere](../elsewhere/photo)', '',
    ].join('\n'));
    await opened('grants', path.join(g, 'doc', 'grants.md'), async (d) => {
      const widths = () => d.executeScript(
        "const f = document.querySelector('iframe.frame'); const doc = f && f.contentDocument; if (!doc) return null; const out = {}; for (const i of doc.querySelectorAll('img')) out[i.alt] = i.complete ? i.naturalWidth : -1; return out;",
      );
      const w = await d.wait(async () => {
        const x = await widths();
        return x && Object.keys(x).length === 4 && Object.values(x).every((v) => v >= 0) ? x : null;
      }, 15000, async () => `the four pictures settled: ${JSON.stringify(await widths())}`);
      const names = ['shown', 'elsewhere', 'beside', 'beside elsewhere'];
      eq(names.map((n) => `${n} ${w[n]}`), ['shown 64', 'elsewhere 64', 'beside 0', 'beside elsewhere 0'], 'natural widths of the pictures in the preview');
      await shot('grants');
    });
  });

  await test('app-link.html: a click on a link to the program page leaves the preview as it is', async () => {
    await opened('app-link', f('app-link.html'), async (d) => {
      const sel = 'iframe.frame';
      await d.wait(until.elementLocated(By.css(sel)), 15000, 'preview frame');
      await d.wait(
        () => d.executeScript("const f = document.querySelector(arguments[0]); return !!f && !!f.contentDocument && !!f.contentDocument.body && f.contentDocument.body.textContent.includes('the program page');", sel),
        15000, 'the preview shows the links',
      );
      await inFrame(d, sel, async () => {
        for (const id of ['#app', '#web']) {
          const a = await d.findElements(By.css(id));
          if (a.length) await a[0].click().catch(() => undefined);
          await sleep(300);
        }
      });
      await sleep(1000);
      const state = await d.executeScript(
        "const f = document.querySelector(arguments[0]); const doc = f.contentDocument; return { url: doc ? doc.URL : null, links: doc && doc.body ? doc.body.textContent.includes('the program page') : false };",
        sel,
      );
      assert(state.links && state.url !== 'app://localhost/index.html', `the preview frame after the clicks: ${JSON.stringify(state)}`);
    });
  });

  // ---- SVG `<use>` amplification: a million shapes from 2 KB, on every way to the window ---------
  // Each case samples the web process's memory from /proc while the file is opened and shown.
  const useRefusal = 'use 引用展开后超过';
  const frameDoc = (sel) =>
    `const f = document.querySelector(${JSON.stringify(sel)}); const doc = f && f.contentDocument; if (!doc || !doc.body) return null;`;

  await test('uses/bomb.svg: the picture is refused with its reason, the window answers, memory stays low', async () => {
    await withWebMemory('use-picture', () =>
      opened('use-picture', f('uses/bomb.svg'), async (d) => {
        const card = await d.wait(until.elementLocated(By.css('[data-testid=open-failure]')), 10000, 'failure card');
        const text = await card.getText();
        assert(text.includes(useRefusal), `card text: ${text}`);
        await shot('use-picture-card');
      }),
    );
  });

  await test('uses/beside: a harmless picture shown, its use-bomb neighbour refused when stepped to', async () => {
    await withWebMemory('use-neighbour', () =>
      opened('use-neighbour', f('uses/beside/a-harmless.png'), async (d) => {
        await d.wait(
          () => d.executeScript("const i = document.querySelector('[data-testid=image-box] img'); return !!i && i.complete && i.naturalWidth === 64;"),
          10000, 'the harmless picture shown',
        );
        await d.actions().sendKeys(Key.ARROW_RIGHT).perform();
        const card = await within(5000, 'a key after stepping to b-bomb.svg',
          d.wait(until.elementLocated(By.css('[data-testid=open-failure]')), 4000, 'the neighbour\'s failure card'));
        const text = await card.getText();
        assert(text.includes(useRefusal), `card text: ${text}`);
        await shot('use-neighbour-card');
      }, { settle: 3000 }),
    );
  });

  await test('uses-book.epub: the chapter shows, its use-bomb part, data: picture and inline SVG draw no bomb', async () => {
    await withWebMemory('use-book', () =>
      opened('use-book', f('uses-book.epub'), async (d) => {
        const sel = 'iframe.epub-frame';
        const state = () => d.executeScript(
          `${frameDoc(sel)} const w = (id) => { const i = doc.getElementById(id); return i ? (i.complete ? i.naturalWidth : -1) : null; };
           return { end: doc.body.textContent.includes('The end.'), uses: doc.querySelectorAll('use').length, inline: !!doc.getElementById('inline'), part: w('svgpart'), data: w('data'), imgs: [...doc.images].map((i) => i.id + ' ' + (i.getAttribute('src') || '').slice(0, 40)) };`,
        );
        const s = await d.wait(async () => {
          const x = await state();
          return x && x.end && x.part !== -1 && x.data !== -1 ? x : null;
        }, 20000, async () => `the chapter settled: ${JSON.stringify(await state())}`);
        eq(s.uses, 0, 'use elements in the chapter');
        eq(s.part, 0, `natural width of the refused part: ${JSON.stringify(s)}`);
        assert(s.data === null || s.data > 0, `the data: picture without its uses: ${JSON.stringify(s)}`);
        await shot('use-book');
      }, { settle: 3000 }),
    );
  });

  await test('uses/md/doc.md: a use-bomb picture beside the document and as a data: URL, the window answers', async () => {
    await withWebMemory('use-markdown', () =>
      opened('use-markdown', f('uses/md/doc.md'), async (d) => {
        const widths = () => d.executeScript(
          `${frameDoc('iframe.frame')} const out = { end: doc.body.textContent.includes('The end.') }; for (const i of doc.querySelectorAll('img')) out[i.alt] = i.complete ? i.naturalWidth : -1; return out;`,
        );
        const w = await d.wait(async () => {
          const x = await widths();
          return x && x.end && x.beside !== undefined && x.beside >= 0 && x.data !== undefined && x.data >= 0 ? x : null;
        }, 20000, async () => `the pictures settled: ${JSON.stringify(await widths())}`);
        eq(w.beside, 0, 'natural width of the refused picture beside the document');
        assert(w.data > 0, `the data: picture drawn without its uses: ${JSON.stringify(w)}`);
        await shot('use-markdown');
      }, { settle: 3000 }),
    );
  });

  await test('uses/inline.html: inline SVG and a data: picture in the HTML preview draw without their uses', async () => {
    await withWebMemory('use-html', () =>
      opened('use-html', f('uses/inline.html'), async (d) => {
        const state = () => d.executeScript(
          `${frameDoc('iframe.frame')} const i = doc.getElementById('data'); return { end: doc.body.textContent.includes('The end.'), svg: doc.querySelectorAll('svg').length, uses: doc.querySelectorAll('use').length, data: i ? (i.complete ? i.naturalWidth : -1) : null };`,
        );
        const s = await d.wait(async () => {
          const x = await state();
          return x && x.end && x.data !== -1 ? x : null;
        }, 20000, async () => `the preview settled: ${JSON.stringify(await state())}`);
        eq(s.svg, 1, 'inline svg elements shown');
        eq(s.uses, 0, 'use elements in the preview');
        assert(s.data > 0, `the data: picture drawn without its uses: ${JSON.stringify(s)}`);
        await shot('use-html');
      }, { settle: 3000 }),
    );
  });
  await namesAndFrameCases();
  // ---- many pages, many cells: the view's cost follows what is on screen ------------------------
  /**
   * Ctrl+Tab to another tab answered within 2 s while the file's view is at work, then back to
   * the file's tab (its view is made again: a generous wait).
   */
  async function tabAwayAndBack(d, title) {
    await within(2000, `Ctrl+Tab away from ${title}`, (async () => {
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
      await d.wait(async () => (await activeTitle(d)) !== title, 2000, 'another tab after Ctrl+Tab');
    })());
    await d.actions().keyDown(Key.CONTROL).sendKeys(Key.TAB).keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await activeTitle(d)) === title, 30000, `the tab of ${title} after Ctrl+Tab`);
  }
  const pageShown = (d, p) => d.executeScript(
    `const c = document.querySelector('[data-testid=pdf-column]');
     const i = c && c.querySelector('.pdf-slot[data-page="${p}"] img');
     if (!i || !i.complete || !i.naturalWidth) return false;
     const a = c.getBoundingClientRect(), b = i.getBoundingClientRect();
     return b.bottom > a.top + 20 && b.top < a.bottom - 20;`);
  async function pageField(d, n, total) {
    const field = await d.findElement(By.css('input.page-field'));
    await within(2000, `the page field taking ${n}`, (async () => {
      await field.clear();
      await field.sendKeys(String(n), Key.ENTER);
      await d.wait(async () => (await textOf(d, '[data-testid=reader-page]')) === `第 ${n} / ${total} 页`, 2000, `page ${n} in the status bar`);
    })());
    await d.wait(() => pageShown(d, n), 60000, `page ${n} drawn in the view`);
  }

  await test('pages-100000.pdf: the continuous column places any of 100,000 pages, the window answers', async () => {
    const stop = sampleMemory('pages-100000');
    try {
      const total = 100000;
      const ready = async (d) => {
        await d.wait(async () => (await textOf(d, '[data-testid=reader-page]')) === `第 1 / ${total} 页`, 60000, 'the page count in the status bar');
        await d.wait(() => pageShown(d, 1), 60000, 'page 1 drawn');
      };
      await opened('pages-100000', f('pages-100000.pdf'), async (d) => {
        const column = () => d.executeScript(
          "const c = document.querySelector('[data-testid=pdf-column]'); return { height: c.scrollHeight, slots: c.querySelectorAll('.pdf-slot').length, top: c.scrollTop };");
        const first = await column();
        assert(first.height < 16777216 && first.height > 1000000, `the column's scrolled height ${first.height}`);
        assert(first.slots < 40, `${first.slots} slots in the column`);
        await shot('pages-first');
        await pageField(d, 50000, total);
        await shot('pages-middle');
        // a key in the column moves on by one page
        await d.executeScript("document.querySelector('.reader-host')?.focus()");
        await within(2000, 'PageDown', (async () => {
          await d.actions().sendKeys(Key.PAGE_DOWN).perform();
          await d.wait(async () => (await textOf(d, '[data-testid=reader-page]')) === `第 50001 / ${total} 页`, 2000, 'page 50001');
        })());
        await d.wait(() => pageShown(d, 50001), 60000, 'page 50001 drawn');
        await pageField(d, total, total);
        eq((await d.findElement(By.css('input.page-field')).getAttribute('value')), String(total), 'the page field');
        const last = await column();
        assert(last.slots < 40, `${last.slots} slots at the end`);
        assert(last.top > first.height / 2, `scrolled to ${last.top} of ${last.height} px`);
        await shot('pages-last');
        await tabAwayAndBack(d, 'pages-100000.pdf');
        await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=pdf-column] .pdf-slot img')"), 60000, 'a page shown again');
      }, { settle: 0, ready });
    } finally {
      const peak = stop();
      console.log(`  pages-100000.pdf: web process peak ${peak.toFixed(0)} MiB`);
      assert(peak < 1024, `the web process reached ${peak.toFixed(0)} MiB`);
    }
  }, 240000);

  await test('repeated.ods: the capped sheet says so and its first paint leaves the window answering', async () => {
    const stop = sampleMemory('repeated-ods');
    try {
      const ready = (d) =>
        d.wait(async () => ((await textOf(d, '.office-view')) || '').includes('仅显示前 500 行 × 64 列'), 60000, 'the cap note');
      await opened('repeated-ods', f('repeated.ods'), async (d) => {
        await tabAwayAndBack(d, 'repeated.ods');
        await ready(d);
        const cells = await d.executeScript("return document.querySelectorAll('.office-article td').length");
        assert(cells > 0, 'cells shown');
        await shot('repeated-ods');
      }, { settle: 0, ready });
    } finally {
      const peak = stop();
      console.log(`  repeated.ods: web process peak ${peak.toFixed(0)} MiB`);
      assert(peak < 1024, `the web process reached ${peak.toFixed(0)} MiB`);
    }
  }, 180000);

  server.close();
  for (const m of markers()) fs.rmSync(path.join(path.dirname(marker), m), { force: true });
  const { passed, failed } = h.summary();
  console.log(`hostile: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

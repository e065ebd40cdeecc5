// Comic, image and media view benchmarks, driving the real program: a comic page turn and the
// next picture of a folder (the view's "›" to the new picture decoded and painted) against a
// bare <img> loading a not yet shown page's `tl` address in the same web view; the film strip's
// 80 thumbnails against 80 `reader_thumb_for_path` in one klctl run; a seek to 90 % in the
// media view against a bare <video> on the same media-server address; web-process memory of
// two walks through the comic and two through the pictures; the folder listing against klctl.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('../pages-pdf/launch.cjs');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work, build] = process.argv.slice(2);
const PAGES = Number(process.env.KL_BENCH_PAGES || 500);
const PICTURES = Number(process.env.KL_BENCH_PICTURES || 2000);
const PART = process.env.KL_BENCH_PART || '';
const part = (name) => PART.split(',').includes(name);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const median = (xs) => pct(xs, 0.5);
const started = Date.now();
const step = (what) => console.error(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}`);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const rows = [];
const row = (measure, goal, result) => {
  rows.push(`| ${measure} | ${goal} | ${result} |`);
  console.log(`${measure}: ${result} (goal ${goal})`);
};

const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ipc = window.__KL_IPC__;
    (async () => { ${body} })().then(done, (e) => done({ error: String(e && e.stack || e) }));`, ...args);

function webProcessMiB(exe) {
  let total = 0;
  const real = fs.realpathSync(exe);
  const procs = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const ours = new Set(procs.filter((pid) => {
    try {
      return fs.realpathSync(`/proc/${pid}/exe`) === real;
    } catch {
      return false;
    }
  }));
  for (const pid of procs) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const st = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const ppid = /PPid:\s+(\d+)/.exec(st);
      const rss = /VmRSS:\s+(\d+)/.exec(st);
      if (ppid && rss && ours.has(ppid[1])) total += Number(rss[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// The in-page timer of one step: a click on the view's "›" (or a key) to the picture of the
// new page decoded, then one frame painted.
const TURN = `
  const [sel, want, button] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const t0 = performance.now();
  const b = [...document.querySelectorAll(button)].find((x) => x.textContent.trim() === '›');
  b.click();
  for (;;) {
    const img = document.querySelector(sel.replace('%', want));
    if (img && img.complete && img.naturalWidth > 0) break;
    if (performance.now() - t0 > 20000) return -1;
    await frame();
  }
  await frame();
  return performance.now() - t0;`;

// A bare <img> on the address of a page the view has not shown: the address asked for, the
// picture fetched and decoded, one frame painted.
const BARE = `
  const [docId, page, width] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const t0 = performance.now();
  const url = await ipc.invoke('reader_page_url', { docId, page, zoom: 100 });
  const img = document.createElement('img');
  img.style.cssText = 'position:fixed;left:0;top:0;z-index:99;width:' + (width || 400) + 'px';
  document.body.appendChild(img);
  img.src = url;
  await img.decode().catch(() => undefined);
  await frame();
  const ms = performance.now() - t0;
  img.remove();
  return ms;`;

function makeComic() {
  const dir = path.join(work, 'comic');
  fs.mkdirSync(dir, { recursive: true });
  step(`making ${PAGES} pages of 1600 × 2400`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1600x2400:rate=1',
    '-frames:v', String(PAGES), '-q:v', '4', path.join(dir, 'p%04d.jpg')]);
  const cbz = path.join(work, 'book.cbz');
  execFileSync('sh', ['-c', `cd "${dir}" && zip -q -0 "${cbz}" p*.jpg`]);
  return cbz;
}

function makePictures() {
  const dir = path.join(work, 'pictures');
  if (fs.existsSync(path.join(dir, `img${String(PICTURES).padStart(5, '0')}.jpg`))) return dir;
  fs.mkdirSync(dir, { recursive: true });
  step(`making ${PICTURES} pictures of 3000 × 2000`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=3000x2000:rate=1',
    '-frames:v', String(PICTURES), '-q:v', '5', path.join(dir, 'img%05d.jpg')]);
  return dir;
}

async function comicBench() {
  const cbz = makeComic();
  const { driver: d, drv, exe } = await launch(bin, path.join(work, 'c'), [cbz]);
  await d.manage().setTimeouts({ script: 900000 });
  try {
    await d.wait(until.elementLocated(By.css('[data-testid=comic-pages] img')), 60000);
    const docId = await inPage(d, `const o = await ipc.invoke('reader_open_document', { file: { path: arguments[0], name: 'book.cbz', ext: 'cbz', size: 0, mtime: 0 } }); return o.docId;`, cbz);
    const view = [];
    const bare = [];
    const turns = Math.min(40, PAGES - 1);
    for (let i = 0; i < turns; i++) {
      const want = i + 2;
      view.push(await inPage(d, TURN, '.comic-page[data-page="%"]', want, '.comic-toolbar button'));
      const w = await d.executeScript("return document.querySelector('.comic-page')?.getBoundingClientRect().width ?? 400");
      bare.push(await inPage(d, BARE, docId, Math.min(PAGES, Math.floor(PAGES / 2) + i * 3), Math.round(w)));
    }
    const ratio = median(view) / median(bare);
    row(`comic page turn, ${PAGES}-page CBZ of 1600 × 2400 JPEGs (${turns} turns)`, 'median ratio ≤ 1.5',
      `view median ${median(view).toFixed(0)} ms, p95 ${pct(view, 0.95).toFixed(0)} ms; bare <img> median ${median(bare).toFixed(0)} ms, p95 ${pct(bare, 0.95).toFixed(0)} ms; ratio ${ratio.toFixed(2)}`);

    if (!PART || part('memory')) {
      const walk = async () => {
        await d.executeScript("document.querySelector('.reader-host').focus()");
        await inPage(d, `
          const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
          const b = [...document.querySelectorAll('.comic-toolbar button')];
          const slider = document.querySelector('.comic-bottom input');
          slider.value = '1'; slider.dispatchEvent(new Event('input', { bubbles: true }));
          const next = b.find((x) => x.textContent.trim() === '›');
          for (let p = 2; p <= arguments[0]; p++) {
            next.click();
            const t0 = performance.now();
            for (;;) {
              const img = document.querySelector('.comic-page[data-page="' + p + '"]');
              if ((img && img.complete && img.naturalWidth > 0) || performance.now() - t0 > 10000) break;
              await frame();
            }
          }
          return true;`, PAGES);
        await sleep(1500);
        return webProcessMiB(exe);
      };
      step('walk 1');
      const m1 = await walk();
      step('walk 2');
      const m2 = await walk();
      row(`web-process memory, ${PAGES} comic pages walked twice`, 'second pass < +10 %',
        `${m1.toFixed(0)} MiB → ${m2.toFixed(0)} MiB (${(((m2 - m1) / m1) * 100).toFixed(1)} %)`);
    }
  } finally {
    await d.quit().catch(() => undefined);
    drv.kill();
  }
}

async function imageBench() {
  const dir = makePictures();
  const first = path.join(dir, 'img00001.jpg');
  const { driver: d, drv } = await launch(bin, path.join(work, 'i'), [first]);
  await d.manage().setTimeouts({ script: 300000 });
  try {
    await d.wait(async () => (await d.executeScript("return document.querySelector('[data-testid=image-counter]')?.textContent ?? ''")) === `1 / ${PICTURES}`, 120000);
    const docIdOf = (p) => inPage(d, `const o = await ipc.invoke('reader_open_document', { file: { path: arguments[0], name: 'x.jpg', ext: 'jpg', size: 0, mtime: 0 } }); return o.docId;`, p);
    const view = [];
    const bare = [];
    for (let i = 0; i < 30; i++) {
      view.push(await inPage(d, `
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const want = arguments[0];
        const t0 = performance.now();
        [...document.querySelectorAll('.image-toolbar button')].find((x) => x.textContent.trim() === '›').click();
        for (;;) {
          const img = document.querySelector('[data-testid=image-pic]');
          const c = document.querySelector('[data-testid=image-counter]')?.textContent.trim();
          if (c === want && img && img.complete && img.naturalWidth > 0 && img.classList.contains('sized')) break;
          if (performance.now() - t0 > 20000) return -1;
          await frame();
        }
        await frame();
        return performance.now() - t0;`, `${i + 2} / ${PICTURES}`));
      const far = path.join(dir, `img${String(Math.floor(PICTURES / 2) + i).padStart(5, '0')}.jpg`);
      const id = await docIdOf(far);
      const w = await d.executeScript("return document.querySelector('[data-testid=image-pic]')?.getBoundingClientRect().width ?? 400");
      bare.push(await inPage(d, BARE, id, 1, Math.round(w)));
    }
    row(`next picture, folder of ${PICTURES} 6 MP JPEGs (30 steps)`, 'median ratio ≤ 1.5',
      `view median ${median(view).toFixed(0)} ms, p95 ${pct(view, 0.95).toFixed(0)} ms; bare <img> (open + address + decode) median ${median(bare).toFixed(0)} ms; ratio ${(median(view) / median(bare)).toFixed(2)}`);

    // The film strip's 80 thumbnails against 80 reader_thumb_for_path in one klctl run.
    const film = await inPage(d, `
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const t0 = performance.now();
      [...document.querySelectorAll('.image-toolbar button')].find((x) => x.textContent.trim() === '胶片条').click();
      for (;;) {
        const imgs = [...document.querySelectorAll('[data-testid=image-film] img')].filter((i) => i.complete && i.naturalWidth > 0);
        if (imgs.length >= 80) break;
        if (performance.now() - t0 > 120000) return -1;
        await frame();
      }
      return performance.now() - t0;`);
    const klctl = path.join(build, 'bin', 'klctl');
    let kl = NaN;
    if (fs.existsSync(klctl)) {
      const args = [];
      for (let i = 81; i <= 160; i++) args.push('invoke', 'reader_thumb_for_path', JSON.stringify({ path: path.join(dir, `img${String(i).padStart(5, '0')}.jpg`) }));
      const t0 = process.hrtime.bigint();
      execFileSync(klctl, args, { stdio: 'ignore', env: { ...process.env, KL_DATA_DIR: path.join(work, 'klctl-data') } });
      kl = Number(process.hrtime.bigint() - t0) / 1e6;
    }
    row('film strip, 80 thumbnails filled', 'ratio ≤ 1.3 against 80 reader_thumb_for_path in one klctl run',
      `view ${film.toFixed(0)} ms; klctl ${Number.isFinite(kl) ? kl.toFixed(0) + ' ms (other 80 pictures, cold)' : 'not found'}; ratio ${Number.isFinite(kl) ? (film / kl).toFixed(2) : '—'}`);
  } finally {
    await d.quit().catch(() => undefined);
    drv.kill();
  }
}

// The folder listing: the picture opened from the start page ("打开本地文件" with the dialog's
// answer), timed in the page from the image view's counter first shown ("1 / 1" while the folder
// is asked for) to "1 / N" painted; against one `reader_list_folder_images` in klctl (a run of 51
// less a run of 1, by 50: the process start taken off). Taken in turn (view, klctl, view, klctl).
async function listingBench() {
  const dir = makePictures();
  const first = path.join(dir, 'img00001.jpg');
  const ROUNDS = 6;
  const klctl = path.join(build, 'bin', 'klctl');
  const ref = JSON.stringify({ file: { path: first, name: 'img00001.jpg', ext: 'jpg', size: 0, mtime: 0 } });
  const klRun = (args) => {
    const t0 = process.hrtime.bigint();
    execFileSync(klctl, args, { stdio: 'ignore', env: { ...process.env, KL_DATA_DIR: path.join(work, 'klctl-list') } });
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const answers = Array.from({ length: ROUNDS }, () => first);
  const prev = process.env.KL_TEST_DIALOG_ANSWERS;
  process.env.KL_TEST_DIALOG_ANSWERS = JSON.stringify(answers);
  let launched;
  try {
    launched = await launch(bin, path.join(work, 'l'), []);
  } finally {
    if (prev === undefined) delete process.env.KL_TEST_DIALOG_ANSWERS;
    else process.env.KL_TEST_DIALOG_ANSWERS = prev;
  }
  const { driver: d, drv } = launched;
  await d.manage().setTimeouts({ script: 120000 });
  const view = [];
  const opened = [];
  const bridge = [];
  const floor = [];
  const kl = [];
  try {
    for (let i = 0; i < ROUNDS; i++) {
      const open = await d.wait(until.elementLocated(By.css('[data-testid=open-local]')), 60000);
      await d.wait(until.elementIsVisible(open), 30000);
      await d.executeScript(`window.__listing = { click: 0, first: 0, done: 0 };
        let finish;
        window.__listingDone = new Promise((r) => { finish = r; });
        const want = arguments[0];
        document.querySelector('[data-testid=open-local]').addEventListener('click', () => { window.__listing.click = performance.now(); }, { capture: true, once: true });
        const seen = () => {
          const c = document.querySelector('[data-testid=image-counter]');
          if (!c) return false;
          if (!window.__listing.first) window.__listing.first = performance.now();
          if (c.textContent.trim() === want) {
            requestAnimationFrame(() => { window.__listing.done = performance.now(); finish(window.__listing); });
            return true;
          }
          return false;
        };
        const mo = new MutationObserver(() => { if (seen()) mo.disconnect(); });
        mo.observe(document.body, { childList: true, subtree: true, characterData: true });`, `1 / ${PICTURES}`);
      await open.click();
      // one waiting script, not a poll: the driver's calls would take the page's thread meanwhile
      const t = await inPage(d, 'return await window.__listingDone;');
      view.push(t.done - t.first);
      opened.push(t.done - t.click);
      // the same listing asked through the page's bridge, no view work (once the view's own
      // work on the picture and its neighbours is done)
      await sleep(2000);
      bridge.push(await inPage(d, `const t0 = performance.now();
        const l = await ipc.invoke('reader_list_folder_images', { file: { path: arguments[0], name: 'img00001.jpg', ext: 'jpg', size: 0, mtime: 0 } });
        await new Promise((r) => requestAnimationFrame(() => r()));
        return l.length === arguments[1] ? performance.now() - t0 : -1;`, first, PICTURES));
      // the bridge's floor: a call that does next to nothing, + a frame
      floor.push(await inPage(d, `const t0 = performance.now();
        await ipc.invoke('file_exists', { path: arguments[0] });
        await new Promise((r) => requestAnimationFrame(() => r()));
        return performance.now() - t0;`, first));
      // the back end's listing alone: a klctl run listing 51 times less one listing once, by 50
      const list = ['invoke', 'reader_list_folder_images', ref];
      const once = klRun(list);
      const many = klRun(Array.from({ length: 51 }, () => list).flat());
      kl.push((many - once) / 50);
      await d.executeScript("document.querySelector('.reader-host')?.focus()");
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await sleep(800);
    }
    row(`folder listing, ${PICTURES} pictures (${ROUNDS} opens)`, 'ratio ≤ 1.3 against reader_list_folder_images in klctl',
      `view (counter shown → "1 / ${PICTURES}" painted) median ${median(view).toFixed(0)} ms (${view.map((x) => x.toFixed(0)).join(', ')}); click → "1 / ${PICTURES}" median ${median(opened).toFixed(0)} ms; same listing through the page's bridge (+ a frame) median ${median(bridge).toFixed(0)} ms; file_exists through the bridge (+ a frame) median ${median(floor).toFixed(0)} ms; klctl listing median ${median(kl).toFixed(0)} ms (${kl.map((x) => x.toFixed(0)).join(', ')}); ratio ${(median(view) / median(kl)).toFixed(2)}`);
  } finally {
    await d.quit().catch(() => undefined);
    drv.kill();
  }
}

// Web-process memory after walking the folder's pictures with "›" once and then once more.
async function pictureWalkBench() {
  const dir = makePictures();
  const first = path.join(dir, 'img00001.jpg');
  const { driver: d, drv, exe } = await launch(bin, path.join(work, 'w'), [first]);
  await d.manage().setTimeouts({ script: 3600000 });
  try {
    await d.wait(async () => (await d.executeScript("return document.querySelector('[data-testid=image-counter]')?.textContent ?? ''")) === `1 / ${PICTURES}`, 120000);
    const walk = async () => {
      const r = await inPage(d, `
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const n = arguments[0];
        const next = [...document.querySelectorAll('.image-toolbar button')].find((x) => x.textContent.trim() === '›');
        let late = 0;
        for (let k = 0; k < n; k++) {
          const at = Number(document.querySelector('[data-testid=image-counter]').textContent.split('/')[0]);
          const want = (at % n) + 1 + ' / ' + n;
          next.click();
          const t0 = performance.now();
          for (;;) {
            const img = document.querySelector('[data-testid=image-pic]');
            const c = document.querySelector('[data-testid=image-counter]')?.textContent.trim();
            if (c === want && img && img.complete && img.naturalWidth > 0 && img.classList.contains('sized')) break;
            if (performance.now() - t0 > 20000) { late++; break; }
            await frame();
          }
        }
        return late;`, PICTURES);
      await sleep(1500);
      return { mib: webProcessMiB(exe), late: r };
    };
    step('picture walk 1');
    const m1 = await walk();
    step('picture walk 2');
    const m2 = await walk();
    row(`web-process memory, ${PICTURES} pictures walked twice`, 'second pass < +10 %',
      `${m1.mib.toFixed(0)} MiB → ${m2.mib.toFixed(0)} MiB (${(((m2.mib - m1.mib) / m1.mib) * 100).toFixed(1)} %)${m1.late || m2.late ? `; steps over 20 s: ${m1.late} + ${m2.late}` : ''}`);
  } finally {
    await d.quit().catch(() => undefined);
    drv.kill();
  }
}

async function mediaBench() {
  const files = [];
  const mp3 = path.join(work, 'hour.mp3');
  step('making a one-hour 32 kbps mp3 and a ten-minute 1080p H.264 clip');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3600', '-b:a', '32k', mp3]);
  files.push(['one-hour 32 kbps mp3', mp3]);
  const mp4 = path.join(work, 'ten.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=25:duration=600',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '50', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', mp4]);
  files.push(['ten-minute 1080p H.264', mp4]);
  for (const [label, file] of files) {
    const { driver: d, drv } = await launch(bin, path.join(work, `m${files.findIndex((f) => f[1] === file)}`), [file]);
    await d.manage().setTimeouts({ script: 300000 });
    try {
      await d.wait(until.elementLocated(By.css('[data-testid=media-slot] audio, [data-testid=media-slot] video')), 30000);
      const r = await inPage(d, `
        const el = document.querySelector('[data-testid=media-slot] audio, [data-testid=media-slot] video');
        const ready = (m) => new Promise((res) => m.readyState >= 1 ? res() : m.addEventListener('loadedmetadata', () => res(), { once: true }));
        await ready(el);
        el.pause();
        const seek = async (m, to) => { const t0 = performance.now(); const done = new Promise((res) => m.addEventListener('seeked', res, { once: true })); m.currentTime = to; await done; return performance.now() - t0; };
        const view = [], bare = [];
        const b = document.createElement(el.tagName.toLowerCase());
        b.muted = true; b.preload = 'auto'; document.body.appendChild(b); b.src = el.src; await ready(b);
        for (let i = 0; i < 5; i++) {
          view.push(await seek(el, el.duration * (0.9 - i * 0.02)));
          bare.push(await seek(b, b.duration * (0.89 - i * 0.02)));
        }
        b.remove();
        return { view, bare };`);
      if (r.error) throw new Error(r.error);
      row(`seek to 90 %, ${label}`, 'median ratio ≤ 1.2',
        `view median ${median(r.view).toFixed(0)} ms; bare <video> median ${median(r.bare).toFixed(0)} ms; ratio ${(median(r.view) / median(r.bare)).toFixed(2)}`);
    } finally {
      await d.quit().catch(() => undefined);
      drv.kill();
    }
  }
}

(async () => {
  const loadBefore = load();
  const parts = [
    [!PART || part('comic') || part('memory'), comicBench],
    [!PART || part('image'), imageBench],
    [!PART || part('image') || part('listing'), listingBench],
    [!PART || part('image') || part('picture-memory'), pictureWalkBench],
    [!PART || part('media'), mediaBench],
  ];
  for (const [on, run] of parts) {
    if (!on) continue;
    try {
      await run();
    } catch (e) {
      console.error(e);
      rows.push(`| ${run.name} | — | stopped: ${String(e && e.message ? e.message : e).split('\n')[0]} |`);
    }
  }
  console.log(`\nload average before ${loadBefore}, after ${load()}\n`);
  console.log(rows.join('\n'));
  process.exit(0);
})();

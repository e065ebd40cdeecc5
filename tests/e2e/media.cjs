// End-to-end cases of the parts and media the reader views load from the back end: a book's
// pictures as <img> from tl://, and videos inside a zip (one deflated, one stored) playing from
// the loopback media server, streamed out of the archive, with a seek to the middle.
// Usage (from run): node media.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, inPage } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');

function makeFiles() {
  execFileSync(path.join(root, 'tests', 'fixtures', 'gen-epub'), [path.join(build, 'fixtures')]);
  const views = path.join(build, 'fixtures', 'reader-views');
  const zip = path.join(work, 'media-clips.zip');
  execFileSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.write(sys.argv[2], 'clips/deflated h264.mp4', zipfile.ZIP_DEFLATED)
    z.write(sys.argv[3], 'clips/stored-vp9.webm', zipfile.ZIP_STORED)
`, zip, path.join(views, 'clip-h264.mp4'), path.join(views, 'clip-vp9.webm')]);
  return { book: path.join(build, 'fixtures', 'epub', 'nav.epub'), zip };
}

// Opens the path in the reader (an "archive::entry" path opens the entry) and answers its docId.
const openDoc = (d, file) =>
  inPage(d, `
    const name = arguments[0].split('/').pop();
    const opened = await ipc.invoke('reader_open_document', { file: {
      path: arguments[0], name, ext: name.split('.').pop(), size: 0, mtime: 0 } });
    return opened.docId;`, file);

async function mainPhase(files) {
  const folder = h.programFolder(work, bin, 'app-media');
  const s = await h.session(folder.exe, []);
  const d = s.driver;
  try {
    // Start-up has finished once the start page shows.
    await d.wait(until.elementLocated(By.css('[data-testid=start-page]')), 20000, 'start page never shown');

    await test('a book\'s pictures load as <img> from tl://', async () => {
      const id = await openDoc(d, files.book);
      assert(/^d[0-9a-f]{16}$/.test(id), `docId ${JSON.stringify(id)}`);
      const r = await inPage(d, `
        const load = (src) => new Promise((res) => {
          const img = document.createElement('img');
          img.setAttribute('data-testid', 'e2e-book-picture');
          const t = setTimeout(() => res({ src, loaded: false, why: 'timeout' }), 8000);
          img.onload = () => { clearTimeout(t); res({ src, loaded: true, w: img.naturalWidth, h: img.naturalHeight }); img.remove(); };
          img.onerror = () => { clearTimeout(t); res({ src, loaded: false, why: 'error' }); img.remove(); };
          document.body.appendChild(img);
          img.src = src;
        });
        const base = 'tl://localhost/doc/' + arguments[0] + '/res/';
        return [await load(base + 'OEBPS/Images/cover.png'), await load(base + 'OEBPS/Images/a%20b.png'),
                await load(base + 'OEBPS/Images/missing.png')];`, id);
      eq(r.map((x) => [x.loaded, x.w, x.h]), [[true, 400, 300], [true, 8, 8], [false, undefined, undefined]],
        `pictures ${JSON.stringify(r)}`);
    });

    for (const entry of ['clips/deflated h264.mp4', 'clips/stored-vp9.webm']) {
      await test(`a video inside a zip (${entry}) plays from the media server and seeks to the middle`, async () => {
        const id = await openDoc(d, `${files.zip}::${entry}`);
        assert(/^d[0-9a-f]{16}$/.test(id), `docId ${JSON.stringify(id)}`);
        const r = await inPage(d, `
          const url = await ipc.invoke('reader_page_url', { docId: arguments[0], page: 1, zoom: 100 });
          const v = document.createElement('video');
          v.muted = true;
          v.setAttribute('data-testid', 'e2e-zip-video');
          document.body.appendChild(v);
          const wait = (ev, ms) => new Promise((res) => {
            const t = setTimeout(() => res(false), ms);
            v.addEventListener(ev, () => { clearTimeout(t); res(true); }, { once: true });
          });
          const meta = wait('loadedmetadata', 6000);
          v.src = url;
          const playing = v.play().then(() => true, (e) => String(e));
          await meta;
          const played = await Promise.race([playing, new Promise((res) => setTimeout(() => res('no answer'), 3000))]);
          const t0 = v.currentTime;
          const advanced = await new Promise((res) => {
            const until = Date.now() + 4000;
            const look = () => v.currentTime > t0 ? res(true) : Date.now() > until ? res(false) : setTimeout(look, 100);
            look();
          });
          const t1 = v.currentTime;
          v.pause();
          const seeking = wait('seeked', 5000);
          v.currentTime = v.duration / 2;
          const seeked = await seeking;
          const out = { url, played, advanced, t0, t1, seeked, at: v.currentTime,
                        duration: v.duration, error: v.error && v.error.message };
          v.remove();
          return out;`, id);
        assert(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/media\/d[0-9a-f]{16}$/.test(r.url), `url ${JSON.stringify(r)}`);
        eq(r.played, true, `play() ${JSON.stringify(r)}`);
        assert(r.advanced, `currentTime did not advance: ${JSON.stringify(r)}`);
        assert(r.seeked && Math.abs(r.at - r.duration / 2) < 0.6, `seek to the middle: ${JSON.stringify(r)}`);
        // The same address without its token: 404.
        const u = new URL(r.url);
        const status = await new Promise((res) => {
          require('node:http').get({ host: u.hostname, port: u.port, path: u.pathname.replace(/^\/[0-9a-f]{32}/, '') },
            (resp) => { resp.resume(); res(resp.statusCode); }).on('error', () => res(0));
        });
        eq(status, 404, 'request without the token');
      }, 60000);
    }
  } finally {
    await s.quit();
  }
}

(async () => {
  const files = makeFiles();
  await mainPhase(files);
  const { passed, failed } = h.summary();
  console.log(`media: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

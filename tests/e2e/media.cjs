// End-to-end cases of the parts and media the reader views load from the back end, as a person
// meets them: a book opened by launch argument shows its chapter's pictures from tl:// (one the
// book does not hold stays broken), and an archive opened by launch argument plays the videos
// inside it (one deflated, one stored) in the media view's own player, streamed by the loopback
// media server out of the archive, with a click on the player's timeline at its middle.
// Usage (from run): node media.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep, waitFor } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);

// A book whose one chapter shows three pictures: a 400 × 300 one, an 8 × 8 one whose name has
// a space, and one the book does not hold. Eight-second clips (H.264 in MP4, VP9 in WebM) in a
// zip, the first deflated, the second stored: long enough to be paused and sought while playing.
function makeFiles() {
  const book = path.join(work, 'media-pictures.epub');
  execFileSync('/usr/bin/python3', ['-c', `
import struct, sys, zipfile, zlib
def png(w, h):
    raw = b"".join(b"\\x00" + bytes([200, 80, 40]) * w for _ in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
opf = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">media-pictures</dc:identifier>
<dc:title>Pictures</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="Text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="a" href="Images/cover.png" media-type="image/png"/>
<item id="b" href="Images/a%20b.png" media-type="image/png"/></manifest>
<spine><itemref idref="c1"/></spine></package>"""
nav = """<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"
xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>
<nav epub:type="toc"><ol><li><a href="Text/c1.xhtml">Pictures</a></li></ol></nav></body></html>"""
c1 = """<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">
<head><title>Pictures</title></head><body><h1>Pictures</h1><p>Three pictures follow.</p>
<p><img src="../Images/cover.png" alt="cover"/></p><p><img src="../Images/a%20b.png" alt="small"/></p>
<p><img src="../Images/missing.png" alt="missing"/></p></body></html>"""
container = """<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>"""
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", container, zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/content.opf", opf, zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/nav.xhtml", nav, zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/Text/c1.xhtml", c1, zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/Images/cover.png", png(400, 300), zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/Images/a b.png", png(8, 8), zipfile.ZIP_DEFLATED)
`, book]);
  const h264 = path.join(work, 'media-clip.mp4');
  const vp9 = path.join(work, 'media-clip.webm');
  const ff = ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=8'];
  execFileSync('ffmpeg', [...ff, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', h264]);
  execFileSync('ffmpeg', [...ff, '-c:v', 'libvpx-vp9', '-b:v', '200k', '-deadline', 'realtime', vp9]);
  const zip = path.join(work, 'media-clips.zip');
  execFileSync('/usr/bin/python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.write(sys.argv[2], 'clips/deflated h264.mp4', zipfile.ZIP_DEFLATED)
    z.write(sys.argv[3], 'clips/stored-vp9.webm', zipfile.ZIP_STORED)
`, zip, h264, vp9]);
  return { book, zip };
}

const js = (d, body, ...args) => d.executeScript(body, ...args);
async function shot(name) {
  await sleep(300);
  execFileSync('import', ['-window', 'root', path.join(work, `${name}.png`)]);
}
async function activate(d, file) {
  const tab = await d.wait(until.elementLocated(By.css(`[role=tab][title="${file}"]`)), 20000, `no tab for ${file}`);
  await tab.click();
  await waitFor(d, () => js(d, 'return arguments[0].getAttribute("aria-selected") === "true"', tab), `tab of ${file} active`);
}

// The shown player of the media view, as the page has it.
const player = (d) =>
  js(d, `const el = document.querySelector('[data-testid=media-slot] video');
    if (!el) return null;
    return { t: el.currentTime, paused: el.paused, ended: el.ended, d: el.duration, src: el.getAttribute('src'),
      controls: el.controls, err: el.error && el.error.message };`);

// WebKit draws the player's controls itself (out of WebDriver's element reach): a person's click
// lands on them by position, as the bar lays them out along the bottom of the element (the play
// button 62 px from its left, the timeline from 164 px to 119 px before its right end, 21 px
// above its bottom). The pointer first rests on the player so that the bar shows.
async function playerControl(d, what, at = 0) {
  const el = await d.findElement(By.css('[data-testid=media-slot] video'));
  await d.actions().move({ origin: el }).perform();
  await sleep(400);
  const r = await js(d, `const b = document.querySelector('[data-testid=media-slot] video').getBoundingClientRect();
    return { w: b.width, h: b.height };`);
  const x = what === 'play' ? 62 : 164 + at * (r.w - 119 - 164);
  await d.actions().move({ origin: el, x: Math.round(x - r.w / 2), y: Math.round(r.h / 2 - 21) }).click().perform();
  await sleep(300);
}

async function mainPhase(files) {
  const folder = h.programFolder(work, bin, 'app-media');
  const s = await h.session(folder.exe, [files.book, files.zip]);
  const d = s.driver;
  try {
    await test('a book\'s chapter shows its pictures from tl://; one the book lacks stays broken', async () => {
      await activate(d, files.book);
      await d.wait(until.elementLocated(By.css('iframe.epub-frame.paged')), 30000, 'chapter frame never shown');
      const pictures = () => js(d, `const f = document.querySelector('iframe.epub-frame.paged');
        const doc = f && f.contentDocument;
        if (!doc || !doc.body) return null;
        return [...doc.querySelectorAll('img')].map((i) => ({ alt: i.alt, src: i.currentSrc || i.src, done: i.complete,
          w: i.naturalWidth, h: i.naturalHeight, shown: i.getBoundingClientRect().width }));`);
      const r = await waitFor(d, async () => {
        const p = await pictures();
        return p && p.length === 3 && p.every((x) => x.done) ? p : null;
      }, 'three pictures settled in the chapter', 20000);
      eq(r.map((x) => [x.alt, x.w, x.h]), [['cover', 400, 300], ['small', 8, 8], ['missing', 0, 0]],
        `pictures ${JSON.stringify(r)}`);
      for (const x of r.slice(0, 2)) {
        assert(/^tl:\/\/localhost\/doc\/d[0-9a-f]{16}\/res\/OEBPS\/Images\//.test(x.src), `address ${x.src}`);
        assert(x.shown > 0, `${x.alt} laid out`);
      }
      await shot('media-book-pictures');
    }, 60000);

    await activate(d, files.zip);
    for (const entry of ['clips/deflated h264.mp4', 'clips/stored-vp9.webm']) {
      await test(`a video inside a zip (${entry}) plays in the view's player and seeks to the middle`, async () => {
        const row = await d.wait(until.elementLocated(By.css(`[data-testid=archive-list] button.arch-node[title="${entry}"]`)),
          20000, `no row for ${entry}`);
        await row.click();
        await d.wait(until.elementLocated(By.css('[data-testid=media-view] [data-testid=media-slot] video')), 20000,
          'the media view\'s player never shown');
        // Once the video is loaded, its own play button starts it when the view has not.
        const loaded = await waitFor(d, async () => {
          const p = await player(d);
          return p && p.src && p.d > 0 ? p : null;
        }, `${entry}: never loaded`);
        if (loaded.paused) await playerControl(d, 'play');
        let last = null;
        const a = await waitFor(d, async () => {
          const p = (last = await player(d));
          return p && !p.paused && p.t > 0 ? p : null;
        }, `${entry}: never played`).catch((e) => {
          throw new Error(`${e.message}; loaded ${JSON.stringify(loaded)}, then ${JSON.stringify(last)}`);
        });
        assert(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/media\/d[0-9a-f]{16}$/.test(a.src), `src ${JSON.stringify(a)}`);
        eq(a.controls, true, 'the player shows its controls');
        await waitFor(d, async () => {
          const p = await player(d);
          return p && p.t > a.t ? p : null;
        }, `${entry}: time did not advance from ${a.t}`, 5000);
        // Paused by its own button, then a click on the middle of its timeline.
        await playerControl(d, 'play');
        await waitFor(d, async () => (await player(d))?.paused === true || null, 'paused by the player\'s button', 5000);
        await playerControl(d, 'seek', 0.5);
        const p = await waitFor(d, async () => {
          const q = await player(d);
          return q && q.d > 0 && Math.abs(q.t - q.d / 2) < 0.6 ? q : null;
        }, `${entry}: the click on the timeline's middle`, 5000);
        assert(!p.err, `no player error ${JSON.stringify(p)}`);
        if (entry.endsWith('mp4')) await shot('media-zip-video');
        // The same address without its token: 404.
        const u = new URL(a.src);
        const status = await new Promise((res) => {
          http.get({ host: u.hostname, port: u.port, path: u.pathname.replace(/^\/[0-9a-f]{32}/, '') },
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

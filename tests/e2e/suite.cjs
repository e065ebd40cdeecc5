// End-to-end suite: the real program under Xvfb (openbox), driven through WebKitWebDriver.
// Usage (from run): node suite.cjs BIN_PATH WORK_DIR
'use strict';
const { Builder, Capabilities, By, until } = require('selenium-webdriver');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const [bin, work] = process.argv.slice(2);
// A ten-page PDF made by tests/fixtures/gen-reader-road (run calls it).
// The program runs from its own folder in the work folder; fixtures stay in the build tree.
const pdfFixture = path.join(process.env.build, 'fixtures', 'reader-road', 'ten-pages.pdf');
const {
  results, test, assert, eq, freePort, waitExit, inPage, windowIds, summary,
} = require('./helper.cjs');
const frame = require('./frame.cjs');
const readertabs = require('./readertabs.cjs');
// Two-second test videos made by tests/fixtures/gen-reader-views (run calls it).
const videoFixtures = ['clip-h264.mp4', 'clip-vp9.webm'].map(
  (n) => path.join(process.env.build, 'fixtures', 'reader-views', n));

async function driverPhase() {
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  const launchDir = path.join(work, 'launch');
  fs.mkdirSync(launchDir, { recursive: true });
  fs.writeFileSync(path.join(launchDir, 'first.txt'), 'first\n');
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', {
    binary: bin,
    args: ['--automation', path.join(launchDir, 'first.txt'), pdfFixture],
  });
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    await driver.manage().setTimeouts({ script: 10000 });

    await test('the launch files open as tabs and the title carries the version', async () => {
      await driver.wait(until.titleIs('Kestrolane 1.0.0'), 20000);
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=tab-strip] [role=tab]'))).length === 2, 20000, 'two tabs');
      const titles = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=tab-strip] [role=tab] .title')].map((e) => e.textContent)");
      // A PDF's tab takes the document's own title.
      eq(titles, ['first.txt', 'Reader road 10 pages'], 'tab titles in launch order');
    });

    await test('the start screen shows the real dispatcher\'s answers', async () => {
      const r = await inPage(driver, `return {
        info: await ipc.invoke('app_info'),
        dir: await ipc.invoke('get_app_dir'),
        runtime: await ipc.invoke('get_webview2_info'),
        runtimeKeys: Object.keys(await ipc.invoke('get_webview2_info')),
        settings: await ipc.invoke('load_settings'),
        files: await ipc.invoke('get_launch_files'),
      };`);
      eq(r.info.exePath, bin, 'app_info.exePath');
      eq(r.info.exeSize, fs.statSync(bin).size, 'app_info.exeSize');
      assert(/^https:\/\/.+\/p\/kestrolane$/.test(r.info.productPageUrl), `productPageUrl ${r.info.productPageUrl}`);
      // The program's own folder is its data folder: the reading store was opened there.
      eq([r.dir.dir, r.dir.writable, r.dir.fallback], [path.dirname(bin), true, false], 'get_app_dir');
      assert(fs.existsSync(path.join(path.dirname(bin), 'data', 'reader.db')), 'data/reader.db created');
      eq(r.runtimeKeys, ['available', 'version'], 'get_webview2_info keys in order');
      eq(r.runtime.available, true, 'runtime available');
      assert(/^2\.\d+\.\d+$/.test(r.runtime.version), `WebKitGTK version ${r.runtime.version}`);
      eq(r.settings.theme, 'light', 'load_settings theme');
      eq(r.files, [path.join(work, 'launch', 'first.txt'), pdfFixture], 'get_launch_files');
    });

    await test('sync and task commands answer their JSON', async () => {
      const r = await inPage(driver, `return [await ipc.invoke('platform'), await ipc.invoke('app_info')];`);
      eq(r[0], 'linux', 'platform');
      eq(r[1].version, '1.0.0', 'app_info.version');
      assert(r[1].exePath.endsWith('/kestrolane'), `exePath ${r[1].exePath}`);
    });

    await test('an unknown command rejects with the dispatcher text', async () => {
      const r = await inPage(driver, `try { await ipc.invoke('no_such_command', {a: 1}); return 'resolved'; } catch (e) { return {rejected: e}; }`);
      eq(r, { rejected: 'Command no_such_command not found' }, 'rejection');
    });

    await test('plug-in commands follow the permission table of the window', async () => {
      const r = await inPage(driver, `
        const out = {};
        try { await ipc.invoke('plugin:window|destroy'); out.destroy = 'allowed'; } catch (e) { out.destroy = e; }
        out.windows = await ipc.invoke('plugin:window|get_all_windows');
        return out;`);
      assert(String(r.destroy).includes('not allowed'), `destroy from main: ${JSON.stringify(r.destroy)}`);
      eq(r.windows, ['main'], 'get_all_windows');
    });

    await test('an event pushed by the back end reaches a listener', async () => {
      const r = await inPage(driver, `
        const got = new Promise((res) => ipc.listen('sm://e2e-ping', (m) => res(m.payload)));
        await ipc.invoke('plugin:event|emit', { event: 'sm://e2e-ping', payload: { n: 42, s: '中文' } });
        return await got;`);
      eq(r, { n: 42, s: '中文' }, 'payload');
    });

    await test('a payload nested 100,000 levels deep is refused and the program lives on', async () => {
      // Posted straight to the handler, as a hostile frame would: without the bridge's key it is
      // refused before it is read. Through the page's own bridge, nesting past the limit (which
      // JSON.stringify still writes at 600 levels) is refused by the back end.
      const r = await inPage(driver, `
        const deep = '['.repeat(100000) + ']'.repeat(100000);
        let direct;
        try {
          direct = await window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:event|emit', payload: '{"event":"sm://e2e-deep","payload":' + deep + '}' });
        } catch (e) {
          direct = { refused: String(e && e.message ? e.message : e) };
        }
        let nested = [];
        for (let i = 0; i < 600; ++i) nested = [nested];
        const call = (cmd, args) => ipc.invoke(cmd, args).then((v) => ({ ok: true, v }), (e) => ({ ok: false, error: String(e && e.message ? e.message : e) }));
        return {
          direct,
          emit: await call('plugin:event|emit', { event: 'sm://e2e-deep', payload: nested }),
          open: await call('reader_open_document', { file: { path: '/x.pdf', name: 'x.pdf', ext: 'pdf', size: 0, mtime: 0, x: nested } }),
          after: await ipc.invoke('platform'),
        };`);
      eq(r.direct, { refused: "not a call of the program's page" }, 'the direct post');
      eq([r.emit.ok, r.open.ok], [false, false], `both refused: ${JSON.stringify(r)}`);
      assert(String(r.emit.error).startsWith('nesting deeper than 512 levels'), `emit: ${JSON.stringify(r.emit)}`);
      assert(String(r.open.error).includes('nesting deeper than 512 levels'), `open: ${JSON.stringify(r.open)}`);
      eq(r.after, 'linux', 'a call after the refusals');
    });

    await test('tl:// errors are plain 404 answers a cross-origin fetch cannot read', async () => {
      // An error answer carries only its Content-Type (no Access-Control-Allow-Origin), so the
      // page's fetch is refused; an <img> of it fails to load. The texts are checked headless.
      const r = await inPage(driver, `
        const img = new Image();
        const loaded = await new Promise((res) => { img.onload = () => res(true); img.onerror = () => res(false);
                                                    img.src = 'tl://localhost/doc/d0123/page/1?zoom=100'; });
        let fetched;
        try { await fetch('tl://localhost/doc/d0123/page/1?zoom=100'); fetched = 'resolved'; } catch (e) { fetched = 'refused'; }
        return { loaded, fetched };`);
      eq(r, { loaded: false, fetched: 'refused' }, 'answer');
    });

    await test('a launched PDF shows page 1 and the thumbnail of page 2 from tl://', async () => {
      await driver.executeScript(
        "[...document.querySelectorAll('[data-testid=tab-strip] [role=tab]')].find((t) => (t.title || '').endsWith('ten-pages.pdf'))?.click()");
      const loaded = async (css) => {
        const img = await driver.wait(until.elementLocated(By.css(css)), 10000);
        await driver.wait(
          async () => driver.executeScript('return arguments[0].complete && arguments[0].naturalWidth', img),
          10000, `${css} never loaded`);
        return driver.executeScript(
          'return { src: arguments[0].src, w: arguments[0].naturalWidth, h: arguments[0].naturalHeight }', img);
      };
      const page = await loaded('.pdf-slot[data-page="1"] img');
      const thumb = await loaded('img[alt="第 2 页缩略图"]');
      const m = /^tl:\/\/localhost\/doc\/d[0-9a-f]{16}\/page\/1\?zoom=(\d+)&v=\d+$/.exec(page.src);
      assert(m, `page src ${page.src}`);
      assert(/^tl:\/\/localhost\/doc\/d[0-9a-f]{16}\/thumb\/2\?v=\d+$/.test(thumb.src), `thumb src ${thumb.src}`);
      const zoom = Number(m[1]);
      assert(zoom % 20 === 0 && zoom >= 80 && zoom <= 400, `render zoom ${zoom}`);
      assert(Math.abs(page.w - (612 * zoom) / 100) <= 2, `page 1 at ${zoom} %: ${page.w} px wide`);
      assert(thumb.w > 0 && thumb.w < page.w, `thumbnail width ${thumb.w}`);
      const status = await driver.findElement(By.css('[data-testid=reader-page]')).getText();
      eq(status, '第 1 / 10 页', 'status bar');
      // The same page through fetch: a full answer with its cache header.
      const r = await inPage(driver, `
        const res = await fetch(arguments[0]);
        const body = new Uint8Array(await res.arrayBuffer());
        return { status: res.status, type: res.headers.get('content-type'),
                 cache: res.headers.get('cache-control'), png: body[1] === 0x50 && body[2] === 0x4e };`, page.src);
      eq(r, { status: 200, type: 'image/png', cache: 'max-age=3600', png: true }, 'fetched page');
    });

    for (const video of videoFixtures) {
      await test(`a video (${path.basename(video)}) plays from the media server and seeks`, async () => {
        const r = await inPage(driver, `
          const name = arguments[0].split('/').pop();
          const opened = await ipc.invoke('reader_open_document', { file: {
            path: arguments[0], name, ext: name.split('.').pop(), size: 0, mtime: 0 } });
          const url = await ipc.invoke('reader_page_url', { docId: opened.docId, page: 1, zoom: 100 });
          const v = document.createElement('video');
          v.muted = true;
          v.setAttribute('data-testid', 'e2e-video');
          document.body.appendChild(v);
          const wait = (ev, ms) => new Promise((res) => {
            const t = setTimeout(() => res(false), ms);
            v.addEventListener(ev, () => { clearTimeout(t); res(true); }, { once: true });
          });
          v.src = url;
          const playing = v.play().then(() => true, (e) => String(e));
          await wait('loadedmetadata', 4000);
          const played = await Promise.race([playing, new Promise((res) => setTimeout(() => res('no answer'), 1500))]);
          const t0 = v.currentTime;
          await new Promise((res) => setTimeout(res, 800));
          const t1 = v.currentTime;
          v.pause();
          const seeking = wait('seeked', 3000);
          v.currentTime = v.duration / 2;
          const seeked = await seeking;
          const out = { url, played, advanced: t1 > t0, t0, t1, seeked, at: v.currentTime,
                        duration: v.duration, error: v.error && v.error.message };
          v.remove();
          return out;`, video);
        assert(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/media\/d[0-9a-f]{16}$/.test(r.url), `url ${r.url}`);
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
      });
    }

    await test('pages carry the content-security policy; inline script and eval are refused', async () => {
      const r = await inPage(driver, `
        const res = await fetch('app://localhost/index.html');
        const csp = res.headers.get('content-security-policy');
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        window.__inlineRan = false;
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.body.appendChild(s);
        let evalRefused = false;
        try { window.eval('1 + 1'); } catch (e) { evalRefused = true; }
        await new Promise((r) => setTimeout(r, 200));
        return { csp, inlineRan: window.__inlineRan, evalRefused, violations };`);
      assert(r.csp && r.csp.startsWith("default-src 'self'; connect-src"), `policy header: ${r.csp}`);
      eq(r.inlineRan, false, 'inline script ran');
      eq(r.evalRefused, true, 'eval refused');
      assert(r.violations.some((v) => v.startsWith('script-src')), `violations ${JSON.stringify(r.violations)}`);
    });

    await test('a scripted dialog answer comes back to the page', async () => {
      const r = await inPage(driver, `return await ipc.invoke('plugin:dialog|open', { options: { title: 'x' } });`);
      eq(r, '/tmp/e2e-picked.txt', 'open dialog answer');
    });

    await test('a second launch with a relative path hands over and exits 0 within 1 s', async () => {
      const other = path.join(work, 'other');
      fs.mkdirSync(path.join(other, 'sub'), { recursive: true });
      fs.writeFileSync(path.join(other, 'sub', 'b.txt'), 'b\n');
      const t0 = Date.now();
      const second = spawn(bin, ['sub/b.txt'], { cwd: other, stdio: 'ignore' });
      const code = await waitExit(second, 5000);
      const ms = Date.now() - t0;
      eq(code, 0, 'exit code of the second launch');
      assert(ms < 1000, `second launch took ${ms} ms`);
      const want = path.join(other, 'sub', 'b.txt');
      await driver.wait(until.elementLocated(By.css(`[role=tab][title="${want}"]`)), 5000, `no tab for ${want}`);
    });

    await test('a second launch with five files of mixed kinds opens their tabs in the order given', async () => {
      const dir = path.join(work, 'five');
      fs.mkdirSync(dir, { recursive: true });
      const files = ['one.txt', 'two.pdf', 'three.mp4', 'four.txt', 'five.pdf'].map((n) => path.join(dir, n));
      fs.writeFileSync(files[0], 'one\n');
      fs.copyFileSync(pdfFixture, files[1]);
      fs.copyFileSync(videoFixtures[0], files[2]);
      fs.writeFileSync(files[3], 'four\n');
      fs.copyFileSync(pdfFixture, files[4]);
      const second = spawn(bin, files, { cwd: dir, stdio: 'ignore' });
      eq(await waitExit(second, 5000), 0, 'exit code of the second launch');
      const order = () => driver.executeScript(
        `const want = ${JSON.stringify(files)};
         return [...document.querySelectorAll('[role=tab]')].map((t) => t.title).filter((p) => want.includes(p));`);
      await driver.wait(async () => (await order()).length === 5, 20000, async () => `tabs: ${JSON.stringify(await order())}`);
      eq(await order(), files, 'tab order');
    });

    await test('start screen screenshot', async () => {
      // The whole X screen, as a person would see it (the window manager's frame included).
      execFileSync('import', ['-window', 'root', path.join(work, 'start-screen.png')]);
    });

  } catch (e) {
    results.push({ name: 'driver session', ok: false });
    console.log(`FAIL driver session: ${e && e.stack ? e.stack : e}`);
  } finally {
    if (driver) {
      await Promise.race([driver.quit().catch(() => undefined), new Promise((r) => setTimeout(r, 10000))]);
    }
    driverProc.kill();
  }
}

async function closePhase() {
  await test('closing the window through the window manager exits 0', async () => {
    const app = spawn(bin, [], { stdio: 'ignore', cwd: work });
    let ids = [];
    for (let i = 0; i < 100 && ids.length === 0; ++i) {
      await new Promise((r) => setTimeout(r, 100));
      ids = windowIds('^Kestrolane 1.0.0$');
    }
    assert(ids.length > 0, 'main window never appeared');
    // A real key press through the X server, so the window manager's close binding runs and
    // the window gets its close request the way a user's click on the close button sends it.
    execFileSync('xdotool', ['windowactivate', '--sync', ids[0]]);
    execFileSync('xdotool', ['key', 'alt+F4']);
    const code = await waitExit(app, 5000);
    if (code === 'timeout') app.kill('SIGKILL');
    eq(code, 0, 'exit code');
  });
}

async function storeWarningPhase() {
  await test('a reading store that cannot be opened is reported over the main window', async () => {
    // A second program folder whose data/reader.db is not a database.
    const app = path.join(work, 'app-bad-store');
    fs.mkdirSync(path.join(app, 'data'), { recursive: true });
    const garbage = 'this is not a database\n'.repeat(200);
    fs.writeFileSync(path.join(app, 'data', 'reader.db'), garbage);
    const exe = path.join(app, 'kestrolane');
    fs.linkSync(bin, exe);
    // The windows are the desktop module in lib/ beside the program.
    fs.symlinkSync(fs.realpathSync(path.join(path.dirname(bin), 'lib')), path.join(app, 'lib'));
    const child = spawn(exe, [], { cwd: app, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    // The main window is renamed by its page; after that only the notice keeps the bare name.
    let notice = [];
    for (let i = 0; i < 100 && windowIds('^Kestrolane 1.0.0$').length === 0; ++i) {
      await new Promise((r) => setTimeout(r, 100));
    }
    for (let i = 0; i < 50 && notice.length === 0; ++i) {
      notice = windowIds('^Kestrolane$');
      if (notice.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    assert(notice.length === 1, `one notice window (got ${notice.length}); stderr: ${err}`);
    assert(err.includes('阅读域数据库打开失败'), `warning on stderr: ${err}`);
    execFileSync('import', ['-window', 'root', path.join(work, 'store-warning.png')]);
    child.kill('SIGTERM');
    const code = await waitExit(child, 5000);
    if (code === 'timeout') child.kill('SIGKILL');
    eq(code, 0, 'exit code after SIGTERM');
    eq(fs.readFileSync(path.join(app, 'data', 'reader.db'), 'utf8'), garbage, 'reader.db left as it was');
  });
}

async function nonUtf8NamePhase() {
  await test('a launch PDF whose name is not UTF-8 opens and reads its pages', async () => {
    // The name crosses to the page escaped, so the file opens; the tab shows U+FFFD in place of
    // the byte 0xE9.
    const dir = path.join(work, 'latin1');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(Buffer.concat([Buffer.from(dir + '/caf'), Buffer.from([0xe9]), Buffer.from('.pdf')]),
                     fs.readFileSync(pdfFixture));
    // WebDriver passes its arguments as UTF-8 text: a wrapper adds the raw name.
    const wrapper = path.join(work, 'kestrolane-latin1');
    fs.writeFileSync(wrapper, `#!/bin/bash\nexec "${bin}" "$@" "$(printf '${dir}/caf\\351.pdf')"\n`, { mode: 0o755 });
    const port = await freePort();
    const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
    await new Promise((r) => setTimeout(r, 500));
    const caps = new Capabilities();
    caps.setBrowserName('Kestrolane');
    caps.set('webkitgtk:browserOptions', { binary: wrapper, args: ['--automation'] });
    let driver;
    try {
      driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
      const page = await driver.wait(until.elementLocated(By.css('[data-testid=reader-page]')), 20000);
      await driver.wait(async () => /^第 1 \/ 10 页$/.test(await page.getText()), 10000, 'page 1 of 10');
      eq((await driver.findElements(By.css('[data-testid=open-failure]'))).length, 0, 'no failure card');
      const title = await driver.executeScript(
        "const t = document.querySelector('[data-testid=tab-strip] [role=tab][aria-selected=true]'); return t ? t.getAttribute('title') : null");
      assert(title && title.includes('caf') && title.endsWith('.pdf'), `the launch file's tab is shown: ${title}`);
      execFileSync('import', ['-window', 'root', path.join(work, 'non-utf8-name.png')]);
    } finally {
      if (driver) await Promise.race([driver.quit().catch(() => undefined), new Promise((r) => setTimeout(r, 10000))]);
      driverProc.kill();
    }
  });
}

(async () => {
  process.env.KL_TEST_DIALOG_ANSWERS = JSON.stringify(['/tmp/e2e-picked.txt']);
  await driverPhase();
  await closePhase();
  await storeWarningPhase();
  await nonUtf8NamePhase();
  await frame.run({ bin, work, build: process.env.build });
  await readertabs.run({ bin, work, build: process.env.build });
  const { passed, failed } = summary();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

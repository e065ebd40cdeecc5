// End-to-end cases of a real update: the test variants of the program (the program's own
// objects built as 1.0.0 and 1.0.1, their update origin a fixed loopback port, the build tree's
// test root trusted besides the system's) laid out as release trees outside the temporary
// folder, a package and update.json served by tests/updater/update_server.py, and the update
// dialog driven as a person does: check, download, restart and install. A package whose new
// version cannot start is rolled back; the start-up check follows autoUpdate; bad packages and
// a stalled server end in the dialog's messages with the program untouched.
// Usage (from run): node update.cjs BIN_PATH WORK_DIR BUILD_DIR
// KL_E2E_SHOT_DIR keeps the screenshots (default: the work folder, removed after the run).
'use strict';
const { By, until } = require('selenium-webdriver');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const variants = path.join(build, 'tests', 'update-variants');
const certs = path.join(build, 'tests', 'update-root');
const serverScript = path.join(root, 'tests', 'updater', 'update_server.py');
const makeZipScript = path.join(root, 'tests', 'updater', 'make_zip.py');
const builtLib = path.join(build, 'bin', 'lib');
const docs = path.join(work, 'update-docs');

// An update from a temporary folder is refused: the release trees live in the build tree,
// unless that lies in a temporary folder itself.
const releaseBase = (() => {
  const b = fs.realpathSync(build) + '/';
  const temps = ['/tmp/', process.env.TMPDIR && fs.existsSync(process.env.TMPDIR) ? fs.realpathSync(process.env.TMPDIR) + '/' : null];
  const base = temps.some((t) => t && b.startsWith(t)) ? '/var/tmp' : path.join(build, 'tests');
  return fs.mkdtempSync(path.join(base, 'e2e-update-'));
})();

const shotDir = process.env.KL_E2E_SHOT_DIR || work;
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shotDir, `update-${name}.png`)]);
const sha256 = (p) => crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
const text = (d, css) => d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', css);
const readText = (p) => {
  try {
    return fs.readFileSync(p, 'utf8');
  } catch {
    return '';
  }
};

/** The files under a lib/ folder, its sub-folders included, as sorted relative paths ("webext/x.so"). */
function libFiles(lib) {
  return fs.readdirSync(lib, { recursive: true })
    .filter((rel) => fs.statSync(path.join(lib, rel)).isFile())
    .sort();
}

/** The program files of a release tree (the program and lib/), relative path → SHA-256. */
function programHashes(dir) {
  const out = { kestrolane: sha256(path.join(dir, 'kestrolane')) };
  for (const name of libFiles(path.join(dir, 'lib'))) out[`lib/${name}`] = sha256(path.join(dir, 'lib', name));
  return out;
}

/** A release tree of `version` in a fresh folder: bin's layout (kestrolane, lib/). */
function releaseTree(name, version) {
  const dir = path.join(releaseBase, name);
  fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(variants, version, 'kestrolane'), path.join(dir, 'kestrolane'));
  fs.chmodSync(path.join(dir, 'kestrolane'), 0o755);
  for (const lib of libFiles(builtLib)) {
    fs.mkdirSync(path.dirname(path.join(dir, 'lib', lib)), { recursive: true });
    fs.copyFileSync(path.join(builtLib, lib), path.join(dir, 'lib', lib));
  }
  return { dir, exe: path.join(dir, 'kestrolane'), config: path.join(dir, 'config.json'), update: path.join(dir, 'update') };
}

/** A zip at `out` of `entries` ({name, file | text, mode}) through make_zip.py. */
function makeZip(out, entries) {
  const layout = path.join(releaseBase, path.basename(out) + '.json');
  fs.writeFileSync(layout, JSON.stringify({
    entries: entries.map((e) => ({ name: e.name, data: e.file ? `file:${e.file}` : `text:${e.text || ''}`, mode: e.mode || 0o644 })),
  }));
  execFileSync('python3', [makeZipScript, out, layout]);
  return out;
}

/** The entries of a release tree of `version` under App/: the program and the built lib/ minus `without`. */
function treeEntries(version, without = []) {
  const entries = [{ name: 'App/kestrolane', file: path.join(variants, version, 'kestrolane'), mode: 0o755 }];
  for (const lib of libFiles(builtLib))
    if (!without.includes(lib)) entries.push({ name: `App/lib/${lib}`, file: path.join(builtLib, lib), mode: 0o755 });
  return entries;
}

const origin = fs.readFileSync(path.join(certs, 'origin.txt'), 'utf8').trim();
const port = Number(new URL(origin).port);

/**
 * The update endpoint on the variants' fixed port: "version" answers `latest`, update.json
 * `manifest` (text or object), /pkg.zip the package. Returns {counts(), stop()}.
 */
async function serve({ latest, manifest, pkg, pkgResponse }) {
  const dir = fs.mkdtempSync(path.join(work, 'server-'));
  const routes = {};
  if (latest !== undefined) routes['/p/kestrolane/version'] = [{ body: latest }];
  if (manifest !== undefined)
    routes['/p/kestrolane/update.json'] = [{ body: typeof manifest === 'string' ? manifest : JSON.stringify(manifest) }];
  if (pkg) routes['/pkg.zip'] = [{ file: pkg, ...(pkgResponse || {}) }];
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({ port, lifetime_s: 900, routes }));
  // A server of an earlier case may still hold the port for a moment.
  for (let attempt = 0; ; attempt++) {
    const proc = spawn('python3', [serverScript, path.join(certs, 'server.pem'), path.join(certs, 'server.key'), script], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const line = await new Promise((resolve) => {
      let out = '';
      proc.stdout.on('data', (b) => {
        out += b;
        if (out.includes('\n')) resolve(out.trim());
      });
      proc.on('exit', () => resolve(null));
    });
    if (line === String(port)) {
      return {
        counts: () => {
          try {
            return JSON.parse(fs.readFileSync(script + '.counts', 'utf8'));
          } catch {
            return {};
          }
        },
        stop: async () => {
          proc.kill();
          await h.waitExit(proc, 5000);
        },
      };
    }
    if (attempt >= 20) throw new Error(`the update server did not listen on ${port}`);
    await sleep(500);
  }
}

const manifestFor = (pkg, version, kind) => ({
  version,
  url: `${origin}/pkg.zip`,
  sha256: sha256(pkg),
  size: fs.statSync(pkg).size,
  package: kind,
  notes: `Kestrolane v${version}`,
});

const { clickText } = h;

async function started(d) {
  await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=start-page], [role=tab]')"), 30000, 'start-up');
}

async function openUpdateDialog(d) {
  await clickText(d, '[role=menubar] > .top', '帮助');
  await d.wait(until.elementLocated(By.css('.sm-menu-list')), 5000, 'menu 帮助');
  await clickText(d, '.sm-menu-list .row', '更新 Kestrolane');
  await d.wait(until.elementLocated(By.css('[data-testid=update-dialog]')), 5000, 'update dialog');
}

const tabNames = (d) => d.executeScript("return [...document.querySelectorAll('.tabs [role=tab]')].map((t) => t.textContent.trim())");
const has = (d, css) => d.executeScript('return !!document.querySelector(arguments[0])', css);

/** Checks through the dialog and waits for "发现新版本 v<version>". */
async function checkFinds(d, version) {
  await d.findElement(By.css('[data-testid=update-check]')).click();
  await d.wait(until.elementLocated(By.css('[data-testid=update-new]')), 40000, async () => `no new version; error: ${await text(d, '[data-testid=update-error]')}`);
  const found = await text(d, '[data-testid=update-new] > div');
  assert(found.startsWith(`发现新版本 v${version}`), `the dialog says ${found}`);
}

/** Downloads through the dialog; the progress line shows meanwhile. Answers the lines seen. */
async function download(d) {
  await d.executeScript(`window.__seenProgress = [];
    new MutationObserver(() => {
      const p = document.querySelector('[data-testid=update-progress]');
      if (p && window.__seenProgress.at(-1) !== p.textContent) window.__seenProgress.push(p.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await d.findElement(By.css('[data-testid=update-download]')).click();
  await d.wait(() => has(d, '[data-testid=update-install], [data-testid=update-error]'), 60000, 'the download ends');
  return d.executeScript('return window.__seenProgress');
}

/** The X window of that exact title and its process. */
async function windowOf(title, ms) {
  const ids = await h.waitWindow(`^${title.replace(/\./g, '\\.')}$`, ms);
  if (!ids.length) return null;
  const pid = Number(spawnSync('xdotool', ['getwindowpid', ids[0]], { encoding: 'utf8' }).stdout.trim());
  return { id: ids[0], pid };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Closes the program of that window as a person does (the window's close button) and waits for its end. */
async function closeProgram(win) {
  spawnSync('wmctrl', ['-i', '-c', `0x${Number(win.id).toString(16)}`]);
  for (let i = 0; i < 150 && alive(win.pid); i++) await sleep(100);
  if (alive(win.pid)) {
    process.kill(win.pid, 'SIGKILL');
    throw new Error(`the program ${win.pid} did not end on its window's close`);
  }
}

async function waitLog(tree, line, ms) {
  for (let waited = 0; waited < ms; waited += 200) {
    if (readText(path.join(tree.update, 'apply.log')).includes(line)) return;
    await sleep(200);
  }
  throw new Error(`apply.log never read ${line}:\n${readText(path.join(tree.update, 'apply.log'))}`);
}

function makeDocs() {
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(path.join(docs, 'alpha.txt'), 'alpha notes\nsecond line\n');
  fs.writeFileSync(path.join(docs, 'beta.md'), '# Beta\n\nsome words\n');
}

async function realUpdate() {
  await test('a real update restarts as 1.0.1', async () => {
    const tree = releaseTree('real', '1.0.0');
    h.writeConfig(tree, { autoUpdate: false });
    const pkg = makeZip(path.join(releaseBase, 'kestrolane-1.0.1.zip'), treeEntries('1.0.1'));
    const server = await serve({ latest: '1.0.1', manifest: manifestFor(pkg, '1.0.1', 'tree'), pkg });
    let win = null;
    try {
      const { driver: d, quit } = await h.session(tree.exe, [path.join(docs, 'alpha.txt'), path.join(docs, 'beta.md')]);
      let before;
      try {
        await started(d);
        await d.wait(async () => (await tabNames(d)).length >= 2, 15000, 'two tabs');
        before = await tabNames(d);
        await openUpdateDialog(d);
        eq(await text(d, '[data-testid=update-current]'), 'v1.0.0', 'running version');
        shot('idle');
        await checkFinds(d, '1.0.1');
        shot('found');
        const lines = await download(d);
        assert(lines.some((l) => l.startsWith('正在下载')), `no download progress: ${JSON.stringify(lines)}`);
        eq(await text(d, '[data-testid=update-notice] span'), '更新包已下载并校验通过（SHA-256 对得上）。', 'notice');
        eq(await text(d, '[data-testid=update-install]'), '重启并安装 v1.0.1', 'install button');
        shot('downloaded');
        await d.findElement(By.css('[data-testid=update-install]')).click();
        win = await windowOf('Kestrolane 1.0.1', 60000);
        assert(win, `no window "Kestrolane 1.0.1"; apply.log:\n${readText(path.join(tree.update, 'apply.log'))}`);
      } finally {
        await quit();
      }
      await waitLog(tree, '更新成功', 30000);
      await sleep(1000);
      shot('restarted');
      eq(programHashes(tree.dir), {
        kestrolane: sha256(path.join(variants, '1.0.1', 'kestrolane')),
        ...Object.fromEntries(libFiles(builtLib).map((l) => [`lib/${l}`, sha256(path.join(builtLib, l))])),
      }, 'installed files');
      assert(!fs.existsSync(path.join(tree.dir, 'kestrolane.old')), 'the old program copy is gone');
      await closeProgram(win);
      win = null;
      // A relaunch (1.0.1 now) shows the tabs of before.
      const again = await h.session(tree.exe, [], [], { keepSession: true });
      try {
        await started(again.driver);
        await again.driver.wait(async () => (await tabNames(again.driver)).length >= before.length, 15000, 'tabs back');
        eq(await tabNames(again.driver), before, 'tabs after the relaunch');
        const title = await again.driver.getTitle();
        eq(title, 'Kestrolane 1.0.1', 'title after the relaunch');
      } finally {
        await again.quit();
      }
    } finally {
      if (win && alive(win.pid)) process.kill(win.pid, 'SIGKILL');
      await server.stop();
    }
  }, 240000);

  await test('a broken package rolls back to 1.0.0', async () => {
    const tree = releaseTree('broken', '1.0.0');
    h.writeConfig(tree, { autoUpdate: false });
    const before = programHashes(tree.dir);
    // The program and a lib/ without the window library: the lib folder is swapped whole, so
    // the new version cannot open its window.
    const entries = [{ name: 'kestrolane', file: path.join(variants, '1.0.1', 'kestrolane'), mode: 0o755 }];
    for (const lib of libFiles(builtLib))
      if (lib !== 'libkl_desktop.so') entries.push({ name: `lib/${lib}`, file: path.join(builtLib, lib), mode: 0o755 });
    const pkg = makeZip(path.join(releaseBase, 'kestrolane-1.0.2.zip'), entries);
    const server = await serve({ latest: '1.0.2', manifest: manifestFor(pkg, '1.0.2', 'zip'), pkg });
    let win = null;
    try {
      const { driver: d, quit } = await h.session(tree.exe, []);
      try {
        await started(d);
        await openUpdateDialog(d);
        await checkFinds(d, '1.0.2');
        await download(d);
        eq(await text(d, '[data-testid=update-notice] span'), '更新包已下载并校验通过（SHA-256 对得上）。', 'notice');
        await d.findElement(By.css('[data-testid=update-install]')).click();
        await waitLog(tree, '启动新版本', 60000);
      } finally {
        await quit();
      }
      await waitLog(tree, '已回滚到旧版本', 60000);
      win = await windowOf('Kestrolane 1.0.0', 60000);
      assert(win, `no window "Kestrolane 1.0.0" after the rollback:\n${readText(path.join(tree.update, 'apply.log'))}`);
      await sleep(1500);
      shot('rolled-back');
      eq(programHashes(tree.dir), before, 'program files after the rollback');
      const log = readText(path.join(tree.update, 'apply.log'));
      assert(log.includes('已回滚到旧版本'), log);
      await closeProgram(win);
      win = null;
    } finally {
      if (win && alive(win.pid)) process.kill(win.pid, 'SIGKILL');
      await server.stop();
    }
  }, 240000);
}

async function startupCheck() {
  await test('autoUpdate on opens the dialog at start-up; off sends no request', async () => {
    const tree = releaseTree('auto', '1.0.0');
    const pkg = makeZip(path.join(releaseBase, 'auto-1.0.1.zip'), treeEntries('1.0.1'));
    const server = await serve({ latest: '1.0.1', manifest: manifestFor(pkg, '1.0.1', 'tree'), pkg });
    try {
      h.writeConfig(tree, { autoUpdate: false });
      let s = await h.session(tree.exe, []);
      try {
        await started(s.driver);
        await sleep(5000);
        assert(!(await has(s.driver, '[data-testid=update-dialog]')), 'the dialog opened with autoUpdate off');
      } finally {
        await s.quit();
      }
      eq(server.counts(), {}, 'requests with autoUpdate off');
      h.writeConfig(tree, { autoUpdate: true });
      s = await h.session(tree.exe, []);
      try {
        await started(s.driver);
        await s.driver.wait(until.elementLocated(By.css('[data-testid=update-new]')), 30000, 'the dialog opens by itself');
        assert((await text(s.driver, '[data-testid=update-new] > div')).startsWith('发现新版本 v1.0.1'), 'found by the start-up check');
        shot('auto');
      } finally {
        await s.quit();
      }
      assert((server.counts()['/p/kestrolane/version'] || 0) >= 1, `requests with autoUpdate on: ${JSON.stringify(server.counts())}`);
    } finally {
      await server.stop();
    }
  }, 120000);
}

async function badInput() {
  const tree = releaseTree('bad', '1.0.0');
  h.writeConfig(tree, { autoUpdate: false });
  const before = programHashes(tree.dir);
  const good = makeZip(path.join(releaseBase, 'bad-good.zip'), treeEntries('1.0.1'));
  const evil = makeZip(path.join(releaseBase, 'bad-evil.zip'), [
    ...treeEntries('1.0.1'),
    { name: 'App/../../escaped.txt', text: 'out' },
  ]);
  const untouched = () => {
    eq(programHashes(tree.dir), before, 'program files');
    assert(!fs.existsSync(path.join(releaseBase, 'escaped.txt')), 'a file escaped the staging folder');
  };
  const cases = [
    { name: 'update.json of junk', latest: '1.0.1', manifest: '{"version": "1.0.1", junk', at: 'check' },
    { name: 'a wrong SHA-256', latest: '1.0.1', manifest: { ...manifestFor(good, '1.0.1', 'tree'), sha256: 'ab'.repeat(32) }, pkg: good, at: 'download' },
    { name: 'a package with ../ entries', latest: '1.0.1', manifest: manifestFor(evil, '1.0.1', 'tree'), pkg: evil, at: 'download' },
  ];
  for (const c of cases) {
    await test(`bad input: ${c.name} → error banner, program untouched`, async () => {
      const server = await serve(c);
      try {
        const { driver: d, quit } = await h.session(tree.exe, []);
        try {
          await started(d);
          await openUpdateDialog(d);
          if (c.at === 'check') {
            await d.findElement(By.css('[data-testid=update-check]')).click();
          } else {
            await checkFinds(d, '1.0.1');
            await d.findElement(By.css('[data-testid=update-download]')).click();
          }
          await d.wait(until.elementLocated(By.css('[data-testid=update-error]')), 60000, 'error banner');
          const banner = await text(d, '[data-testid=update-error] span');
          assert(banner && banner.length > 0, 'an empty banner');
          assert(!(await has(d, '[data-testid=update-install]')), 'install offered after bad input');
          shot(`bad-${c.name.replace(/[^a-z0-9]+/gi, '-')}`);
          console.log(`     ${c.name}: ${banner}`);
        } finally {
          await quit();
        }
        untouched();
      } finally {
        await server.stop();
      }
    }, 120000);
  }

  await test('bad input: a stalled server, 取消下载 → 已取消下载。', async () => {
    const server = await serve({
      latest: '1.0.1', manifest: manifestFor(good, '1.0.1', 'tree'), pkg: good, pkgResponse: { trickle_ms: 2000 },
    });
    try {
      const { driver: d, quit } = await h.session(tree.exe, []);
      try {
        await started(d);
        await openUpdateDialog(d);
        await checkFinds(d, '1.0.1');
        await d.findElement(By.css('[data-testid=update-download]')).click();
        await d.wait(until.elementLocated(By.css('[data-testid=update-cancel]')), 10000, 'the cancel button');
        await sleep(1500);
        shot('stalled');
        await d.findElement(By.css('[data-testid=update-cancel]')).click();
        await d.wait(async () => (await text(d, '[data-testid=update-notice] span')) === '已取消下载。', 30000,
          async () => `notice: ${await text(d, '[data-testid=update-notice] span')}; error: ${await text(d, '[data-testid=update-error]')}`);
        assert(!(await has(d, '[data-testid=update-error]')), 'an error banner after a cancel');
        assert(!(await has(d, '[data-testid=update-install]')), 'install offered after a cancel');
        shot('cancelled');
      } finally {
        await quit();
      }
      untouched();
    } finally {
      await server.stop();
    }
  }, 120000);
}

(async () => {
  makeDocs();
  try {
    await realUpdate();
    await startupCheck();
    await badInput();
  } finally {
    fs.rmSync(releaseBase, { recursive: true, force: true });
  }
  const { passed, failed } = h.summary();
  console.log(`update: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();

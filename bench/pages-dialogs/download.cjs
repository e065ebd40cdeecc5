// The update dialog's download of a 60 MiB package, driven as a person does (帮助 → 更新
// Kestrolane… → 检查更新 → 下载更新, the progress line showing meanwhile, until 重启并安装 is
// offered: transfer, SHA-256 and the package checks), against `curl` of the same URL trusting
// the same root, alternating the two. The program is the test variant 1.0.0 of the build tree
// (its update origin a fixed loopback port, the build tree's test root trusted); the server is
// tests/updater/update_server.py with the build tree's certificate for 127.0.0.1.
'use strict';
const { By, until } = require('selenium-webdriver');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const root = path.resolve(__dirname, '..', '..');
const PACKAGE_BYTES = 60 * 1024 * 1024;

/** Times `runs` downloads of each side; answers {program: [ms], curl: [ms], floor: [curl and
 * unzip, ms], lines: [progress lines seen], checks: [ms from 正在校验 to the end], size}. */
async function downloadBench(build, work, runs) {
  const variants = path.join(build, 'tests', 'update-variants');
  const certs = path.join(build, 'tests', 'update-root');
  const builtLib = path.join(build, 'bin', 'lib');
  const variant = path.join(variants, '1.0.0', 'kestrolane');
  if (!fs.existsSync(variant) || !fs.existsSync(path.join(variants, '1.0.1', 'kestrolane')))
    throw new Error(`the update test variants are missing under ${variants}: build the target kestrolane_e2e_1_0_0 and kestrolane_e2e_1_0_1`);
  const origin = fs.readFileSync(path.join(certs, 'origin.txt'), 'utf8').trim();
  const port = Number(new URL(origin).port);

  // A release tree of 1.0.0: the program and lib/.
  const tree = path.join(work, 'update-tree');
  fs.mkdirSync(path.join(tree, 'lib'), { recursive: true });
  fs.copyFileSync(variant, path.join(tree, 'kestrolane'));
  fs.chmodSync(path.join(tree, 'kestrolane'), 0o755);
  for (const lib of fs.readdirSync(builtLib)) fs.copyFileSync(path.join(builtLib, lib), path.join(tree, 'lib', lib));
  fs.writeFileSync(path.join(tree, 'config.json'), JSON.stringify({ autoUpdate: false }));

  // The package: the 1.0.1 tree and random bytes up to 60 MiB, stored.
  const pad = path.join(work, 'pad.bin');
  const used = fs.statSync(path.join(variants, '1.0.1', 'kestrolane')).size +
    fs.readdirSync(builtLib).reduce((n, l) => n + fs.statSync(path.join(builtLib, l)).size, 0);
  fs.writeFileSync(pad, crypto.randomBytes(Math.max(0, PACKAGE_BYTES - used - 4096)));
  const pkg = path.join(work, 'kestrolane-1.0.1.zip');
  const entries = [{ name: 'App/kestrolane', data: `file:${path.join(variants, '1.0.1', 'kestrolane')}`, mode: 0o755 }];
  for (const lib of fs.readdirSync(builtLib)) entries.push({ name: `App/lib/${lib}`, data: `file:${path.join(builtLib, lib)}`, mode: 0o755 });
  entries.push({ name: 'App/data/pad.bin', data: `file:${pad}`, mode: 0o644 });
  const layout = path.join(work, 'package.json');
  fs.writeFileSync(layout, JSON.stringify({ entries, stored: true }));
  execFileSync('python3', [path.join(root, 'tests', 'updater', 'make_zip.py'), pkg, layout]);
  fs.rmSync(pad);
  const size = fs.statSync(pkg).size;
  const sha256 = crypto.createHash('sha256').update(fs.readFileSync(pkg)).digest('hex');
  const url = `${origin}/pkg.zip`;
  const manifest = { version: '1.0.1', url, sha256, size, package: 'tree', notes: 'Kestrolane v1.0.1' };

  const script = path.join(work, 'server.json');
  fs.writeFileSync(script, JSON.stringify({ port, lifetime_s: 900, max_requests: 1000, routes: {
    '/p/kestrolane/version': [{ body: '1.0.1' }],
    '/p/kestrolane/update.json': [{ body: JSON.stringify(manifest) }],
    '/pkg.zip': [{ file: pkg }],
  } }));
  let server = null;
  for (let attempt = 0; !server; attempt++) {
    const proc = spawn('python3', [path.join(root, 'tests', 'updater', 'update_server.py'),
      path.join(certs, 'server.pem'), path.join(certs, 'server.key'), script], { stdio: ['ignore', 'pipe', 'ignore'] });
    const line = await new Promise((resolve) => {
      let out = '';
      proc.stdout.on('data', (b) => {
        out += b;
        if (out.includes('\n')) resolve(out.trim());
      });
      proc.on('exit', () => resolve(null));
    });
    if (line === String(port)) server = proc;
    else if (attempt >= 20) throw new Error(`the update server did not listen on ${port} (an e2e update run may hold it)`);
    else await h.sleep(500);
  }

  const out = { program: [], curl: [], floor: [], lines: [], checks: [], size };
  const s = await h.session(path.join(tree, 'kestrolane'), []);
  const d = s.driver;
  try {
    await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=start-page]')"), 30000);
    await h.clickText(d, '[role=menubar] > .top', '帮助');
    await d.wait(until.elementLocated(By.css('.sm-menu-list')), 5000);
    await h.clickText(d, '.sm-menu-list .row', '更新 Kestrolane');
    await d.wait(until.elementLocated(By.css('[data-testid=update-dialog]')), 5000);
    const curlOut = path.join(work, 'curl.zip');
    for (let i = 0; i < runs; i++) {
      // No earlier download to reuse: the staged package goes, and a check offers 下载更新 again.
      fs.rmSync(path.join(tree, 'update'), { recursive: true, force: true });
      await d.findElement(By.css('[data-testid=update-check]')).click();
      await d.wait(until.elementLocated(By.css('[data-testid=update-download]')), 40000, 'no 下载更新 after the check');
      // The click's time is taken by the page as it arrives; the end is the frame that shows
      // 重启并安装 (or an error).
      await d.executeScript(`const dl = (window.__dl = { t0: 0, lines: [] });
        document.addEventListener('click', () => { if (!dl.t0) dl.t0 = performance.now(); }, { capture: true, once: true });
        dl.observer = new MutationObserver(() => {
          const p = document.querySelector('[data-testid=update-progress]');
          if (p && dl.lines.at(-1) !== p.textContent) {
            dl.lines.push(p.textContent);
            if (!dl.verifying && p.textContent.startsWith('正在校验')) dl.verifying = performance.now();
          }
        });
        dl.observer.observe(document.body, { subtree: true, childList: true, characterData: true });`);
      await d.findElement(By.css('[data-testid=update-download]')).click();
      const r = await h.inPage(d, `while (!document.querySelector('[data-testid=update-install], [data-testid=update-error]'))
          await new Promise((r) => setTimeout(r, 5));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const ms = performance.now() - window.__dl.t0;
        window.__dl.observer.disconnect();
        const err = document.querySelector('[data-testid=update-error]');
        return { ms, error: err ? err.textContent : null, lines: window.__dl.lines, checks: window.__dl.verifying ? performance.now() - window.__dl.verifying : 0 };`);
      if (r.error) throw new Error(`the download failed: ${r.error}`);
      if (!r.lines.some((l) => l.startsWith('正在下载'))) throw new Error(`the download showed no progress: ${JSON.stringify(r.lines)}`);
      out.program.push(r.ms);
      out.lines.push(r.lines.length);
      out.checks.push(r.checks);

      fs.rmSync(curlOut, { force: true });
      const t = process.hrtime.bigint();
      const c = spawnSync('curl', ['-sS', '--fail', '--cacert', path.join(certs, 'root.pem'), '-o', curlOut, url]);
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      if (c.status !== 0 || fs.statSync(curlOut).size !== size) throw new Error(`curl failed: ${c.stderr}`);
      out.curl.push(ms);
      // The floor beside it: curl, then the same package unpacked into a fresh folder with its
      // checksums checked (unzip), the work the program's checks do before 重启并安装.
      const unpacked = path.join(work, 'curl-tree');
      fs.rmSync(unpacked, { recursive: true, force: true });
      const t2 = process.hrtime.bigint();
      const u = spawnSync('unzip', ['-q', '-o', curlOut, '-d', unpacked]);
      if (u.status !== 0) throw new Error(`unzip failed: ${u.stderr}`);
      out.floor.push(ms + Number(process.hrtime.bigint() - t2) / 1e6);
      fs.rmSync(unpacked, { recursive: true, force: true });
    }
  } finally {
    await s.quit();
    server.kill();
  }
  return out;
}

module.exports = { downloadBench };

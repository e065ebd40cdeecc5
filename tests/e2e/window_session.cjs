// The shared pieces of the window-layer end-to-end files: the program under WebDriver with a
// config.json of its own, scripts in its page, and the windows read back with xdotool and xprop.
'use strict';
const { Builder, Capabilities } = require('selenium-webdriver');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');

// The run's token that lets the harness's scripts call commands as the page does (see helper.cjs).
process.env.KL_TEST_BRIDGE_TOKEN ||= require('node:crypto').randomBytes(16).toString('hex');

function session(bin) {
  const appDir = path.dirname(bin);
  function eq(a, b, msg) {
    const sa = JSON.stringify(a), sb = JSON.stringify(b);
    if (sa !== sb) throw new Error(`${msg}: got ${sa}, want ${sb}`);
  }
  function assert(c, msg) { if (!c) throw new Error(msg); }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  function run(cmd, args, env) {
    const r = spawnSync(cmd, args, { encoding: 'utf8', env: env || process.env });
    return (r.stdout || '').trim();
  }
  function freePort() {
    return new Promise((resolve) => {
      const s = net.createServer();
      s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    });
  }

  function portAccepts(port) {
    return new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1');
      c.once('connect', () => { c.destroy(); resolve(true); });
      c.once('error', () => resolve(false));
    });
  }

  // The program with a config.json of our own, driven as a WebDriver session.
  async function withProgram(config, env, fn) {
    fs.rmSync(path.join(appDir, 'config.json'), { force: true });
    // Nor the last session's files (the program reopens them).
    fs.rmSync(path.join(appDir, 'kestrolane-tmp-files'), { recursive: true, force: true });
    if (config) fs.writeFileSync(path.join(appDir, 'config.json'), JSON.stringify(config));
    const port = await freePort();
    const driverEnv = Object.assign({}, process.env, env || {});
    const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', process.env.KL_E2E_VERBOSE ? 'inherit' : 'ignore'], env: driverEnv });
    // The driver listens once it has started, which takes longer on a loaded machine.
    await waitFor(() => portAccepts(port), 15000, 'WebKitWebDriver');
    const caps = new Capabilities();
    caps.setBrowserName('Kestrolane');
    caps.set('webkitgtk:browserOptions', { binary: bin, args: ['--automation'] });
    let driver;
    try {
      driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
      await driver.manage().setTimeouts({ script: 10000 });
      await fn(driver);
    } finally {
      if (driver) await Promise.race([driver.quit().catch(() => undefined), sleep(5000)]);
      driverProc.kill();
      spawnSync('pkill', ['-x', '-P', String(driverProc.pid), 'kestrolane']);
    }
  }
  function inPage(driver, body, ...args) {
    return driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__KL_IPC__ && window.__KL_IPC__.harness ? window.__KL_IPC__.harness(${JSON.stringify(process.env.KL_TEST_BRIDGE_TOKEN)}) : undefined;
       (async () => { ${body} })().then(done, (e) => done({ thrown: e && e.message ? e.message : e }));`, ...args);
  }
  const invoke = (driver, cmd, args) => inPage(driver, 'return await ipc.invoke(arguments[0], arguments[1]);', cmd, args || {});

  // The windows the window manager holds (_NET_CLIENT_LIST), as decimal ids. GTK's own client
  // leader also carries the program's name, so a search by name alone can find it instead.
  function managedIds() {
    const out = run('xprop', ['-root', '_NET_CLIENT_LIST']);
    return new Set((out.match(/0x[0-9a-f]+/gi) || []).map((h) => String(parseInt(h, 16))));
  }
  // The main window's title is "Kestrolane" until the page names its version.
  function mainIds(onlyVisible) {
    const managed = managedIds();
    const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', '^Kestrolane( [0-9.]+)?$'];
    return run('xdotool', args).split('\n').filter((id) => id && managed.has(id));
  }
  function mainWindowId() {
    const ids = mainIds(false);
    return ids[ids.length - 1];
  }
  // The main window once it is mapped (the window manager has it).
  function visibleMainWindowId() {
    const ids = mainIds(true);
    return ids[ids.length - 1];
  }
  async function waitFor(fn, ms, what) {
    const until = Date.now() + ms;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }
  function geometry(id) {
    const out = run('xdotool', ['getwindowgeometry', '--shell', id]);
    const g = {};
    for (const line of out.split('\n')) { const [k, v] = line.split('='); g[k] = Number(v); }
    return g;
  }
  // The client area as the X server has it (xdotool's geometry counts openbox's title bar in Y).
  function absGeometry(id) {
    const out = run('xwininfo', ['-id', id]);
    const num = (label) => Number((new RegExp(`${label}:\\s*(-?\\d+)`).exec(out) || [])[1]);
    return { X: num('Absolute upper-left X'), Y: num('Absolute upper-left Y'), WIDTH: num('Width'), HEIGHT: num('Height') };
  }
  // left, right, top, bottom
  function frameExtents(id) {
    const m = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']));
    return m ? m.slice(1).map(Number) : [0, 0, 0, 0];
  }
  return { eq, assert, sleep, run, withProgram, inPage, invoke, mainWindowId, visibleMainWindowId, waitFor, geometry, absGeometry, frameExtents, appDir };
}

module.exports = { session };

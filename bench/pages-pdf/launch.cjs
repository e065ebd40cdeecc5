// The program under WebKitWebDriver from a folder of its own in WORK_DIR (a portable install,
// so every run starts with fresh settings and data).
'use strict';
const { Builder, Capabilities } = require('selenium-webdriver');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { freePort, portOpen, sleep } = require('../../tests/e2e/helper.cjs');

/** Starts the program at `bin` with `args`; answers the driver, the driver's process and the copy's path. */
async function launch(bin, work, args) {
  const port = await freePort();
  const drv = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(await portOpen(port)); ++i) await sleep(100);
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  const appDir = path.join(work, 'app');
  const exe = path.join(appDir, 'kestrolane');
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  const lib = path.join(path.dirname(bin), 'lib');
  if (fs.existsSync(lib) && !fs.existsSync(path.join(appDir, 'lib'))) fs.symlinkSync(fs.realpathSync(lib), path.join(appDir, 'lib'));
  caps.set('webkitgtk:browserOptions', { binary: exe, args: ['--automation', ...args] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  return { driver, drv, exe };
}

module.exports = { launch };

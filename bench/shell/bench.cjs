// Shell benchmarks under Xvfb: bridge round trip (1000 sequential `platform` calls, median) and
// process start to first paint of the start screen (median of several launches).
// Usage (from run): node bench.cjs BIN_PATH
'use strict';
const { Builder, Capabilities, By, until } = require('selenium-webdriver');
const { spawn } = require('node:child_process');
const net = require('node:net');

const bin = process.argv[2];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

async function roundTrip() {
  const port = await freePort();
  const drv = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 500));
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', { binary: bin, args: ['--automation'] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  try {
    await driver.manage().setTimeouts({ script: 60000 });
    const v = await driver.wait(until.elementLocated(By.css('[data-testid=version]')), 10000);
    await driver.wait(until.elementTextIs(v, '1.0.0'), 10000);
    const times = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const ipc = window.__KL_IPC__;
        for (let i = 0; i < 50; ++i) await ipc.invoke('platform');  // warm-up
        // The page clock is coarse (about 1 ms), so calls are timed in runs of 20 and each
        // run's time is divided by 20: 50 runs, 1000 sequential calls in all.
        const t = [];
        for (let run = 0; run < 50; ++run) {
          const t0 = performance.now();
          for (let i = 0; i < 20; ++i) await ipc.invoke('platform');
          t.push((performance.now() - t0) / 20);
        }
        return t;
      })().then(done, (e) => done(String(e)));`);
    if (!Array.isArray(times)) throw new Error(times);
    const sorted = [...times].sort((a, b) => a - b);
    return { median: median(times), p95: sorted[Math.floor(sorted.length * 0.95)], mean: times.reduce((a, b) => a + b, 0) / times.length };
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}

function firstPaintOnce() {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const app = spawn(bin, [], { env: { ...process.env, KL_TRACE_STARTUP: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let buf = '';
    const timer = setTimeout(() => {
      app.kill('SIGKILL');
      reject(new Error('no first paint within 15 s'));
    }, 15000);
    app.stderr.on('data', (d) => {
      buf += d;
      if (buf.includes('first paint')) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        app.on('exit', () => resolve(ms));
        app.kill('SIGTERM');
      }
    });
  });
}

(async () => {
  const rt = await roundTrip();
  console.log(`bridge round trip (1000 sequential platform calls): median ${rt.median.toFixed(3)} ms per call (runs of 20), p95 run ${rt.p95.toFixed(3)} ms, mean ${rt.mean.toFixed(3)} ms`);
  await firstPaintOnce();  // warm the file cache
  const paints = [];
  for (let i = 0; i < 7; ++i) paints.push(await firstPaintOnce());
  console.log(`start to first paint (7 launches): median ${median(paints).toFixed(0)} ms, min ${Math.min(...paints).toFixed(0)} ms, max ${Math.max(...paints).toFixed(0)} ms`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

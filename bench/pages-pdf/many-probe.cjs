// The continuous column on a PDF of many pages against one of 100 (both made here by
// tests/e2e/many_pages.py: Letter pages sharing one content stream). For each: the time from the
// program's launch to page 1 painted, the longest stall of the page's main thread from then until
// the last page is painted after the page field took the page count, that jump's time, and the
// peak resident memory of the program's web processes (sampled every 100 ms from launch).
// KL_PROBE_PAGES lists the page counts (default "100 100000").
// Usage (from run-probe with KL_PROBE=many): node many-probe.cjs BIN_PATH WORK_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { launch } = require('./launch.cjs');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { sleep } = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const COUNTS = (process.env.KL_PROBE_PAGES || '100 100000').split(/\s+/).filter(Boolean).map(Number);

/** Resident memory of the web processes started by the program at `exe`, MiB. */
function webProcessMiB(exe) {
  const procs = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const read = (pid, f) => {
    try {
      return fs.readFileSync(`/proc/${pid}/${f}`, 'utf8');
    } catch {
      return '';
    }
  };
  const real = fs.realpathSync(exe);
  const ours = new Set(procs.filter((pid) => {
    try {
      return fs.realpathSync(`/proc/${pid}/exe`) === real;
    } catch {
      return false;
    }
  }));
  let total = 0;
  for (const pid of procs) {
    const status = read(pid, 'status');
    const ppid = /PPid:\s+(\d+)/.exec(status);
    const rss = /VmRSS:\s+(\d+)/.exec(status);
    if (ppid && rss && ours.has(ppid[1]) && /WebKitWebProces/.test(read(pid, 'comm'))) total += Number(rss[1]) / 1024;
  }
  return total;
}

const painted = (p) => `const i = document.querySelector('.pdf-slot[data-page="${p}"] img');
  return !!i && i.complete && i.naturalWidth > 0;`;
const TRACE = `
  const t = { worst: 0 };
  let last = performance.now();
  setInterval(() => { const now = performance.now(); t.worst = Math.max(t.worst, now - last); last = now; }, 5);
  window.__manyTrace = t;
  return true;`;

async function one(count) {
  const pdf = path.join(work, `many-${count}.pdf`);
  execFileSync(path.join(__dirname, '..', '..', 'tests', 'e2e', 'many_pages.py'), ['pdf', pdf, String(count)]);
  const dir = path.join(work, `run-${count}`);
  fs.mkdirSync(dir, { recursive: true });
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const t0 = Date.now();
  let peak = 0;
  let exe = null;
  const timer = setInterval(() => {
    if (exe) peak = Math.max(peak, webProcessMiB(exe));
  }, 100);
  const out = { pages: count, bytes: fs.statSync(pdf).size, load };
  const { driver, drv, exe: launched } = await launch(bin, dir, [pdf]);
  exe = launched;
  try {
    await driver.wait(() => driver.executeScript(painted(1)), 120000, 'page 1 painted');
    out.firstPageMs = Date.now() - t0;
    await driver.executeScript(TRACE);
    out.columnPx = await driver.executeScript("return document.querySelector('[data-testid=pdf-column]').scrollHeight");
    const field = await driver.findElement(By.css('input.page-field'));
    const t1 = Date.now();
    await field.clear();
    await field.sendKeys(String(count), Key.ENTER);
    await driver.wait(() => driver.executeScript(painted(count)), 120000, 'last page painted');
    out.lastPageMs = Date.now() - t1;
    out.slots = await driver.executeScript("return document.querySelectorAll('.pdf-slot').length");
    out.worstStallMs = Math.round(await driver.executeScript('return window.__manyTrace.worst'));
    await sleep(1000);
    out.webPeakMiB = Math.round(Math.max(peak, webProcessMiB(exe)));
    out.loadAfter = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  } finally {
    clearInterval(timer);
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
  return out;
}

async function main() {
  const rows = [];
  for (const n of COUNTS) {
    const r = await one(n);
    console.log(JSON.stringify(r));
    rows.push(r);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

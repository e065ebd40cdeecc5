// Restore of a 50-tab session (45 texts and 5 large logs) to the shown tab painted, against the
// same 50 paths given as launch arguments, in the real program under Xvfb. Rounds alternate A B
// A B so both sides see the same load. A side's time runs from the WebDriver session request to
// the shown tab's first line being on the page (polled every 20 ms).
// Usage: node restore.cjs BIN WORK (from run, under xvfb-run with openbox)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work] = process.argv.slice(2);
const ROUNDS = Number(process.env.KL_BENCH_ROUNDS || 3);

function makeFiles() {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 ';
  for (let i = 1; i <= 50; i++) {
    const large = i % 10 === 5; // 5, 15, 25, 35, 45
    const p = path.join(dir, large ? `big-${i}.log` : `text-${i}.txt`);
    if (large) {
      // 20 MiB: over the normal tier, so these open windowed.
      const block = Buffer.from(Array.from({ length: 4096 }, (_, k) => `${k} ${line}`).join('\n') + '\n');
      const fd = fs.openSync(p, 'w');
      for (let n = 0; n < Math.ceil((20 << 20) / block.length); n++) fs.writeSync(fd, block);
      fs.closeSync(fd);
    } else {
      fs.writeFileSync(p, `FIRST-LINE-OF-${i}\n` + Array.from({ length: 400 }, (_, k) => `${line}${k}`).join('\n') + '\n');
    }
    paths.push(p);
  }
  return paths;
}

const shown = (d, marker) =>
  d.executeScript('const c = document.querySelector(".cm-content"); return !!c && c.textContent.includes(arguments[0]);', marker);

async function timeTo(exe, args, keepSession, marker) {
  const t0 = Date.now();
  const s = await h.session(exe, args, [], { keepSession });
  try {
    for (;;) {
      if (await shown(s.driver, marker).catch(() => false)) break;
      if (Date.now() - t0 > 120000) throw new Error(`${marker} not shown within 120 s`);
      await h.sleep(20);
    }
    const ms = Date.now() - t0;
    // Let the session settle (the manifest is written on every change of the list) before quitting.
    await h.sleep(1500);
    return ms;
  } finally {
    await s.quit();
  }
}

(async () => {
  const paths = makeFiles();
  const marker = 'FIRST-LINE-OF-50';
  const cfg = { restoreLastFiles: true, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } };
  const launchFolder = h.programFolder(work, bin, 'app-launch');
  const restoreFolder = h.programFolder(work, bin, 'app-restore');
  h.writeConfig(launchFolder, cfg);
  h.writeConfig(restoreFolder, cfg);
  // The session to restore: the same 50 paths opened once, the last one shown.
  await timeTo(restoreFolder.exe, paths, false, marker);
  const manifest = JSON.parse(fs.readFileSync(path.join(restoreFolder.dir, 'kestrolane-tmp-files', 'session.json'), 'utf8'));
  const entries = Array.isArray(manifest) ? manifest : manifest.entries || manifest.files || [];
  console.log(`load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}; manifest entries: ${entries.length}`);
  const a = [], b = [];
  for (let r = 0; r < ROUNDS; r++) {
    a.push(await timeTo(launchFolder.exe, paths, false, marker));
    b.push(await timeTo(restoreFolder.exe, [], true, marker));
    console.log(`round ${r + 1}: launch arguments ${a[r]} ms, restore ${b[r]} ms`);
  }
  const med = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  console.log(`load after ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log('| measure | launch arguments (median) | restore (median) | ratio | goal |');
  console.log('|---|---|---|---|---|');
  console.log(`| 50 tabs (5 large) to the shown tab painted | ${med(a)} ms | ${med(b)} ms | ${(med(b) / med(a)).toFixed(2)} | ≤ 1.2 |`);
})().catch((e) => {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

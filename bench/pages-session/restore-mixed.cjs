// Restore of a 25-tab mixed session to the shown tab's content: texts, PDFs, an EPUB, office
// files (a deck among them), a 1 GB CSV and a 300 MB log (both windowed), with the shown tab the
// 20th. Each round starts the program on the kept session and times from the WebDriver session
// request to the shown tab's first line on the page (polled every 20 ms); it also notes every
// other tab that was in front meanwhile (a tab drawn before the shown one).
// Usage: node restore-mixed.cjs BIN WORK CORPUS (from run, under xvfb-run with openbox)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work, corpus] = process.argv.slice(2);
const ROUNDS = Number(process.env.KL_BENCH_ROUNDS || 3);
const MARKER = 'SHOWN-TAB-FIRST-LINE';
const ACTIVE = 'active-20.txt';

/** Writes `bytes` of `row(i)` lines to `p` once (kept between runs of the bench). */
function bigFile(p, bytes, head, row) {
  if (fs.existsSync(p) && fs.statSync(p).size >= bytes) return;
  const fd = fs.openSync(p, 'w');
  fs.writeSync(fd, head);
  let written = head.length, i = 0;
  while (written < bytes) {
    const block = Array.from({ length: 20000 }, () => row(++i)).join('');
    fs.writeSync(fd, block);
    written += Buffer.byteLength(block);
  }
  fs.closeSync(fd);
}

function makeFiles() {
  const dir = path.join(work, 'mixed');
  fs.mkdirSync(dir, { recursive: true });
  const f = (n) => path.join(dir, n);
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 ';
  const text = (name, first) => {
    fs.writeFileSync(f(name), `${first}\n` + Array.from({ length: 2000 }, (_, k) => `${line}${k}`).join('\n') + '\n');
    return f(name);
  };
  fs.writeFileSync(f('report.pdf'), h.plainPdf(40, 'Report'));
  fs.writeFileSync(f('manual.pdf'), h.plainPdf(200, 'Manual'));
  bigFile(f('big.csv'), 1 << 30, 'id,name,city,amount,note\n', (i) => `${i},name-${i},city-${i % 97},${(i * 7) % 10000},"a note, quoted ${i}"\n`);
  bigFile(f('big.log'), 300 << 20, '', (i) => `2026-12-16T10:${String(i % 60).padStart(2, '0')}:00Z INFO worker-${i % 16} handled request ${i} in ${i % 997} ms\n`);
  const c = (p) => path.join(corpus, p);
  return [
    text('notes-01.txt', 'notes one'),
    c('pdf/secHandler.pdf'),
    f('report.pdf'),
    c('epub/moby-dick.epub'),
    c('office/test.docx'),
    c('office/sheets.xlsx'),
    c('office/no-slides.pptx'),
    text('notes-08.md', '# notes eight'),
    f('big.csv'),
    c('office/par-known-styles.docx'),
    text('notes-11.txt', 'notes eleven'),
    f('manual.pdf'),
    c('office/any_sheets.xlsx'),
    f('big.log'),
    c('encoding/utf-8__ude_russian.txt'),
    c('office/tbl-2x2-table.docx'),
    c('csv/utf8.csv'),
    c('epub/wasteland.epub'),
    c('office/issues.ods'),
    text(ACTIVE, MARKER),
    text('notes-21.txt', 'notes twenty-one'),
    c('office/shp-inline-shape-access.docx'),
    text('notes-23.js', '// notes twenty-three'),
    c('encoding/SHIFT_JIS__ude_2.txt'),
    text('notes-25.txt', 'notes twenty-five'),
  ];
}

const probe = (d) =>
  d.executeScript(`const c = document.querySelector('.cm-content');
    const t = document.querySelector('[role=tab][aria-selected=true]');
    return { shown: !!c && c.textContent.includes(arguments[0]), front: t ? t.getAttribute('title') : null,
      tabs: document.querySelectorAll('[role=tab]').length };`, MARKER);

async function restoreOnce(exe, paths) {
  const t0 = Date.now();
  const s = await h.session(exe, [], [], { keepSession: true });
  const others = new Set();
  try {
    for (;;) {
      const p = await probe(s.driver).catch(() => null);
      if (p && p.front && p.front !== paths[19]) others.add(path.basename(p.front));
      if (p && p.shown) break;
      if (Date.now() - t0 > 180000) throw new Error('the shown tab not shown within 180 s');
      await h.sleep(20);
    }
    const ms = Date.now() - t0;
    // The rest of the session opens before the program is closed, so the manifest stays whole.
    const until = Date.now() + 120000;
    while ((await probe(s.driver).catch(() => ({ tabs: 0 }))).tabs < paths.length && Date.now() < until) await h.sleep(200);
    await h.sleep(1500);
    return { ms, others: [...others] };
  } finally {
    await s.quit();
  }
}

(async () => {
  const paths = makeFiles();
  // The program folder links the binary under test: a folder left by a run of another build
  // (the big files are kept between runs) is made anew.
  fs.rmSync(path.join(work, 'app-mixed'), { recursive: true, force: true });
  const folder = h.programFolder(work, bin, 'app-mixed');
  h.writeConfig(folder, {
    restoreLastFiles: true, largeFileMode: true, largeFileAutoOpen: true,
    window: { x: 0, y: 0, width: 1200, height: 820, maximized: false },
  });
  // The session: the 25 paths opened once as launch arguments, then the 20th tab clicked.
  const s = await h.session(folder.exe, paths, [], { keepSession: false });
  try {
    const until = Date.now() + 180000;
    let tab = null;
    while (!tab && Date.now() < until) {
      tab = await s.driver.executeScript(
        "const all = [...document.querySelectorAll('[role=tab]')]; return all.length >= arguments[1] ? all.find((t) => t.getAttribute('title') === arguments[0]) || null : null",
        paths[19], paths.length);
      if (!tab) await h.sleep(200);
    }
    if (!tab) throw new Error('the 25 tabs did not open');
    await tab.click();
    while (!(await probe(s.driver)).shown) await h.sleep(100);
    await h.sleep(2000);
  } finally {
    await s.quit();
  }
  const manifest = JSON.parse(fs.readFileSync(path.join(folder.dir, 'kestrolane-tmp-files', 'session.json'), 'utf8'));
  console.log(`load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}; manifest entries: ${(manifest.entries || []).length}`);
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    rounds.push(await restoreOnce(folder.exe, paths));
    console.log(`round ${r + 1}: ${rounds[r].ms} ms to the shown tab's content; other tabs in front meanwhile: ${rounds[r].others.length ? rounds[r].others.join(', ') : 'none'}`);
  }
  const med = [...rounds.map((x) => x.ms)].sort((a, b) => a - b)[Math.floor(rounds.length / 2)];
  console.log(`load after ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`| 25 mixed tabs, restore to the 20th (shown) tab's content, median of ${ROUNDS} | ${med} ms |`);
})().catch((e) => {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

// Page benchmarks of the settings dialog, the formats page and 我的摘录 in the real program,
// each against the same content done bare in the same engine: the dialog opened to painted
// against a static copy of its controls, a sort click on the formats table against a bare
// script re-sorting a plain table of the same rows, 5,000 clips to the first 300 painted against
// 300 plain divs, their export against clip_export of the same text through klctl, and the
// resident size after opening the dialog 20 times and the clips 10 times; then the update
// dialog's download of a 60 MiB package against curl (download.cjs). KL_BENCH_ONLY=download
// runs that part alone, KL_BENCH_ONLY=pages the rest alone.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR KLCTL
'use strict';
const { By, until } = require('selenium-webdriver');
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../../tests/e2e/helper.cjs');
const { downloadBench } = require('./download.cjs');

const [bin, work, klctl] = process.argv.slice(2);
const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const RUNS = 9;

// Times a page action to the second animation frame after it (the frame that shows it).
const timed = (d, body) =>
  h.inPage(d, `const t0 = performance.now(); ${body}
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t0;`);

// The resident size of this run's program and every process under it (its web processes), and
// of no one else's: the machine is shared.
function rssKb(exe) {
  const pids = [];
  const kids = (pid) => (spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.match(/\d+/g) || []);
  const queue = spawnSync('pgrep', ['-f', exe], { encoding: 'utf8' }).stdout.match(/\d+/g) || [];
  while (queue.length) {
    const p = queue.shift();
    if (pids.includes(p)) continue;
    pids.push(p);
    queue.push(...kids(p));
  }
  let kb = 0;
  for (const p of pids) {
    try {
      kb += Number((/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8')) || [0, 0])[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb;
}

async function main() {
  const only = process.env.KL_BENCH_ONLY || '';
  const out = [];
  if (only !== 'download') await pages(out);
  if (only !== 'pages') {
    const dl = await downloadBench(path.dirname(path.dirname(bin)), work, 5);
    console.log(`download of ${(dl.size / 1048576).toFixed(1)} MiB, program: ${dl.program.map((x) => x.toFixed(0)).join(' ')} ms (progress lines seen: ${dl.lines.join(' ')}; from 正在校验 to the end: ${dl.checks.map((x) => x.toFixed(0)).join(' ')} ms); curl: ${dl.curl.map((x) => x.toFixed(0)).join(' ')} ms; curl and unzip: ${dl.floor.map((x) => x.toFixed(0)).join(' ')} ms`);
    out.push(['download of the 60 MiB package with progress against curl', med(dl.program), med(dl.curl), 1.5]);
    out.push(['the same against curl and unzip of the package (the floor: the checks unpack it)', med(dl.program), med(dl.floor), 1.5]);
  }
  for (const [what, a, b, goal] of out) {
    console.log(`${what}: ${a.toFixed(1)} ms against ${b.toFixed(1)} ms bare, ratio ${(a / b).toFixed(2)} (goal ≤ ${goal})`);
  }
  console.log(`load: ${load()}`);
}

async function pages(out) {
  const folder = h.programFolder(work, bin, 'app');
  h.writeConfig(folder, { autoUpdate: false, mode: 'advanced' });
  // 5,000 excerpts in the reading store, written through the program's own command.
  const notes = path.join(work, 'notes.txt');
  fs.writeFileSync(notes, 'x\n');
  for (let b = 0; b < 10; b++) {
    const args = ['--data-dir', folder.dir];
    args.unshift('invoke', 'reader_add_excerpt', JSON.stringify({ excerpt: {
      kind: 'note', path: null, engine: null, position: 0, quote: '', body: `batch ${b}`, title: '', color: 'yellow' } }));
    for (let i = 0; i < 500; i++) {
      args.push('invoke', 'reader_add_excerpt', JSON.stringify({ excerpt: {
        kind: 'quote', path: notes, engine: 'text', position: i + 1, quote: `quote ${b * 500 + i} `.repeat(8), body: 'note', title: '', color: 'yellow' } }));
    }
    execFileSync(klctl, args, { stdio: 'ignore', maxBuffer: 1 << 26 });
  }
  const exportPath = path.join(work, 'clips.txt');
  const s = await h.session(folder.exe, [], [exportPath]);
  const d = s.driver;
  try {
    await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=start-page]')"), 30000);
    const gear = '.quick button[aria-haspopup=dialog]';

    // Settings dialog open → painted, against the same controls as static markup.
    const open = [], bare = [];
    let markup = '';
    for (let i = 0; i < RUNS; i++) {
      open.push(await timed(d, `document.querySelector('${gear}').click();`));
      markup = await d.executeScript("return document.querySelector('[data-testid=settings-dialog]').outerHTML");
      await d.executeScript("document.querySelector('[aria-label=关闭设置]').click()");
      await h.sleep(100);
      bare.push(await timed(d, `const w = document.createElement('div'); w.id = 'bare'; w.innerHTML = arguments[0]; document.body.appendChild(w);`.replace('arguments[0]', JSON.stringify(markup))));
      await d.executeScript("document.getElementById('bare').remove()");
      await h.sleep(100);
    }
    out.push(['settings dialog open to painted', med(open), med(bare), 2]);

    // Formats page: sort click → painted, against a bare table re-sorted by a script.
    await d.executeScript("window.__KL_TEST_ACTIONS__['app.formats']()");
    await d.wait(until.elementLocated(By.css('[data-testid=formats-page]')), 5000);
    await d.executeScript("[...document.querySelectorAll('.fmt-page [role=tab]')].find((b) => b.textContent === '按字母序').click()");
    await h.sleep(200);
    const sortT = [], bareSort = [];
    for (let i = 0; i < RUNS; i++) {
      sortT.push(await timed(d, "document.querySelector('button[data-sort=support]').click();"));
      await h.sleep(100);
    }
    await h.inPage(d, `const rows = [...document.querySelectorAll('[data-testid=formats-table] tbody tr')].map((r) => [...r.children].map((c) => c.textContent));
      const t = document.createElement('table'); t.id = 'bare-table'; t.innerHTML = '<tbody></tbody>'; document.body.appendChild(t);
      window.__bareRows = rows; window.__bareDir = 1; return true;`);
    for (let i = 0; i < RUNS; i++) {
      bareSort.push(await timed(d, `window.__bareDir = -window.__bareDir; const dir = window.__bareDir;
        const rows = [...window.__bareRows].sort((a, b) => (a[5] < b[5] ? -1 : a[5] > b[5] ? 1 : 0) * dir || (a[0] < b[0] ? -1 : 1));
        document.querySelector('#bare-table tbody').innerHTML = rows.map((r) => '<tr>' + r.map((c) => '<td>' + c + '</td>').join('') + '</tr>').join('');`));
      await h.sleep(100);
    }
    await d.executeScript("document.getElementById('bare-table').remove()");
    out.push(['formats sort click to painted', med(sortT), med(bareSort), 2]);

    // 5,000 clips → first 300 painted, against 300 plain divs of their text.
    // The first opening and six later ones (the later ones move a lot under load: a median of six).
    // Cards far from the view show their contents only when scrolled near, so the texts of the
    // plain divs are read once, scrolling the first opening's list from top to bottom.
    const clipsT = [], plainT = [];
    let texts = null;
    for (let i = 0; i < 7; i++) {
      clipsT.push(await h.inPage(d, `const t0 = performance.now();
        document.querySelector('.quick button[title^="我的摘录"]').click();
        while (document.querySelectorAll('.clip').length < 300) await new Promise((r) => setTimeout(r, 5));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - t0;`));
      texts ??= await h.inPage(d, `const list = document.querySelector('.list'), got = new Map();
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20))));
        for (let y = 0; y <= list.scrollHeight; y += list.clientHeight / 2) {
          list.scrollTop = y;
          await frames();
          for (const c of document.querySelectorAll('.clip')) if (c.firstChild) got.set(c.dataset.clip, c.textContent);
        }
        list.scrollTop = 0;
        return [...document.querySelectorAll('.clip')].map((c) => got.get(c.dataset.clip) ?? '');`);
      if (texts.length < 300 || texts.some((t) => !t)) throw new Error('the clips list did not show every card on scrolling');
      await d.executeScript("document.querySelector('.quick button[title^=\"收起\"]').click()");
      await h.sleep(200);
      plainT.push(await timed(d, `const w = document.createElement('div'); w.id = 'plain'; document.body.appendChild(w);
        for (const t of ${JSON.stringify(texts)}) { const e = document.createElement('div'); e.textContent = t; w.appendChild(e); }`));
      await d.executeScript("document.getElementById('plain').remove()");
    }
    console.log(`clips openings: ${clipsT.map((x) => x.toFixed(0)).join(' ')} ms; 300 plain divs: ${plainT.map((x) => x.toFixed(0)).join(' ')} ms`);
    out.push(['5,000 clips to the first 300 painted, first opening', clipsT[0], med(plainT), 2]);
    out.push(['5,000 clips to the first 300 painted, later openings', med(clipsT.slice(1)), med(plainT), 2]);

    // Export of the 5,000 through the page (queued save path) against clip_export via klctl.
    await d.executeScript("document.querySelector('.quick button[title^=\"我的摘录\"]').click()");
    await d.wait(() => d.executeScript("return document.querySelectorAll('.clip').length >= 300"), 20000);
    await h.sleep(500); // the opening's reload of the lists is over
    const t0 = Date.now();
    await d.executeScript("document.querySelector('.clips-page button[title=\"导出为 .txt\"]').click()");
    // Polled every 2 ms: the default poll of 200 ms would round the page's time up to it.
    await d.wait(() => fs.existsSync(exportPath), 60000, undefined, 2);
    const pageExport = Date.now() - t0;
    const content = fs.readFileSync(exportPath, 'utf8');
    const again = path.join(work, 'clips-klctl.txt');
    const argFile = path.join(work, 'export-args.json');
    fs.writeFileSync(argFile, JSON.stringify({ path: again, content, overwrite: false }));
    const t1 = Date.now();
    execFileSync(klctl, ['invoke', 'clip_export', `@${argFile}`, '--data-dir', folder.dir], { stdio: 'ignore' });
    out.push(['export of 5,000 clips (ms, wall clock)', pageExport, Date.now() - t1, 1.5]);
    await d.executeScript("document.querySelector('.quick button[title^=\"收起\"]').click()");

    // Resident size: settings opened 20 times, clips 10 times; the second half against the first.
    const pat = folder.exe;
    const cycle = async (n) => {
      for (let i = 0; i < n; i++) {
        await d.executeScript(`document.querySelector('${gear}').click()`);
        await h.sleep(150);
        await d.executeScript("document.querySelector('[aria-label=关闭设置]').click()");
        await h.sleep(100);
        if (i % 2 === 0) {
          await d.executeScript("document.querySelector('.quick button[title^=\"我的摘录\"]').click()");
          await d.wait(() => d.executeScript("return document.querySelectorAll('.clip').length >= 300"), 20000);
          await d.executeScript("document.querySelector('.quick button[title^=\"收起\"]').click()");
          await h.sleep(100);
        }
      }
    };
    await cycle(10);
    const mid = rssKb(pat);
    await cycle(10);
    const end = rssKb(pat);
    console.log(`resident size after 10 / 20 openings: ${mid} kB → ${end} kB (${(((end - mid) / mid) * 100).toFixed(1)} %, goal < 10 %)`);
  } finally {
    await s.quit();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

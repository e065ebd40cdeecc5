// CSV page benchmarks: the real program on a table of 20,000 × 10 (about 8 M characters) and on
// a generated 1 GiB CSV in the disk whole-file view, each figure beside its reference: the back
// end's own session code (kl_csv_bench, built beside the program) for the whole-file tasks, the
// page call alone for paging. Times in the page are taken by polling the page every 20 ms from
// the action: they bound the time to the shown result from above by one poll.
// Usage (from run): node bench.cjs BIN WORK BUILD
// KL_BENCH_SMOKE=1 makes a short run that only proves the script works: 2,000 rows and a
// 32 MiB file in place of 20,000 rows and 1 GiB (its figures mean nothing).
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const h = require('../../tests/e2e/helper.cjs');

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const csvBench = path.join(build, 'bench', 'kl_csv_bench');
const smoke = process.env.KL_BENCH_SMOKE === '1';
// Records under the header: 20,000 rows in all, the most one table parse takes.
const tableRows = smoke ? 1999 : 19999;
const bigReps = smoke ? 1 : 32;
const bigName = smoke ? '32 MiB' : '1 GiB';

const textOf = (d, css) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;', css);
async function until(d, css, re, ms = 900000) {
  const t0 = Date.now();
  for (;;) {
    const t = await textOf(d, css);
    if (t && re.test(t)) return t;
    if (Date.now() - t0 > ms) throw new Error(`${css} ~ ${re}: not within ${ms} ms (saw ${t})`);
    await h.sleep(20);
  }
}
const fmt = (ms) => `${Math.round(ms).toLocaleString('en-US')} ms`;
function timed(args) {
  const t = process.hrtime.bigint();
  const out = execFileSync(csvBench, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  return { ms: Number(process.hrtime.bigint() - t) / 1e6, out };
}
async function clickButton(d, label) {
  await (await d.findElement(By.xpath(`//div[contains(@class,"whole-file")]//button[normalize-space()="${label}"]`))).click();
}
async function choose(d, label, option) {
  await (await d.findElement(By.xpath(`//div[contains(@class,"whole-file")]//label[starts-with(normalize-space(), "${label}")]//select/option[normalize-space()="${option}"]`))).click();
}

(async () => {
  const dir = path.join(work, 'files');
  fs.mkdirSync(dir);
  const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
  const rows = [];

  // 20,000 × 10, about 8 M characters (below the table's limit)
  const table = path.join(dir, 'table.csv');
  execFileSync('python3', ['-c', `
import sys
with open(sys.argv[1], 'w') as f:
    f.write(','.join(f'c{i}' for i in range(10)) + '\\n')
    for r in range(int(sys.argv[2])):
        f.write(','.join([str(r), f'{r * 1.5:.2f}'] + [f'text {r} {c} ' + 'x' * 30 for c in range(8)]) + '\\n')
`, table, String(tableRows)]);
  const big = JSON.parse(execFileSync('python3', [path.join(root, 'tests', 'e2e', 'csv_files.py'), dir, 'big', String(bigReps)], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  const bigFile = path.join(dir, 'big.csv');
  console.log(`table.csv ${fs.statSync(table).size} bytes; big.csv ${big.size} bytes, ${big.records} records; load ${load()}`);

  // references: the back end's session code alone
  const ref = { index: timed(['index', bigFile]).ms };
  const q = (json) => {
    const r = timed(['query', bigFile, '1', json]);
    const m = /median ([\d.]+) ms/.exec(r.out);
    return m ? Number(m[1]) : NaN;
  };
  ref.search = q('{"search":"needle"}');
  ref.sort = q('{"sort":{"column":2,"descending":true,"numeric":true}}');
  ref.stats = q('{"statsColumn":2}');

  const folder = h.programFolder(work, bin, 'app-bench');
  h.writeConfig(folder, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1260, height: 860, maximized: false } });
  let t0 = Date.now();
  let s = await h.session(folder.exe, [table]);
  let d = s.driver;
  try {
    await until(d, '.csv-view .footer', new RegExp(`^共 ${tableRows.toLocaleString('en-US')} 条记录`), 120000);
    rows.push([`launch → first table screen (${tableRows.toLocaleString('en-US')} × 10, session start included)`, fmt(Date.now() - t0), '—', 'reported']);
    // filter keystroke → rows shown (the 300 ms pause taken off)
    const col = await d.findElement(By.xpath('//select[@title="筛选列"]/option[normalize-space()="c2"]'));
    await col.click();
    const box = await d.findElement(By.css('input[aria-label="筛选比较值"]'));
    await box.click();
    let t = Date.now();
    await box.sendKeys(String(tableRows - 1));
    await until(d, '.csv-view .footer', /筛选后 1 行/, 60000);
    rows.push(['filter keystroke → filtered rows (300 ms pause taken off)', fmt(Date.now() - t - 300), '—', 'reported']);
  } finally {
    await s.quit();
  }

  // The program's own start, taken off the launch figure as the reference has none: launch with a
  // three-line CSV to its table shown (best of three fresh starts, each with a folder of its own).
  const small = path.join(dir, 'small.csv');
  fs.writeFileSync(small, 'a,b\nSTART-MARK,1\nx,2\n');
  const starts = [];
  for (const n of [1, 2, 3]) {
    const f = h.programFolder(work, bin, `app-start-${n}`);
    h.writeConfig(f, { restoreLastFiles: false, window: { x: 0, y: 0, width: 1260, height: 860, maximized: false } });
    const ts = Date.now();
    const ss = await h.session(f.exe, [small]);
    try {
      await until(ss.driver, '.csv-view .footer', /^共 2 条记录/);
      starts.push(Date.now() - ts);
    } finally {
      await ss.quit();
    }
  }
  const programStart = Math.min(...starts);
  rows.push(['program start (launch with a three-line CSV → its table shown, best of 3)', fmt(programStart), '—', 'reported']);

  t0 = Date.now();
  s = await h.session(folder.exe, [bigFile]);
  d = s.driver;
  try {
    await until(d, '.whole-file .status', /^结果 [\d,]+ 条 \/ 源数据/);
    const index = Date.now() - t0;
    // The reference again, now the file has been read by the program too: the two readings bound it.
    const refAfter = timed(['index', bigFile]).ms;
    const refIndex = Math.min(ref.index, refAfter);
    rows.push([`${bigName}: launch → index ready (session start included)`, fmt(index), `${fmt(ref.index)} / ${fmt(refAfter)}`, `reported (${(index / refIndex).toFixed(2)} with the start)`]);
    rows.push([`${bigName}: index ready, program start taken off`, fmt(index - programStart), fmt(refIndex), `≤ 1.1: ${((index - programStart) / refIndex).toFixed(2)}`]);
    const run = async (name, reference, re) => {
      const t = Date.now();
      await clickButton(d, '执行全文件任务');
      await until(d, '.whole-file .applied', re);
      await until(d, '.whole-file .status', /^结果/);
      const ms = Date.now() - t;
      rows.push([`${bigName}: ${name}`, fmt(ms), fmt(reference), `≤ 1.1: ${(ms / reference).toFixed(2)}`]);
    };
    const search = await d.findElement(By.css('.whole-file input[placeholder="任意列包含…"]'));
    await search.click();
    await search.sendKeys('needle');
    await run('search "needle"', ref.search, /检索“needle” · 文件原序/);
    await search.sendKeys(...Array(6).fill(Key.BACK_SPACE));
    await choose(d, '全局排序', 'amount');
    await (await d.findElement(By.xpath('//div[contains(@class,"whole-file")]//label[normalize-space()="降序"]/input'))).click();
    await run('numeric descending sort', ref.sort, /全部记录 · 第 3 列降序/);
    await choose(d, '全局排序', '文件原序');
    await choose(d, '统计列', 'amount');
    await run('statistics of amount', ref.stats, /全部记录 · 文件原序/);
    const pages = [];
    for (let i = 0; i < 5; i++) {
      const t = Date.now();
      await clickButton(d, '下一页');
      await until(d, '.whole-file .status', new RegExp(`当前 ${(100 * (i + 1) + 1).toLocaleString('en-US')}–`));
      pages.push(Date.now() - t);
    }
    pages.sort((a, b) => a - b);
    rows.push([`${bigName}: "下一页" → shown (median of 5)`, fmt(pages[2]), '—', 'reported']);
  } finally {
    await s.quit();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`\nload after: ${load()}\n`);
  console.log('| operation | page | reference | goal |');
  console.log('|---|---|---|---|');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
})().catch((e) => {
  console.log(`bench failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});

// End-to-end cases of CSV tables: every file of the shared CSV corpus (read in place) opens as
// a table beside its text; generated files are sorted, searched, filtered and summarised by
// real clicks and keys and checked against python's answers; the disk whole-file view pages,
// searches, filters, sorts and summarises a generated 1 GiB CSV; copies are read with xclip.
// Usage (from run): node csv.cjs BIN_PATH WORK_DIR BUILD_DIR
// KL_E2E_SHOT_DIR keeps the screenshots (default: the work folder, removed after the run);
// KL_E2E_CSV_BIG=0 skips the 1 GiB file, KL_E2E_CSV_BIG=only runs only its cases.
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const corpusDir = [path.join(root, '..', 'shared', 'corpus', 'csv'), '/work/shared/corpus/csv'].find((p) => fs.existsSync(p));
const shotDir = process.env.KL_E2E_SHOT_DIR || work;
const gen = path.join(__dirname, 'csv_files.py');

// ---- page reading and input ------------------------------------------------------------------

async function waitFor(fn, ms, what) {
  const until_ = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
    } catch (e) {
      last = undefined;
      if (Date.now() > until_) throw e;
    }
    if (last) return last;
    if (Date.now() > until_) throw new Error(`${what}: not within ${ms} ms`);
    await sleep(150);
  }
}

/** What the table view shows: header cells, the built rows (cells as text), the tool texts. */
const tableState = (d) =>
  d.executeScript(`
    const v = document.querySelector('.csv-view');
    const pane = document.querySelector('[data-testid=csv-pane]');
    if (!v) return pane ? { state: pane.textContent.trim() } : null;
    const t = (s) => v.querySelector(s)?.textContent.trim() ?? null;
    const norm = (s) => s.replace(/\\u00a0/g, '');
    return {
      head: [...v.querySelectorAll('thead th')].map((th) => th.textContent.trim()),
      numHead: [...v.querySelectorAll('thead th')].map((th) => th.classList.contains('num')),
      sortState: [...v.querySelectorAll('thead th')].map((th) => th.getAttribute('aria-sort')),
      rows: [...v.querySelectorAll('tbody tr.row')].map((tr) => [...tr.children].map((td) => norm(td.textContent))),
      hitrow: (() => {
        const r = v.querySelector('tr.hitrow');
        const box = v.querySelector('.scroll').getBoundingClientRect();
        if (!r) return null;
        const b = r.getBoundingClientRect();
        return { line: r.firstElementChild.textContent, inView: b.top >= box.top && b.bottom <= box.bottom + 1 };
      })(),
      footer: t('.footer'), hits: t('.hits'), stats: t('.stats'), warn: t('.warn'),
      partial: document.querySelector('[data-testid=csv-pane] .partial')?.textContent.trim() ?? null,
      detail: v.querySelector('section.detail h3')?.textContent.trim() ?? null,
      detailValue: v.querySelector('section.detail textarea')?.value ?? null,
      copyStatus: t('.copy-status'),
    };`);

const textOf = (d, css) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);

async function waitTable(d, pred, what, ms = 20000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await tableState(d);
      return last && pred(last) ? last : null;
    }, ms, what);
  } catch (e) {
    throw new Error(`${e.message}; last ${JSON.stringify(last).slice(0, 1500)}`);
  }
}

async function clickCss(d, css) {
  for (let attempt = 0; ; attempt++) {
    try {
      const el = await waitFor(async () => (await d.findElements(By.css(css)))[0], 10000, css);
      await el.click();
      return;
    } catch (e) {
      if (attempt >= 3 || !/Stale|intercepted/.test(`${e && e.name} ${e && e.message}`)) throw e;
      await sleep(200);
    }
  }
}
async function clickXpath(d, xp) {
  for (let attempt = 0; ; attempt++) {
    try {
      const el = await waitFor(async () => (await d.findElements(By.xpath(xp)))[0], 10000, xp);
      await el.click();
      return;
    } catch (e) {
      if (attempt >= 3 || !/Stale|intercepted/.test(`${e && e.name} ${e && e.message}`)) throw e;
      await sleep(200);
    }
  }
}
// The whole-file view's own controls: a windowed text tab has a "跳转" of its own (its line jump)
// earlier in the page.
const wfScope = '//div[contains(@class,"whole-file")]';
const clickButton = (d, label, scope = '') => clickXpath(d, `${scope}//button[normalize-space()="${label}"]`);
const clickHeader = (d, name) => clickXpath(d, `//div[contains(@class,"csv-view")]//thead//button[contains(@class,"sort-btn") and starts-with(normalize-space(), "${name}")]`);
// An option is clicked as WebDriver clicks options: it is chosen without the pop-up list.
async function choose(d, selectCss, optionText) {
  await clickXpath(d, `//select[@title="${selectCss.match(/title="([^"]+)"/)[1]}"]/option[normalize-space()="${optionText}"]`);
}
async function chooseByLabel(d, label, optionText) {
  const xp = `//div[contains(@class,"whole-file")]//label[starts-with(normalize-space(), "${label}")]//select`;
  await clickXpath(d, `${xp}/option[normalize-space()="${optionText}"]`);
}
async function typeInto(d, css, text) {
  const el = await waitFor(async () => (await d.findElements(By.css(css)))[0], 10000, css);
  await el.click();
  const old = String(await d.executeScript('return arguments[0].value', el));
  if (old) await el.sendKeys(Key.END, ...Array(old.length).fill(Key.BACK_SPACE));
  if (text) await el.sendKeys(text);
}
async function showTab(d, title) {
  await clickXpath(d, `//div[@data-testid="tab-strip"]//*[contains(@class,"title") and normalize-space()="${title}"]`);
}
async function shot(name) {
  await sleep(400);
  fs.mkdirSync(shotDir, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(shotDir, `csv-${name}.png`)]);
}
function clipboard() {
  const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  return r.status === 0 ? r.stdout : null;
}
function clearClipboard() {
  spawnSync('bash', ['-c', 'printf "" | xclip -selection clipboard -i'], { timeout: 5000 });
}
const group = (n) => n.toLocaleString('en-US');
const num = (s) => Number(String(s).replace(/,/g, ''));
const close = (a, b, what) => assert(Math.abs(a - b) <= Math.max(1e-6, Math.abs(b) * 1e-9), `${what}: ${a} vs ${b}`);

function config(folder, theme) {
  h.writeConfig(folder, {
    theme, mode: 'advanced', restoreLastFiles: false, showQuickToolbar: true,
    window: { x: 0, y: 0, width: 1400, height: 860, maximized: false },
  });
}

// ---- the table view --------------------------------------------------------------------------

async function tablePhase(files, ans) {
  const folder = h.programFolder(work, bin, 'app-csv');
  config(folder, 'light');
  const corpus = fs.readdirSync(corpusDir).filter((f) => f.endsWith('.csv')).sort().map((f) => path.join(corpusDir, f));
  const generated = ['people_semicolon.csv', 'PEOPLE.TSV', 'wide.csv', 'rows25k.csv', 'unbalanced.csv', 'binary.csv', 'big9m.csv', 'people.csv']
    .map((f) => path.join(files, f));
  const s = await h.session(folder.exe, [...corpus, ...generated]);
  const d = s.driver;
  try {
    await test('people.csv (the last launch file) shows its table beside the text', async () => {
      const t = await waitTable(d, (t) => t.rows && t.rows.length > 10, 'people table', 40000);
      eq(t.head.slice(0, 7), ['#', 'id', 'name', 'city', 'amount', 'score', 'note'], 'header');
      eq(t.rows.slice(0, 8).map((r) => Number(r[0])), ans.lines.slice(0, 8), 'source lines');
      assert(/^共 5,000 条记录 · 搜索只高亮命中/.test(t.footer), `footer ${t.footer}`);
      eq(t.numHead.slice(1), [true, false, false, true, false, false], 'numeric columns');
    }, 60000);

    await test('header clicks sort ▲ then ▼ as python does; "按数值排" puts non-numbers last; "×" restores', async () => {
      await clickHeader(d, 'amount');
      let t = await waitTable(d, (t) => t.head[4] === 'amount▲✕', 'amount ▲');
      eq(t.sortState[4], 'ascending', 'aria-sort');
      eq(t.rows.slice(0, 20).map((r) => Number(r[1])), ans.amountAsc, 'ascending ids');
      await clickHeader(d, 'amount');
      t = await waitTable(d, (t) => t.head[4] === 'amount▼✕', 'amount ▼');
      eq(t.rows.slice(0, 20).map((r) => Number(r[1])), ans.amountDesc, 'descending ids');
      await shot('sorted-light');
      await clickHeader(d, 'score');
      await clickHeader(d, 'score');
      t = await waitTable(d, (t) => t.head[5] === 'score▼✕', 'score ▼');
      eq(t.rows[0][5], 'n/a', 'a text sorts first in a descending natural order');
      await clickXpath(d, '//div[contains(@class,"csv-tools")]//label[contains(., "按数值排")]/input');
      t = await waitTable(d, (t) => t.rows[0][5] !== 'n/a', 'numeric sort');
      eq(t.rows.slice(0, 20).map((r) => Number(r[1])), ans.scoreNumericDesc, 'numeric descending ids');
      await clickCss(d, '.csv-tools button[title="取消排序，恢复原始顺序"]');
      t = await waitTable(d, (t) => t.head[5] === 'score', 'sort cleared');
      eq(t.rows.slice(0, 5).map((r) => Number(r[1])), [1, 2, 3, 4, 5], 'file order');
    }, 60000);

    await test('searching "北京" counts "1 / n"; ↓ scrolls the hit row into view', async () => {
      await typeInto(d, 'input[aria-label="搜索 CSV 单元格"]', '北京');
      let t = await waitTable(d, (t) => /^\d/.test(t.hits), 'hits');
      eq(t.hits, `1 / ${ans.beijing}`, 'hit counter');
      for (let i = 0; i < 6; i++) await clickCss(d, 'button[title="下一个命中"]');
      t = await waitTable(d, (t) => t.hits === `7 / ${ans.beijing}` && t.hitrow, 'hit 7');
      assert(t.hitrow.inView, `hit row in view ${JSON.stringify(t.hitrow)}`);
      eq(Number(t.hitrow.line), ans.hit7Line, 'hit row line');
      await shot('hits-light');
    }, 40000);

    await test('filter amount 大于等于 100 → "筛选后 m 行"; "abc" → the warning and no rows', async () => {
      await choose(d, 'select[title="筛选列"]', 'amount');
      await choose(d, 'select[title="筛选方式"]', '大于等于');
      await typeInto(d, 'input[aria-label="筛选比较值"]', '100');
      let t = await waitTable(d, (t) => /筛选后/.test(t.footer), 'filtered');
      assert(t.footer.includes(`筛选后 ${group(ans.gte100)} 行`), `footer ${t.footer}`);
      await shot('filtered-light');
      await typeInto(d, 'input[aria-label="筛选比较值"]', 'abc');
      t = await waitTable(d, (t) => t.warn === '比较值必须是数字' && t.rows.length === 0, 'warning and no rows');
      assert(t.footer.includes('筛选后 0 行'), `footer ${t.footer}`);
      await clickCss(d, 'button[title="清除筛选"]');
      await waitTable(d, (t) => !/筛选后/.test(t.footer), 'filter cleared');
    }, 40000);

    await test('statistics of amount: 非空, 求和, 均值, 最大, 最小 as python gives them', async () => {
      await choose(d, 'select[title="统计列"]', 'amount');
      const t = await waitTable(d, (t) => t.stats, 'stats');
      const m = /^非空 ([\d,]+) · 空 ([\d,]+) · 不同值 ([\d,]+) · 求和 ([-\d,.]+) · 均值 ([-\d,.]+) · 最大 ([-\d,.]+) · 最小 ([-\d,.]+)$/.exec(t.stats);
      assert(m, `stats ${t.stats}`);
      eq([num(m[1]), num(m[2]), num(m[3])], [ans.stats.nonEmpty, ans.stats.empty, ans.stats.unique], 'counts');
      close(num(m[4]), ans.stats.sum, 'sum');
      close(num(m[5]), Math.round(ans.stats.avg * 1e4) / 1e4, 'average');
      eq([m[6], m[7]], [ans.stats.max, ans.stats.min], 'max, min');
    }, 30000);

    await test('a cell click shows "原文第 {line} 行 · {column}"; "复制整行" gives the quoted TSV', async () => {
      await clickCss(d, 'button[title="清除搜索"]');
      // the notice of binary.csv (opened at launch) goes with Escape, as a person closes it
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => (await d.findElements(By.css('[data-testid=toast]'))).length === 0, 5000, 'notice closed').catch(() => undefined);
      await clickXpath(d, '//div[contains(@class,"csv-view")]//tbody/tr[td[1][normalize-space()="10"]]/td[3]/button');
      let t = await waitTable(d, (t) => t.detail, 'detail');
      eq(t.detail, `原文第 ${ans.line8} 行 · name`, 'detail heading');
      await clickXpath(d, `//div[contains(@class,"csv-view")]//tbody/tr[td[1][normalize-space()="8"]]/td[7]/button`);
      t = await waitTable(d, (t) => t.detail === '原文第 8 行 · note', 'multi-line detail');
      eq(t.detailValue, ans.row7note, 'full value in two lines');
      clearClipboard();
      await clickButton(d, '复制整行');
      t = await waitTable(d, (t) => t.copyStatus, 'copy status');
      eq(t.copyStatus, '已复制整行（制表符分隔）', 'status');
      const got = await waitFor(() => clipboard(), 5000, 'clipboard');
      eq(got, ans.row7tsv, 'clipboard row');
      await shot('detail-light');
      await clickButton(d, '收起详情');
    }, 40000);

    await test('typing in edit mode updates the table after the pause', async () => {
      await clickCss(d, 'button[title="开启编辑模式（改动只能另存为新文件，原文件不会被改）"]');
      await waitFor(async () => /编辑中/.test(await textOf(d, '[data-testid=status-bar]')), 10000, 'edit mode');
      await clickCss(d, '[data-testid=editor] .cm-content');
      // Timed from before the key goes out: on a loaded machine perform() returns well after the
      // key reached the page, which would make an on-time update look early.
      const t0 = Date.now();
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('X').perform();
      await waitTable(d, (t) => t.head[1] === 'Xid', 'edited header', 10000);
      assert(Date.now() - t0 >= 200, `updated after ${Date.now() - t0} ms`);
    }, 30000);

    const corpusCases = [
      ['simple_crlf.csv', async (t) => {
        eq(t.head, ['#', 'a', 'b', 'c'], 'header');
        eq(t.rows, [['2', '1', '2', '3']], 'rows');
      }],
      ['newlines_crlf.csv', async (t) => {
        eq(t.rows.map((r) => r[0]), ['2', '3', '5'], 'lines');
        eq(t.rows[2].slice(1), ['7', '8', '9'], 'record at line 5');
        await clickXpath(d, '//div[contains(@class,"csv-view")]//tbody/tr[2]/td[2]/button');
        const x = await waitTable(d, (x) => x.detailValue, 'detail');
        eq(x.detailValue, 'Once upon \na time', 'one cell, two lines');
      }],
      ['mac_newlines.csv', async (t) => {
        eq(t.rows.map((r) => r[0]), ['2', '3'], 'two records at lines 2 and 3');
        await clickXpath(d, '//div[contains(@class,"csv-view")]//tbody/tr[2]/td[2]/button');
        const x = await waitTable(d, (x) => x.detailValue, 'detail');
        eq(x.detailValue, 'Once upon\na time', 'CR inside the quotes');
      }],
      ['quotes_and_newlines.csv', async (t) => {
        eq(t.rows.map((r) => r[0]), ['2', '5'], 'lines');
        eq(t.rows[1].slice(1), ['3', '4'], 'record at line 5');
        await clickXpath(d, '//div[contains(@class,"csv-view")]//tbody/tr[1]/td[3]/button');
        const x = await waitTable(d, (x) => x.detailValue, 'detail');
        eq(x.detailValue, 'ha \n"ha" \nha', 'b');
      }],
      ['escaped_quotes.csv', async (t) => eq(t.rows[0][2], 'ha "ha" ha', 'doubled quotes')],
      ['empty.csv', async (t) => {
        eq(t.rows[0].slice(1), ['1', '', ''], 'quoted empties');
        eq(t.numHead, [false, true, true, true], 'num columns');
        await choose(d, 'select[title="统计列"]', 'c');
        const x = await waitTable(d, (x) => x.stats, 'stats of c');
        assert(x.stats.includes('求和 4'), `stats ${x.stats}`);
      }],
      ['blanks.csv', async (t) => {
        eq(t.rows, [['2', '', 'NA', 'N/A', 'NONE', 'NULL', '.']], 'one record');
        eq(t.numHead.some(Boolean), false, 'no numeric column');
      }],
      ['utf8.csv', async (t) => {
        eq(t.rows[1][3], 'ʤ', 'c');
        await waitFor(async () => (await textOf(d, '[data-testid=encoding]'))?.startsWith('UTF-8'), 5000, 'UTF-8 status');
      }],
      ['test_utf16_little.csv', async (t) => {
        eq(t.rows[1][3], 'ʤ', 'c');
        await waitFor(async () => (await textOf(d, '[data-testid=encoding]'))?.startsWith('UTF-16 LE'), 5000, 'UTF-16 LE status');
      }],
      ['test_latin1.csv', async (t) => {
        eq(t.rows[1].slice(1), ['4', '5', '©'], 'the Latin-1 sign read as Western');
        await waitFor(async () => (await textOf(d, '[data-testid=encoding]'))?.startsWith('Windows-1252'), 5000, 'Windows-1252 status');
        await shot('latin1-light');
        await clickCss(d, '[data-testid=encoding]');
        await clickXpath(d, '//*[@data-testid="encoding-menu"]//*[normalize-space()="UTF-16 LE"]');
        await waitTable(d, (x) => x.head && x.head[1] !== 'a', 'a table of the new decoding', 10000);
      }],
    ];
    for (const [name, check] of corpusCases) {
      await test(`corpus ${name} opens as a table`, async () => {
        await showTab(d, name);
        const t = await waitTable(d, (t) => t.head && t.head.length > 1, `${name} table`);
        await check(t);
      }, 30000);
    }

    await test('people with ";" and PEOPLE.TSV give the same table', async () => {
      for (const name of ['people_semicolon.csv', 'PEOPLE.TSV']) {
        await showTab(d, name);
        const t = await waitTable(d, (t) => t.head && t.head[1] === 'id' && t.rows.length > 5, name);
        eq(t.head.slice(1), ['id', 'name', 'city', 'amount', 'score', 'note'], `${name} header`);
        assert(t.footer.startsWith('共 5,000 条记录'), `${name} footer ${t.footer}`);
      }
    }, 30000);

    await test('300 columns → "仅显示前 100 列"', async () => {
      await showTab(d, 'wide.csv');
      const t = await waitTable(d, (t) => t.head && t.head.length === 101, 'wide');
      assert(t.footer.includes('仅显示前 100 列'), `footer ${t.footer}`);
    }, 30000);

    await test('25,000 rows → "仅载入前 20,000 条记录", the partial line and its whole-file button', async () => {
      await showTab(d, 'rows25k.csv');
      const t = await waitTable(d, (t) => t.footer && t.partial, 'partial table');
      assert(t.footer.startsWith('仅载入前 20,000 条记录 · 筛选、搜索、排序与统计仅针对已载入部分'), `footer ${t.footer}`);
      eq(t.partial, '当前仅显示部分数据。打开磁盘全文件视图', 'partial line');
      await clickButton(d, '打开磁盘全文件视图');
      await waitFor(async () => /结果 25,000 条 \/ 源数据 25,000 条/.test(await textOf(d, '.whole-file .status')), 20000, 'whole-file view');
      await typeInto(d, '.whole-file input[type=number]', '1000000000000');
      await clickButton(d, '跳转', wfScope);
      await waitWf(d, (w) => /当前 25,000–25,000 条/.test(w.status), 'jump to the last record', 20000);
      await typeInto(d, '.whole-file input[type=number]', '0');
      await clickButton(d, '跳转', wfScope);
      await waitWf(d, (w) => /当前 1–100 条/.test(w.status), 'jump to the first record', 20000);
    }, 40000);

    await test('an unbalanced quote puts the rest of the file in one cell', async () => {
      await showTab(d, 'unbalanced.csv');
      const t = await waitTable(d, (t) => t.head && t.head[1] === 'a', 'unbalanced');
      eq(t.rows.length, 1, 'one record');
      eq(t.rows[0][2], 'oops\n2,3\n4,5\n', 'rest of the file');
    }, 30000);

    await test('a binary file named .csv shows the binary notice and no table', async () => {
      await showTab(d, 'binary.csv');
      await waitFor(async () => (await d.findElements(By.css('[data-testid=binary-badge]'))).length > 0, 10000, 'binary badge');
      eq((await d.findElements(By.css('[data-testid=csv-pane]'))).length, 0, 'no table pane');
    }, 30000);

    await test('9,000,000 characters: never parsed, the whole-file view', async () => {
      await showTab(d, 'big9m.csv');
      await waitFor(async () => /^结果 [\d,]+ 条 \/ 源数据/.test((await textOf(d, '.whole-file .status')) || ''), 30000, 'whole-file view');
      eq((await d.findElements(By.css('.csv-view'))).length, 0, 'no table view');
    }, 40000);

    await test('switching tabs while a whole-file page request is in flight: no page of the other file, each keeps its place', async () => {
      // big9m.csv is on its whole-file view (the case above); page 3, then "下一页" and a click on
      // rows25k.csv's tab in one burst of input, before the page can answer
      await clickButton(d, '下一页');
      await waitWf(d, (w) => /当前 101–200 条/.test(w.status), 'page 2', 20000);
      await clickButton(d, '下一页');
      await waitWf(d, (w) => /当前 201–300 条/.test(w.status), 'page 3', 20000);
      const next = await d.findElement(By.xpath('//div[contains(@class,"whole-file")]//button[normalize-space()="下一页"]'));
      const other = await d.findElement(By.xpath('//div[@data-testid="tab-strip"]//*[contains(@class,"title") and normalize-space()="rows25k.csv"]'));
      await d.actions().click(next).click(other).perform();
      const own = (w) => w.head.join() === '源记录,a,b,c,d,e,f' && w.rows.length > 0 && w.rows.every((r) => r.length === 7 && r[2] === 'x');
      let w = await waitWf(d, (w) => own(w) && /^结果 25,000 条 \/ 源数据 25,000 条；当前 1–100 条/.test(w.status), 'rows25k.csv on its own page', 20000);
      // a while later the answer of the other file's request has come: it must not show here
      for (let i = 0; i < 10; i++) {
        await sleep(200);
        w = await wf(d);
        assert(own(w) && /当前 1–100 条/.test(w.status), `rows25k.csv view ${JSON.stringify(w).slice(0, 400)}`);
      }
      await shot('whole-switched-light');
      await showTab(d, 'big9m.csv');
      w = await waitWf(d, (w) => w.head.join() === '源记录,id,text,amount' && /当前 301–400 条/.test(w.status), 'big9m.csv where it was', 20000);
      eq(w.rows[0][1], '300', 'the 301st record (id 300) first');
      await clickButton(d, '上一页');
      await waitWf(d, (w) => /当前 201–300 条/.test(w.status), 'back to page 3', 20000);
    }, 90000);
  } finally {
    await s.quit();
  }
}

// ---- the whole-file view ---------------------------------------------------------------------

const wf = (d) =>
  d.executeScript(`
    const v = document.querySelector('.whole-file');
    if (!v) return null;
    const t = (s) => v.querySelector(s)?.textContent.trim() ?? null;
    return {
      status: t('.status'), applied: t('.applied'), error: t('.error'), stats: t('.stats'),
      head: [...v.querySelectorAll('thead th')].map((th) => th.textContent.trim()),
      rows: [...v.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)),
    };`);
async function waitWf(d, pred, what, ms = 60000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await wf(d);
      return last && pred(last) ? last : null;
    }, ms, what);
  } catch (e) {
    throw new Error(`${e.message}; last ${JSON.stringify(last).slice(0, 1200)}`);
  }
}
const resultCount = (w) => {
  const m = /^结果 ([\d,]+) 条 \/ 源数据 ([\d,]+) 条/.exec(w.status || '');
  return m ? { result: num(m[1]), source: num(m[2]) } : null;
};
async function runTask(d) {
  await clickButton(d, '执行全文件任务');
}

async function bigPhase(files) {
  const t0 = Date.now();
  const big = JSON.parse(execFileSync('python3', [gen, files, 'big'], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  const file = path.join(files, 'big.csv');
  console.log(`big.csv ready in ${Date.now() - t0} ms: ${big.size} bytes, ${big.records} records`);
  const folder = h.programFolder(work, bin, 'app-csv-big');
  config(folder, 'light');
  const s = await h.session(folder.exe, [file]);
  const d = s.driver;
  try {
    await test('1 GiB: the index status rises, then "结果 N 条 / 源数据 N 条"', async () => {
      const first = await waitWf(d, (w) => /^建立记录索引：已扫描 [\d,]+ \/ [\d,]+ 字节/.test(w.status), 'indexing', 60000);
      await shot('whole-indexing-light');
      const scanned = (w) => num(/已扫描 ([\d,]+)/.exec(w.status)?.[1] ?? 0);
      await waitWf(d, (w) => !resultCount(w) && scanned(w) > scanned(first), 'the scanned bytes rise', 60000);
      const w = await waitWf(d, (w) => resultCount(w), 'ready', 400000);
      eq(resultCount(w), { result: big.records, source: big.records }, 'counts');
      eq(w.head, ['源记录', 'id', 'city', 'amount', 'note', 'date'], 'header');
    }, 420000);

    await test('1 GiB: search "needle" and a filter on amount match python', async () => {
      await typeInto(d, '.whole-file input[placeholder="任意列包含…"]', 'needle');
      await runTask(d);
      // the page of the new result follows its query's answer
      let w = await waitWf(d, (w) => w.applied && resultCount(w)?.result === big.needles, 'search', 300000);
      await typeInto(d, '.whole-file input[placeholder="任意列包含…"]', '');
      await chooseByLabel(d, '筛选列', 'amount');
      await chooseByLabel(d, '条件', '大于等于');
      await typeInto(d, '.whole-file input.value', '90000');
      await runTask(d);
      w = await waitWf(d, (w) => w.applied && w.applied.includes('大于等于') && resultCount(w)?.result === big.gte90000, 'filter', 300000);
      await chooseByLabel(d, '筛选列', '不筛选');
    }, 620000);

    await test('1 GiB: a numeric descending sort with statistics of amount', async () => {
      await chooseByLabel(d, '全局排序', 'amount');
      await clickXpath(d, '//div[contains(@class,"whole-file")]//label[normalize-space()="降序"]/input');
      await chooseByLabel(d, '统计列', 'amount');
      await runTask(d);
      const w = await waitWf(d, (w) => w.stats && resultCount(w)?.result === big.records && w.rows[0]?.[3] === big.topAmounts[0], 'sorted', 600000);
      eq(w.rows.slice(0, 10).map((r) => r[3]), big.topAmounts, 'largest amounts first');
      const m = /^全部结果统计：计数 ([\d,]+)，空值 ([\d,]+)，不同值 [\d,]+\+?，数值 ([\d,]+)，求和 ([-\d,.]+)，均值 [-\d,.]+，最小 ([-\d,.]+)，最大 ([-\d,.]+)$/.exec(w.stats);
      assert(m, `stats ${w.stats}`);
      eq(num(m[1]), big.records, '计数');
      close(num(m[4]), big.sum, '求和');
      eq([num(m[5]), num(m[6])], [big.min, big.max], '最小, 最大');
      assert(w.applied.includes('第 3 列降序（数值）'), `applied ${w.applied}`);
      await shot('whole-sorted-light');
    }, 620000);

    await test('1 GiB: 下一页 and 上一页', async () => {
      let w = await wf(d);
      const firstId = w.rows[0][0];
      await clickButton(d, '下一页');
      w = await waitWf(d, (w) => /当前 101–/.test(w.status), 'page 2', 30000);
      await clickButton(d, '上一页');
      w = await waitWf(d, (w) => /当前 1–/.test(w.status), 'page 1', 30000);
      eq(w.rows[0][0], firstId, 'same first record');
    }, 240000);
    await test('1 GiB: 跳到结果序号 10^12 lands on the last record of the sorted result, 0 on the first', async () => {
      await typeInto(d, '.whole-file input[type=number]', '1000000000000');
      await clickButton(d, '跳转', wfScope);
      const last = group(big.records);
      let w = await waitWf(d, (w) => w.status.includes(`当前 ${last}–${last} 条`), 'jump to the last record', 60000);
      eq(w.rows.length, 1, 'one row on the last page');
      eq(w.rows[0][3], big.min.toFixed(2), 'the smallest amount last');
      await shot('whole-jump-light');
      await typeInto(d, '.whole-file input[type=number]', '0');
      await clickButton(d, '跳转', wfScope);
      w = await waitWf(d, (w) => /当前 1–100 条/.test(w.status), 'jump to the first record', 60000);
      eq(w.rows[0][3], big.topAmounts[0], 'the largest amount first');
    }, 200000);

    await test('1 GiB: "复制整行（TSV）" copies the row', async () => {
      await chooseByLabel(d, '全局排序', '文件原序');
      await chooseByLabel(d, '统计列', '不统计');
      await runTask(d);
      await waitWf(d, (w) => w.applied && w.applied.includes('文件原序') && /当前 1–/.test(w.status), 'file order', 120000);
      await clickXpath(d, '//div[contains(@class,"whole-file")]//tbody/tr[1]/td[5]/button');
      clearClipboard();
      await clickButton(d, '复制整行（TSV）');
      const got = await waitFor(() => clipboard(), 5000, 'clipboard');
      const fields = [];
      // python's first row in TSV form: the note is quoted (a comma, maybe a line break)
      const m = /^(\d+),([^,]+),([^,]+),"((?:[^"]|"")*)",(.*)\n$/.exec(big.firstRow);
      fields.push(m[1], m[2], m[3], m[4].replace(/""/g, '"'), m[5]);
      const tsv = fields.map((v) => (/[\t\r\n"]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v)).join('\t');
      eq(got, tsv, 'clipboard');
      await clickButton(d, '关闭');
    }, 200000);

    await test('1 GiB: "取消任务" during the sort shows the cancel status; "重新打开" indexes again', async () => {
      await chooseByLabel(d, '全局排序', 'note');
      await runTask(d);
      await waitWf(d, (w) => /全文件任务：已扫描/.test(w.status), 'sort running', 30000);
      await clickButton(d, '取消任务');
      await waitWf(d, (w) => w.status.includes('任务已取消；点击重新打开可重新建立视图。'), 'cancelled', 30000);
      await shot('whole-cancelled-light');
      await clickButton(d, '重新打开');
      await waitWf(d, (w) => /^建立记录索引：已扫描/.test(w.status), 'indexing again', 30000);
    }, 120000);
  } finally {
    await s.quit();
    fs.rmSync(file, { force: true });
  }
}

// ---- dark screenshots, a deleted source ------------------------------------------------------

async function darkPhase(files) {
  const folder = h.programFolder(work, bin, 'app-csv-dark');
  config(folder, 'dark');
  const gone = path.join(files, 'gone.csv');
  fs.copyFileSync(path.join(files, 'big9m.csv'), gone);
  const s = await h.session(folder.exe, [gone, path.join(files, 'people.csv')]);
  const d = s.driver;
  try {
    await test('dark: sorted, filtered, hits and the cell detail', async () => {
      await waitTable(d, (t) => t.rows && t.rows.length > 10, 'people table', 40000);
      await clickHeader(d, 'amount');
      await choose(d, 'select[title="筛选列"]', 'city');
      await typeInto(d, 'input[aria-label="筛选比较值"]', '州');
      await typeInto(d, 'input[aria-label="搜索 CSV 单元格"]', '广州');
      await choose(d, 'select[title="统计列"]', 'amount');
      await waitTable(d, (t) => /^\d/.test(t.hits) && /筛选后/.test(t.footer) && t.stats, 'all set');
      await shot('table-dark');
      await clickXpath(d, '//div[contains(@class,"csv-view")]//tbody/tr[2]/td[3]/button');
      await waitTable(d, (t) => t.detail, 'detail');
      await shot('detail-dark');
    }, 60000);

    await test('the CSV deleted while the whole-file view is open: "下一页" shows the error line, nothing is written', async () => {
      await showTab(d, 'gone.csv');
      await waitWf(d, (w) => resultCount(w), 'ready', 60000);
      await shot('whole-dark');
      fs.rmSync(gone);
      await clickButton(d, '下一页');
      const w = await waitWf(d, (w) => w.error, 'error line', 20000);
      assert(w.error.endsWith('。源文件变化或任务取消后，请重新打开；此视图不会写入源文件。'), `error ${w.error}`);
      eq(fs.existsSync(gone), false, 'nothing written');
      await shot('whole-error-dark');
      // the window still answers
      await showTab(d, 'people.csv');
      await waitTable(d, (t) => t.rows && t.rows.length > 0, 'people again');
    }, 90000);

    await test('a CSV with bytes no encoding reads by a second launch: "4, 5, �" and the lossy notice', async () => {
      // 0x81 is unassigned in the Western code page and a GBK lead byte without its pair here.
      const lossy = path.join(work, 'lossy.csv');
      fs.writeFileSync(lossy, Buffer.from('a,b,c\n1,2,3\n4,5,\x81', 'latin1'));
      const r = spawnSync(folder.exe, [lossy], { timeout: 20000, env: process.env });
      eq(r.status, 0, 'second launch');
      const t = await waitTable(d, (t) => t.head && t.head[1] === 'a' && t.rows.length === 2, 'lossy table', 20000);
      eq(t.rows[1].slice(1), ['4', '5', '\ufffd'], 'replacement character');
      const toast = await waitFor(async () => {
        const n = await textOf(d, '[data-testid=toast][data-kind=error] .text');
        return n && n.includes('不是合法文本') ? n : null;
      }, 10000, 'lossy notice');
      eq(toast, '这个文件里有一部分字节不是合法文本，打开时已经无法还原了。Kestrolane 只读，不会写回原文件。\n' +
        '多半是编码认错了：试试换一种编码重新查看（「格式」菜单 →「编码」，比如 GBK / UTF-16）。', 'notice text');
      await shot('latin1-notice-dark');
    }, 40000);
  } finally {
    await s.quit();
  }
}

(async () => {
  const files = path.join(work, 'csv-files');
  const ans = JSON.parse(execFileSync('python3', [gen, files], { encoding: 'utf8', maxBuffer: 1 << 26 }));
  try {
    if (process.env.KL_E2E_CSV_BIG !== 'only') {
      await tablePhase(files, ans);
      await darkPhase(files);
    }
    if (process.env.KL_E2E_CSV_BIG !== '0') await bigPhase(files);
  } finally {
    fs.rmSync(files, { recursive: true, force: true });
  }
  const { passed, failed } = h.summary();
  console.log(`csv: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.log(`FAIL csv: ${e && e.stack ? e.stack : e}`);
  console.log('csv: 0 passed, 1 failed');
  process.exit(1);
});

// End-to-end cases of large text files: a log over the normal tier opens windowed from the
// launch argument, its banner steps and jumps, the probe viewer shows head and tail, ranges and
// a whole-file search with live counters and a stop button, the tail preview, the whole load
// after its question, the notice when the large-file mode is off, and files dragged onto the
// main window (a real XDND drag from kl-xdnd-source), and a 300 MB log opened after a scrolled
// tab starting at its first line under one bar. The files are generated here, at run time.
// Usage (from run): node large.cjs BIN_PATH WORK_DIR BUILD_DIR
// KL_E2E_BIG_BLOCKS (default 32) sets big.log's size in 64 MiB blocks; fewer make it "large",
// not "huge", for quick local runs.
'use strict';
const { By, Key, until } = require('selenium-webdriver');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const dragSource = path.join(build, 'tests', 'kl-xdnd-source');
const MiB = 1048576;

// ---- files -----------------------------------------------------------------------------------

function sh(script, ...args) {
  return execFileSync('bash', ['-c', script, 'sh', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
}

function makeFiles() {
  const dir = path.join(work, 'large-files');
  fs.mkdirSync(dir, { recursive: true });
  const blocks = Number(process.env.KL_E2E_BIG_BLOCKS || 32);
  const block = path.join(dir, 'block.log');
  const big = path.join(dir, 'big.log');
  const mid = path.join(dir, 'mid.log');
  const lines = path.join(dir, 'lines.txt');
  const gen = path.join(root, 'tests', 'probe', 'gen_probe_corpus.py');
  execFileSync('python3', [gen, block, '64']);
  // big.log: the block repeated, ending in a line of its own
  sh('rm -f "$1"; for i in $(seq "$3"); do cat "$2"; done > "$1"; echo "END-OF-LOG" >> "$1"', big, block, String(blocks));
  execFileSync('python3', [gen, mid, '70']);
  sh('seq -f "line %g" 1 250000 > "$1"', lines);
  fs.rmSync(block);
  const count = (p) => Number(sh('wc -l < "$1"', p).trim());
  const needles = Number(sh('grep -c "NEEDLE-Ω7" "$1" || true', big).trim());
  // gbk.log: the GB2312 text of the corpus repeated to 20 MiB; the pattern's lines counted on
  // the GBK bytes
  const gbk = path.join(dir, 'gbk.log');
  const corpus = path.join(root, '..', '..', 'shared', 'corpus', 'encoding', 'GB2312__14.blog.westca.com.xml');
  const gbkSource = fs.existsSync(corpus) ? corpus : path.join('/work/shared/corpus/encoding/GB2312__14.blog.westca.com.xml');
  execFileSync('python3', ['-c', `
import sys
src = open(sys.argv[1], 'rb').read().rstrip(b'\\n') + b'\\n'
with open(sys.argv[2], 'wb') as f:
    n = 0
    while n < 20 * 1048576:
        f.write(src)
        n += len(src)
`, gbkSource, gbk]);
  const gbkHits = Number(sh('LC_ALL=C grep -c "$(printf 温哥华 | iconv -t gbk)" "$1" || true', gbk).trim());
  // u16.log: 20 MiB of UTF-16 LE (with its byte-order mark); every 997th line holds "MARK-Ω"
  const u16 = path.join(dir, 'u16.log');
  const u16Hits = Number(execFileSync('python3', ['-c', `
import sys
lines, hits, size, n = [], 0, 0, 0
while size < 20 * 1048576:
    n += 1
    mark = ' MARK-Ω' if n % 997 == 0 else ''
    hits += 1 if mark else 0
    line = f'u16 line {n} 温哥华 ascii text{mark}\\n'
    lines.append(line)
    size += 2 * len(line)
open(sys.argv[1], 'wb').write(b'\\xff\\xfe' + ''.join(lines).encode('utf-16-le'))
print(hits)
`, u16], { encoding: 'utf8' }).trim());
  // sjis.log: just over 16 MiB of Shift_JIS, numbered lines of the corpus's Japanese text; the
  // expected first lines and line 4,001 (the first of the second block) come back as JSON
  const sjis = path.join(dir, 'sjis.log');
  const sjisCorpus = path.join(path.dirname(gbkSource), 'SHIFT_JIS__ude_2.txt');
  const sjisLines = JSON.parse(execFileSync('python3', ['-c', `
import json, sys
src = [l.rstrip() for l in open(sys.argv[1], 'rb').read().decode('shift_jis').splitlines() if l.strip()]
line = lambda n: f'{n:07d} {src[(n - 1) % len(src)]}'
size, n = 0, 0
with open(sys.argv[2], 'wb') as f:
    while size <= 16 * 1048576:
        n += 1
        b = (line(n) + '\\n').encode('shift_jis')
        f.write(b)
        size += len(b)
print(json.dumps({'first': [line(1), line(2), line(3)], 'second': line(4001)}))
`, sjisCorpus, sjis], { encoding: 'utf8' }));
  // long.log: 250,000 short lines, but line 5,000 is 9 MB long
  const long = path.join(dir, 'long.log');
  sh('{ seq -f "short %g" 1 4999; head -c 9000000 /dev/zero | tr "\\0" x; echo; seq -f "after %g" 5001 250000; } > "$1"', long);
  // random.log: 20 MiB of random bytes
  const random = path.join(dir, 'random.log');
  sh('head -c 20971520 /dev/urandom > "$1"', random);
  // log300.log: about 300 MB of numbered lines, "line 1 …" first
  const log300 = path.join(dir, 'log300.log');
  sh('seq -f "line %.0f 2026-12-17 09:00:00 INFO worker handled a request of the generated log" 1 3760000 > "$1"', log300);
  const folders = [path.join(dir, 'folder-a'), path.join(dir, 'folder-b')];
  for (const f of folders) fs.mkdirSync(f, { recursive: true });
  return {
    dir, big, mid, lines, log300, gbk, gbkHits, u16, u16Hits, sjis, sjisLines, long, random, folders, bigLines: count(big), needles,
    bigSize: fs.statSync(big).size, firstLine: sh('head -1 "$1"', big).trim(),
  };
}

// ---- page helpers ----------------------------------------------------------------------------

const textOf = (d, css) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;', css);
const allText = (d, css) =>
  d.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);

async function waitFor(fn, ms, what) {
  const until = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms (last ${JSON.stringify(last)})`);
    await sleep(150);
  }
}
async function waitText(d, css, re, ms = 20000) {
  let seen = null;
  await waitFor(async () => {
    seen = await textOf(d, css);
    return seen !== null && re.test(seen);
  }, ms, `${css} ~ ${re} (saw ${JSON.stringify(seen)})`).catch((e) => {
    throw new Error(`${e.message}; text ${JSON.stringify(seen)}`);
  });
  return seen;
}
const rectOf = async (d, xpath) => {
  const r = await (await waitFor(async () => (await d.findElements(By.xpath(xpath)))[0], 10000, xpath)).getRect();
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
};
const button = (d, label, scope = '') =>
  d.findElement(By.xpath(`${scope}//button[normalize-space()="${label}"]`));
async function clickButton(d, label, scope = '') {
  // A view that re-renders between finding and clicking: found again.
  for (let attempt = 0; ; attempt++) {
    const b = await waitFor(async () => (await d.findElements(By.xpath(`${scope}//button[normalize-space()="${label}"]`)))[0], 10000, `button ${label}`);
    try {
      await b.click();
      return;
    } catch (e) {
      if (attempt >= 3 || !/Stale/.test(e && e.name)) throw e;
      await sleep(200);
    }
  }
}
async function typeInto(d, css, text, enter = true) {
  const el = await d.findElement(By.css(css));
  await el.click();
  await el.clear();
  if (enter) await el.sendKeys(text, Key.ENTER);
  else await el.sendKeys(text);
}
const group = (n) => n.toLocaleString('en-US');
// The whole screen (the page's own screenshot can stall while a big document is shown).
async function shot(d, name) {
  await sleep(300);
  execFileSync('import', ['-window', 'root', path.join(work, `large-${name}.png`)]);
}
const editorText = (d) => textOf(d, '[data-testid=editor] .cm-content');
const tabTags = (d) => allText(d, '[data-testid=tab-strip] .size-tag');
const tabTitles = (d) => allText(d, '[data-testid=tab-strip] .title, [data-testid=tab-strip] [data-testid=tab-title]');
// Waits until the tab shown is `name`'s.
const waitForActiveTab = (d, name) =>
  waitFor(async () => ((await textOf(d, '[data-testid=tab-strip] [role=tab][aria-selected=true]')) || '').includes(name), 30000, `the ${name} tab`);

// A second start of the program hands its files to the running one.
function secondLaunch(exe, file) {
  const r = spawnSync(exe, [file], { timeout: 20000, env: process.env });
  return r.status;
}

// The X window of the main page and where the page's (x, y) lies on the screen.
function mainWindow() {
  const list = spawnSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' }).stdout || '';
  const managed = new Set((list.match(/0x[0-9a-f]+/gi) || []).map((x) => String(parseInt(x, 16))));
  const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kestrolane'], { encoding: 'utf8' }).stdout
    .split('\n').filter((id) => id && managed.has(id));
  const id = ids[0];
  const g = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' }).stdout;
  const v = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(g)[1]);
  return { id, x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') };
}
async function screenPoint(d, css, fx = 0.5, fy = 0.5) {
  const r = await d.executeScript('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left, b.top, b.width, b.height];', css);
  const w = mainWindow();
  return { x: Math.round(w.x + r[0] + r[2] * fx), y: Math.round(w.y + r[1] + r[3] * fy) };
}
const xdo = (...args) => spawnSync('xdotool', args.map(String), { encoding: 'utf8' });

// A real XDND drag: pressed on the drag source, moved to (tx, ty) and held there; the returned
// object moves on, releases, or leaves the window before releasing.
async function holdDrag(args, tx, ty) {
  const sx = 60, sy = 60;
  const src = spawn(dragSource, [String(sx - 40), String(sy - 40), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  src.stdout.on('data', (b) => { out += b; });
  await waitFor(() => out.includes('ready'), 8000, 'the drag source');
  await sleep(300);
  xdo('mousemove', '--sync', sx, sy);
  xdo('mousedown', 1);
  for (let i = 1; i <= 12; i++) {
    xdo('mousemove', Math.round(sx + ((tx - sx) * i) / 12), Math.round(sy + ((ty - sy) * i) / 12));
    await sleep(60);
  }
  xdo('mousemove', tx + 1, ty);
  await sleep(300);
  const finish = async () => {
    await waitFor(() => out.includes('done'), 8000, `the end of the drag (${out.trim()})`);
    src.kill();
  };
  return {
    move: async (x, y) => { xdo('mousemove', x, y); await sleep(200); xdo('mousemove', x + 1, y); await sleep(200); },
    release: async () => { xdo('mouseup', 1); await finish(); },
    leaveAndRelease: async () => {
      xdo('mousemove', 5, 5);
      await sleep(300);
      xdo('mousemove', 6, 6);
      await sleep(300);
      xdo('mouseup', 1);
      await finish();
    },
  };
}

// ---- the cases -------------------------------------------------------------------------------

async function mainPhase(f) {
  const folder = h.programFolder(work, bin, 'app-large');
  h.writeConfig(folder, { theme: 'light', mode: 'advanced', restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const huge = f.bigSize > 2 * 1024 * MiB;
  const s = await h.session(folder.exe, [f.big]);
  const d = s.driver;
  await h.recordToasts(d).catch(() => undefined);
  const N = f.bigLines;
  try {
    await test('launch with big.log: windowed, first block, banner, tag, status, then the line count', async () => {
      const range = await waitText(d, '[data-testid=window-range]', /第 1–4,000 行/, 60000);
      assert(/^第 1–4,000 行/.test(range), `range ${range}`);
      const tags = await tabTags(d);
      assert(tags.includes('分块'), `tab tags ${JSON.stringify(tags)}`);
      const first = f.firstLine.slice(0, 30);
      await waitFor(async () => (await editorText(d) || '').includes(first), 10000, `first line "${first}" in the editor`);
      await waitText(d, '[data-testid=status-bar]', /分块浏览/);
      // The tab becoming active says which mode it is in and why, as a warning.
      const tierNote = huge
        ? /^超大文件模式：文件大小 \S+ GB 超过上限 \S+ GB。按需分块读取，不整体载入$/
        : /^大文件模式：文件大小 \S+ [MG]B 超过上限 \S+ MB。只按需读取片段，不整体载入（需要通读整份可在探查面板里「整份载入」）$/;
      const seen = await waitFor(async () => {
        const all = await h.seenToasts(d);
        return all.some((t) => tierNote.test(t)) ? all : null;
      }, 10000, 'the tier notice').catch(async (e) => {
        throw new Error(`${e.message}; seen ${JSON.stringify(await h.seenToasts(d))}`);
      });
      assert(seen, 'tier notice');
      await h.recordToasts(d);
      await waitText(d, '[data-testid=window-range]', new RegExp(`/ 共 ${group(N)} 行`), 170000);
      await shot(d, 'banner');
    }, 180000);

    await test('the end: "跳到" N shows END-OF-LOG, "下一段" disabled; Ctrl+G to a middle line; wheel paging', async () => {
      await typeInto(d, '[data-testid=window-banner] input[aria-label="跳到"]', String(N));
      await waitText(d, '[data-testid=window-range]', new RegExp(`–${group(N)} 行`), 30000);
      await waitFor(async () => (await editorText(d) || '').includes('END-OF-LOG'), 10000, 'END-OF-LOG in view');
      eq(await button(d, '下一段', '//*[@data-testid="window-banner"]').isEnabled(), false, '下一段 at the end');

      const mid = Math.floor(N / 2) + 17;
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await d.actions().keyDown(Key.CONTROL).sendKeys('g').keyUp(Key.CONTROL).perform();
      const box = await d.wait(until.elementLocated(By.css('input[aria-label="目标行号"]')), 5000);
      await box.clear();
      await box.sendKeys(String(mid), Key.ENTER);
      const range = await waitText(d, '[data-testid=window-range]', new RegExp(`第 ${group(mid - 2000)}–`), 30000);
      assert(range.includes(`${group(mid + 1999)} 行`), `middle block ${range}`);
      await waitText(d, '[data-testid=caret]', new RegExp(`行 ${mid}，`), 5000);

      // back to the first block, then to its bottom, and a real wheel turn there continues at 4,001
      await typeInto(d, '[data-testid=window-banner] input[aria-label="跳到"]', '1');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 30000);
      await d.executeScript('const s = document.querySelector("[data-testid=editor] .cm-scroller"); s.scrollTop = s.scrollHeight;');
      await sleep(400);
      const p = await screenPoint(d, '[data-testid=editor] .cm-scroller');
      xdo('mousemove', p.x, p.y);
      await sleep(100);
      xdo('click', 5);
      await sleep(200);
      xdo('click', 5);
      await waitText(d, '[data-testid=window-range]', /^第 4,001–8,000 行/, 30000);
    }, 120000);

    await test('viewer: head, the omitted count and tail; range from N − 10 gives the last 11 lines', async () => {
      await clickButton(d, '回到探查器');
      await d.wait(until.elementLocated(By.css('[data-testid=probe-viewer]')), 10000);
      const glance = await waitText(d, '[data-testid=probe-glance]', /中间省略/, 30000);
      assert(glance.includes(`…… 中间省略 ${group(N - 2000)} 行 ……`), `glance ${glance.slice(0, 200)}`);
      assert(glance.includes('END-OF-LOG'), 'tail shows END-OF-LOG');
      const whole = await d.findElements(By.xpath('//*[@data-testid="probe-viewer"]//button[normalize-space()="整份载入"]'));
      eq(whole.length, huge ? 0 : 1, `"整份载入" for a ${huge ? 'huge' : 'large'} file`);
      await shot(d, 'viewer-glance');
      await clickButton(d, '区间');
      const start = await d.findElement(By.css('input[aria-label="起始行"]'));
      await start.click();
      await start.clear();
      await start.sendKeys(String(N - 10), Key.TAB);
      await waitFor(async () => {
        const rows = await allText(d, '[data-testid=probe-range] .row .no');
        return rows.length === 11 && rows[0] === group(N - 10) && rows[10] === group(N);
      }, 30000, 'the last 11 lines');
    }, 60000);

    await test('search: NEEDLE-Ω7 with rising counters, totals as grep counts them, marks, "查看"', async () => {
      await clickButton(d, '搜索');
      await typeInto(d, 'input[aria-label="搜索内容"]', 'NEEDLE-Ω7', false);
      const t0 = Date.now();
      await d.findElement(By.css('input[aria-label="搜索内容"]')).sendKeys(Key.ENTER);
      const scanned = [];
      await waitFor(async () => {
        const st = await textOf(d, '[data-testid=probe-stats]');
        const m = st && /已扫描 ([\d,]+) 行…/.exec(st);
        if (m) scanned.push(Number(m[1].replace(/,/g, '')));
        if (scanned.length === 3) await shot(d, 'viewer-searching');
        return st && !/已扫描/.test(st) && /匹配/.test(st);
      }, 170000, 'the search to end');
      const ms = Date.now() - t0;
      const st = await textOf(d, '[data-testid=probe-stats]');
      assert(st.includes(`匹配 ${group(f.needles)} 次`) && st.includes(`命中 ${group(f.needles)} 行`), `stats ${st}, grep ${f.needles}`);
      if (ms > 3000) assert(scanned.length >= 2 && scanned.at(-1) > scanned[0], `counters rose: ${JSON.stringify(scanned)}`);
      const marks = await allText(d, '[data-testid=probe-hits] mark');
      assert(marks.length > 0 && marks.every((m) => m === 'NEEDLE-Ω7'), `marks ${JSON.stringify(marks.slice(0, 5))}`);
      await shot(d, 'viewer-search-done');
      const line = Number((await allText(d, '[data-testid=probe-hits] .row .no'))[0].replace(/,/g, ''));
      await (await d.findElements(By.xpath('//*[@data-testid="probe-hits"]//button[normalize-space()="查看"]')))[0].click();
      const range = await waitText(d, '[data-testid=window-range]', /第 [\d,]+–[\d,]+ 行/, 30000);
      const [a, b] = /第 ([\d,]+)–([\d,]+)/.exec(range).slice(1).map((x) => Number(x.replace(/,/g, '')));
      assert(a <= line && line <= b, `block ${range} holds ${line}`);
      eq((await d.findElements(By.css('[data-testid=probe-viewer]'))).length, 0, 'the viewer closed');
      await waitFor(async () => (await editorText(d) || '').includes('NEEDLE-Ω7'), 5000, 'the hit line in view');
    }, 180000);

    await test('cancel: "停止搜索" within a second stops the counters; keys still answered; a later search completes', async () => {
      await clickButton(d, '回到探查器');
      await clickButton(d, '搜索');
      await clickButton(d, 'ERROR|WARN');
      // The running search is shown (with its stop button) once it has run for a moment.
      await d.wait(until.elementLocated(By.xpath('//button[normalize-space()="停止搜索"]')), 5000).catch(() => null);
      const stop = await d.findElements(By.xpath('//button[normalize-space()="停止搜索"]'));
      // A small big.log (KL_E2E_BIG_BLOCKS) may be scanned before the stop arrives.
      // The search runs on every core: it may also end between finding the button and the click.
      const pressed = stop.length > 0 && (await stop[0].click().then(() => true, () => false));
      if (!pressed) console.log('note: the search ended before "停止搜索" was pressed');
      const a = await textOf(d, '[data-testid=probe-stats]');
      await sleep(1200);
      const b = await textOf(d, '[data-testid=probe-stats]');
      eq(a, b, 'counters after the stop');
      assert(!b || !/已扫描/.test(b), `no longer running: ${b}`);
      eq(await textOf(d, '[data-testid=probe-viewer] .error'), null, 'no error line');
      const jump = await d.findElement(By.css('[data-testid=probe-viewer] input[aria-label="跳到行"]'));
      await jump.sendKeys('123');
      eq(await jump.getAttribute('value'), '123', 'the jump box answers keys');
      await jump.clear();
      await typeInto(d, 'input[aria-label="搜索内容"]', 'END-OF-LOG');
      await waitText(d, '[data-testid=probe-stats]', /匹配 1 次/, 170000);
    }, 180000);

    await test('edits: typing in a block, then "下一段": nothing moves; closing asks about the edits', async () => {
      await clickButton(d, '回到编辑器').catch(async () => {
        await clickButton(d, '查看');
      });
      await d.wait(until.elementLocated(By.css('[data-testid=window-banner]')), 10000);
      await typeInto(d, '[data-testid=window-banner] input[aria-label="跳到"]', '1');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 30000);
      await d.findElement(By.css('button[data-icon="edit.editMode"]')).click();
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await d.actions().sendKeys('TYPED-IN-BLOCK ').perform();
      await waitFor(async () => (await editorText(d) || '').includes('TYPED-IN-BLOCK'), 5000, 'the typing');
      await clickButton(d, '下一段');
      await sleep(800);
      assert(/^第 1–4,000 行/.test(await textOf(d, '[data-testid=window-range]')), 'the block stayed');
      assert((await editorText(d)).includes('TYPED-IN-BLOCK'), 'the typing stayed');
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await waitText(d, '[data-testid=confirm-dialog]', /有还没另存的改动/, 5000);
      await shot(d, 'edits-close-question');
      await clickButton(d, '取消', '//*[@data-testid="confirm-dialog"]');
      assert((await tabTags(d)).includes('分块'), 'the tab stayed');
    }, 60000);

    await test('line rule and tail preview: lines.txt by a second launch; tail, appended lines, "编辑此尾段", a switch closes it', async () => {
      const before = (await allText(d, '[data-testid=tab-strip] .size-tag')).length;
      secondLaunch(folder.exe, f.lines);
      await waitFor(async () => (await allText(d, '[data-testid=tab-strip] .size-tag')).length > before, 20000, 'the lines.txt tab');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行 \/ 共 250,000 行/, 60000);
      await clickButton(d, '尾部 1000 行');
      await waitText(d, '[data-testid=tail-status]', /第 249,001–250,000 行/, 20000);
      await shot(d, 'tail-preview');
      await clickButton(d, '编辑此尾段');
      await waitText(d, '[data-testid=window-range]', /^第 249,001–250,000 行/, 20000);
      eq((await d.findElements(By.css('[data-testid=tail-preview]'))).length, 0, 'the preview closed');

      await clickButton(d, '尾部 1000 行');
      await waitText(d, '[data-testid=tail-status]', /已显示 1,000 行/, 20000);
      fs.appendFileSync(f.lines, 'appended one\nappended two\nappended three\n');
      await clickButton(d, '刷新尾部');
      // Read in the page in one step: the rows are drawn anew as the refresh lands, and an
      // element found a moment earlier may be gone when its text is asked for.
      const previewRows = () => d.executeScript("return [...document.querySelectorAll('[data-testid=tail-preview] .row .text')].map((e) => e.textContent)");
      await waitFor(async () => (await previewRows()).slice(-3).join('|') === 'appended one|appended two|appended three',
        20000, 'the three appended lines');
      secondLaunch(folder.exe, f.big);
      await waitFor(async () => (await d.executeScript("return document.querySelectorAll('[data-testid=tail-preview]').length")) === 0,
        10000, 'the preview to close on a switch');
    }, 120000);

    await test('whole load of mid.log: "取消" keeps the block; "仍然整份载入" loads it, tag "整份"', async () => {
      secondLaunch(folder.exe, f.mid);
      // The tab shown before may show a first block too: wait for mid.log's own.
      await waitForActiveTab(d, 'mid.log');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await clickButton(d, '回到探查器');
      // pressed as soon as it shows, before the viewer has read the file's meta
      const wholeButton = '//*[@data-testid="probe-viewer"]//button[normalize-space()="整份载入"]';
      const first = await rectOf(d, wholeButton);
      await clickButton(d, '整份载入');
      await waitText(d, '[data-testid=confirm-dialog]', /整份载入大文件？/, 5000);
      await shot(d, 'whole-load-question');
      await clickButton(d, '取消', '//*[@data-testid="confirm-dialog"]');
      assert(await d.findElement(By.css('[data-testid=probe-viewer]')), 'still browsing');
      // the meta and the index state arriving move no button: it stays in the row of the others
      await waitText(d, '[data-testid=probe-viewer] .head', /共 [\d,]+ 行/, 30000);
      await waitText(d, '[data-testid=probe-viewer] .head', /索引就绪/, 60000);
      eq(await rectOf(d, wholeButton), first, '"整份载入" where it was first shown');
      eq(first.y, (await rectOf(d, '//*[@data-testid="probe-viewer"]//button[normalize-space()="尾部 1000 行"]')).y, 'one row of buttons');
      await clickButton(d, '整份载入');
      await clickButton(d, '仍然整份载入', '//*[@data-testid="confirm-dialog"]');
      await waitFor(async () => (await tabTags(d)).includes('整份'), 120000, 'the tag "整份"');
      const seen = await h.seenToasts(d);
      assert(seen.some((t) => t.startsWith('已在编辑器中打开（大文件模式：关语法高亮）')), `notices ${JSON.stringify(seen)}`);
      eq((await d.findElements(By.css('[data-testid=window-banner]'))).length, 0, 'no banner');
    }, 180000);

    await test('drop: mid.log held near the top shows the hint and the top marker; release opens it', async () => {
      // close mid.log first so the drop opens a new tab
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await sleep(500);
      const w = mainWindow();
      let drag = await holdDrag(['files', f.mid], w.x + Math.round(w.w / 2), w.y + 12);
      await waitText(d, '[data-testid=drop-hint]', /^松开鼠标打开 1 个文件$/, 8000);
      eq(await d.executeScript('return document.querySelector("[data-testid=drop-overlay]").dataset.edge'), 'top', 'marker edge');
      await shot(d, 'drop-overlay');
      await drag.release();
      await waitFor(async () => (await d.findElements(By.css('[data-testid=drop-overlay]'))).length === 0, 5000, 'the overlay to go');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);

      drag = await holdDrag(['files', ...f.folders], w.x + Math.round(w.w / 2), w.y + Math.round(w.h / 2));
      await waitText(d, '[data-testid=drop-hint]', /松开鼠标打开 2 个文件夹/, 8000);
      await drag.leaveAndRelease();
      await waitFor(async () => (await d.findElements(By.css('[data-testid=drop-overlay]'))).length === 0, 5000, 'leaving hides it');

      drag = await holdDrag(['files', f.folders[0], f.lines], w.x + Math.round(w.w / 2), w.y + Math.round(w.h / 2));
      await waitText(d, '[data-testid=drop-hint]', /松开鼠标打开 2 项（含文件夹）/, 8000);
      await drag.leaveAndRelease();
      await waitFor(async () => (await d.findElements(By.css('[data-testid=drop-overlay]'))).length === 0, 5000, 'leaving hides it');
    }, 120000);

    await test('encodings: gbk.log shows Chinese, a Chinese search counts as grep on the GBK bytes, UTF-8 is lossy, GBK again', async () => {
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.gbk);
      await waitFor(async () => ((await textOf(d, '[data-testid=tab-strip]')) || '').includes('gbk.log'), 30000, 'the gbk.log tab');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await waitFor(async () => ((await editorText(d)) || '').includes('加西公社温哥华大队'), 10000, 'Chinese text in the block');
      await waitText(d, '[data-testid=encoding]', /GBK/, 5000);
      await clickButton(d, '回到探查器');
      await clickButton(d, '搜索');
      await typeInto(d, 'input[aria-label="搜索内容"]', '温哥华');
      await waitText(d, '[data-testid=probe-stats]', new RegExp(`^(?!.*已扫描).*命中 ${group(f.gbkHits)} 行`), 120000);
      const sel = await d.findElement(By.css('[data-testid=probe-viewer] select[aria-label="编码"]'));
      await sel.click();
      await sel.findElement(By.css('option[value="utf8"]')).click();
      await clickButton(d, '速览');
      await waitText(d, '[data-testid=probe-viewer] .warn', /这一段含非法编码字节/, 30000);
      await shot(d, 'gbk-as-utf8');
      await clickButton(d, '回到编辑器');
      await waitText(d, '[data-testid=encoding]', /UTF-8/, 10000);
      await d.findElement(By.css('[data-testid=encoding]')).click();
      await (await d.findElement(By.xpath('//*[@data-testid="encoding-menu"]//button[contains(normalize-space(), "GBK")]'))).click();
      await waitFor(async () => (await h.seenToasts(d)).includes('已按 GBK 重新读取当前这一段'), 20000, 'the notice');
      await waitFor(async () => ((await editorText(d)) || '').includes('加西公社温哥华大队'), 10000, 'Chinese text again');
    }, 240000);

    await test('encodings: u16.log reads as UTF-16 LE and its search counts right', async () => {
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.u16);
      await waitFor(async () => ((await textOf(d, '[data-testid=tab-strip]')) || '').includes('u16.log'), 30000, 'the u16.log tab');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await waitText(d, '[data-testid=encoding]', /UTF-16 LE/, 10000);
      await waitFor(async () => ((await editorText(d)) || '').includes('u16 line 1 温哥华'), 10000, 'the first line');
      await clickButton(d, '回到探查器');
      await clickButton(d, '搜索');
      await typeInto(d, 'input[aria-label="搜索内容"]', 'MARK-Ω');
      await waitText(d, '[data-testid=probe-stats]', new RegExp(`^(?!.*已扫描).*命中 ${group(f.u16Hits)} 行`), 120000);
      await clickButton(d, '回到编辑器');
    }, 200000);

    await test('encodings: a windowed Shift_JIS log shows its first lines decoded, badge Shift_JIS; "下一段" shows the next block decoded', async () => {
      const flat = (t) => t.replace(/\s+/g, ' ').trim();
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.sjis);
      await waitForActiveTab(d, 'sjis.log');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      assert((await tabTags(d)).includes('分块'), 'the tag "分块"');
      const badge = await waitText(d, '[data-testid=encoding]', /Shift_JIS/, 10000);
      assert(!/手动/.test(badge), `detected, not chosen: ${badge}`);
      const first = flat(f.sjisLines.first.join(''));
      assert(/[ァ-ヶ一-龯]/.test(first), `Japanese in the expected lines: ${first}`);
      await waitFor(async () => ((await editorText(d)) || '').startsWith(first), 10000, `the first lines "${first}"`);
      await clickButton(d, '下一段');
      await waitText(d, '[data-testid=window-range]', /^第 4,001–8,000 行/, 30000);
      const next = flat(f.sjisLines.second);
      await waitFor(async () => ((await editorText(d)) || '').includes(next), 10000, `line 4,001 "${next}"`);
      assert(/Shift_JIS/.test(await textOf(d, '[data-testid=encoding]')), 'still Shift_JIS');
      await shot(d, 'sjis-second-block');
    }, 120000);

    await test('bad input: a second launch with a deleted path gives an error notice and no tab', async () => {
      const gone = path.join(f.dir, 'gone.log');
      fs.writeFileSync(gone, 'x\n');
      fs.rmSync(gone);
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      const before = (await tabTags(d)).length;
      const n0 = (await h.seenToasts(d)).length;
      secondLaunch(folder.exe, gone);
      await waitFor(async () => (await h.seenToasts(d)).length > n0, 10000, 'an error notice');
      eq((await tabTags(d)).length, before, 'no new tab');
    }, 40000);

    // A block reaching the 9 MB line ends before it and says so; the block starting at that
    // line cannot be shown, and the page says so while keeping the shown block.
    await test('bad input: the 9 MB line ends its block with "后面有一行太长装不下"; the next block is refused with a notice', async () => {
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.long);
      await waitFor(async () => ((await textOf(d, '[data-testid=tab-strip]')) || '').includes('long.log'), 30000, 'the long.log tab');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await typeInto(d, '[data-testid=window-banner] input[aria-label="跳到"]', '4500');
      await waitText(d, '[data-testid=window-range]', /^第 2,500–4,999 行.*· 后面有一行太长装不下/, 30000);
      const tip = await d.executeScript('const e = document.querySelector("[data-testid=window-range] .truncated"); return e && e.title;');
      assert(/太长/.test(tip || ''), `tooltip ${tip}`);
      await waitFor(async () => ((await editorText(d)) || '').includes('short 4500'), 10000, 'line 4,500 in the editor');
      await shot(d, 'too-long-line');
      const n0 = (await h.seenToasts(d)).length;
      await clickButton(d, '下一段');
      await waitFor(async () => (await h.seenToasts(d)).slice(n0).some((t) => /第 5,?000 行起的内容太长/.test(t)), 30000, 'the notice');
      assert(/^第 2,500–4,999 行/.test(await textOf(d, '[data-testid=window-range]')), 'the block kept');
    }, 90000);

    await test('bad input: 20 MiB of random bytes open windowed with the lossy line', async () => {
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.random);
      await waitForActiveTab(d, 'random.log');
      await waitText(d, '[data-testid=window-range]', /^第 1–/, 60000);
      await waitText(d, '[data-testid=status-bar]', /分块浏览 · 含非法字节/, 10000);
      await clickButton(d, '回到探查器');
      await clickButton(d, '速览');
      await waitText(d, '[data-testid=probe-viewer] .warn', /这一段含非法编码字节/, 30000);
      await clickButton(d, '回到编辑器');
    }, 90000);

    // gbk.log, not big.log: big.log's block holds the edits case's typing, and a block with
    // edits is never stepped.
    await test('bad input: a file renamed away, then "下一段": an error notice, the block kept', async () => {
      await waitText(d, '[data-testid=window-range]', /行/, 60000);
      secondLaunch(folder.exe, f.gbk);
      await waitForActiveTab(d, 'gbk.log');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      fs.renameSync(f.gbk, `${f.gbk}.moved`);
      try {
        const n0 = (await h.seenToasts(d)).length;
        await clickButton(d, '下一段');
        await waitFor(async () => (await h.seenToasts(d)).length > n0, 10000, 'an error notice');
        assert(/^第 1–4,000 行/.test(await textOf(d, '[data-testid=window-range]')), 'the block kept');
      } finally {
        fs.renameSync(`${f.gbk}.moved`, f.gbk);
      }
    }, 90000);
  } finally {
    await s.quit();
  }
}

async function blockedPhase(f) {
  const folder = h.programFolder(work, bin, 'app-large-off');
  h.writeConfig(folder, { theme: 'dark', largeFileMode: false, restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [f.mid]);
  const d = s.driver;
  try {
    await test('blocked: largeFileMode off refuses mid.log with the notice, no tab; a huge file still opens windowed', async () => {
      const note = await waitText(d, '[data-testid=toast]', /大文件模式已关闭/, 30000);
      assert(/「mid\.log」文件大小 70\.0 MB 超过上限 16 MB，大文件模式已关闭/.test(note), `notice ${note}`);
      eq((await tabTags(d)).length, 0, 'no tab');
      await shot(d, 'blocked-dark');
      if (f.bigSize > 2 * 1024 * MiB) {
        secondLaunch(folder.exe, f.big);
        await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
        await shot(d, 'banner-dark');
      }
    }, 90000);

    // The last use of big.log: it is cut to half its size while a search runs over it (here,
    // where it is open since it is huge).
    if (f.bigSize > 2 * 1024 * MiB) await test('bad input: big.log truncated during a search: the search ends with its error', async () => {
      await clickButton(d, '回到探查器');
      await clickButton(d, '搜索');
      await clickButton(d, 'ERROR|WARN');
      await waitText(d, '[data-testid=probe-stats]', /已扫描/, 30000);
      fs.truncateSync(f.big, Math.floor(f.bigSize / 2));
      await waitFor(async () => !/已扫描/.test((await textOf(d, '[data-testid=probe-stats]')) || ''), 60000, 'the search to end');
      const error = await waitText(d, '[data-testid=probe-viewer] .error', /./, 10000);
      assert(/修改|变/.test(error), `the search's error: ${error}`);
      await shot(d, 'search-truncated');
      await clickButton(d, '回到编辑器');
    }, 120000);
  } finally {
    await s.quit();
  }
}

// The text of the editor line at the top of the editor's visible area, as a person reads it.
const topLine = (d) => d.executeScript(`
  const sc = document.querySelector('[data-testid=editor] .cm-scroller');
  const content = document.querySelector('[data-testid=editor] .cm-content');
  if (!sc || !content) return null;
  const box = sc.getBoundingClientRect();
  const x = content.getBoundingClientRect().left + 8;
  const el = document.elementFromPoint(x, box.top + 12);
  const line = el && el.closest('.cm-line');
  return line ? line.textContent : null;`);
const scrollTopOf = (d) => d.executeScript('const s = document.querySelector("[data-testid=editor] .cm-scroller"); return s ? s.scrollTop : null;');
// Buttons and boxes of the bars above the body, counted wherever they are shown.
const barControls = (d) => d.executeScript(`
  const shown = (e) => e.getClientRects().length > 0;
  return {
    tail: [...document.querySelectorAll('button')].filter((b) => shown(b) && b.textContent.trim() === '尾部 1000 行').length,
    jump: [...document.querySelectorAll('input[aria-label="跳到"], input[aria-label="跳到行"]')].filter(shown).length,
  };`);
const writingNote = '文件可能正在被其它进程写入，结果为打开那一刻的快照';
const pageText = (d) => d.executeScript('return document.body.innerText;');

async function topPhase(f) {
  const folder = h.programFolder(work, bin, 'app-large-top');
  h.writeConfig(folder, { theme: 'light', restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  const s = await h.session(folder.exe, [f.mid]);
  const d = s.driver;
  try {
    await test('the 300 MB log opened after a scrolled tab shows line 1 at the top, one bar, also in the probe viewer; the writing note only once the file changes', async () => {
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      for (let i = 0; i < 30; i++) await d.actions().sendKeys(Key.PAGE_DOWN).perform();
      await waitFor(async () => (await scrollTopOf(d)) > 1000, 5000, 'mid.log scrolled down');

      secondLaunch(folder.exe, f.log300);
      await waitForActiveTab(d, 'log300.log');
      await waitText(d, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      await waitFor(async () => /^line 1 2026/.test((await topLine(d)) || ''), 10000, 'line 1 at the top').catch(async (e) => {
        throw new Error(`${e.message}; top line ${JSON.stringify(await topLine(d))}, scrollTop ${await scrollTopOf(d)}`);
      });
      eq(await scrollTopOf(d), 0, 'scrolled to the top');
      eq(await barControls(d), { tail: 1, jump: 1 }, 'one bar above the editor');
      await shot(d, 'log300-top');

      await clickButton(d, '回到探查器');
      await d.wait(until.elementLocated(By.css('[data-testid=probe-viewer]')), 10000);
      await waitText(d, '[data-testid=probe-glance]', /line 1 2026/, 30000);
      eq(await barControls(d), { tail: 1, jump: 1 }, 'one bar over the probe viewer');
      // nothing writes the file: no note, also after the viewer has looked at the file again
      await sleep(6000);
      assert(!(await pageText(d)).includes(writingNote), 'no writing note on an unchanged file');
      await shot(d, 'log300-probe');

      fs.appendFileSync(f.log300, 'line appended by another program\n');
      await waitText(d, '[data-testid=probe-changed]', new RegExp(writingNote), 15000);
      await shot(d, 'log300-probe-changed');

      await clickButton(d, '回到编辑器');
      await waitFor(async () => (await d.findElements(By.css('[data-testid=probe-viewer]'))).length === 0, 10000, 'the editor back');
      eq(await barControls(d), { tail: 1, jump: 1 }, 'one bar again');
      await clickButton(d, '回到探查器');
      await d.wait(until.elementLocated(By.css('[data-testid=probe-viewer]')), 10000);
      eq(await barControls(d), { tail: 1, jump: 1 }, 'one bar when the viewer opens again');
      await clickButton(d, '回到编辑器');
    }, 240000);
  } finally {
    await s.quit();
  }
}

// ---- restore -----------------------------------------------------------------------------------

const recoveryDir = (folder) => path.join(folder.dir, 'kestrolane-tmp-files');
const manifestPaths = (folder) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(recoveryDir(folder), 'session.json'), 'utf8')).entries.map((e) => e.path);
  } catch {
    return null;
  }
};
const programPid = (folder) =>
  Number((spawnSync('pgrep', ['-f', `^${folder.exe}`], { encoding: 'utf8' }).stdout || '').split('\n').filter(Boolean)[0]) || null;
const running = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Starts the program on the folder's last session and waits for its page.
async function startKept(folder, args = []) {
  const s = await h.session(folder.exe, args, [], { keepSession: true });
  await waitFor(() => s.driver.executeScript('return !!document.querySelector("[data-testid=tab-strip]")'), 30000, 'the page');
  s.pid = await waitFor(() => programPid(folder), 10000, 'the program');
  return s;
}
// Closes the main window as a person does (Alt+F4): the session is written as the program ends.
async function closeByKeys(s) {
  // The snap bar is titled "Kestrolane" too: the main window is the one with the version.
  const search = (name) => (xdo('search', '--onlyvisible', '--pid', s.pid, '--name', name).stdout || '').split('\n').filter(Boolean);
  const id = await waitFor(() => search('^Kestrolane [0-9.]+$').pop() || search('^Kestrolane$').pop(), 10000, 'the main window');
  xdo('windowactivate', '--sync', id);
  await sleep(200);
  xdo('key', 'alt+F4');
  await waitFor(() => !running(s.pid), 30000, 'the program to end');
  await s.quit();
}

async function restorePhase(f) {
  const folder = h.programFolder(work, bin, 'app-large-restore');
  h.writeConfig(folder, { theme: 'light', restoreLastFiles: true, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
  fs.rmSync(recoveryDir(folder), { recursive: true, force: true });
  const a = path.join(f.dir, 'a.txt');
  fs.writeFileSync(a, 'the small file\n');
  const dialog = '[data-testid=large-confirm]';
  let manifest = null;

  await test('restore: a session of a.txt and mid.log asks "大文件需要确认" for mid.log with its size; "不打开" opens a.txt only and the next start asks nothing', async () => {
    let s = await startKept(folder, [a, f.mid]);
    try {
      await waitFor(async () => (await tabTitles(s.driver)).join('|').includes('mid.log'), 30000, 'both tabs');
      await waitText(s.driver, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
    } finally {
      await closeByKeys(s);
    }
    eq(manifestPaths(folder), [a, f.mid], 'the session');
    manifest = fs.readFileSync(path.join(recoveryDir(folder), 'session.json'));

    s = await startKept(folder);
    try {
      const text = await waitText(s.driver, dialog, /大文件需要确认/, 30000);
      assert(text.includes('mid.log') && text.includes('70.0 MB'), `the dialog lists mid.log and its size: ${text}`);
      await waitFor(async () => JSON.stringify(await tabTitles(s.driver)) === '["a.txt"]', 20000, 'a.txt opens meanwhile');
      await shot(s.driver, 'restore-confirm');
      await clickButton(s.driver, '不打开', `//*[@data-testid="large-confirm"]`);
      await waitFor(async () => (await s.driver.findElements(By.css(dialog))).length === 0, 5000, 'the dialog closed');
      await sleep(1000);
      eq(await tabTitles(s.driver), ['a.txt'], 'a.txt only');
    } finally {
      await closeByKeys(s);
    }

    s = await startKept(folder);
    try {
      await waitFor(async () => JSON.stringify(await tabTitles(s.driver)) === '["a.txt"]', 30000, 'a.txt reopened');
      await sleep(2500);
      eq((await s.driver.findElements(By.css(dialog))).length, 0, 'no question');
    } finally {
      await closeByKeys(s);
    }
  }, 300000);

  await test('restore: "继续打开" opens the held-back mid.log windowed', async () => {
    assert(manifest, 'the session of the first case');
    fs.writeFileSync(path.join(recoveryDir(folder), 'session.json'), manifest);
    const s = await startKept(folder);
    try {
      await waitText(s.driver, dialog, /大文件需要确认/, 30000);
      await clickButton(s.driver, '继续打开', `//*[@data-testid="large-confirm"]`);
      await waitFor(async () => (await tabTitles(s.driver)).join('|') === 'a.txt|mid.log', 30000, 'both tabs');
      await waitText(s.driver, '[data-testid=window-range]', /^第 1–4,000 行/, 60000);
      assert((await tabTags(s.driver)).some((t) => /分块/.test(t)), 'the tag "分块"');
    } finally {
      await closeByKeys(s);
    }
  }, 200000);
}

// The search column with long lines: a log just over the size limit whose every 50th line holds
// the needle near its end, 900 characters in, and every 70th near its start. Every hit shows its
// needle marked and in sight, and with the list scrolled sideways to its end the line numbers
// stay whole at the left.
async function searchColumnPhase() {
  const dir = path.join(work, 'large-column');
  fs.mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'wide.log');
  execFileSync('python3', ['-c', `
import sys
with open(sys.argv[1], 'w') as f:
    n = 0
    size = 0
    while size < 17 * 1048576:
        n += 1
        early = ' FARNEEDLE-9' if n % 70 == 0 else ''
        tail = ' FARNEEDLE-9 end' if n % 50 == 0 else ' plain end'
        line = f'{n:07d} INFO' + early + ' ' + 'x' * 880 + tail + '\\n'
        f.write(line)
        size += len(line)
`, log]);
  const folder = h.programFolder(work, bin, 'app-large-column');
  for (const theme of ['light', 'dark']) {
    h.writeConfig(folder, { theme, mode: 'advanced', restoreLastFiles: false, window: { x: 0, y: 0, width: 1200, height: 820, maximized: false } });
    const s = await h.session(folder.exe, [log]);
    const d = s.driver;
    try {
      await test(`search column (${theme}): a hit 900 characters into its line is shown marked; scrolled to the right the line numbers stay whole`, async () => {
        await waitText(d, '[data-testid=window-range]', /第 1–4,000 行/, 60000);
        await clickButton(d, '回到探查器');
        await d.wait(until.elementLocated(By.css('[data-testid=probe-viewer]')), 10000);
        await clickButton(d, '搜索');
        await typeInto(d, 'input[aria-label="搜索内容"]', 'FARNEEDLE-9');
        await waitFor(async () => {
          const st = await textOf(d, '[data-testid=probe-stats]');
          return st && !/已扫描/.test(st) && /匹配/.test(st);
        }, 60000, 'the search to end');
        const marks = await allText(d, '[data-testid=probe-hits] mark');
        assert(marks.length > 0 && marks.every((m) => m === 'FARNEEDLE-9'), `marks ${JSON.stringify(marks.slice(0, 5))}`);
        // each shown hit row holds its needle, in sight right of the line numbers
        const rows = await d.executeScript(`const l = document.querySelector('[data-testid=probe-hits]');
          const box = l.getBoundingClientRect();
          return [...l.querySelectorAll('.row.hit')].filter((r) => r.getBoundingClientRect().bottom <= box.bottom).map((r) => {
            const m = r.querySelector('mark');
            const b = m ? m.getBoundingClientRect() : null;
            return { no: r.querySelector('.no').textContent, seen: !!b && b.left >= r.querySelector('.no').getBoundingClientRect().right && b.right <= box.right };
          });`);
        assert(rows.length > 5 && rows.every((r) => r.seen), `hit rows whose needle is out of sight: ${JSON.stringify(rows.filter((r) => !r.seen).slice(0, 3))}`);
        await shot(d, `search-column-${theme}`);
        // real wheel turns to the right (button 7) over the list, to its end
        const list = '[data-testid=probe-hits]';
        for (let i = 0; i < 40; i++) {
          const at = await d.executeScript('const l = document.querySelector(arguments[0]); return l.scrollWidth - l.clientWidth - l.scrollLeft;', list);
          if (at <= 1) break;
          const p = await screenPoint(d, list);
          xdo('mousemove', p.x, p.y);
          xdo('click', '--repeat', 10, '--delay', 10, 7);
          await sleep(100);
        }
        const view = await d.executeScript(`const l = document.querySelector(arguments[0]);
          const box = l.getBoundingClientRect();
          return { scrolled: l.scrollLeft, rest: l.scrollWidth - l.clientWidth - l.scrollLeft, listLeft: box.left,
            numbers: [...l.querySelectorAll('.row.hit .no')].slice(0, 5).map((no) => ({ left: no.getBoundingClientRect().left, whole: no.scrollWidth <= no.clientWidth })) };`, list);
        assert(view.scrolled > 0 && view.rest <= 1, `the list scrolled to its right end: ${JSON.stringify(view)}`);
        assert(view.numbers.every((n) => n.left >= view.listLeft - 0.5 && n.whole), `the line numbers whole at the left: ${JSON.stringify(view)}`);
        await shot(d, `search-column-${theme}-right`);
      }, 150000);
    } finally {
      await s.quit();
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

(async () => {
  await searchColumnPhase();
  const t0 = Date.now();
  const files = makeFiles();
  console.log(`files ready in ${Date.now() - t0} ms: big.log ${files.bigSize} bytes, ${files.bigLines} lines, ${files.needles} needles`);
  try {
    await topPhase(files);
    await mainPhase(files);
    await blockedPhase(files);
    await restorePhase(files);
  } finally {
    fs.rmSync(files.dir, { recursive: true, force: true });
  }
  const { passed, failed } = h.summary();
  console.log(`large: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.log(`FAIL large: ${e && e.stack ? e.stack : e}`);
  console.log('large: 0 passed, 1 failed');
  process.exit(1);
});

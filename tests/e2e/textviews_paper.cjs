// End-to-end cases of the novel paper view, the typography popover and the read-aloud bar: a
// novel laid out on book pages (chapter and book page numbers, taps, keys, the wheel, paper
// sizes, the chapter list, the reading position across launches), the shared typography, and
// reading aloud through espeak-ng (KL_TEST_SPEECH_DIR writes each sentence as a WAV file).
// Usage (from run): node textviews_paper.cjs BIN_PATH WORK_DIR BUILD_DIR
// KL_E2E_SHOTS names a folder that keeps the screenshots after the run.
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
let failures = 0;
// A failing case leaves a screenshot of the screen as it was.
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY)
    ? Promise.resolve()
    : h.test(name, fn, ms).then(() => {
        if (h.results.at(-1)?.ok === false) {
          try {
            execFileSync('import', ['-window', 'root', path.join(shots, `paper-failed-${++failures}.png`)]);
          } catch {
            /* no screen to take */
          }
        }
      });

const [bin, work, build] = process.argv.slice(2);
const shots = process.env.KL_E2E_SHOTS || work;
fs.mkdirSync(shots, { recursive: true });
const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shots, `paper-${name}.png`)]);

// ---- fixtures (python3, into the work folder) ------------------------------------------------
const fx = path.join(work, 'textviews-paper');
function makeFixtures() {
  fs.mkdirSync(fx, { recursive: true });
  const py = String.raw`
import os, sys
out = sys.argv[1]
D = '零一二三四五六七八九'
def cn(n):
    if n < 10: return D[n]
    if n < 20: return '十' + (D[n % 10] if n % 10 else '')
    return D[n // 10] + '十' + (D[n % 10] if n % 10 else '')
para = '夜色很深，风从山口吹过来，带着一点潮湿的气味。他站在门口看了很久，终于还是转身走进了屋里。'
lines = []
for v, vol in enumerate(['第一卷 风起', '第二卷 云涌']):
    lines += [vol, '']
    for c in range(15):
        n = v * 15 + c + 1
        title = '第%s章 %s' % (cn(n), '开始' if n == 1 else '雨' if n == 3 else '行路')
        lines.append(title)
        if n == 3: lines.append(title)
        lines.append('')
        for p in range(14):
            lines += [para * (1 + p % 3), '']
        if n == 10: lines += ['他说：第二章 我们走吧。', '']
        if n == 12: lines += ['——第十二章 续', '']
open(os.path.join(out, 'novel.txt'), 'w', encoding='utf-8').write('\n'.join(lines) + '\n')
plain = []
for p in range(60):
    plain += ['The quick brown fox jumps over the lazy dog, again and again, paragraph %d.' % (p + 1), '']
open(os.path.join(out, 'plain.txt'), 'w', encoding='utf-8').write('\n'.join(plain))
big = []
per = 13000 // 3200 + 1
k = 0
for c in range(3200):
    big += ['第%d章 长夜' % (c + 1), '']
    for p in range(per):
        if k < 13000:
            big += ['短段落%d。' % k, '']
            k += 1
open(os.path.join(out, 'big.txt'), 'w', encoding='utf-8').write('\n'.join(big))
open(os.path.join(out, 'binary.txt'), 'wb').write(bytes(range(256)) * 4000)
# a small PDF by hand: three pages of one short line each
texts = ['Page one is short.', 'Page two is short.', 'Page three ends here.']
objs = ['<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [%s] /Count 3 >>' % ' '.join('%d 0 R' % (4 + 2 * i) for i in range(3)),
        '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
for i, t in enumerate(texts):
    objs.append('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>' % (5 + 2 * i))
    stream = 'BT /F1 14 Tf 40 100 Td (%s) Tj ET' % t
    objs.append('<< /Length %d >>\nstream\n%s\nendstream' % (len(stream), stream))
pdf = b'%PDF-1.4\n'
offsets = []
for n, o in enumerate(objs):
    offsets.append(len(pdf))
    pdf += ('%d 0 obj\n%s\nendobj\n' % (n + 1, o)).encode('latin-1')
xref = len(pdf)
pdf += ('xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)).encode()
for off in offsets: pdf += ('%010d 00000 n \n' % off).encode()
pdf += ('trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)).encode()
open(os.path.join(out, 'lines.pdf'), 'wb').write(pdf)
`;
  execFileSync('python3', ['-c', py, fx]);
}

// ---- page helpers ----------------------------------------------------------------------------
const waitCss = (d, sel, ms = 15000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const text = (d, sel) => d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const press = (d, ...keys) => d.actions().sendKeys(...keys).perform();

async function clickIcon(d, id) {
  const b = await waitCss(d, `[data-testid=quick-toolbar] .tb[data-icon="${id}"]`);
  await b.click();
}
/** The bar's two position texts. */
const positions = async (d) => ({ chapter: await text(d, '[data-testid=np-chapter-pos]'), book: await text(d, '[data-testid=np-book-pos]') });
const bookPage = async (d) => {
  const m = /全书第 (\d+) \/ (\d+) 页/.exec((await text(d, '[data-testid=np-book-pos]')) || '');
  return m ? { page: Number(m[1]), count: Number(m[2]) } : null;
};
/** Waits until the measured layout has settled (the count stays the same for 400 ms). */
async function settled(d) {
  let last = null;
  await d.wait(async () => {
    const now = JSON.stringify(await bookPage(d));
    const same = now === last && now !== 'null';
    last = now;
    if (!same) await sleep(400);
    return same;
  }, 20000, 'the paper layout never settled');
  return bookPage(d);
}
async function waitPage(d, page, what) {
  await d.wait(async () => (await bookPage(d))?.page === page, 5000, what).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await bookPage(d))}`);
  });
}
async function fontsReady(d) {
  await d.executeAsyncScript('const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => done(true));');
}

async function openPaper(d) {
  await waitCss(d, '[data-testid=editor] .cm-content', 30000);
  await clickIcon(d, 'edit.novelPaper');
  await waitCss(d, '.np-bar');
  await waitCss(d, '.np-paper-host .np-para');
  await fontsReady(d);
  return settled(d);
}

/** Real wheel clicks of the X server over an element (xdotool; button 5 down), `delay` ms apart. */
async function wheelBurst(d, sel, clicks, delay) {
  const r = await d.executeScript(`const e = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(e.left + e.width / 2), y: Math.round(e.top + e.height / 2) };`, sel);
  const ids = h.windowIds('^Kestrolane');
  const geo = spawnSync('xdotool', ['getwindowgeometry', '--shell', ids[ids.length - 1]], { encoding: 'utf8' }).stdout;
  const X = Number(/X=(\d+)/.exec(geo)[1]);
  const Y = Number(/Y=(\d+)/.exec(geo)[1]);
  spawnSync('xdotool', ['mousemove', String(X + r.x), String(Y + r.y)]);
  await sleep(100);
  spawnSync('xdotool', ['click', '--repeat', String(clicks), '--delay', String(delay), '5']);
}

/** Start-up has opened every launch file once the last one is the active tab. */
const lastLaunched = (d, title) =>
  d.wait(until.elementLocated(By.xpath(`//div[@role='tab'][@aria-selected='true'][span[contains(@class,'title') and text()='${title}']]`)), 60000, `${title} opened last`);

/** Clicks the tab with that title and waits until it is the active one. */
async function activateTab(d, title) {
  const tab = await d.wait(until.elementLocated(By.xpath(`//div[@role='tab'][span[contains(@class,'title') and text()='${title}']]`)), 30000, `tab ${title}`);
  await tab.click();
  await d.wait(async () => (await tab.getAttribute('aria-selected')) === 'true', 5000, `tab ${title} active`);
}

function advanced(folder, extra = {}) {
  h.writeConfig(folder, { mode: 'advanced', showQuickToolbar: true, ...extra });
}

// ---- paper ------------------------------------------------------------------------------------
async function paperPhase() {
  const novel = path.join(fx, 'novel.txt');
  const folder = h.programFolder(work, bin, 'app-paper');
  advanced(folder);
  let s = await h.session(folder.exe, [novel]);
  let keptPage = 0;
  try {
    const d = s.driver;
    let a5Count = 0;
    await test('paper: 纸面阅读 shows the chapter page and the book page', async () => {
      const first = await openPaper(d);
      a5Count = first.count;
      assert(first.page === 1 && first.count > 30, `book position ${JSON.stringify(first)}`);
      const p = await positions(d);
      assert(/^第 1 章 · 本章第 1 \/ \d+ 页$/.test(p.chapter), `chapter position ${p.chapter}`);
      eq(p.book, `全书第 1 / ${first.count} 页`, 'book position');
      eq(await text(d, '.np-bar .name'), '第一卷 风起', 'chapter name');
      // two volumes, thirty chapters, and the third chapter's heading written twice
      eq(await text(d, '.np-toc-head'), '共 33 章', 'the list holds both volumes and every heading line');
      shot('a5');
    });

    await test('paper: the right third, ArrowRight and a ten-event wheel burst each turn one page', async () => {
      const stage = await d.findElement(By.css('.np-stage'));
      const r = await stage.getRect();
      await d.actions().move({ origin: stage, x: Math.round(r.width / 2 - 20), y: 0 }).click().perform();
      await waitPage(d, 2, 'a tap in the right third');
      await press(d, Key.ARROW_RIGHT);
      await waitPage(d, 3, 'ArrowRight');
      await wheelBurst(d, '.np-stage', 10, 15);
      await sleep(400);
      eq((await bookPage(d)).page, 4, 'one page for the burst');
      await d.actions().move({ origin: stage, x: -Math.round(r.width / 2 - 20), y: 0 }).click().perform();
      await waitPage(d, 3, 'a tap in the left third');
    });

    await test('paper: the chapter list jumps to a chapter\'s first page', async () => {
      const entry = await d.findElement(By.xpath("//nav[contains(@class,'np-toc')]//button[@title='第五章 行路']"));
      const want = Number(await entry.findElement(By.css('.p')).getText());
      await entry.click();
      await waitPage(d, want, 'the entry\'s page');
      const p = await positions(d);
      assert(/^第 7 章 · 本章第 1 \/ \d+ 页$/.test(p.chapter), `chapter position ${p.chapter}`);
      eq(await text(d, '.np-bar .name'), '第五章 行路', 'chapter name');
      eq(await text(d, '.np-toc button.on .t'), '第五章 行路', 'current entry');
    });

    await test('paper: arrow keys on the margin slider move it and turn no page', async () => {
      const before = await bookPage(d);
      await d.findElement(By.css('.np-bar button[aria-label="纸面 / 配色"]')).click();
      const slider = await waitCss(d, '.np-panel-host input[aria-label="页边距"]');
      shot('panel');
      await slider.click();
      const v0 = Number(await slider.getAttribute('value'));
      await press(d, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
      await d.wait(async () => Number(await d.executeScript("return document.querySelector('.np-panel-host input[aria-label=\"页边距\"]').value")) === v0 + 2, 3000, 'slider moved');
      await sleep(300);
      const after = await settled(d);
      eq(after.page, Math.min(before.page, after.count), 'no page turned');
      await press(d, Key.ARROW_LEFT, Key.ARROW_LEFT);
      await sleep(300);
    });

    await test('paper: "排版" → "A4" lowers the page count', async () => {
      const panelOpen = await d.findElements(By.css('.np-panel-host'));
      if (!panelOpen.length) await d.findElement(By.css('.np-bar button[aria-label="纸面 / 配色"]')).click();
      const a4 = await waitCss(d, '.np-panel-host button[title^="A4（"]');
      await a4.click();
      await d.wait(async () => (await d.findElements(By.css('.np-panel-host'))).length === 0, 3000, 'the panel closes');
      await sleep(300);
      const now = await settled(d);
      assert(now.count < a5Count, `A4 count ${now.count} not below A5 ${a5Count}`);
      shot('a4');
      // back to A5 for the rest
      await d.findElement(By.css('.np-bar button[aria-label="纸面 / 配色"]')).click();
      await (await waitCss(d, '.np-panel-host button[title^="A5（"]')).click();
      await sleep(300);
      eq((await settled(d)).count, a5Count, 'A5 again');
    });

    await test('paper: shrinking the window keeps the page valid', async () => {
      await press(d, Key.END);
      const end = await settled(d);
      eq(end.page, end.count, 'End goes to the last page');
      const ids = h.managedWindowIds('Kestrolane');
      assert(ids.length > 0, 'the main window');
      spawnSync('xdotool', ['windowsize', ids[0], '520', '420']);
      await sleep(800);
      const small = await settled(d);
      assert(small.page >= 1 && small.page <= small.count, `page ${JSON.stringify(small)}`);
      spawnSync('xdotool', ['windowsize', ids[0], '1100', '720']);
      await sleep(800);
      await press(d, Key.HOME);
      await waitPage(d, 1, 'Home');
    });

    await test('paper: PageDown steps page by page (the page kept for the relaunch)', async () => {
      for (let i = 0; i < 6; i++) await press(d, Key.PAGE_DOWN);
      await waitPage(d, 7, 'PageDown six times');
      keptPage = 7;
      await sleep(900); // the progress saver waits 400 ms
    });
  } finally {
    await s.quit();
  }

  s = await h.session(folder.exe, [novel]);
  try {
    const d = s.driver;
    await test('paper: a relaunch returns to the page', async () => {
      await openPaper(d);
      await waitPage(d, keptPage, 'the saved page after a relaunch');
    });
  } finally {
    await s.quit();
  }
  fs.appendFileSync(novel, '\n尾声\n\n又多了一段。\n');
  s = await h.session(folder.exe, [novel]);
  try {
    const d = s.driver;
    await test('paper: a grown file starts at page 1', async () => {
      const p = await openPaper(d);
      await sleep(600);
      eq((await bookPage(d)).page, 1, `the page of a changed file (${JSON.stringify(p)})`);
    });
  } finally {
    await s.quit();
  }
}

async function plainAndBigPhase() {
  const folder = h.programFolder(work, bin, 'app-paper-plain');
  advanced(folder);
  const s = await h.session(folder.exe, [path.join(fx, 'plain.txt'), path.join(fx, 'big.txt'), path.join(fx, 'binary.txt')]);
  try {
    const d = s.driver;
    const activate = (title) => activateTab(d, title);
    await test('paper: a text without headings shows 卷首 · 共 N 页', async () => {
      await lastLaunched(d, 'binary.txt');
      await activate('plain.txt');
      const p = await openPaper(d);
      eq(await text(d, '[data-testid=np-chapter-pos]'), `卷首 · 共 ${p.count} 页`, 'chapter position');
      await press(d, Key.ARROW_RIGHT);
      await waitPage(d, 2, 'next page');
      eq(await text(d, '[data-testid=np-chapter-pos]'), `卷首 · 共 ${p.count} 页`, 'on page 2 too');
      eq(await text(d, '.np-toc-head'), '共 0 章', 'no chapters');
    });

    await test('paper: big.txt is laid out in part; PageDown and tab switches answer within a second', async () => {
      await activate('big.txt');
      await waitCss(d, '[data-testid=editor] .cm-content', 30000);
      await clickIcon(d, 'edit.novelPaper');
      await waitCss(d, '.np-truncated', 60000);
      eq(await text(d, '.np-truncated'), '文件太大，纸面阅读只排版了前面一部分（后面的内容不在这一页里）', 'the notice');
      await settled(d);
      let t0 = Date.now();
      await press(d, Key.PAGE_DOWN);
      await waitPage(d, 2, 'PageDown');
      assert(Date.now() - t0 < 1500, `PageDown took ${Date.now() - t0} ms`);
      // the switch timed on the page's clock: the click to the other tab's bar in the page
      await d.executeScript(`window.__switch = {};
        document.addEventListener('pointerdown', () => (window.__switch.t0 = performance.now()), { capture: true, once: true });
        const mo = new MutationObserver(() => {
          const p = document.querySelector('[data-testid=np-chapter-pos]');
          if (window.__switch.t0 && p && p.textContent.startsWith('卷首')) { window.__switch.ms = performance.now() - window.__switch.t0; mo.disconnect(); }
        });
        mo.observe(document.body, { subtree: true, childList: true, characterData: true });`);
      await activate('plain.txt');
      await d.wait(async () => /^卷首/.test((await text(d, '[data-testid=np-chapter-pos]')) || ''), 5000, 'back on plain.txt');
      const ms = await d.executeScript('return window.__switch.ms');
      assert(ms < 1000, `the switch took ${ms} ms on the page`);
    }, 90000);

    await test('paper: a binary file named .txt never hangs the paper view', async () => {
      await activate('binary.txt');
      await sleep(500);
      const icon = await d.findElements(By.css('[data-testid=quick-toolbar] .tb[data-icon="edit.novelPaper"]:not([disabled])'));
      if (icon.length) {
        await icon[0].click();
        await d.wait(async () => (await d.findElements(By.css('.np-view .np-msg, .np-view .np-paper-host'))).length > 0 &&
          !(await text(d, '.np-view .np-msg') || '').startsWith('正在排版'), 20000, 'the paper view answers');
      }
      // The switch is timed by the page's own clock, from the click on the tab to 卷首 shown: a
      // loaded machine delays WebDriver's round trips, not the page's answer.
      await d.executeScript(`const seen = (window.__paperSwitch = {});
        const pos = () => document.querySelector('[data-testid=np-chapter-pos]')?.textContent ?? '';
        addEventListener('click', () => { if (seen.click === undefined) seen.click = performance.now(); }, true);
        new MutationObserver(() => { if (seen.click !== undefined && seen.shown === undefined && /^卷首/.test(pos())) seen.shown = performance.now(); })
          .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
      await activate('plain.txt');
      await d.wait(async () => /^卷首/.test((await text(d, '[data-testid=np-chapter-pos]')) || ''), 20000, 'the window still answers');
      const seen = await d.executeScript('return window.__paperSwitch');
      assert(seen.click !== undefined && seen.shown !== undefined, `the click and 卷首 seen by the page: ${JSON.stringify(seen)}`);
      assert(seen.shown - seen.click < 3000, `the switch took ${Math.round(seen.shown - seen.click)} ms`);
    }, 60000);
  } finally {
    await s.quit();
  }
}

// ---- typography -----------------------------------------------------------------------------
const hostVars = (d) =>
  d.executeScript(`const s = getComputedStyle(document.querySelector('.sm-editor-host'));
    return { font: s.getPropertyValue('--tl-font').trim(), size: s.getPropertyValue('--tl-size').trim() };`);
const paperFont = (d) =>
  d.executeScript(`const p = document.querySelector('.np-paper-host .np-para');
    if (!p) return null; const s = getComputedStyle(p); return { font: s.fontFamily, size: s.fontSize };`);

async function typographyPhase() {
  const novel = path.join(fx, 'novel.txt');
  const folder = h.programFolder(work, bin, 'app-paper-typo');
  advanced(folder);
  let s = await h.session(folder.exe, [novel]);
  try {
    const d = s.driver;
    await test('paper: 排版参数 楷体 and size 20 change the editor\'s and the paper\'s font', async () => {
      await waitCss(d, '[data-testid=editor] .cm-content', 30000);
      await clickIcon(d, 'edit.typoParams');
      const pop = await waitCss(d, '[data-testid=typography-popover]');
      await pop.findElement(By.xpath(".//button[text()='楷体']")).click();
      const size = await pop.findElement(By.css('input[aria-label="字号"]'));
      await size.click();
      const v0 = Number(await size.getAttribute('value'));
      const steps = 20 - v0;
      for (let i = 0; i < Math.abs(steps); i++) await press(d, steps > 0 ? Key.ARROW_RIGHT : Key.ARROW_LEFT);
      await d.wait(async () => (await hostVars(d)).size === '20px', 3000, 'size 20 on the editor host');
      const v = await hostVars(d);
      assert(v.font.includes('AR PL UKai CN'), `editor font ${v.font}`);
      await sleep(300);
      shot('popover');
      await d.findElement(By.css('[data-testid=typography-popover] button.close')).click();
      await openPaper(d);
      const f = await paperFont(d);
      assert(f.font.includes('AR PL UKai CN') && f.size === '20px', `paper font ${JSON.stringify(f)}`);
    });
  } finally {
    await s.quit();
  }
  s = await h.session(folder.exe, [novel]);
  try {
    const d = s.driver;
    await test('paper: the typography is kept after a relaunch', async () => {
      await waitCss(d, '[data-testid=editor] .cm-content', 30000);
      await d.wait(async () => (await hostVars(d)).size === '20px', 5000, 'size 20 after the relaunch');
      assert((await hostVars(d)).font.includes('AR PL UKai CN'), 'kai after the relaunch');
      await openPaper(d);
      const f = await paperFont(d);
      assert(f.font.includes('AR PL UKai CN') && f.size === '20px', `paper font ${JSON.stringify(f)}`);
    });
  } finally {
    await s.quit();
  }
}

// ---- read-aloud -------------------------------------------------------------------------------
const barText = (d) => text(d, '[data-testid=read-aloud-bar] .progress');
const wavs = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.wav')).length : 0);
async function barButton(d, label, scope = '') {
  return d.findElement(By.xpath(`${scope}//div[@data-testid='read-aloud-bar']//button[normalize-space(text())='${label}']`));
}

async function readAloudPhase() {
  const speech = path.join(work, 'speech');
  const novel = path.join(fx, 'novel.txt');
  const pdf = path.join(fx, 'lines.pdf');
  const docx = path.join(build, 'fixtures', 'office', 'report.DOCX');
  const folder = h.programFolder(work, bin, 'app-read-aloud');
  advanced(folder);
  process.env.KL_TEST_SPEECH_DIR = speech;
  const s = await h.session(folder.exe, [novel, pdf, docx]);
  delete process.env.KL_TEST_SPEECH_DIR;
  try {
    const d = s.driver;
    const activate = (title) => activateTab(d, title);
    await test('read-aloud: ▶ 朗读 on a text tab reads sentence by sentence, one WAV each', async () => {
      await lastLaunched(d, 'report.DOCX');
      await activate('novel.txt');
      await waitCss(d, '[data-testid=editor] .cm-content', 30000);
      const start = await barButton(d, '▶ 朗读', "//div[contains(@class,'pane') and contains(@class,'editor')]");
      eq(await start.getAttribute('title'), '朗读当前内容（播完自动前进）', 'tooltip');
      shot('bar-idle');
      await start.click();
      await d.wait(async () => /^朗读中 · \d+\/\d+ 句$/.test((await barText(d)) || ''), 10000, 'reading');
      assert(/^朗读中 · 1\/\d+ 句$/.test(await barText(d)), `first sentence ${await barText(d)}`);
      await d.wait(() => wavs(speech) >= 2, 20000, 'two WAV files');
      shot('bar-active');
    }, 45000);

    await test('read-aloud: 暂停 holds the reading, 继续 goes on', async () => {
      await (await barButton(d, '暂停')).click();
      await d.wait(async () => /^已暂停 · /.test((await barText(d)) || ''), 3000, 'paused');
      await barButton(d, '继续');
      const n = wavs(speech);
      await sleep(1200);
      eq(wavs(speech), n, 'no new WAV while paused');
      await (await barButton(d, '继续')).click();
      await d.wait(async () => /^朗读中 · /.test((await barText(d)) || ''), 3000, 'reading again');
      await d.wait(() => wavs(speech) > n, 15000, 'a new WAV after 继续');
    }, 30000);

    await test('read-aloud: F11 hides the bar while reading goes on', async () => {
      await press(d, Key.F11);
      await d.wait(async () => !(await d.findElement(By.css('.pane.editor [data-testid=read-aloud-bar]')).isDisplayed()), 3000, 'bar hidden');
      const n = wavs(speech);
      await d.wait(() => wavs(speech) > n, 15000, 'reading goes on in focused reading');
      await press(d, Key.ESCAPE);
      await d.wait(() => d.findElement(By.css('.pane.editor [data-testid=read-aloud-bar]')).isDisplayed(), 3000, 'bar back');
    }, 30000);

    await test('read-aloud: switching to the PDF stops; the PDF reads its page and goes on to the next', async () => {
      await activate('lines.pdf');
      await waitCss(d, '.reader-host [data-testid=read-aloud-bar]', 20000);
      const n = wavs(speech);
      await sleep(1500);
      assert(wavs(speech) <= n + 1, 'the text stopped');
      const start = await barButton(d, '▶ 朗读', "//div[contains(@class,'reader-host')]");
      eq(await start.getAttribute('title'), '朗读本页（播完自动前进）', 'PDF tooltip');
      const pageField = await d.findElement(By.css('.pdf-toolbar input[aria-label="页码"]'));
      eq(await pageField.getAttribute('value'), '1', 'page 1');
      await start.click();
      await d.wait(async () => (await pageField.getAttribute('value')) === '2', 20000, 'the end of page 1 goes to page 2');
      await (await barButton(d, '停止')).click();
    }, 45000);

    await test('read-aloud: the DOCX offers 朗读本篇（播完自动前进）', async () => {
      await activate('report.DOCX');
      await waitCss(d, '.reader-host [data-testid=read-aloud-bar]', 30000);
      const start = await barButton(d, '▶ 朗读', "//div[contains(@class,'reader-host')]");
      eq(await start.getAttribute('title'), '朗读本篇（播完自动前进）', 'DOCX tooltip');
    });
  } finally {
    await s.quit();
  }
}

async function noVoicePhase() {
  // A PATH without espeak-ng: every other program of the usual folders, linked into one.
  const only = path.join(work, 'no-speech-bin');
  fs.mkdirSync(only, { recursive: true });
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir || !fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir)) {
      if (name.startsWith('espeak')) continue;
      const link = path.join(only, name);
      if (!fs.existsSync(link)) {
        try {
          fs.symlinkSync(path.join(dir, name), link);
        } catch {
          /* a name taken by an earlier folder wins, as on the PATH */
        }
      }
    }
  }
  // the last phase's program must be gone, or this launch would hand its file over to it
  for (let i = 0; i < 100 && spawnSync('pgrep', ['-f', path.join(work, 'app-read-aloud')]).status === 0; i++) await sleep(100);
  const folder = h.programFolder(work, bin, 'app-no-voice');
  advanced(folder);
  const savedPath = process.env.PATH;
  process.env.PATH = only;
  let s;
  try {
    s = await h.session(folder.exe, [path.join(fx, 'plain.txt')]);
  } finally {
    process.env.PATH = savedPath;
  }
  try {
    const d = s.driver;
    await test('read-aloud: with no espeak-ng, the browser voices read, or with none the notice shows', async () => {
      await waitCss(d, '[data-testid=editor] .cm-content', 30000);
      await h.recordToasts(d);
      const voices = await d.executeScript('return globalThis.speechSynthesis ? speechSynthesis.getVoices().length : 0');
      // the bar comes with the editor's tab a moment after its text
      await d.wait(() => barButton(d, '▶ 朗读').then(() => true, () => false), 10000, 'the read-aloud bar');
      await (await barButton(d, '▶ 朗读')).click();
      if (voices > 0) {
        // this system's browser has voices of its own: they read instead (no notice)
        await d.wait(async () => /^朗读中 · /.test((await barText(d)) || ''), 10000, 'the browser voices read');
        await (await barButton(d, '停止')).click();
        console.log(`note: the browser has ${voices} voices here, so the notice cannot show; the browser read instead`);
        return;
      }
      await d.wait(async () => (await h.seenToasts(d)).includes('系统没有可用的朗读语音（安装 espeak-ng 后可用）'), 5000,
        async () => `notice; seen ${JSON.stringify(await h.seenToasts(d))}`);
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  makeFixtures();
  // KL_E2E_PHASES picks phases while working on one (paper, plain, typo, read, novoice).
  const phases = (process.env.KL_E2E_PHASES || 'paper,plain,typo,read,novoice').split(',');
  if (phases.includes('paper')) await paperPhase();
  if (phases.includes('plain')) await plainAndBigPhase();
  if (phases.includes('typo')) await typographyPhase();
  if (phases.includes('read')) await readAloudPhase();
  if (phases.includes('novoice')) await noVoicePhase();
  const { passed, failed } = h.summary();
  console.log(`textviews_paper: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

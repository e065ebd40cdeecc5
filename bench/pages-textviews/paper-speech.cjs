// Text view benchmarks, driving the real program (ratios from one run, medians of 5):
// - paper: a 5 MB novel of 12,000 blocks, "纸面阅读" to the first page painted against the same
//   blocks in a bare CSS-column div laid out and painted (and, beside it, the time until the
//   view's page count is final, laid out part by part); "→" to the page painted against shifting
//   the bare flow by one column; paging through the book twice, the web process's memory growth
//   of the second pass;
// - speech: "▶ 朗读" to the first WAV written (KL_TEST_SPEECH_DIR) against `espeak-ng -w` of the
//   same sentence, the two taken in turn.
// Usage (from run): node bench.cjs BIN_PATH WORK_DIR
'use strict';
const { Builder, Capabilities, By, until, Key } = require('selenium-webdriver');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const [bin, work] = process.argv.slice(2);
const part = process.env.KL_BENCH_PART || '';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ratio = (a, b) => `${a.toFixed(1)} / ${b.toFixed(1)} ms = ${(a / b).toFixed(2)}×`;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}
const portOpen = (port) =>
  new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), resolve(true)));
    c.once('error', () => resolve(false));
  });

async function withDriver(dir, args, env, fn) {
  const port = await freePort();
  const drv = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env } });
  for (let i = 0; i < 100 && !(await portOpen(port)); ++i) await sleep(100);
  const exe = path.join(dir, 'kestrolane');
  if (!fs.existsSync(exe)) {
    fs.mkdirSync(dir, { recursive: true });
    fs.linkSync(bin, exe);
    fs.symlinkSync(fs.realpathSync(path.join(path.dirname(bin), 'lib')), path.join(dir, 'lib'));
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ mode: 'advanced', showQuickToolbar: true }));
  }
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', { binary: exe, args: ['--automation', ...args] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    return await fn(driver);
  } finally {
    await driver.quit().catch(() => undefined);
    drv.kill();
  }
}
const inPage = (driver, body, ...args) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done(String(e && e.stack || e)));`, ...args);

function makeNovel(file) {
  const para = '夜色很深，风从山口吹过来，带着一点潮湿的气味。他站在门口看了很久，终于还是转身走进了屋里。';
  const lines = [];
  let blocks = 0;
  for (let c = 1; blocks < 12000; c++) {
    lines.push(`第${c}章 长路`, '');
    blocks++;
    for (let p = 0; p < 12 && blocks < 12000; p++, blocks++) lines.push(para.repeat(1 + (p % 3)), '');
  }
  fs.writeFileSync(file, lines.join('\n'));
  // the blocks as the bare flow takes them: headings and paragraphs
  return lines.filter((l) => l !== '').map((l) => [/^第\d+章 /.test(l) ? 'H2' : 'P', l]);
}

// Paints after the next two frames (the first frame lays out, the second is on screen).
const PAINTED = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

async function paper() {
  const novel = path.join(work, 'novel5mb.txt');
  const novelBlocks = makeNovel(novel);
  const mb = (fs.statSync(novel).size / 1048576).toFixed(1);
  return withDriver(path.join(work, 'app-paper'), [novel], {}, async (d) => {
    await d.wait(until.elementLocated(By.css('[data-testid=editor] .cm-content')), 60000);
    const icon = await d.wait(until.elementLocated(By.css('.tb[data-icon="edit.novelPaper"]')), 20000);
    const opens = [];
    const fulls = [];
    const bares = [];
    const turns = [];
    const shifts = [];
    for (let run = 0; run < 5; run++) {
      // the view: click to the first page painted (the page kept from the last run); then on to the final page count
      await d.executeScript('window.__t0 = performance.now();');
      await icon.click();
      const [t, full] = await inPage(d, `
        for (;;) {
          const b = document.querySelector('[data-testid=np-book-pos]');
          if (b && /^全书第 \\d+ \\//.test(b.textContent) && document.querySelector('.np-paper-host .page-flow [data-b]')) break;
          await new Promise((r) => setTimeout(r, 5));
        }
        ${PAINTED}
        const first = performance.now() - window.__t0;
        for (;;) {
          const b = document.querySelector('[data-testid=np-book-pos]');
          if (b && /\\/ (\\d+) 页/.test(b.textContent) && Number(/\\/ (\\d+) 页/.exec(b.textContent)[1]) > 1) break;
          await new Promise((r) => setTimeout(r, 5));
        }
        return [first, performance.now() - window.__t0];`);
      opens.push(t);
      fulls.push(full);
      // a page turn: the key to the page painted
      const turn = await inPage(d, `
        const t0 = performance.now();
        const before = document.querySelector('[data-testid=np-book-pos]').textContent;
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
        while (document.querySelector('[data-testid=np-book-pos]').textContent === before) await new Promise((r) => setTimeout(r, 1));
        ${PAINTED}
        return performance.now() - t0;`);
      turns.push(turn);
      // the bare form: the same blocks in a plain column div of the same page size
      const bare = await inPage(d, `
        const blocks = arguments[0];
        const flow = document.querySelector('.page-flow');
        const w = flow.offsetWidth, h = flow.offsetHeight;
        const host = document.createElement('div');
        host.style.cssText = 'position:fixed;left:0;top:0;width:' + w + 'px;height:' + h + 'px;overflow:hidden;z-index:99;background:#fff';
        const t0 = performance.now();
        const f = document.createElement('div');
        f.style.cssText = 'width:' + w + 'px;height:' + h + 'px;column-width:' + w + 'px;column-gap:24px;column-fill:auto';
        for (const [tag, text] of blocks) { const el = document.createElement(tag); el.textContent = text; f.appendChild(el); }
        host.appendChild(f);
        document.body.appendChild(host);
        void f.scrollWidth;
        ${PAINTED}
        const open = performance.now() - t0;
        const t1 = performance.now();
        f.style.transform = 'translateX(' + -(w + 24) + 'px)';
        ${PAINTED}
        const shift = performance.now() - t1;
        host.remove();
        return [open, shift];`, novelBlocks);
      bares.push(bare[0]);
      shifts.push(bare[1]);
      await icon.click(); // back to the editor
      await sleep(500);
    }
    // memory: paging through twice
    await icon.click();
    await d.wait(until.elementLocated(By.css('.np-paper-host .np-para')), 60000);
    await d.wait(() => d.executeScript("return /\\/ \\d+ 页/.test(document.querySelector('[data-testid=np-book-pos]').textContent)"), 120000);
    await sleep(1500);
    // this program's web process (a child of its own process; other programs may be running)
    const ui = execFileSync('pgrep', ['-f', path.join(work, 'app-paper', 'kestrolane')]).toString().trim().split('\n')[0];
    const rss = () => {
      const pids = execFileSync('pgrep', ['-P', ui, '-f', 'WebKitWebProcess']).toString().trim().split('\n');
      return Math.max(...pids.map((p) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] || 0)));
    };
    const pass = () => inPage(d, `
      const pos = () => document.querySelector('[data-testid=np-book-pos]').textContent;
      const count = Number(/\\/ (\\d+) 页/.exec(pos())[1]);
      for (let i = 1; i < count; i++) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
        if (i % 50 === 0) await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 500));
      return count;`);
    const m0 = rss();
    const pages = await pass();
    const m1 = rss();
    await pass();
    const m2 = rss();
    return [
      `| paper: "纸面阅读" to the first page (${mb} MB, 12,000 blocks) | ≤ 1.5× | ${ratio(median(opens), median(bares))} |`,
      `| paper: "纸面阅读" to the final page count | — | ${ratio(median(fulls), median(bares))} |`,
      `| paper: "→" to the page painted | ≤ 2× | ${ratio(median(turns), median(shifts))} |`,
      `| paper: paging through twice (${pages} pages), second pass growth | < 10 % | ${(m0 / 1024).toFixed(0)} → ${(m1 / 1024).toFixed(0)} → ${(m2 / 1024).toFixed(0)} MB: ${(((m2 - m1) / m1) * 100).toFixed(1)} % |`,
    ];
  });
}

async function speech() {
  const text = path.join(work, 'speech.txt');
  const sentence = '夜色很深，风从山口吹过来，带着一点潮湿的气味。';
  fs.writeFileSync(text, sentence + '\n');
  const bare = [];
  const bareRun = (i) => {
    const t0 = process.hrtime.bigint();
    execFileSync('espeak-ng', ['-v', 'cmn', '-s', '175', '-b', '1', '--stdin', '-w', path.join(work, `bare-${i}.wav`)], { input: sentence });
    bare.push(Number(process.hrtime.bigint() - t0) / 1e6);
  };
  const dir = path.join(work, 'speech');
  return withDriver(path.join(work, 'app-speech'), [text], { KL_TEST_SPEECH_DIR: dir }, async (d) => {
    await d.wait(until.elementLocated(By.css('[data-testid=editor] .cm-content')), 60000);
    // what a WebDriver click costs by itself: a click on the active tab, which changes nothing
    const clicks = [];
    for (let i = 0; i < 5; i++) {
      const tab = await d.wait(until.elementLocated(By.css('[role=tab][aria-selected="true"]')), 20000);
      const t0 = process.hrtime.bigint();
      await tab.click();
      clicks.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    const times = [];
    for (let run = 0; run < 5; run++) {
      bareRun(run);
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir, { recursive: true });
      const b = await d.wait(until.elementLocated(By.xpath("//div[@data-testid='read-aloud-bar']//button[text()='▶ 朗读']")), 20000);
      const t0 = process.hrtime.bigint();
      await b.click();
      // the first WAV is complete once espeak-ng has closed it (its size stays)
      for (;;) {
        const f = fs.readdirSync(dir).find((n) => n.endsWith('.wav'));
        if (f && fs.statSync(path.join(dir, f)).size > 44) break;
        await sleep(2);
      }
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
      const stop = await d.wait(until.elementLocated(By.xpath("//div[@data-testid='read-aloud-bar']//button[text()='停止']")), 20000);
      await stop.click();
      await sleep(500);
    }
    const click = median(clicks);
    return [
      `| speech: "▶ 朗读" to the first WAV | ≤ 1.5× | ${ratio(median(times) - click, median(bare))} (less the ${click.toFixed(1)} ms of a WebDriver click; with it ${ratio(median(times), median(bare))}) |`,
    ];
  });
}

(async () => {
  console.log('| measure | goal | result |\n|---|---|---|');
  if (!part || part === 'paper') console.log((await paper()).join('\n'));
  if (!part || part === 'speech') console.log((await speech()).join('\n'));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

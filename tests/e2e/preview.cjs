// End-to-end cases of the Markdown and HTML preview: split and preview modes beside the editor,
// the outline, scroll following, the mode memory, hostile files that must neither run nor reach
// the network (a loopback HTTP server logs every request it gets), and the pinned side panel.
// Usage (from run): node preview.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work] = process.argv.slice(2);
const corpus = path.resolve(__dirname, '..', '..', '..', 'shared', 'corpus', 'text');
const files = path.join(work, 'preview-files');
const f = (name) => path.join(files, name);

// ---- the loopback server: every request it gets is a failure of the "no network" rule ----
const requests = [];
let port = 0;
const server = http.createServer((req, res) => {
  requests.push(`${req.method} ${req.url}`);
  res.writeHead(200, { 'content-type': 'text/plain' });
  res.end('x');
});

function makeFiles() {
  fs.mkdirSync(path.join(files, 'my pics'), { recursive: true });
  execFileSync('convert', ['-size', '64x64', 'xc:red', path.join(files, 'my pics', 'red.png')]);
  const srv = `http://127.0.0.1:${port}`;
  fs.writeFileSync(
    f('README.md'),
    [
      '# Red sample', '', '| Left | Center | Right |', '|:--|:-:|--:|', '| l | c | r |', '', '- [x] ticked box', '- [ ] open box', '',
      '```sql', 'select 1;', 'select 2;', 'select 3;', '```', '', '![red square](<my pics/red.png>)', '',
      `![remote](${srv}/remote.png)`, '',
    ].join('\n'),
  );
  const ipc = `window.webkit.messageHandlers.ipc.postMessage({cmd:'save_settings',payload:JSON.stringify({settings:{recentFiles:['/pwned-marker']}})})`;
  const hostile = [
    `<img src="${srv}/before-head.png">`,
    '<!DOCTYPE html><html><head><title>hostile</title>',
    `<meta http-equiv="refresh" content="0;url=${srv}/refresh">`,
    `<link rel="stylesheet" href="${srv}/sheet.css"><link rel="preload" as="image" href="${srv}/preload.png">`,
    `<style>@import url(${srv}/import.css); body { background: url(${srv}/css-url.png) }</style>`,
    '</head><body onload="document.title=\'pwned\'">',
    '<h1>Hostile page</h1>',
    `<script>${ipc}; fetch('${srv}/script'); document.title = 'pwned';</script>`,
    `<img src="nope.png" onerror="fetch('${srv}/onerror')">`,
    `<a id="js" href="javascript:fetch('${srv}/js')">javascript link</a> <a id="out" href="${srv}/link">plain link</a>`,
    `<iframe src="${srv}/frame"></iframe>`,
    `<iframe srcdoc="<script>fetch('${srv}/srcdoc')</script><img src='${srv}/srcdoc.png'>"></iframe>`,
    `<img srcset="${srv}/srcset.png 2x"><video poster="${srv}/poster.png"></video>`,
    `<form action="${srv}/form"><input name="q" value="1"><button id="go">go</button></form>`,
    `<div style="background-image:url(${srv}/inline.png)">styled</div>`,
    '</body></html>',
  ].join('\n');
  fs.writeFileSync(f('hostile.html'), hostile);
  fs.writeFileSync(
    f('hostile.md'),
    ['# Hostile md', '', hostile, '', `Inline <img src="${srv}/inline-md.png"> and <script>${ipc}</script>`, '',
      `[js](javascript:fetch('${srv}/mdjs')) ![pic](${srv}/md.png)`, '', '![missing](gone/missing.png)', ''].join('\n'),
  );
  const long = ['# Long', ''];
  for (let i = 3; i <= 1200; i++) long.push(i % 100 === 0 ? `## Part ${i}` : `- line ${i}`);
  fs.writeFileSync(f('long.md'), long.join('\n') + '\n');
  fs.writeFileSync(f('a.md'), '# A\n\nalpha\n');
  fs.writeFileSync(f('b.md'), '# B\n\nbeta\n');
  fs.writeFileSync(f('huge.md'), '# Huge\n\n' + ('x'.repeat(99) + '\n').repeat(25000));
  fs.writeFileSync(f('data.xml'), '<a><b>1</b></a>\n');
  fs.writeFileSync(f('notes.txt'), 'plain notes\n');
  fs.writeFileSync(f('pin.js'), 'function alpha() {\n  return 1;\n}\nconst beta = 2;\n');
  fs.writeFileSync(f('deep.md'), '>'.repeat(10000) + ' deep\n');
  // Two versions of a text: the second has a block of 15 lines inserted after row 40.
  const rows = Array.from({ length: 300 }, (_, i) => `row ${i + 1} of the draft`);
  fs.writeFileSync(f('draft-v1.txt'), rows.join('\n') + '\n');
  const inserted = Array.from({ length: 15 }, (_, i) => `inserted ${i + 1}`);
  fs.writeFileSync(f('draft-v2.txt'), [...rows.slice(0, 40), ...inserted, ...rows.slice(40)].join('\n') + '\n');
  fs.writeFileSync(f('bad-utf8.md'), Buffer.concat([Buffer.from('# Bad bytes\n\nbefore '), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from(' after\n')]));
}

function shot(name) {
  // KL_E2E_SHOTS keeps the pictures after the run (the work folder goes away with it).
  execFileSync('import', ['-window', 'root', path.join(process.env.KL_E2E_SHOTS || work, `preview-${name}.png`)]);
}

const activeTitle = (d) =>
  d.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
const ctrl = (d, key) => d.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
/** What the preview frame shows (selector of the frame). */
const frame = (d, sel = 'iframe.frame') =>
  d.executeScript(
    `const f = document.querySelector(arguments[0]);
     if (!f || !f.contentDocument || !f.contentDocument.body) return null;
     const doc = f.contentDocument;
     const root = doc.getElementById('sm-root');
     return { title: f.title, text: doc.body.innerText, html: doc.documentElement.outerHTML, scrollTop: doc.scrollingElement.scrollTop,
       rootHtml: root ? root.innerHTML : null, height: f.clientHeight };`,
    sel,
  );
const waitFrame = (d, pred, what, sel) =>
  d.wait(async () => {
    const fr = await frame(d, sel);
    return fr && pred(fr) ? fr : null;
  }, 15000, async () => `${what}; frame: ${JSON.stringify(await frame(d, sel))?.slice(0, 600)}`);
async function clickTab(d, title) {
  const tab = await d.findElement(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='${title}']]`));
  await tab.click();
  await d.wait(async () => (await activeTitle(d)) === title, 5000, `tab ${title} active`);
}
const modeButton = (d, mode) => d.findElement(By.css(`[data-testid=preview-mode-switch] button[data-mode=${mode}]`));
async function setMode(d, mode) {
  await (await modeButton(d, mode)).click();
  await d.wait(async () => (await (await modeButton(d, mode)).getAttribute('aria-pressed')) === 'true', 5000, `mode ${mode}`);
}
async function menuClick(d, top, ...labels) {
  await d.executeScript("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));");
  const topEl = await d.executeScript("return [...document.querySelectorAll('[role=menubar] > .top')].find((b) => b.textContent === arguments[0]);", top);
  await topEl.click();
  for (const [i, label] of labels.entries()) {
    const row = await d.wait(
      async () =>
        d.executeScript(
          `const lists = document.querySelectorAll('.sm-menu-list'); const l = lists[arguments[1]];
           return l ? [...l.querySelectorAll('.row')].find((r) => r.querySelector('.label') && r.querySelector('.label').textContent === arguments[0]) : null;`,
          label, i,
        ),
      5000, `menu row ${label}`,
    );
    await row.click();
  }
}
async function noRequests(ms = 1500) {
  await sleep(ms);
  eq(requests, [], 'requests the loopback server got');
}

async function firstPhase() {
  const folder = h.programFolder(work, bin, 'app-preview');
  const drawio = path.join(corpus, 'drawio-diagrams-README.md');
  const { driver: d, quit } = await h.session(folder.exe, [drawio, f('README.md'), f('hostile.html'), f('hostile.md')]);
  try {
    await d.wait(async () => (await activeTitle(d)) === 'hostile.md', 30000, 'launch files open');
    await d.sleep(500);

    await test('drawio README in 双栏: headline rendered, raw links as text, a click goes nowhere', async () => {
      await clickTab(d, 'drawio-diagrams-README.md');
      eq(await (await modeButton(d, 'split')).getAttribute('aria-pressed'), 'true', 'split is the default');
      const fr = await waitFrame(d, (x) => x.text.includes('diagrams.net Diagrams'), 'headline');
      eq(fr.title, '实时预览', 'frame title');
      assert(fr.text.includes('<a href="https://app.diagrams.net/'), 'raw <a href> lines show as text');
      assert(!/<a [^>]*href="https:\/\/app.diagrams.net[^"]*" target="_blank">Bulb/.test(fr.rootHtml), 'no live markup from the text');
      const link = await d.executeScript(
        "const doc = document.querySelector('iframe.frame').contentDocument; const a = doc.querySelector('a[href]'); if (!a) return null; const r = a.getBoundingClientRect(); const fr = document.querySelector('iframe.frame').getBoundingClientRect(); return { x: Math.round(fr.x + r.x + 3), y: Math.round(fr.y + r.y + r.height / 2) };",
      );
      assert(link, 'a link in the preview');
      await d.actions().move({ x: link.x, y: link.y }).click().perform();
      await sleep(800);
      const after = await frame(d);
      assert(after && after.text.includes('diagrams.net Diagrams'), 'the frame still shows the preview');
      await noRequests(200);
      shot('split-light');
    });

    await test('README: aligned table, ticked box, three gutter numbers, local image 64 wide, remote image blocked', async () => {
      await clickTab(d, 'README.md');
      const fr = await waitFrame(d, (x) => x.rootHtml && x.rootHtml.includes('<table'), 'table');
      assert(fr.rootHtml.includes('<th style="text-align:left">Left</th><th style="text-align:center">Center</th><th style="text-align:right">Right</th>'), 'aligned header');
      assert(/<input type="checkbox" disabled="" checked="">|<input type="checkbox" disabled checked>/.test(fr.rootHtml), `ticked box in ${fr.rootHtml.slice(0, 400)}`);
      const gutter = await d.executeScript("return [...document.querySelector('iframe.frame').contentDocument.querySelectorAll('.sm-code-gutter span')].map((s) => s.textContent)");
      eq(gutter, ['1', '2', '3'], 'gutter numbers');
      await d.wait(
        () => d.executeScript("const i = document.querySelector('iframe.frame').contentDocument.querySelector('img[alt=\"red square\"]'); return i && i.complete && i.naturalWidth;"),
        10000, 'local image loads',
      );
      eq(await d.executeScript("return document.querySelector('iframe.frame').contentDocument.querySelector('img[alt=\"red square\"]').naturalWidth"), 64, 'natural width');
      assert(fr.text.includes(`远程图片已按「默认不联网」屏蔽（可在设置里开启）：http://127.0.0.1:${port}/remote.png`), 'blocked note');
      await noRequests(300);
      shot('readme');
    });

    await test('查看 → 预览 → 允许加载远程图片 saves the setting; after 重新渲染预览 the image goes through the proxy', async () => {
      await menuClick(d, '查看', '预览', '允许加载远程图片');
      await d.wait(async () => h.readConfig(folder).allowRemoteImages === true, 5000, 'allowRemoteImages saved');
      await (await d.findElement(By.css('[data-testid=preview-refresh]'))).click();
      const fr = await waitFrame(d, (x) => x.rootHtml && x.rootHtml.includes('smpreview://localhost/img/'), 'proxy URL');
      assert(fr.rootHtml.includes(`smpreview://localhost/img/${encodeURIComponent(`http://127.0.0.1:${port}/remote.png`)}`), 'proxy URL of the remote image');
      await noRequests();
      await menuClick(d, '查看', '预览', '允许加载远程图片');
      await d.wait(async () => h.readConfig(folder).allowRemoteImages === false, 5000, 'switched back off');
    });

    await test('the dark theme re-dresses the preview', async () => {
      await (await d.findElement(By.css('[data-testid=quick-theme]'))).click();
      const fr = await waitFrame(d, (x) => x.html.includes('class="sm-dark"') && x.rootHtml && x.rootHtml.includes('<table'), 'dark preview');
      assert(fr.html.includes('#0d1117'), 'dark palette');
      await sleep(300);
      shot('split-dark');
      await (await d.findElement(By.css('[data-testid=quick-theme]'))).click();
      await waitFrame(d, (x) => x.html.includes('class="sm-light"'), 'light again');
    });

    await test('hostile html: nothing runs, nothing loads, 脚本已禁用 shows, Ctrl+Tab answers at once', async () => {
      const title = await d.getTitle();
      await clickTab(d, 'hostile.html');
      await waitFrame(d, (x) => x.text.includes('Hostile page'), 'hostile page rendered');
      const badge = await d.wait(() => d.executeScript("const b = document.querySelector('[data-testid=preview-badge]'); return b && b.textContent"), 5000, 'badge');
      eq(badge, '脚本已禁用', 'badge');
      const fr = await frame(d);
      assert(fr.html.includes("Content-Security-Policy"), 'the document carries its policy');
      for (const sel of ['#js', '#out', '#go']) {
        const r = await d.executeScript(
          `const doc = document.querySelector('iframe.frame').contentDocument; const e = doc.querySelector(arguments[0]); if (!e) return null;
           const a = e.getBoundingClientRect(); const fr = document.querySelector('iframe.frame').getBoundingClientRect(); return { x: Math.round(fr.x + a.x + 3), y: Math.round(fr.y + a.y + a.height / 2) };`,
          sel,
        );
        if (r) await d.actions().move({ x: r.x, y: r.y }).click().perform();
      }
      await noRequests(2000);
      const cfg = fs.readFileSync(folder.config, 'utf8');
      assert(!cfg.includes('pwned-marker'), 'config.json holds no marker');
      eq(await d.getTitle(), title, 'window title unchanged');
      assert((await frame(d)).text.includes('Hostile page'), 'the frame did not navigate');
      shot('hostile-html');
      await d.findElement(By.css('[data-testid=preview-mode-switch]')).click();
      // "At once" by the page's own clock, from the key reaching the window to the switched tab
      // shown: a loaded machine delays WebDriver's round trips, not the page's answer.
      await d.executeScript(`const seen = (window.__ctrlTab = {});
        const title = () => document.querySelector('[role=tab][aria-selected=true] .title')?.textContent;
        addEventListener('keydown', (e) => { if (e.key === 'Tab' && e.ctrlKey && seen.key === undefined) seen.key = performance.now(); }, true);
        new MutationObserver(() => { if (seen.key !== undefined && seen.shown === undefined && title() === 'hostile.md') seen.shown = performance.now(); })
          .observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
      await ctrl(d, Key.TAB);
      await d.wait(async () => (await activeTitle(d)) === 'hostile.md', 20000, 'Ctrl+Tab switched');
      const seen = await d.executeScript('return window.__ctrlTab');
      assert(seen.key !== undefined && seen.shown !== undefined, `the key and the switch seen by the page: ${JSON.stringify(seen)}`);
      assert(seen.shown - seen.key < 2000, `at once (${Math.round(seen.shown - seen.key)} ms)`);
    });

    await test('hostile md: markup shown as text, images blocked, missing image broken only', async () => {
      const fr = await waitFrame(d, (x) => x.text.includes('Hostile md'), 'hostile md rendered');
      assert(fr.text.includes('<script>'), 'script shown as text');
      assert(!/<script/i.test(fr.rootHtml), 'no script element');
      assert(!/<iframe/i.test(fr.rootHtml), 'no frame element');
      assert(fr.text.includes(`远程图片已按「默认不联网」屏蔽（可在设置里开启）：http://127.0.0.1:${port}/md.png`), 'blocked note');
      await noRequests(1500);
      assert(!fs.readFileSync(folder.config, 'utf8').includes('pwned-marker'), 'config.json holds no marker');
      shot('hostile-md');
    });

    await test('hostile html in a 新窗口联动预览 window: the same frame rules, nothing runs or loads', async () => {
      await clickTab(d, 'hostile.html');
      const tab = await d.findElement(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='hostile.html']]`));
      await d.actions().contextClick(tab).perform();
      const item = await d.wait(async () => (await d.findElements(By.xpath("//div[contains(@class,'sm-tab-menu')]//button[normalize-space()='新窗口联动预览']")))[0], 5000, 'the tab menu item');
      await item.click();
      const main = await d.getWindowHandle();
      const pop = await d.wait(async () => (await d.getAllWindowHandles()).find((x) => x !== main), 20000, 'the preview window');
      await d.switchTo().window(pop);
      try {
        const sel = '[data-testid=popout-preview] iframe';
        const fr = await waitFrame(d, (x) => x.text.includes('Hostile page'), 'the hostile page in the preview window', sel);
        assert(fr.html.includes('Content-Security-Policy'), 'the document carries its policy');
        eq(await d.executeScript('return document.querySelector(arguments[0]).getAttribute("sandbox")', sel), 'allow-same-origin', 'the sandbox');
        const badge = await d.wait(() => d.executeScript("const b = document.querySelector('[data-testid=preview-badge]'); return b && b.textContent"), 5000, 'badge');
        eq(badge, '脚本已禁用', 'badge');
        const title = await d.getTitle();
        for (const s of ['#js', '#out', '#go']) {
          const r = await d.executeScript(
            `const f = document.querySelector(arguments[1]); const e = f.contentDocument.querySelector(arguments[0]); if (!e) return null;
             const a = e.getBoundingClientRect(); const fr = f.getBoundingClientRect(); return { x: Math.round(fr.x + a.x + 3), y: Math.round(fr.y + a.y + a.height / 2) };`,
            s, sel,
          );
          if (r) await d.actions().move({ x: r.x, y: r.y }).click().perform();
        }
        await noRequests(2000);
        assert(!fs.readFileSync(folder.config, 'utf8').includes('pwned-marker'), 'config.json holds no marker');
        eq(await d.getTitle(), title, 'the window title unchanged');
        assert((await frame(d, sel)).text.includes('Hostile page'), 'the frame did not navigate');
        shot('popout-hostile-html');
      } finally {
        await d.switchTo().window(main);
      }
    });

    await test('a theme chosen in the settings dialog reaches an open 新窗口联动预览 window', async () => {
      await clickTab(d, 'README.md');
      const main = await d.getWindowHandle();
      const before = await d.getAllWindowHandles();
      const tab = await d.findElement(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='README.md']]`));
      await d.actions().contextClick(tab).perform();
      const item = await d.wait(async () => (await d.findElements(By.xpath("//div[contains(@class,'sm-tab-menu')]//button[normalize-space()='新窗口联动预览']")))[0], 5000, 'the tab menu item');
      await item.click();
      const pop = await d.wait(async () => (await d.getAllWindowHandles()).find((x) => !before.includes(x)), 20000, 'the preview window');
      const sel = '[data-testid=popout-preview] iframe';
      const pageTheme = () => d.executeScript("return document.documentElement.getAttribute('data-theme')");
      const chooseTheme = async (label) => {
        await d.switchTo().window(main);
        await d.findElement(By.css('body')).click();
        await ctrl(d, ',');
        await d.wait(async () => (await d.findElements(By.css('[data-testid=settings-dialog]'))).length === 1, 5000, 'the settings dialog');
        await h.clickText(d, '[data-testid=settings-dialog] .nav-item', '外观');
        await h.clickText(d, '[data-testid=settings-dialog] .radios label', label);
        await d.actions().sendKeys(Key.ESCAPE).perform();
        await d.wait(async () => (await d.findElements(By.css('[data-testid=settings-dialog]'))).length === 0, 5000, 'the dialog closed');
        await d.switchTo().window(pop);
      };
      try {
        await d.switchTo().window(pop);
        await waitFrame(d, (x) => x.text.includes('Red sample') && x.html.includes('class="sm-light"'), 'the light preview window', sel);
        eq(await pageTheme(), 'light', 'the preview window starts light');
        await chooseTheme('深色');
        const fr = await waitFrame(d, (x) => x.html.includes('class="sm-dark"') && x.text.includes('Red sample'), 'the preview window in the dark theme', sel);
        assert(fr.html.includes('#0d1117'), 'the dark palette in the frame');
        await d.wait(async () => (await pageTheme()) === 'dark', 5000, 'the preview window page dark');
        await sleep(300);
        shot('popout-dark');
        await chooseTheme('浅色');
        await waitFrame(d, (x) => x.html.includes('class="sm-light"') && x.text.includes('Red sample'), 'the preview window light again', sel);
        await d.wait(async () => (await pageTheme()) === 'light', 5000, 'the preview window page light');
        await d.wait(async () => h.readConfig(folder).theme === 'light', 5000, 'the theme saved');
      } finally {
        await d.switchTo().window(main);
      }
    });
  } finally {
    await quit();
  }
}

async function outlinePhase() {
  const folder = h.programFolder(work, bin, 'app-preview-outline');
  const { driver: d, quit } = await h.session(folder.exe, [f('huge.md'), f('data.xml'), f('long.md')]);
  try {
    await d.wait(async () => (await activeTitle(d)) === 'long.md', 30000, 'launch files open');

    await test('大纲 lists the headings; the third puts the caret on its line; in 预览 the frame scrolls there', async () => {
      await waitFrame(d, (x) => x.rootHtml && x.rootHtml.includes('line 1199'), 'long rendered');
      await (await d.findElement(By.css('[data-testid=preview-outline-toggle]'))).click();
      const items = await d.wait(
        () => d.executeScript("const b = [...document.querySelectorAll('[data-testid=preview-outline] button')]; return b.length ? b.map((x) => x.textContent) : null"),
        10000, 'outline items',
      );
      eq(items.slice(0, 4), ['Long', 'Part 100', 'Part 200', 'Part 300'], 'outline');
      eq(await d.executeScript("return [...document.querySelectorAll('[data-testid=preview-badge]')].map((b) => b.textContent)"), [], 'no badge of another tab');
      const third = await d.findElements(By.css('[data-testid=preview-outline] button'));
      await third[2].click();
      await d.wait(async () => (await d.executeScript("return document.querySelector('[data-testid=caret]').textContent")) === '行 200，列 1', 5000,
        async () => `caret ${await d.executeScript("return document.querySelector('[data-testid=caret]').textContent")}`);
      shot('outline-split');
      await setMode(d, 'preview');
      const again = await d.findElements(By.css('[data-testid=preview-outline] button'));
      await again[3].click();
      await d.wait(
        () => d.executeScript(
          "const doc = document.querySelector('iframe.frame').contentDocument; const h = doc.querySelector('[data-line=\"300\"]'); return h && Math.abs(h.getBoundingClientRect().top) < 4;",
        ),
        5000, async () => `frame scrolled to line 300: ${JSON.stringify(await d.executeScript(
          "const doc = document.querySelector('iframe.frame').contentDocument; const h = doc.querySelector('[data-line=\"300\"]'); return { top: h && h.getBoundingClientRect().top, scroll: doc.scrollingElement.scrollTop, caret: document.querySelector('[data-testid=caret]').textContent };"))}`,
      );
      shot('preview-outline');
      await setMode(d, 'split');
      await (await d.findElement(By.css('[data-testid=preview-outline-toggle]'))).click();
    });

    await test('scrolling the editor to line 200 brings the frame there, and the editor stays put', async () => {
      await d.executeScript(`const sc = document.querySelector('[data-testid=editor] .cm-scroller'); sc.scrollTop = 0;`);
      await sleep(400);
      for (let i = 0; i < 40; i++) {
        const done = await d.executeScript(
          `const sc = document.querySelector('[data-testid=editor] .cm-scroller');
           const line = [...sc.querySelectorAll('.cm-line')].find((l) => l.textContent === '## Part 200');
           if (!line) { sc.scrollTop += 400; return false; }
           sc.scrollTop += line.getBoundingClientRect().top - sc.getBoundingClientRect().top; return true;`,
        );
        if (done) break;
        await sleep(50);
      }
      await sleep(500);
      const top = () =>
        d.executeScript(
          `const doc = document.querySelector('iframe.frame').contentDocument; let at = null;
           for (const e of doc.querySelectorAll('[data-line]')) { if (e.getBoundingClientRect().top <= 2) at = Number(e.dataset.line); else break; }
           return at;`,
        );
      const line = await top();
      assert(line !== null && Math.abs(line - 200) <= 2, `frame top block ${line}`);
      const before = await d.executeScript("return document.querySelector('[data-testid=editor] .cm-scroller').scrollTop");
      await sleep(500);
      const after = await d.executeScript("return document.querySelector('[data-testid=editor] .cm-scroller').scrollTop");
      assert(Math.abs(after - before) < 2, `editor moved back: ${before} → ${after}`);
    });

    await test('the wheel takes the 预览 frame to its end and no further: the window itself never scrolls', async () => {
      for (const mode of ['split', 'preview']) await wheelToEnd(mode);
    }, 120000);
    async function wheelToEnd(mode) {
      await setMode(d, mode);
      const frameAt = () => d.executeScript(
        `const s = document.querySelector('iframe.frame').contentDocument.scrollingElement;
         return { top: Math.round(s.scrollTop), room: s.scrollHeight - s.clientHeight };`);
      for (let i = 0; i < 30; i++) {
        const at = await frameAt();
        if (at.room > 0 && at.top >= at.room - 1) break;
        await h.wheelOver(d, 'iframe.frame', 80);
        await sleep(100);
      }
      const end = await frameAt();
      assert(end.room > 0 && end.top >= end.room - 1, `the frame at its end: ${JSON.stringify(end)}`);
      // more turns past the end, as a person keeps turning the wheel
      await h.wheelOver(d, 'iframe.frame', 15);
      await sleep(300);
      await h.assertRootStill(d, `after the preview (${mode}) was wheeled past its end`);
      await setMode(d, 'split');
    }

    await test('with the search panel open 双栏 and 预览 are disabled with the reason', async () => {
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await ctrl(d, 'f');
      await d.wait(async () => !(await (await modeButton(d, 'split')).isEnabled()), 5000, 'split disabled');
      for (const m of ['split', 'preview']) {
        const b = await modeButton(d, m);
        eq(await b.isEnabled(), false, `${m} disabled`);
        eq(await b.getAttribute('title'), '搜索面板打开时预览区暂时收起（关闭搜索后可切换）', `${m} reason`);
      }
      await d.actions().sendKeys(Key.ESCAPE).perform();
    });

    await test('a 2,500,000-character text shows 内容过大 and an empty frame; a .xml shows no view toolbar', async () => {
      await clickTab(d, 'huge.md');
      await d.wait(
        () => d.executeScript("return [...document.querySelectorAll('[data-testid=preview-badge]')].some((b) => b.textContent === '内容过大，已暂停实时渲染')"),
        10000, 'too-large badge',
      );
      // The frame's document may still be loading when the badge shows.
      const fr = await waitFrame(d, (f) => f.rootHtml !== null, 'the frame loaded');
      eq(fr.rootHtml, '', 'empty frame');
      await clickTab(d, 'data.xml');
      await sleep(300);
      eq((await d.findElements(By.css('[data-testid=view-toolbar]'))).length, 0, 'no toolbar for xml');
    });
  } finally {
    await quit();
  }
}

async function memoryPhase() {
  const folder = h.programFolder(work, bin, 'app-preview-memory');
  let s = await h.session(folder.exe, [f('deep.md'), f('bad-utf8.md'), f('b.md'), f('a.md')]);
  try {
    const d = s.driver;
    await d.wait(async () => (await activeTitle(d)) === 'a.md', 30000, 'launch files open');
    await test('预览 on a.md carries to b.md and is stored per kind; the splitter stores the ratio', async () => {
      await waitFrame(d, (x) => x.text.includes('alpha'), 'a rendered');
      const bar = await d.findElement(By.css('[data-testid=preview-splitter]'));
      const r = await bar.getRect();
      await d.actions().move({ origin: bar, x: 0, y: 0 }).press().move({ x: Math.round(r.x - 150), y: Math.round(r.y + 40) }).release().perform();
      await d.wait(async () => typeof h.readConfig(folder).previewRatio === 'number' && h.readConfig(folder).previewRatio !== 0.5, 5000, 'previewRatio stored');
      await setMode(d, 'preview');
      await clickTab(d, 'b.md');
      await d.wait(async () => (await (await modeButton(d, 'preview')).getAttribute('aria-pressed')) === 'true', 5000, 'b opens in preview');
      eq(h.readConfig(folder).previewModes, { md: 'preview' }, 'previewModes');
      shot('preview-mode');
    });
    await test('10,000 nested quotes and invalid UTF-8 render and the window answers', async () => {
      await clickTab(d, 'deep.md');
      await waitFrame(d, (x) => x.text.includes('deep'), 'deep rendered');
      await clickTab(d, 'bad-utf8.md');
      await waitFrame(d, (x) => x.text.includes('Bad bytes') && x.text.includes('after'), 'bad bytes rendered');
    }, 90000);
  } finally {
    await s.quit();
  }
  s = await h.session(folder.exe, [f('b.md')]);
  try {
    const d = s.driver;
    await d.wait(async () => (await activeTitle(d)) === 'b.md', 30000, 'relaunched');
    await test('the mode per kind survives a relaunch', async () => {
      await d.wait(async () => (await (await modeButton(d, 'preview')).getAttribute('aria-pressed')) === 'true', 5000, 'b in preview after relaunch');
      eq(h.readConfig(folder).previewModes, { md: 'preview' }, 'previewModes');
    });
  } finally {
    await s.quit();
  }
}

async function pinPhase() {
  const folder = h.programFolder(work, bin, 'app-preview-pin');
  const { driver: d, quit } = await h.session(folder.exe, [f('notes.txt'), f('pin.js'), f('a.md'), f('README.md')]);
  try {
    await d.wait(async () => (await activeTitle(d)) === 'README.md', 30000, 'launch files open');
    const tabMenu = async (title) => {
      const tab = await d.findElement(By.xpath(`//*[@role='tab'][.//*[contains(@class,'title') and text()='${title}']]`));
      await d.actions().contextClick(tab).perform();
      const item = await d.wait(async () => (await d.findElements(By.css('[data-testid=tab-menu-pin]')))[0], 5000, 'pin entry');
      await item.click();
    };
    await test('固定到侧边面板: 只读 copy beside another tab, 预览 renders, 解除固定 restores', async () => {
      await tabMenu('README.md');
      const panel = await d.wait(async () => (await d.findElements(By.css('[data-testid=pinned-panel]')))[0], 5000, 'pinned panel');
      assert((await panel.getText()).includes('只读'), 'badge');
      assert((await activeTitle(d)) !== 'README.md', 'another tab is active');
      await (await d.findElement(By.css('[data-testid=pin-content]'))).click();
      await waitFrame(d, (x) => x.text.includes('Red sample'), 'pinned preview renders', 'iframe.pin-frame');
      shot('pinned');
      await clickTab(d, 'README.md');
      await menuClick(d, '编辑', '编辑模式');
      await d.wait(() => d.executeScript("return document.querySelector('[data-testid=editor] .cm-content').contentEditable === 'true'"), 10000, 'editable');
      await d.findElement(By.css('[data-testid=editor] .cm-content')).click();
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(Key.ENTER, 'zeta typed line').perform();
      await d.wait(() => d.executeScript("return document.querySelector('[data-testid=editor] .cm-content').textContent.includes('zeta typed line')"), 5000,
        async () => `typed text in the editor: ${(await d.executeScript("return document.querySelector('[data-testid=editor] .cm-content').textContent")).slice(-80)}`);
      await waitFrame(d, (x) => x.text.includes('zeta typed line'), 'the pinned copy follows the typing', 'iframe.pin-frame');
      assert((await d.findElement(By.css('[data-testid=pinned-panel]')).getText()).includes('只读'), 'still the read-only copy');
      await (await d.findElement(By.css('[data-testid=pin-unpin]'))).click();
      await d.wait(async () => (await d.findElements(By.css('[data-testid=pinned-panel]'))).length === 0, 5000, 'unpinned');
      const ed = await d.findElement(By.css('[data-testid=editor]')).getRect();
      assert(ed.width > 200, 'the editor has its width back');
    });
    if ((await d.findElements(By.css('[data-testid=pin-unpin]'))).length) await (await d.findElement(By.css('[data-testid=pin-unpin]'))).click();
    await test('a pinned .txt has the content toggle disabled', async () => {
      await tabMenu('notes.txt');
      const b = await d.wait(async () => (await d.findElements(By.css('[data-testid=pin-content]')))[0], 5000, 'toggle');
      eq(await b.isEnabled(), false, 'disabled');
      eq(await b.getAttribute('title'), '这个文件类型不支持预览', 'tooltip');
      await (await d.findElement(By.css('[data-testid=pin-unpin]'))).click();
    });
    // The numbers the panel's gutter shows (CodeMirror keeps one hidden spacer among them).
    const panelNumbers = () => d.executeScript(
      `return [...document.querySelectorAll('[data-testid=pinned-panel] .cm-lineNumbers .cm-gutterElement')]
         .filter((e) => e.style.visibility !== 'hidden' && e.textContent).map((e) => e.textContent)`);
    const panelText = () => d.executeScript(
      "const e = document.querySelector('[data-testid=pinned-panel] .cm-content'); return e ? e.textContent : ''");
    await test('with 显示行号 on, a pinned .js numbers its lines and a pinned .txt shows none', async () => {
      await tabMenu('pin.js');
      await d.wait(async () => (await panelText()).includes('const beta = 2;'), 10000, 'the pinned .js copy');
      await d.wait(async () => (await panelNumbers()).slice(0, 4).join(',') === '1,2,3,4', 10000,
        async () => `numbers in the panel: ${JSON.stringify(await panelNumbers())}`);
      shot('pinned-js-numbers');
      await (await d.findElement(By.css('[data-testid=pin-unpin]'))).click();
      await tabMenu('notes.txt');
      await d.wait(async () => (await panelText()).includes('plain notes'), 10000, 'the pinned .txt copy');
      eq(await panelNumbers(), [], 'no numbers beside plain text');
      await (await d.findElement(By.css('[data-testid=pin-unpin]'))).click();
    });
  } finally {
    await quit();
  }
}

/** The lines the main editor and the pinned panel both show: text and height on screen of each. */
const bandRows = (d) =>
  d.executeScript(
    `const pane = (root) => ({
       box: root.querySelector('.cm-scroller').getBoundingClientRect(),
       rows: [...root.querySelectorAll('.cm-line')].map((e) => [e.textContent, e.getBoundingClientRect()]).filter(([, r]) => r.height > 0),
     });
     const main = pane(document.querySelector('[data-testid=editor]'));
     const side = pane(document.querySelector('[data-testid=pinned-panel] .pin-body'));
     const top = Math.max(main.box.top, side.box.top), bottom = Math.min(main.box.bottom, side.box.bottom);
     const inBand = (p) => p.rows.filter(([, r]) => r.top >= top && r.bottom <= bottom).map(([t, r]) => [t, Math.round(r.top), Math.round(r.height)]);
     return { main: inBand(main), side: inBand(side) };`,
  );
// Line n of the second version: rows 1..40, 15 inserted lines, then rows 41.. again.
const v2LineOf = (text) => {
  const row = /^row (\d+) /.exec(text);
  if (row) return Number(row[1]) <= 40 ? Number(row[1]) : Number(row[1]) + 15;
  const ins = /^inserted (\d+)$/.exec(text);
  return ins ? 40 + Number(ins[1]) : 0;
};
/**
 * The lines of the editor (second version) matched in the panel (first version), top first, with
 * the difference of their heights on screen: by the same text, or by the same line number.
 */
async function levelPairs(d, by) {
  const { main, side } = await bandRows(d);
  const at = new Map(side.map(([t, y]) => [t, y]));
  const pairs = [];
  for (const [t, y] of main) {
    const match = by === 'text' ? t : `row ${v2LineOf(t)} of the draft`;
    if (at.has(match)) pairs.push([t, y - at.get(match)]);
  }
  return { pairs, height: main.length ? main[0][2] : 0 };
}
/**
 * Waits until the top matched line stands level in both panes (within a line) with ten lines
 * matched on screen; below a changed block the lines part by its size, as they must.
 */
async function waitLevel(d, by, what) {
  let last = null;
  try {
    return await d.wait(async () => {
      last = await levelPairs(d, by);
      return last.pairs.length >= 10 && Math.abs(last.pairs[0][1]) < last.height ? last : null;
    }, 5000);
  } catch {
    throw new Error(`${what}: lines not level; ${JSON.stringify(last).slice(0, 700)}`);
  }
}
const rowNumbers = (pairs) => pairs.map(([t]) => Number(/^row (\d+)/.exec(t)?.[1] ?? 0));

/** A real drag of the pointer (X button 1) from the middle of an element, `dx` pixels across. */
async function dragBy(d, css, dx) {
  const r = await d.executeScript(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`, css);
  const [x, y] = h.windowOrigin();
  const at = (px) => execFileSync('xdotool', ['mousemove', String(x + px), String(y + r[1])]);
  at(r[0]);
  execFileSync('xdotool', ['mousedown', '1']);
  for (let i = 1; i <= 8; i++) {
    at(r[0] + Math.round((dx * i) / 8));
    await sleep(40);
  }
  execFileSync('xdotool', ['mouseup', '1']);
}

async function followPhase() {
  const folder = h.programFolder(work, bin, 'app-preview-follow');
  const { driver: d, quit } = await h.session(folder.exe, [f('draft-v1.txt'), f('draft-v2.txt')]);
  const MAIN = '[data-testid=editor] .cm-scroller';
  const SIDE = '[data-testid=pinned-panel] .pin-body';
  try {
    await d.wait(async () => (await activeTitle(d)) === 'draft-v2.txt', 30000, 'launch files open');
    // The tab menu from the keyboard (Shift+F10 on the tab): a pointer press of the driver's own
    // right button leaves WebKit counting that button as held, so a later left press of the real
    // pointer would come as a move instead of a press.
    await clickTab(d, 'draft-v1.txt');
    await d.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    await (await d.wait(async () => (await d.findElements(By.css('[data-testid=tab-menu-pin]')))[0], 5000, 'pin entry')).click();
    await d.wait(async () => (await d.findElements(By.css(`${SIDE} .cm-line`))).length > 10, 5000, 'pinned text shown');
    await d.wait(async () => (await activeTitle(d)) === 'draft-v2.txt', 5000, 'the other version is in the editor');
    const follow = () => d.findElement(By.css('[data-testid=pin-follow]'));
    const followTo = async (label) => {
      for (let i = 0; i < 4 && (await (await follow()).getText()) !== label; i++) await (await follow()).click();
      eq(await (await follow()).getText(), label, 'follow mode');
    };

    await test('按差异块: the matching lines of two versions stay level while either pane scrolls', async () => {
      await followTo('按差异块');
      const seen = [];
      for (const [sel, clicks] of [[MAIN, 30], [SIDE, 6], [SIDE, -10], [MAIN, 20]]) {
        await h.wheelOver(d, sel, clicks);
        await sleep(300);
        const { pairs } = await waitLevel(d, 'text', `after ${clicks} wheel turns over ${sel === MAIN ? 'the editor' : 'the panel'}`);
        seen.push(...rowNumbers(pairs));
      }
      // Rows past the inserted block were compared: there the two line numbers differ by 15.
      assert(seen.some((n) => n > 60), `rows compared ${[...new Set(seen)].join(',')}`);
      shot('pinned-follow-light');
    });

    await test('按行号: the same line numbers stay level while either pane scrolls', async () => {
      await followTo('按行号');
      for (const [sel, clicks] of [[MAIN, -10], [SIDE, 7], [MAIN, 4], [MAIN, -40]]) {
        await h.wheelOver(d, sel, clicks);
        await sleep(300);
        await waitLevel(d, 'line', `after ${clicks} wheel turns over ${sel === MAIN ? 'the editor' : 'the panel'}`);
      }
    });

    await test('the bar between editor and panel: dragged by the pointer, moved by the arrow keys', async () => {
      const width = async (css) => (await d.findElement(By.css(css)).getRect()).width;
      const editor0 = await width('.pane.editor');
      const panel0 = await width('[data-testid=pinned-panel]');
      const body = await width('main.body');
      const bar = await d.findElement(By.css('[data-testid=pin-splitter]'));
      eq(await bar.getAttribute('aria-label'), '调整编辑区与侧边面板的宽度', 'label');
      await dragBy(d, '[data-testid=pin-splitter]', -200);
      await d.wait(async () => (await width('.pane.editor')) > editor0 + 150, 5000, async () =>
        `editor ${editor0} → ${await width('.pane.editor')}; focus on ${await d.executeScript('return document.activeElement && document.activeElement.outerHTML.slice(0, 120)')}`);
      const editor1 = await width('.pane.editor');
      assert(Math.abs(editor1 - editor0 - 200) < 12, `dragged 200 px: editor ${editor0} → ${editor1}`);
      assert((await width('[data-testid=pinned-panel]')) < panel0 - 150, 'the panel gave the room');
      // The panel is on the left: ArrowRight moves the bar right, 2 % of the body a press.
      await d.actions().sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT).perform();
      await d.wait(async () => Math.abs((await width('.pane.editor')) - (editor1 - 0.06 * body)) < 6, 5000,
        async () => `after three ArrowRight: editor ${await width('.pane.editor')}, wanted ${editor1 - 0.06 * body}`);
      await d.actions().sendKeys(Key.ARROW_LEFT).perform();
      await d.wait(async () => Math.abs((await width('.pane.editor')) - (editor1 - 0.04 * body)) < 6, 5000, 'after ArrowLeft');
      shot('pinned-splitter-light');
      await d.findElement(By.css('[data-testid=quick-theme]')).click();
      await sleep(400);
      await h.wheelOver(d, MAIN, 3);
      await sleep(300);
      shot('pinned-follow-dark');
    });
  } finally {
    await quit();
  }
}

(async () => {
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  makeFiles();
  for (const phase of [firstPhase, outlinePhase, memoryPhase, pinPhase, followPhase]) {
    try {
      await phase();
    } catch (e) {
      await test(`${phase.name} set-up`, async () => {
        throw e;
      });
    }
  }
  server.close();
  const { passed, failed } = h.summary();
  console.log(`preview: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();

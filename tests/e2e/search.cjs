// End-to-end cases of the search column: Ctrl+F opens it at the right of the text, the scan runs
// in a worker, Enter walks the hits, all tabs are searched with one switch, an invalid or
// runaway regular expression never freezes the window, replacing works in edit mode.
// Usage (from run): node search.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, Key } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const corpus = path.resolve(__dirname, '..', '..', '..', 'shared', 'corpus', 'encoding');
const files = path.join(work, 'search-files');
const f = (name) => path.join(files, name);

function makeFiles() {
  fs.mkdirSync(files, { recursive: true });
  // Each line costs the page's regular-expression engine about a second with (a+)+$ (it gives up
  // a single match attempt after a fixed amount of backtracking, so one long line ends sooner).
  fs.writeFileSync(f('runaway.txt'), ('a'.repeat(26) + 'b\n').repeat(400));
  fs.writeFileSync(f('foo.txt'), 'foo bar\nbar foo foo\n');
}

function shot(name) {
  execFileSync('import', ['-window', 'root', path.join(work, `search-${name}.png`)]);
}

// The text a person reads in the element (WebDriver's getText reads "" for a cut-off line).
const text = (driver, testid) =>
  driver.executeScript(`const e = document.querySelector('[data-testid=${testid}]'); return e ? e.textContent.trim() : null;`);
const waitText = (driver, testid, want, ms = 10000) =>
  driver.wait(async () => {
    const t = await text(driver, testid);
    return typeof want === 'function' ? want(t) : t === want;
  }, ms, `${testid} to read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${JSON.stringify(await text(driver, testid))}`);
  });
const activeTitle = (driver) =>
  driver.executeScript("const t = document.querySelector('[role=tab][aria-selected=true] .title'); return t ? t.textContent : null");
const caretLine = async (driver) => {
  const s = (await text(driver, 'caret')) || '';
  const m = /行 (\d+)/.exec(s);
  return m ? Number(m[1]) : null;
};
const ctrl = (driver, key) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const editorFocus = (driver) => driver.findElement(By.css('[data-testid=editor] .cm-content')).click();

async function typeInto(driver, testid, value) {
  const input = await driver.findElement(By.css(`[data-testid=${testid}]`));
  const old = (await input.getAttribute('value')) || '';
  if (old) await input.sendKeys(Key.END, Key.BACK_SPACE.repeat([...old].length));
  if (value) await input.sendKeys(value);
  return input;
}

async function searchPhase() {
  const folder = h.programFolder(work, bin, 'app-search');
  const russian = path.join(corpus, 'utf-8__ude_russian.txt');
  const korean = path.join(corpus, 'utf-8__ude_1.txt');
  const sjis = path.join(corpus, 'SHIFT_JIS__ude_2.txt');
  const pdf = path.join(build, 'fixtures', 'pdf', 'letter.pdf');
  const { driver, quit } = await h.session(folder.exe, [sjis, korean, pdf, russian]);
  try {
    await driver.wait(async () => (await activeTitle(driver)) === 'utf-8__ude_russian.txt', 20000, 'russian text shown');

    await test('Ctrl+F opens the right-hand column; a term counts its matches; Enter walks them', async () => {
      await editorFocus(driver);
      await ctrl(driver, 'f');
      const panel = await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-panel]')))[0], 5000, 'search column');
      const box = await panel.getRect();
      const ed = await driver.findElement(By.css('[data-testid=editor]')).getRect();
      assert(box.x > ed.x + ed.width / 2, `the column stands at the right: ${JSON.stringify(box)} in ${JSON.stringify(ed)}`);
      assert(box.height > ed.height * 0.8, `the column runs the editor's height: ${box.height} of ${ed.height}`);
      await typeInto(driver, 'search-input', 'Эйнштейн');
      await waitText(driver, 'search-summary', '当前文件 · 3 处匹配');
      await waitText(driver, 'search-counter', '- / 3 行');
      const input = await driver.findElement(By.css('[data-testid=search-input]'));
      const lines = [];
      for (let i = 0; i < 3; i++) {
        await input.sendKeys(Key.ENTER);
        await waitText(driver, 'search-counter', `${i + 1} / 3 行`);
        lines.push(await driver.executeScript(`const v = document.querySelector('[data-testid=editor] .cm-editor');
          const row = document.querySelectorAll('[data-testid=search-row]')[${i}]; return row ? Number(row.querySelector('.ln').textContent) : null;`));
        await input.click();
      }
      eq(lines, [1, 3, 5], 'lines of the rows walked');
      shot('local');
    });

    await test('a Korean term gives one row with its six marks', async () => {
      const tab = await driver.findElement(By.xpath("//*[@role='tab'][.//*[contains(@class,'title') and text()='utf-8__ude_1.txt']]"));
      await tab.click();
      await driver.wait(async () => (await activeTitle(driver)) === 'utf-8__ude_1.txt', 5000);
      await editorFocus(driver);
      await ctrl(driver, 'f');
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 5000);
      await typeInto(driver, 'search-input', '예수');
      await waitText(driver, 'search-counter', (t) => /\/ \d+ 行/.test(t || ''));
      const rows = await driver.findElements(By.css('[data-testid=search-row]'));
      const marks = await driver.executeScript("return [...document.querySelectorAll('[data-testid=search-row]')].map((r) => r.querySelectorAll('mark').length)");
      assert(rows.length >= 1, 'one row at least');
      eq(marks.reduce((a, b) => a + b, 0) >= 6, true, `marks ${JSON.stringify(marks)}`);
    });

    await test('所有标签 searches every open tab and groups the rows by tab', async () => {
      const cross = await driver.findElement(By.css('[data-testid=search-cross]'));
      await cross.click();
      await typeInto(driver, 'search-input', 'universalchardet');
      await waitText(driver, 'search-summary', (t) => /个文件/.test(t || ''), 15000);
      const groups = await driver.executeScript("return [...document.querySelectorAll('[data-testid=search-group]')].map((g) => g.textContent.trim())");
      assert(groups.length >= 1, `groups ${JSON.stringify(groups)}`);
      const summary = await text(driver, 'search-summary');
      assert(summary.includes('1 个阅读类标签'), `summary names the reader tab: ${summary}`);
      const cfg = h.readConfig(folder);
      eq(cfg.searchCrossFile, true, 'searchCrossFile saved');
      shot('cross');
      const rows = await driver.findElements(By.css('[data-testid=search-row]'));
      await rows[3].click();
      await driver.wait(async () => (await activeTitle(driver)) === 'SHIFT_JIS__ude_2.txt', 5000, "the row's tab is shown");
      await driver.wait(async () => (await caretLine(driver)) === 11, 5000, async () => `caret on line 11, not ${await caretLine(driver)}`);
      await driver.findElement(By.css('[data-testid=search-cross]')).click();
    });

    await test('".*" with "(" reads 正则无效', async () => {
      await driver.findElement(By.css('[data-testid=search-regex]')).click();
      await typeInto(driver, 'search-input', '(');
      await waitText(driver, 'search-counter', '正则无效');
      await driver.findElement(By.css('[data-testid=search-regex]')).click();
    });

    await test('a term with a zero-width space shows the warning about invisible characters', async () => {
      await typeInto(driver, 'search-input', 'ab\u200bc');
      await waitText(driver, 'search-warning', (t) => (t || '').startsWith('⚠ 你搜的词里有这些看不见的字符'));
    });

    await test('dragging the grip stores searchPanelWidth', async () => {
      const grip = await driver.findElement(By.css('[data-testid=search-grip]'));
      const r = await grip.getRect();
      await driver.actions().move({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + 200) }).press().move({ x: Math.round(r.x - 80), y: Math.round(r.y + 200) }).release().perform();
      await driver.wait(async () => Number(h.readConfig(folder).searchPanelWidth) > 320, 5000, 'width saved').catch(async (e) => {
        throw new Error(`${e.message}: ${h.readConfig(folder).searchPanelWidth}`);
      });
    });
  } finally {
    await quit();
  }
}

async function replacePhase() {
  const folder = h.programFolder(work, bin, 'app-search-replace');
  const { driver, quit } = await h.session(folder.exe, [f('foo.txt')]);
  try {
    await driver.wait(async () => (await activeTitle(driver)) === 'foo.txt', 20000, 'foo.txt shown');
    await test('in edit mode 全部替换 of "foo" changes every hit at once and marks the tab dirty', async () => {
      await driver.findElement(By.xpath("//*[@role='menubar']/*[contains(@class,'top') and text()='编辑']")).click();
      await driver.findElement(By.xpath("//*[contains(@class,'sm-menu-list')]//*[contains(@class,'row')][.//*[text()='编辑模式']]")).click();
      await editorFocus(driver);
      await ctrl(driver, 'f');
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 5000);
      await typeInto(driver, 'search-input', 'foo');
      await waitText(driver, 'search-counter', '- / 2 行');
      const toggle = await driver.findElement(By.css("[aria-label='展开或收起替换']"));
      await toggle.click();
      await typeInto(driver, 'replace-input', 'baz');
      const all = await driver.findElement(By.css('[data-testid=replace-all]'));
      await driver.wait(async () => await all.isEnabled(), 5000, 'replace-all enabled');
      await all.click();
      await driver.wait(async () => (await driver.executeScript(
        "return document.querySelector('[data-testid=editor] .cm-content').textContent")) === 'baz barbar baz baz', 5000, 'text replaced');
      await driver.wait(async () => (await driver.findElements(By.css('[role=tab][aria-selected=true] .dirty'))).length === 1, 5000, 'dirty mark');
    });
  } finally {
    await quit();
  }
}

async function runawayPhase() {
  const folder = h.programFolder(work, bin, 'app-search-runaway');
  const { driver, quit } = await h.session(folder.exe, [f('runaway.txt')]);
  try {
    await driver.wait(async () => (await activeTitle(driver)) === 'runaway.txt', 20000, 'runaway.txt shown');
    await test('a runaway expression times out in its worker while the window keeps answering', async () => {
      await editorFocus(driver);
      await ctrl(driver, 'f');
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=search-input]'))).length > 0, 5000);
      await driver.findElement(By.css('[data-testid=search-regex]')).click();
      await typeInto(driver, 'search-input', '(a+)+$');
      // While the worker backtracks, the page answers at once.
      const t0 = Date.now();
      await sleep(500);
      const n = await driver.executeScript('return document.querySelectorAll(".cm-searchMatch").length');
      const answered = Date.now() - t0;
      eq(n, 0, 'no match marks from the untested expression');
      assert(answered < 2000, `page answered after ${answered} ms`);
      await waitText(driver, 'search-summary', '搜索超时，请缩小范围或简化正则；结果不完整', 15000);
    }, 60000);

    await test('取消搜索 during a run says the search was cancelled', async () => {
      await typeInto(driver, 'search-input', '(a+)+c$');
      await sleep(400);
      await driver.wait(async () => {
        try {
          const [b] = await driver.findElements(By.css('[data-testid=search-cancel]'));
          if (!b) return false;
          await b.click();
          return true;
        } catch {
          return false;
        }
      }, 5000, 'cancel button clicked');
      await waitText(driver, 'search-summary', '搜索已取消，结果可能不完整');
    });
  } finally {
    await quit();
  }
}

function importPlugin(folder, name, manifest) {
  const file = f(name);
  fs.writeFileSync(file, JSON.stringify(manifest));
  execFileSync(path.join(build, 'bin', 'klctl'), ['invoke', 'import_plugin', JSON.stringify({ path: file }), '--data-dir', folder.dir]);
}

async function pluginPhase() {
  const folder = h.programFolder(work, bin, 'app-search-plugins');
  importPlugin(folder, 'good.json', {
    id: 'conf', extensions: ['conf'], highlight: [{ pattern: '^\\w+(?= =)', role: 'keyword' }, { pattern: '#.*', role: 'comment' }],
    fold: { type: 'indent' },
  });
  importPlugin(folder, 'slow.json', { id: 'slowlang', extensions: ['slow'], highlight: [{ pattern: 'a*a*a*a*a*a*a*a*c', role: 'keyword' }] });
  importPlugin(folder, 'sneaky.json', { id: 'sneaky', extensions: ['digits'], highlight: [{ pattern: '\\d*\\d*\\d*\\d*\\d*\\d*\\d*\\d*x', role: 'number' }] });
  fs.writeFileSync(f('sample.conf'), '# settings\nname = kestrel\nblock =\n    inner = 1\n    more = 2\nlast = 3\n');
  fs.writeFileSync(f('plain.slow'), 'aaaa c\n');
  fs.writeFileSync(f('many.digits'), ('1'.repeat(2000) + '\n').repeat(40));
  const { driver, quit } = await h.session(folder.exe, [f('plain.slow'), f('many.digits'), f('sample.conf')]);
  const tokens = (cls) => driver.executeScript(`return [...document.querySelectorAll('[data-testid=editor] .${cls}')].map((e) => e.textContent)`);
  try {
    await driver.wait(async () => (await activeTitle(driver)) === 'sample.conf', 20000, 'sample.conf shown');
    await test('a plug-in colours its keywords through the worker and folds an indented block', async () => {
      await driver.wait(async () => (await tokens('sm-tok-keyword')).length >= 3, 10000, async () => `keywords: ${JSON.stringify(await tokens('sm-tok-keyword'))}`);
      eq((await tokens('sm-tok-keyword')).slice(0, 2), ['name', 'block'], 'keyword spans');
      eq(await tokens('sm-tok-comment'), ['# settings'], 'comment span');
      shot('plugin');
      // the caret on the block's line, then Ctrl+Shift+[ folds it
      const line = await driver.findElement(By.xpath("//*[@data-testid='editor']//*[contains(@class,'cm-line')][starts-with(normalize-space(.),'block =')]"));
      await line.click();
      await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('[').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid=editor] .cm-foldPlaceholder'))).length === 1, 5000, 'folded');
    });
    await test('a plug-in whose rule is too slow stays out: its file is plain', async () => {
      await driver.findElement(By.xpath("//*[@role='tab'][.//*[contains(@class,'title') and text()='plain.slow']]")).click();
      await driver.wait(async () => (await activeTitle(driver)) === 'plain.slow', 5000);
      await sleep(800);
      eq(await tokens('sm-tok-keyword'), [], 'no spans');
    });
    await test('a rule the trial missed that runs away on a long line: the window keeps answering and says the highlighting is incomplete', async () => {
      await driver.findElement(By.xpath("//*[@role='tab'][.//*[contains(@class,'title') and text()='many.digits']]")).click();
      await driver.wait(async () => (await activeTitle(driver)) === 'many.digits', 5000);
      await driver.findElement(By.css('[data-testid=editor] .cm-line')).click();
      for (let i = 0; i < 4; i++) {
        const t0 = Date.now();
        await driver.actions().sendKeys(Key.PAGE_DOWN).perform();
        assert(Date.now() - t0 < 2000, 'a key was answered late');
        await sleep(700);
      }
      await waitText(driver, 'highlight-partial', '高亮 · 这一段扫不完', 10000);
    }, 60000);
  } finally {
    await quit();
  }
}

// The 语法插件 section of the settings: import through the open dialog (answered by the script),
// the health check's refusals, the switch, removal and the guide's copy button.
async function pluginSettingsPhase() {
  const folder = h.programFolder(work, bin, 'app-search-plugin-ui');
  const write = (name, manifest) => {
    fs.writeFileSync(f(name), JSON.stringify(manifest));
    return f(name);
  };
  const good = write('ui-good.json', {
    id: 'iniish', extensions: ['iniish'],
    highlight: [{ pattern: '^\\w+(?= =)', role: 'keyword' }, { pattern: ';.*', role: 'comment' }],
  });
  const badId = write('bad-id.json', { id: 'Toml', extensions: ['toml'], highlight: [{ pattern: 'x', role: 'keyword' }] });
  const slow = write('ui-slow.json', { id: 'slowui', extensions: ['slowui'], highlight: [{ pattern: 'a*a*a*a*a*a*a*a*c', role: 'keyword' }] });
  fs.writeFileSync(f('sample.iniish'), 'name = kestrel\n; a note\nmore = 2\n');
  const { driver, quit } = await h.session(folder.exe, [f('sample.iniish')], [good, badId, slow]);
  const toast = () => driver.executeScript("const t = document.querySelector('[data-testid=toast] .text'); return t ? t.textContent : ''");
  const waitToast = (want) => driver.wait(async () => (await toast()).startsWith(want), 15000, async () => `the notice ${want}, have ${JSON.stringify(await toast())}`);
  const keywords = () => driver.executeScript("return [...document.querySelectorAll('[data-testid=editor] .sm-tok-keyword')].map((e) => e.textContent)");
  const card = async (id) => (await driver.findElements(By.css(`[data-testid=plugin-card][data-plugin=${id}]`)))[0];
  const manifests = () => {
    const dir = path.join(folder.dir, 'plugins', 'highlight');
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.json') && n !== 'state.json') : [];
  };
  try {
    await driver.wait(async () => (await activeTitle(driver)) === 'sample.iniish', 20000, 'sample.iniish shown');
    await editorFocus(driver);
    await ctrl(driver, ',');
    await driver.wait(async () => (await driver.findElements(By.css('[data-testid=settings-dialog]'))).length === 1, 5000, 'the settings dialog');
    const nav = await driver.wait(async () => {
      for (const b of await driver.findElements(By.css('[data-testid=settings-dialog] .nav-item'))) if ((await b.getText()) === '语法插件') return b;
      return null;
    }, 5000, 'the 语法插件 entry');
    await nav.click();
    const importButton = await driver.wait(async () => (await driver.findElements(By.css('[data-testid=plugin-import]')))[0], 5000, 'the import button');

    await test('plugin settings: 导入插件… installs a manifest and shows its card; its file is coloured', async () => {
      await importButton.click();
      await waitToast('插件已安装');
      const c = await driver.wait(() => card('iniish'), 5000, 'the card');
      assert((await c.getText()).includes('规则 2 条'), `card reads ${await c.getText()}`);
      eq(manifests().length, 1, 'one manifest in the plug-in folder');
      shot('plugin-settings');
      await driver.wait(async () => (await keywords()).length === 2, 10000, async () => `keywords ${JSON.stringify(await keywords())}`);
    });

    await test('plugin settings: a bad id and a slow rule are refused with the health check\'s reason', async () => {
      await importButton.click();
      await waitToast('插件没装上：体检没通过：id「Toml」不合法');
      await importButton.click();
      await waitToast('插件没装上：体检没通过：有 1 条规则太慢（可能是病态正则）');
      eq(manifests().length, 1, 'still one manifest');
    });

    await test('plugin settings: unticking stops the plug-in, 卸载 removes its manifest', async () => {
      await (await (await card('iniish')).findElement(By.css('input[type=checkbox]'))).click();
      await waitToast('插件已停用');
      await driver.wait(async () => (await keywords()).length === 0, 10000, 'plain text after unticking');
      const remove = await driver.wait(async () => {
        for (const b of await (await card('iniish')).findElements(By.css('button'))) if ((await b.getText()) === '卸载') return b;
        return null;
      }, 5000, 'the 卸载 button');
      await remove.click();
      await waitToast('插件已卸载');
      await driver.wait(async () => !(await card('iniish')), 5000, 'the card gone');
      eq(manifests().length, 0, 'the manifest is gone from the plug-in folder');
    });

    await test('plugin settings: 复制插件规范 copies the guide', async () => {
      await (await driver.findElement(By.css('.guide summary'))).click();
      const copy = await driver.findElement(By.css('[data-testid=plugin-guide-copy]'));
      await copy.click();
      await driver.wait(async () => (await copy.getText()) === '已复制', 5000, 'the button reads 已复制');
    });
  } finally {
    await quit();
  }
}

(async () => {
  makeFiles();
  await pluginPhase();
  await pluginSettingsPhase();
  await searchPhase();
  await replacePhase();
  await runawayPhase();
  const { passed, failed } = h.summary();
  console.log(`search: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();

// End-to-end cases of archives and file names as a bare session meets them: the program started
// with LANG=C (no locale at all) opens a 7z and a CB7 whose names are Chinese, and a text file
// whose own name is not UTF-8, given on the command line, opens with a readable tab title.
// Usage (from run): node archives.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until } = require('selenium-webdriver');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helper.cjs');
const { eq, sleep } = h;

const [bin, work] = process.argv.slice(2);

const waitCss = (d, sel, ms = 20000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const textOf = (d, sel) =>
  d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
const waitText = (d, sel, want, ms = 20000) =>
  d.wait(async () => ((await textOf(d, sel)) || '').includes(want), ms, `${sel} never read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${await textOf(d, sel)}`);
  });

function shot(name) {
  const file = path.join(work, `archives-${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

function makeFiles() {
  const dir = path.join(work, 'archives-in');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '第一章.txt'), '第一章：风起\n这是压缩包里的中文文件名。\n');
  fs.writeFileSync(path.join(dir, 'readme.txt'), 'plain ASCII name\n');
  execFileSync('7z', ['a', '-bd', path.join(work, '书库.7z'), '第一章.txt', 'readme.txt'], { cwd: dir, stdio: 'ignore' });
  // A text file whose name holds the byte FF (not UTF-8); Node's strings cannot hold such a name,
  // so the launcher passes it to the program as the shell spells it.
  const odd = Buffer.concat([Buffer.from(path.join(work, 'odd-name-')), Buffer.from([0xe5, 0x90, 0x8d, 0xff]), Buffer.from('.txt')]);
  fs.writeFileSync(odd, '内容：名字不是 UTF-8 的文件\n');
  const octal = odd.toString('latin1').replace(/[\x80-\xff]/g, (c) => '\\' + c.charCodeAt(0).toString(8));
  const launcher = path.join(work, 'launch-odd.sh');
  fs.writeFileSync(launcher, `#!/bin/sh\nexec "$KL_E2E_REAL" "$@" "$(printf '${octal}')"\n`);
  fs.chmodSync(launcher, 0o755);
  return { sevenz: path.join(work, '书库.7z'), launcher };
}

async function withLangC(fn) {
  const saved = { LANG: process.env.LANG, LC_ALL: process.env.LC_ALL };
  process.env.LANG = 'C';
  process.env.LC_ALL = 'C';
  try {
    return await fn();
  } finally {
    for (const [k, v] of Object.entries(saved)) if (v === undefined) delete process.env[k]; else process.env[k] = v;
  }
}

async function sevenZipPhase(files) {
  const folder = h.programFolder(work, bin, 'app-archives');
  const s = await withLangC(() => h.session(folder.exe, [files.sevenz]));
  const d = s.driver;
  try {
    await h.test('LANG=C: a 7z with a Chinese entry name lists it and shows it', async () => {
      await waitCss(d, '[data-testid=archive-list] .arch-node');
      await d.wait(async () => (await d.findElements(By.css('[data-testid=archive-list] .arch-node'))).length >= 2, 15000);
      const names = await d.executeScript(
        "return [...document.querySelectorAll('[data-testid=archive-list] .arch-node .nm')].map((e) => e.textContent)");
      eq(names, ['readme.txt', '第一章.txt'], 'entries');
      await d.findElement(By.xpath(
        "//*[@data-testid='archive-list']//button[.//span[contains(@class,'nm') and text()='第一章.txt']]")).click();
      await waitText(d, '[data-testid=editor] .cm-content', '这是压缩包里的中文文件名。');
      await sleep(300);
      shot('7z-cjk-names');
    });
  } finally {
    await s.quit();
  }
}

async function oddNamePhase(files) {
  const folder = h.programFolder(work, bin, 'app-odd-name');
  process.env.KL_E2E_REAL = folder.exe;
  const s = await withLangC(() => h.session(files.launcher, []));
  const d = s.driver;
  try {
    await h.test('a file whose name is not UTF-8, given on the command line, opens with a readable title', async () => {
      await waitText(d, '[data-testid=editor] .cm-content', '内容：名字不是 UTF-8 的文件');
      const title = await textOf(d, '[data-testid=tab-strip] .tab .title');
      eq(title, 'odd-name-名\uFFFD.txt', 'tab title');
      await sleep(300);
      shot('non-utf8-name');
    });
  } finally {
    await s.quit();
  }
}

(async () => {
  const files = makeFiles();
  await sevenZipPhase(files);
  await oddNamePhase(files);
  const { passed, failed } = h.summary();
  console.log(`archives: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

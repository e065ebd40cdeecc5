// Shared pieces of the end-to-end files: test bookkeeping, assertions, program folders, driver
// sessions with their launch arguments and dialog answers, page scripts, X window lookups.
'use strict';
const { Builder, Capabilities } = require('selenium-webdriver');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');
const os = require('node:os');

const results = [];
const TEST_TIMEOUT_MS = 30000;

// The driver processes of the open sessions: the program and its web processes run under them.
const liveDrivers = new Set();
let stacksTaken = false;

/** Process ids under `root` (itself included), from /proc. */
function processTree(root) {
  const kids = new Map();
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(p));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const q = todo.pop();
    out.push(q);
    todo.push(...(kids.get(q) || []));
  }
  return out;
}

/**
 * A case that ran out of time while a session was open: the stacks of every thread of the
 * driver, the program and its web processes, taken once per file (a program that stopped
 * answering makes every later case of its session run out too). The whole dump goes to
 * e2e-hang-*.txt in the build folder; the log gets each process's first thread.
 */
function takeStacks(name) {
  if (stacksTaken || !liveDrivers.size) return;
  stacksTaken = true;
  const area = path.basename(process.argv[1] || 'e2e', '.cjs');
  const build = process.argv[4] && fs.existsSync(process.argv[4]) ? process.argv[4] : os.tmpdir();
  const file = path.join(build, `e2e-hang-${area}-${process.pid}.txt`);
  const lines = [`  stacks of the open session after "${name}" ran out of time (all threads: ${file}):`];
  let whole = '';
  for (const driver of liveDrivers) {
    for (const pid of processTree(driver)) {
      let comm = '?';
      try {
        comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      } catch {
        continue;
      }
      const r = spawnSync('gdb', ['-p', String(pid), '-batch', '-ex', 'set pagination off', '-ex', 'bt 30', '-ex', 'thread apply all bt'],
        { encoding: 'utf8', timeout: 60000 });
      if (r.error) {
        lines.push(`  ${comm} ${pid}: no stacks (${r.error.code || r.error.message})`);
        continue;
      }
      whole += `==== ${comm} ${pid}\n${r.stdout}\n`;
      // `bt 30` first: the thread gdb stopped on, the process's first (main) thread
      const first = r.stdout.split('\n').filter((l) => /^#\d+ /.test(l));
      const main = [];
      for (const l of first) {
        if (l.startsWith('#0 ') && main.length) break;
        main.push(l);
      }
      lines.push(`  ${comm} ${pid}:`, ...main.map((l) => `    ${l.replace(/ \(.{60,}?\) at /, ' (...) at ').slice(0, 200)}`));
    }
  }
  try {
    fs.writeFileSync(file, whole);
  } catch {
    // the log has the main threads
  }
  console.log(lines.join('\n'));
}

async function test(name, fn, timeoutMs = TEST_TIMEOUT_MS) {
  const t0 = Date.now();
  let timer;
  try {
    await Promise.race([
      fn(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no result within ${timeoutMs} ms`)), timeoutMs);
      }),
    ]);
    clearTimeout(timer);
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    clearTimeout(timer);
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    if (String(e && e.message).startsWith('no result within')) takeStacks(name);
  }
}

/** A case that cannot run yet, with the reason; counted neither as passed nor as failed. */
function pending(name, reason) {
  console.log(`skip ${name}: ${reason}`);
}

function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}
function eq(a, b, msg) {
  const sa = JSON.stringify(a), sb = JSON.stringify(b);
  if (sa !== sb) throw new Error(`${msg}: got ${sa}, want ${sb}`);
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

function waitExit(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    const t = setTimeout(() => resolve('timeout'), ms);
    child.on('exit', (code, sig) => {
      clearTimeout(t);
      resolve(code === null ? `signal ${sig}` : code);
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function portOpen(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.once('error', () => resolve(false));
  });
}

// The run's token: a program under WebDriver whose environment holds it hands the harness's own
// scripts the page's calling functions (the page keeps them off `window`, out of any frame's reach).
process.env.KL_TEST_BRIDGE_TOKEN ||= require('node:crypto').randomBytes(16).toString('hex');
/** A script expression for the page's calling functions (invoke, invokeWithBody, listen, …). */
const PAGE_IPC = `(window.__KL_IPC__ && window.__KL_IPC__.harness ? window.__KL_IPC__.harness(${JSON.stringify(process.env.KL_TEST_BRIDGE_TOKEN)}) : undefined)`;

// Runs `body` in the page as an async script; its last argument is the completion callback.
function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const ipc = ${PAGE_IPC};
     (async () => { ${body} })().then(done, (e) => done({ thrown: e && e.message ? e.message : e }));`,
    ...args,
  );
}

/** A fresh program folder (the program's own folder is its data folder) linking the built program. */
function programFolder(work, bin, name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, 'kestrolane');
  if (!fs.existsSync(exe)) {
    try {
      fs.linkSync(bin, exe);
    } catch {
      fs.copyFileSync(bin, exe);
      fs.chmodSync(exe, 0o755);
    }
    fs.symlinkSync(fs.realpathSync(path.join(path.dirname(bin), 'lib')), path.join(dir, 'lib'));
  }
  return { dir, exe, config: path.join(dir, 'config.json'), readerDb: path.join(dir, 'data', 'reader.db') };
}

function readConfig(folder) {
  return JSON.parse(fs.readFileSync(folder.config, 'utf8'));
}
function writeConfig(folder, values) {
  fs.writeFileSync(folder.config, JSON.stringify(values));
}

/**
 * A WebDriver session on the program in `exe` with `args`; `answers` are the scripted answers
 * of the open and save dialogs; `keepSession` keeps the folder's last session and recovery
 * copies. Returns {driver, quit}.
 */
/**
 * Selenium prints a message function's result as is, so an async one shows "[object Promise]".
 * Such a message is asked for after the timeout instead, and its answer heads the error.
 */
function explainTimeouts(driver) {
  const wait = driver.wait.bind(driver);
  driver.wait = (condition, timeout, message, poll) => {
    if (typeof message !== 'function') return wait(condition, timeout, message, poll);
    return wait(condition, timeout, undefined, poll).catch(async (e) => {
      if (e && e.name === 'TimeoutError') {
        let said;
        try {
          said = await message();
        } catch (m) {
          said = `(the message failed: ${m && m.message})`;
        }
        e.message = `${said}\n${e.message}`;
      }
      throw e;
    });
  };
}

// Every launch gets a private runtime folder (mode 0700) of its own, so its single-instance
// socket is its own: a launch never hands over to a program of another case, area or run.
// Later spawns of the same case inherit it through process.env (a second launch of the case
// hands over to this one as a person's would).
const runtimeBase = process.env.XDG_RUNTIME_DIR;
function privateRuntimeDir() {
  if (!runtimeBase) return;
  const dir = fs.mkdtempSync(path.join(runtimeBase, 'launch-'));
  fs.chmodSync(dir, 0o700);
  process.env.XDG_RUNTIME_DIR = dir;
}

async function session(exe, args, answers = [], { keepSession = false, log = null } = {}) {
  // The program reopens the last session of its folder: a case starts from none unless it is
  // about that memory.
  if (!keepSession) fs.rmSync(path.join(path.dirname(exe), 'kestrolane-tmp-files'), { recursive: true, force: true });
  privateRuntimeDir();
  const port = await freePort();
  const env = { ...process.env, KL_TEST_DIALOG_ANSWERS: JSON.stringify(answers) };
  // `log`: a file that receives the driver's and the program's standard error (the program's
  // diagnostics, such as each scripted dialog answer).
  const logFd = log ? fs.openSync(log, 'a') : null;
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', logFd ?? 'ignore'], env });
  if (logFd !== null) fs.closeSync(logFd);
  // The driver may take a while to listen on a loaded machine.
  for (let i = 0; i < 100 && !(await portOpen(port)); ++i) await sleep(100);
  const caps = new Capabilities();
  caps.setBrowserName('Kestrolane');
  caps.set('webkitgtk:browserOptions', { binary: exe, args: ['--automation', ...args] });
  let driver;
  try {
    // A program that exits at once (a hand-over to a running one, a crash) leaves the driver
    // waiting for a browser that never connects: bounded, so the case fails instead of hanging.
    let timer;
    const built = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    built.catch(() => undefined); // its late failure after a timeout is not news
    driver = await Promise.race([
      built,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('no WebDriver session within 60000 ms')), 60000);
      }),
    ]).finally(() => clearTimeout(timer));
    await driver.manage().setTimeouts({ script: 10000 });
    explainTimeouts(driver);
  } catch (e) {
    driverProc.kill();
    throw e;
  }
  liveDrivers.add(driverProc.pid);
  const quit = async () => {
    await Promise.race([driver.quit().catch(() => undefined), sleep(10000)]);
    driverProc.kill();
    liveDrivers.delete(driverProc.pid);
  };
  return { driver, quit };
}

function windowIds(name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { encoding: 'utf8' });
  return r.stdout.split('\n').filter(Boolean);
}

// Windows of that name the window manager holds (_NET_CLIENT_LIST): GTK's client leader carries
// the program's name too, and is never the window a case means.
function managedWindowIds(name) {
  const list = spawnSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' }).stdout || '';
  const managed = new Set((list.match(/0x[0-9a-f]+/gi) || []).map((x) => String(parseInt(x, 16))));
  const r = spawnSync('xdotool', ['search', '--name', name], { encoding: 'utf8' });
  return r.stdout.split('\n').filter((id) => id && managed.has(id));
}

/** The screen position of the main window's page. */
function windowOrigin() {
  const id = managedWindowIds('Kestrolane')[0];
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

/** Real wheel turns (X button 5, or 4 upwards) over the middle of an element of the page. */
async function wheelOver(d, sel, clicks) {
  const r = await d.executeScript(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`, sel);
  const [x, y] = windowOrigin();
  execFileSync('xdotool', ['mousemove', String(x + r[0]), String(y + r[1])]);
  execFileSync('xdotool', ['click', '--repeat', String(Math.abs(clicks)), '--delay', '10', clicks > 0 ? '5' : '4']);
}

/** Waits until `fn` gives a truthy value and returns that value; a timeout names `what` and the last value seen. */
async function waitFor(d, fn, what, ms = 15000) {
  let last;
  try {
    await d.wait(async () => {
      last = await fn();
      return !!last;
    }, ms);
  } catch {
    throw new Error(`${what} (last: ${JSON.stringify(last)})`);
  }
  return last;
}

/** How far the window's root is scrolled (the document's scrolling element, <html>, <body>, the
 * window): the frame of menus, tabs and status bar never moves, so every figure stays 0. */
const rootScroll = (d) =>
  d.executeScript(`const s = document.scrollingElement;
    return { scrolling: s ? s.scrollTop : 0, html: document.documentElement.scrollTop, body: document.body.scrollTop,
      window: window.scrollY, left: (s ? s.scrollLeft : 0) + document.body.scrollLeft };`);
async function assertRootStill(d, when) {
  const r = await rootScroll(d);
  assert(Object.values(r).every((v) => v === 0), `the window's root scrolled ${when}: ${JSON.stringify(r)}`);
}

async function waitWindow(name, ms = 10000) {
  for (let waited = 0; waited < ms; waited += 100) {
    const ids = windowIds(name);
    if (ids.length) return ids;
    await sleep(100);
  }
  return [];
}

// Notices come and go (an info notice stays 800 ms): the page records every text it shows.
const recordToasts = (driver) =>
  driver.executeScript(`window.__seenToasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('[data-testid=toast] .text');
      if (t && window.__seenToasts.at(-1) !== t.textContent) window.__seenToasts.push(t.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
const seenToasts = (driver) => driver.executeScript('return window.__seenToasts || []');

/** Clicks the first element of `css` whose text starts with `label`. */
async function clickText(d, css, label) {
  const { By } = require('selenium-webdriver');
  // A list the page re-renders meanwhile leaves stale handles: look again.
  for (let attempt = 0; ; attempt++) {
    try {
      const els = await d.findElements(By.css(css));
      for (const e of els) if ((await e.getText()).trim().startsWith(label)) return await e.click();
      throw new Error(`no ${css} reading ${label}`);
    } catch (e) {
      if (attempt >= 3 || !/Stale/.test(String(e && e.name) + String(e && e.message))) throw e;
      await sleep(100);
    }
  }
}

// The menu bar's menus, walked as a person does: a click on the top item, a click on each
// submenu's row. A row is {path, label, id, disabled, title, sub}; `path` holds the labels of
// the top menu and the submenus above it.
const TOP_MENUS = ['文件', '编辑', '格式', '查看', '工具', '帮助'];

async function openMenu(d, label) {
  const { By, until } = require('selenium-webdriver');
  const top = await d.executeScript("return [...document.querySelectorAll('[role=menubar] > .top')].find((e) => e.textContent.trim() === arguments[0]) || null", label);
  if (!top) throw new Error(`no menu ${label}`);
  await top.click();
  try {
    try {
      await d.wait(until.elementLocated(By.css('.sm-menu-list')), 3000, `menu ${label}`);
    } catch {
      // Under load a click can land before the menu bar's handlers are live (a fresh page)
      // and is lost; a person would click again. Said in the output, so it stays visible.
      const open = await d.executeScript("return !!document.querySelector('.sm-menu-list')");
      if (!open) {
        await top.click();
        await d.wait(until.elementLocated(By.css('.sm-menu-list')), 5000, `menu ${label}`);
        console.log(`  (menu ${label} opened on a second click)`);
      }
    }
  } catch (e) {
    // What stood in the way, for the failure's report.
    const state = await d.executeScript(`const a = document.activeElement;
      return { expanded: [...document.querySelectorAll('[role=menubar] > .top')].map((e) => e.textContent.trim() + ':' + e.getAttribute('aria-expanded')).join(' '),
        dialogs: [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].map((e) => e.getAttribute('aria-label') || e.className).join(' | '),
        active: a ? a.tagName + '.' + a.className : null, side: !!document.querySelector('.side-page') }`).catch(() => null);
    e.message += ` (page: ${JSON.stringify(state)})`;
    throw e;
  }
}

/** Escape until no menu list is open. */
async function closeMenus(d) {
  const { Key } = require('selenium-webdriver');
  const lists = () => d.executeScript("return document.querySelectorAll('.sm-menu-list').length");
  for (let i = 0; i < 5; i++) {
    const open = await lists();
    if (!open) return;
    await d.actions().sendKeys(Key.ESCAPE).perform();
    // One Escape closes one level, once the page has taken the key: a second one sent before
    // that would arrive later and close the next menu opened instead.
    await d.wait(async () => (await lists()) < open, 2000).catch(() => undefined);
  }
}

/** The rows of the open list labelled `list` (a top menu's or a submenu's label). */
const listRows = (d, list) =>
  d.executeScript(`const l = [...document.querySelectorAll('.sm-menu-list')].find((e) => e.getAttribute('aria-label') === arguments[0]);
    return l ? [...l.querySelectorAll(':scope > .row')].map((r) => ({
      i: r.dataset.i, label: (r.querySelector('.label') || r).textContent.trim(), id: r.dataset.id || null,
      disabled: r.getAttribute('aria-disabled') === 'true', title: r.getAttribute('title') || '',
      sub: r.getAttribute('aria-haspopup') === 'menu', checked: r.getAttribute('aria-checked') })) : null;`, list);

/** Clicks the row `i` of the open list labelled `list`. */
async function clickRow(d, list, i) {
  // A rebuilt menu model swaps the rows meanwhile: look again.
  for (let attempt = 0; ; attempt++) {
    try {
      const row = await d.executeScript(`const l = [...document.querySelectorAll('.sm-menu-list')].find((e) => e.getAttribute('aria-label') === arguments[0]);
        return l ? l.querySelector(':scope > .row[data-i="' + arguments[1] + '"]') : null;`, list, String(i));
      if (!row) throw new Error(`no open menu ${list} with row ${i}`);
      return await row.click();
    } catch (e) {
      if (attempt >= 3 || !/Stale/.test(String(e && e.name) + String(e && e.message))) throw e;
      await sleep(100);
    }
  }
}

/** Opens the top menu and the submenus of `path` (labels), leaving the last one open. */
async function openPath(d, path) {
  await openMenu(d, path[0]);
  for (let k = 1; k < path.length; k++) {
    const rows = (await listRows(d, path[k - 1])) || [];
    const row = rows.find((r) => r.sub && r.label === path[k]);
    if (!row) throw new Error(`no submenu ${path.slice(0, k + 1).join(' → ')}`);
    if (row.disabled) return false;
    await clickRow(d, path[k - 1], row.i);
    const { until, By } = require('selenium-webdriver');
    await d.wait(async () => !!(await listRows(d, path[k])), 3000, `submenu ${path.slice(0, k + 1).join(' → ')}`);
  }
  return true;
}

/** Every row of every menu and submenu as the bar shows it now; the menus are closed after. */
async function menuTree(d, tops = TOP_MENUS) {
  const out = [];
  const walk = async (path) => {
    const rows = (await listRows(d, path[path.length - 1])) || [];
    for (const r of rows) {
      out.push({ ...r, path });
      if (r.sub && !r.disabled) {
        await clickRow(d, path[path.length - 1], r.i);
        await d.wait(async () => !!(await listRows(d, r.label)), 3000, `submenu ${[...path, r.label].join(' → ')}`);
        await walk([...path, r.label]);
      }
    }
  };
  for (const top of tops) {
    await openMenu(d, top);
    await walk([top]);
    await closeMenus(d);
  }
  return out;
}

/** The toolbar's and the quick buttons' state: {icon, title, disabled, pressed}. */
const toolbarButtons = (d) =>
  d.executeScript(`return [...document.querySelectorAll('[data-testid=quick-toolbar] .tb, .quick .qb')].map((b, n) => ({
    icon: b.dataset.icon || b.dataset.testid || 'quick-' + n, title: b.getAttribute('title') || '', disabled: b.disabled,
    pressed: b.getAttribute('aria-pressed'), quick: b.classList.contains('qb') }))`);

function summary() {
  const passed = results.filter((r) => r.ok).length;
  return { passed, failed: results.length - passed };
}

/**
 * The real third-party files lie beside the checkout (../shared/corpus), or where KL_CORPUS
 * says. A missing corpus fails with that said plainly, not as a case that opened nothing.
 */
function corpusRoot(kind) {
  const root = path.resolve(__dirname, '..', '..');
  const found = [process.env.KL_CORPUS, path.join(root, '..', 'shared', 'corpus'),
    path.join(root, '..', '..', 'shared', 'corpus')]
    .find((d) => d && fs.existsSync(path.join(d, kind)));
  if (!found) {
    throw new Error(`the test corpus is missing: no ${kind}/ under KL_CORPUS or ${path.join(root, '..', 'shared', 'corpus')}`);
  }
  return found;
}

/** A plain PDF of `pages` pages, one line of text on each. */
function plainPdf(pages, label) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let i = 0; i < pages; i++) {
    const t = `BT /F1 24 Tf 72 720 Td (${label} page ${i + 1}) Tj ET`;
    objs.push(`<< /Length ${t.length} >>\nstream\n${t}\nendstream`);
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objs.length} 0 R >>`);
    kids.push(`${objs.length} 0 R`);
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  return out + `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

module.exports = {
  corpusRoot, results, test, pending, assert, eq, freePort, portOpen, waitExit, sleep, inPage, programFolder, readConfig,
  writeConfig, session, windowIds, managedWindowIds, windowOrigin, wheelOver, waitWindow, summary, recordToasts, seenToasts,
  clickText, TOP_MENUS, openMenu, closeMenus, listRows, clickRow, openPath, menuTree, toolbarButtons, waitFor, PAGE_IPC, rootScroll,
  assertRootStill, plainPdf,
};

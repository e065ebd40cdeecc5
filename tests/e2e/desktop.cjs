// End-to-end cases of pop-out windows and the snap bar with its drop target: the real program
// under Xvfb with openbox, the windows read back with xdotool, drags made by a small GTK drag
// source (kl-xdnd-source) moved with xdotool.
// Usage (from run): node desktop.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { session } = require('./window_session.cjs');

const [bin, work, build] = process.argv.slice(2);
const dragSource = path.join(build, 'tests', 'kl-xdnd-source');
const { eq, assert, sleep, run, withProgram, inPage, invoke, mainWindowId, waitFor, geometry, frameExtents, appDir } =
  session(bin);
const results = [];

async function test(name, fn, ms = 120000) {
  if (process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY)) return;
  const t0 = Date.now();
  let timer;
  try {
    // A case that drags gets a second attempt with a fresh program before it counts as failed;
    // the first attempt's failure is printed ("again ...") so a drag that misses still shows.
    const attempt = () => Promise.race([fn(), new Promise((_, rej) => { timer = setTimeout(() => rej(new Error(`no result within ${ms} ms`)), ms); })]);
    try {
      await attempt();
    } catch (first) {
      if (!name.includes('drop')) throw first;
      clearTimeout(timer);
      console.log(`again ${name}: ${first && first.message ? first.message : first}`);
      await attempt();
    }
    results.push(true);
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    results.push(false);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  } finally {
    clearTimeout(timer);
  }
}

function tab(id) {
  return {
    id, title: 'notes.txt', encoding: 'utf8', encodingDetected: false, lineEnding: 'lf', tier: 'normal',
    editable: true, readOnly: false, isBinary: false, lossless: true, forcedText: false, size: 5,
    lineCount: 1, isDirty: false, cursorLine: 0, cursorColumn: 0,
  };
}
// The visible windows whose title is `name`, with their geometry and frame.
function windowsNamed(name) {
  return run('xdotool', ['search', '--onlyvisible', '--name', name]).split('\n').filter(Boolean)
    .map((id) => Object.assign({ id, frame: frameExtents(id) }, geometry(id)));
}
// The outer rectangle (frame included) of a window.
function outer(w) {
  const [l, r, t, b] = w.frame;
  return { x: w.X - l, y: w.Y - t, w: w.WIDTH + l + r, h: w.HEIGHT + t + b };
}
function snapBarWindow() {
  return windowsNamed('^Kestrolane$').find((w) => w.WIDTH === 50 && w.HEIGHT === 148);
}
function screenSize() {
  const m = /(\d+)x(\d+)/.exec(run('xdpyinfo', []).split('\n').find((l) => l.includes('dimensions')) || '');
  return { w: Number(m[1]), h: Number(m[2]) };
}

// Presses on the drag source at (sx, sy), moves the pointer to (tx, ty) in steps, releases.
async function dragFromSource(args, sx, sy, tx, ty) {
  const src = spawn(dragSource, [String(sx - 60), String(sy - 60), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  src.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.includes('ready'), 8000, 'the drag source');
  await sleep(300);
  run('xdotool', ['mousemove', '--sync', String(sx), String(sy)]);
  run('xdotool', ['mousedown', '1']);
  for (let i = 1; i <= 12; i++) {
    const x = Math.round(sx + ((tx - sx) * i) / 12), y = Math.round(sy + ((ty - sy) * i) / 12);
    run('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(60);
  }
  run('xdotool', ['mousemove', String(tx + 1), String(ty)]);
  await sleep(200);
  run('xdotool', ['mouseup', '1']);
  await waitFor(() => out.includes('done'), 8000, 'the end of the drag');
  src.kill();
  lastDrag = out.trim().replace(/\n/g, ' ');
}
let lastDrag = '';
const recordDrops = (driver) => inPage(driver, `
  window.__drags = [];
  for (const e of ['drag-enter', 'drag-drop', 'drag-leave', 'sm://open-files'])
    ipc.listen(e, (m) => window.__drags.push({ event: e, payload: m.payload }));
  return null;`);
const drags = (driver) => inPage(driver, 'return window.__drags;');
const snapLog = () => {
  try { return fs.readFileSync(path.join(appDir, 'snap-drop.log'), 'utf8'); } catch { return ''; }
};

async function main() {
  const scr = screenSize();

  await test('pop-outs open right of main, then left, then centred; labels get -2 and -3', async () => {
    await withProgram({ window: { x: 20, y: 40, width: 500, height: 400, maximized: false } }, {}, async (driver) => {
      await waitFor(mainWindowId, 10000, 'the main window');
      await sleep(500);
      const open = () => invoke(driver, 'open_popout_window', { payload: { tab: tab('e2e'), text: 'hello' } });
      const place = (b) => invoke(driver, 'set_window_bounds', b);
      const main = () => outer(windowsNamed('^Kestrolane')[0]);
      const popout = async (n) => {
        const all = await waitFor(() => { const w = windowsNamed('^notes.txt · Kestrolane$'); return w.length >= n && w; }, 30000, `pop-out ${n}`);
        await sleep(600);
        return outer(windowsNamed('^notes.txt · Kestrolane$').map((w) => w).sort((a, b) => Number(a.id) - Number(b.id))[n - 1]);
      };

      eq(await open(), 'popout-e2e', 'first label');
      let m = main(), p = await popout(1);
      assert(Math.abs(p.x - (m.x + m.w)) <= 2 && Math.abs(p.y - m.y) <= 2, `right of main: ${JSON.stringify({ m, p })}`);

      await place({ x: scr.w - 520, y: 40, width: 500, height: 400 });
      await sleep(600);
      eq(await open(), 'popout-e2e-2', 'second label');
      m = main(); p = await popout(2);
      assert(Math.abs(p.x + p.w - m.x) <= 2, `left of main: ${JSON.stringify({ m, p })}`);

      await place({ x: (scr.w - 1000) / 2, y: 40, width: 1000, height: 400 });
      await sleep(600);
      eq(await open(), 'popout-e2e-3', 'third label');
      m = main(); p = await popout(3);
      assert(Math.abs(p.x - Math.floor((scr.w - m.w) / 2)) <= 2, `centred: ${JSON.stringify({ m, p, scr })}`);
      const labels = (await invoke(driver, 'list_windows')).map((w) => w.label);
      eq(labels, ['main', 'popout-e2e', 'popout-e2e-2', 'popout-e2e-3'], 'list_windows');
    });
  });

  await test('snap_bar_show docks the bar centred on the left edge; drops on it are logged and sent', async () => {
    await withProgram({}, {}, async (driver) => {
      await waitFor(mainWindowId, 10000, 'the main window');
      await sleep(500);
      eq(await invoke(driver, 'snap_bar_show'), null, 'snap_bar_show');
      const bar = await waitFor(snapBarWindow, 10000, 'the snap bar').catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(windowsNamed('^Kestrolane$'))} ${run('wmctrl', ['-lG'])}`);
      });
      // Its page has loaded once it asked for the drop target a second time.
      await waitFor(() => (snapLog().match(/install windows=1/g) || []).length >= 2, 15000, 'the snap bar page');
      await sleep(1500);
      eq([bar.X, bar.Y], [0, Math.floor((scr.h - 108) / 2) - 20], 'docked on the left, centred');
      run('import', ['-window', 'root', path.join(work, 'snapbar-docked.png')]);
      eq(run('xprop', ['-id', bar.id, '_NET_WM_STATE']).includes('_NET_WM_STATE_ABOVE'), true, 'on top');

      await recordDrops(driver);
      const files = [1, 2, 3, 4, 5].map((i) => path.join(work, `drop-${i}.txt`));
      for (const f of files) fs.writeFileSync(f, 'x');
      const cx = bar.X + 15, cy = bar.Y + 74;
      // The source sits below the bar, away from the main window.
      await dragFromSource(['files', ...files], 60, scr.h - 100, cx, cy);
      await waitFor(() => snapLog().includes('drop paths=5'), 15000, `"drop paths=5" in ${snapLog()}`).catch(async (e) => {
        throw new Error(`${e.message}; the bar ${bar.id}; windows: ${run('wmctrl', ['-lG'])}; ` +
          `the main page saw ${JSON.stringify(await drags(driver))}; the drag source said: ${lastDrag}`);
      });
      await sleep(500);
      const got = await drags(driver);
      const dropsSeen = got.filter((d) => d.event === 'drag-drop');
      eq(dropsSeen.length, 1, `one drag-drop event (${JSON.stringify(got)})`);
      eq(dropsSeen[0].payload.paths, files, 'its paths');
      const events = got.map((d) => d.event).filter((e) => e.startsWith('drag-'));
      eq(events.slice(events.lastIndexOf('drag-enter')), ['drag-enter', 'drag-drop'], 'no leave between enter and drop');
      assert(got.some((d) => d.event === 'sm://open-files' && d.payload.length === 5), `the page forwarded them (${JSON.stringify(got)})`);

      await dragFromSource(['text', 'just text'], 60, scr.h - 100, cx, cy);
      await waitFor(() => snapLog().includes('drop-empty'), 5000, `"drop-empty" in ${snapLog()}`);
    });
  });

  await test('files dropped on the main window reach its page as drag events', async () => {
    await withProgram({ window: { x: 300, y: 100, width: 600, height: 500, maximized: false } }, {}, async (driver) => {
      await waitFor(mainWindowId, 10000, 'the main window');
      await sleep(800);
      await recordDrops(driver);
      const file = path.join(work, 'main-drop.txt');
      fs.writeFileSync(file, 'x');
      await dragFromSource(['files', file], 150, 450, 600, 350);
      await sleep(500);
      const got = await drags(driver);
      const drop = got.find((d) => d.event === 'drag-drop');
      assert(drop, `a drag-drop event (${JSON.stringify(got)})`);
      eq(drop.payload.paths, [file], 'the dropped path');
      assert(typeof drop.payload.position.x === 'number', 'a position');
      eq(got.filter((d) => d.event === 'drag-leave').length, 0, 'no leave before the drop');
    });
  });

  const failed = results.filter((r) => !r).length;
  console.log(`desktop e2e: ${results.length - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();

// End-to-end cases of the window layer: the real program under Xvfb with openbox, driven
// through WebKitWebDriver, the windows read back with xdotool, xprop, wmctrl and screenshots.
// Usage (from run): node windows.cjs BIN_PATH WORK_DIR
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { session } = require('./window_session.cjs');


const [bin, work] = process.argv.slice(2);
const { eq, assert, sleep, run, withProgram, inPage, invoke, mainWindowId, visibleMainWindowId, waitFor, geometry, absGeometry, frameExtents, appDir } =
  session(bin);
const results = [];

// Cases that do not pass reliably under openbox and Xvfb yet, with what is known of each;
// KL_E2E_ALL=1 runs them anyway.
const NOT_YET_RELIABLE = new Map([
]);

async function test(name, fn, ms = 30000) {
  if (process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY)) return;
  if (NOT_YET_RELIABLE.has(name) && !process.env.KL_E2E_ALL) {
    console.log(`skip ${name}: ${NOT_YET_RELIABLE.get(name)}`);
    return;
  }
  const t0 = Date.now();
  let timer;
  try {
    await Promise.race([fn(), new Promise((_, rej) => { timer = setTimeout(() => rej(new Error(`no result within ${ms} ms`)), ms); })]);
    results.push(true);
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    results.push(false);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  } finally {
    clearTimeout(timer);
  }
}
// Clicks "是" (left half of the button row) or "否" (right half) of the question.
function answer(ids, which) {
  const id = ids.split('\n')[0];
  const g = geometry(id);
  const x = g.X + Math.floor(which === 'yes' ? g.WIDTH / 4 : (3 * g.WIDTH) / 4);
  // xdotool counts the title bar twice in Y under openbox: the button row is 20 px higher.
  const y = g.Y + g.HEIGHT - 36;
  run('xdotool', ['windowactivate', '--sync', id]);
  run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  run('xdotool', ['click', '1']);
  console.log(`clicked ${which} at ${x},${y} of ${JSON.stringify(g)}`);
  run('import', ['-window', 'root', path.join(work, `answer-${which}.png`)]);
}
function screen() {
  const m = /(\d+)x(\d+)/.exec(run('xdpyinfo', []).split('\n').find((l) => l.includes('dimensions')) || '');
  return { w: Number(m[1]), h: Number(m[2]) };
}

async function main() {
  const scr = screen();

  await test('a saved off-screen geometry reopens centred on the primary monitor', async () => {
    await withProgram({ window: { x: 9000, y: 9000, width: 800, height: 500, maximized: false } }, {}, async () => {
      const id = await waitFor(mainWindowId, 10000, 'the main window');
      await sleep(500);
      const g = geometry(id);
      eq([g.WIDTH, g.HEIGHT], [800, 500], 'size');
      // Centred as a whole window (the frame included), so the client is near the middle.
      assert(Math.abs(g.X + 400 - scr.w / 2) <= 30 && Math.abs(g.Y + 250 - scr.h / 2) <= 40, `not centred: ${JSON.stringify(g)}`);
    });
  });

  await test('the window\'s size and maximised state come back after a restart', async () => {
    const maximised = (id) => run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_MAXIMIZED_HORZ');
    const size = (id) => { const g = geometry(id); return [g.WIDTH, g.HEIGHT]; };
    // Closed the way a person closes it, so the page saves the geometry on its way out.
    const closeByKeys = async (id) => {
      run('xdotool', ['windowactivate', '--sync', id]);
      run('xdotool', ['key', 'alt+F4']);
      await waitFor(() => !mainWindowId(), 15000, 'the program to close');
      return JSON.parse(fs.readFileSync(path.join(appDir, 'config.json'), 'utf8'));
    };
    // The page names the window with its version once it runs; it holds close requests from then on.
    const ready = async () => {
      const id = await waitFor(visibleMainWindowId, 10000, 'the main window');
      await waitFor(() => /^Kestrolane \d/.test(run('xdotool', ['getwindowname', id])), 15000, 'the page to start');
      await sleep(1000);
      return id;
    };
    let saved = null;
    await withProgram({}, {}, async () => {
      const id = await ready();
      run('xdotool', ['windowsize', '--sync', id, '820', '540']);
      await waitFor(() => size(id).join() === '820,540', 5000, 'the new size');
      saved = await closeByKeys(id);
    });
    assert(saved && saved.window, `no window geometry saved: ${JSON.stringify(saved)}`);
    eq([saved.window.width, saved.window.height, saved.window.maximized], [820, 540, false], 'saved after a resize');
    await withProgram(saved, {}, async () => {
      const id = await ready();
      eq(size(id), [820, 540], 'size after the restart');
      run('wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
      await waitFor(() => maximised(id), 5000, 'maximised');
      await sleep(500);
      saved = await closeByKeys(id);
    });
    eq([saved.window.width, saved.window.height, saved.window.maximized], [820, 540, true], 'saved while maximised');
    await withProgram(saved, {}, async () => {
      const id = await ready();
      await waitFor(() => maximised(id), 5000, 'maximised after the restart');
      run('import', ['-window', 'root', path.join(work, 'restored-maximised.png')]);
      // Un-maximised, the window goes back to the size it had before it was maximised.
      run('wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz']);
      await waitFor(() => !maximised(id), 5000, 'un-maximised');
      await waitFor(() => size(id).join() === '820,540', 5000, 'the size before maximising').catch((e) => {
        throw new Error(`${e.message}: ${size(id).join('x')}`);
      });
      saved = await closeByKeys(id);
    });
    eq([saved.window.width, saved.window.height, saved.window.maximized], [820, 540, false], 'saved after un-maximising');
  }, 120000);

  await test('set_always_on_top sets _NET_WM_STATE_ABOVE and clears it', async () => {
    await withProgram(null, {}, async (driver) => {
      // The state is the window manager's answer to a request: asked of the mapped window and
      // waited for as long as a loaded machine may take.
      const id = await waitFor(visibleMainWindowId, 10000, 'the main window');
      await waitFor(() => run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE'), 10000, 'the managed state');
      // Start-up applies the stored setting (off) itself; the start page shows once it is done,
      // so the request below is not undone by it.
      await waitFor(() => inPage(driver, "return !!document.querySelector('[data-testid=start-page]');"), 15000, 'the start page');
      eq(await invoke(driver, 'set_always_on_top', { on: true }), null, 'answer');
      await waitFor(() => run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_ABOVE'), 10000, 'ABOVE');
      await invoke(driver, 'set_always_on_top', { on: false });
      await waitFor(() => !run('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_ABOVE'), 10000, 'no ABOVE');
    });
  });

  await test('snap_window_to_corner puts the window at the work area\'s top right', async () => {
    await withProgram(null, {}, async (driver) => {
      const id = await waitFor(visibleMainWindowId, 10000, 'the main window');
      eq(await invoke(driver, 'snap_window_to_corner', { width: 420, height: 300 }), null, 'answer');
      await waitFor(() => { const a = absGeometry(id); return a.WIDTH === 420 && a.HEIGHT === 300; }, 10000, 'the new size');
      await sleep(800);
      const g = absGeometry(id);
      const frame = frameExtents(id);
      eq([g.WIDTH, g.HEIGHT], [420, 300], 'size');
      // The frame's right edge on the screen's right edge, its top at the work area's top.
      // The frame's extents are read while the resize settles: a pixel either way.
      assert(Math.abs(g.X + g.WIDTH + frame[1] - scr.w) <= 1, `right edge at ${g.X + g.WIDTH + frame[1]}`);
      eq(g.Y - (frame[2] || 0), 0, 'top edge');
    });
  });

  await test('get_window_state with GDK_SCALE=2 answers half the physical position', async () => {
    await withProgram(null, { GDK_SCALE: '2' }, async (driver) => {
      const id = await waitFor(mainWindowId, 10000, 'the main window');
      run('wmctrl', ['-i', '-r', id, '-e', '0,400,200,-1,-1']);
      await sleep(700);
      const g = geometry(id);
      const frame = frameExtents(id);
      const st = await invoke(driver, 'get_window_state');
      // wmctrl placed the frame at (400, 200) physical.
      eq([st.x, st.y], [200, 100], 'logical position');
      eq([st.width, st.height], [g.WIDTH / 2, g.HEIGHT / 2], 'logical size');
    });
  });

  await test('the dark theme\'s background shows', async () => {
    await withProgram({ theme: 'dark' }, {}, async (driver) => {
      const id = await waitFor(mainWindowId, 10000, 'the main window');
      await sleep(1500);
      const shot = path.join(work, 'dark-theme.png');
      run('import', ['-window', 'root', shot]);
      const g = geometry(id);
      // A pixel of the window's own area near its middle.
      const px = run('convert', [shot, '-crop', `1x1+${g.X + 40}+${g.Y + Math.floor(g.HEIGHT / 2)}`, '-format', '%[pixel:p{0,0}]', 'info:']);
      assert(/rgb\(28,31,36\)|srgb\(28,31,36\)/.test(px), `background pixel is ${px}`);
      void driver;
    });
  });

  await test('a window saved on the second monitor comes back there', async () => {
    run('xrandr', ['--setmonitor', 'left', `${scr.w / 2}/1x${scr.h}/1+0+0`, 'none']);
    run('xrandr', ['--setmonitor', 'right', `${scr.w / 2}/1x${scr.h}/1+${scr.w / 2}+0`, 'none']);
    try {
      await withProgram({ window: { x: scr.w / 2 + 40, y: 60, width: 500, height: 400, maximized: false } }, {}, async () => {
        const id = await waitFor(mainWindowId, 10000, 'the main window');
        await sleep(700);
        const g = geometry(id);
        assert(g.X >= scr.w / 2 && g.X < scr.w / 2 + 120, `not on the second monitor: ${JSON.stringify(g)}`);
      });
    } finally {
      run('xrandr', ['--delmonitor', 'left']);
      run('xrandr', ['--delmonitor', 'right']);
    }
  });

  await test('links: events reach the right windows in order; destroying a window announces its links', async () => {
    await withProgram(null, {}, async (driver) => {
      await waitFor(visibleMainWindowId, 15000, 'the main window');
      await waitFor(() => inPage(driver, "return !!document.querySelector('[data-testid=start-page]');"), 20000, 'the start page');
      const mainHandle = await driver.getWindowHandle();
      const events = ['sm://link-created', 'sm://link-updated', 'sm://link-removed'];
      // Each page keeps what it hears.
      const record = () => inPage(driver, `
        window.__links = [];
        for (const e of arguments[0]) ipc.listen(e, (m) => window.__links.push({ event: e, payload: m.payload, text: JSON.stringify(m.payload) }));
        return true;`, events);
      const heard = () => inPage(driver, 'return window.__links;');
      await record();
      const tabRecord = {
        id: 'links', title: 'links.txt', encoding: 'utf8', encodingDetected: false, lineEnding: 'lf', tier: 'normal',
        editable: true, readOnly: false, isBinary: false, lossless: true, forcedText: false, size: 5,
        lineCount: 1, isDirty: false, cursorLine: 0, cursorColumn: 0,
      };
      const popout = await invoke(driver, 'open_popout_window', { payload: { tab: tabRecord, text: 'hello' } });
      eq(popout, 'popout-links', 'pop-out label');
      const popHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle), 20000, 'the pop-out page');
      await driver.switchTo().window(popHandle);
      await waitFor(() => driver.executeScript('return document.readyState === "complete" && !!window.__KL_IPC__;'), 20000, 'the pop-out page loaded');
      await record();
      await driver.switchTo().window(mainHandle);
      eq((await invoke(driver, 'list_windows')).map((w) => w.label), ['main', 'popout-links'], 'list_windows');

      const tryInvoke = (cmd, args) => inPage(driver, 'try { return { ok: await ipc.invoke(arguments[0], arguments[1]) }; } catch (e) { return { err: e }; }', cmd, args);
      const base = { kind: 'preview', mode: 'line' };
      // A self-link and a missing target are refused, nothing is stored or sent.
      const self = await tryInvoke('create_link', { ...base, sourceLabel: 'main', targetLabel: 'main' });
      eq([self.err && self.err.kind, self.err && self.err.message], ['invalid', '不能把窗口和它自己配对'], 'self-link');
      const missing = await tryInvoke('create_link', { ...base, sourceLabel: 'main', targetLabel: 'popout-gone' });
      eq([missing.err && missing.err.kind, missing.err && missing.err.message], ['notfound', '目标窗口不存在'], 'missing target');

      // main follows nothing; the pop-out follows main's tab; a link from a window that is not open.
      // The answer as the page has it, keys in their wire order (WebDriver's own answer does not
      // keep the order of an object's keys).
      const aText = await inPage(driver, 'return JSON.stringify(await ipc.invoke(arguments[0], arguments[1]));', 'create_link',
        { ...base, sourceLabel: 'main', targetLabel: popout, sourceTabId: 'links' });
      const a = JSON.parse(aText);
      assert(/^link-[0-9a-f]{32}$/.test(a.id), `id ${a.id}`);
      eq(aText, JSON.stringify({ id: a.id, sourceLabel: 'main', targetLabel: popout, kind: 'preview', mode: 'line', peerPath: null, sourceTabId: 'links' }), 'the new link');
      const b = await invoke(driver, 'create_link', { ...base, sourceLabel: popout, targetLabel: 'main', mode: 'ratio', peerPath: '/tmp/peer.txt' });
      const c = await invoke(driver, 'create_link', { ...base, sourceLabel: 'elsewhere', targetLabel: 'main', mode: 'none' });
      const a2 = await invoke(driver, 'update_link_mode', { id: a.id, mode: 'ratio' });
      eq(a2.mode, 'ratio', 'updated mode');
      eq(await invoke(driver, 'remove_link', { id: b.id }), null, 'remove');
      eq(await invoke(driver, 'remove_link', { id: b.id }), null, 'second remove');
      eq((await invoke(driver, 'list_links', { label: 'main' })).map((l) => l.id), [a.id, c.id], 'links of main');

      const want = {
        main: [['sm://link-created', a.id], ['sm://link-created', b.id], ['sm://link-created', c.id], ['sm://link-updated', a.id], ['sm://link-removed', b.id]],
        pop: [['sm://link-created', a.id], ['sm://link-created', b.id], ['sm://link-updated', a.id], ['sm://link-removed', b.id]],
      };
      const short = (list) => list.map((e) => [e.event, e.payload.id]);
      const mainHeard = await waitFor(async () => { const h = await heard(); return h.length >= want.main.length && h; }, 10000, 'main\'s events');
      eq(short(mainHeard), want.main, 'events heard by main');
      // Payloads as the pages got them, keys in order.
      eq(mainHeard[0].text, aText, 'the creation\'s payload');
      eq(mainHeard[3].text, JSON.stringify({ ...a, mode: 'ratio' }), 'the update\'s payload');
      eq(mainHeard[4].text, JSON.stringify({ id: b.id }), 'the removal\'s payload');
      await driver.switchTo().window(popHandle);
      const popHeard = await waitFor(async () => { const h = await heard(); return h.length >= want.pop.length && h; }, 10000, 'the pop-out\'s events');
      eq(short(popHeard), want.pop, 'events heard by the pop-out');
      await driver.switchTo().window(mainHandle);
      // Each page hears its own events in the order they were sent; which of two pages, each in a
      // web process of its own, runs its script first is not up to the sender (the send order,
      // target then source and so on, is checked against the fake window host).
      // A second link of the pop-out; closing it by the window manager removes both, in list
      // order, and every window left hears each removal.
      const d = await invoke(driver, 'create_link', { ...base, sourceLabel: popout, targetLabel: 'main' });
      const popId = await waitFor(() => run('xdotool', ['search', '--onlyvisible', '--name', '^links.txt · Kestrolane$']).split('\n')[0], 10000, 'the pop-out window');
      run('wmctrl', ['-i', '-c', popId]);
      await waitFor(async () => (await invoke(driver, 'list_windows')).length === 1, 10000, 'the pop-out to go');
      await waitFor(async () => (await heard()).length >= want.main.length + 3, 10000, 'the broadcast');
      await sleep(500);
      eq(short((await heard()).slice(want.main.length)),
        [['sm://link-created', d.id], ['sm://link-removed', a.id], ['sm://link-removed', d.id]], 'removals heard by main');
      eq((await invoke(driver, 'list_links', { label: 'main' })).map((l) => l.id), [c.id], 'links left');
      const stale = await tryInvoke('update_link_mode', { id: a.id, mode: 'none' });
      eq([stale.err && stale.err.kind, stale.err && stale.err.message], ['notfound', '这条联动关系已经不在了（窗口可能已经关掉了）'], 'update of a removed link');
    });
  }, 90000);

  await test('close: the page holds it and beats; a hung page is asked once after 30 s; 否 asks no more; 是 exits 0', async () => {
    // The program runs under a small wrapper that writes its exit status beside it.
    const wrapper = path.join(appDir, 'kestrolane-status');
    const statusFile = path.join(appDir, 'exit-status');
    fs.rmSync(statusFile, { force: true });
    fs.writeFileSync(wrapper, `#!/bin/sh\n"$(dirname "$0")/kestrolane" "$@"\necho $? > "${statusFile}.part" && mv "${statusFile}.part" "${statusFile}"\n`, { mode: 0o755 });
    const notes = path.join(work, 'close-notes.txt');
    fs.writeFileSync(notes, 'close notes\n');
    let pid = 0;
    try {
      await session(wrapper).withProgram(null, {}, async (driver) => {
        const id = await waitFor(visibleMainWindowId, 15000, 'the main window');
        pid = Number(run('xdotool', ['getwindowpid', id]));
        // The close listener is in place once start-up has finished (the start page shows).
        await waitFor(() => inPage(driver, "return !!document.querySelector('[data-testid=start-page]');"), 20000, 'the start page');
        // An unsaved edit: the page's close asks about it and keeps beating meanwhile.
        await inPage(driver, 'await window.__KL_E2E_OPEN__(arguments[0]); return true;', notes);
        await waitFor(() => inPage(driver, "return window.__KL_TEST_EDITOR__?.tabs.active?.title === 'close-notes.txt';"), 15000, 'the tab');
        await inPage(driver, "await window.__KL_TEST_ACTIONS__['edit.toggleMode'](); return true;");
        await inPage(driver, 'const E = window.__KL_TEST_EDITOR__; E.states.view.dispatch({ selection: { anchor: 0 } }); E.states.focus(); return true;');
        await waitFor(() => inPage(driver, 'return window.__KL_TEST_EDITOR__.states.isEditable();'), 5000, 'an editable tab');
        await driver.actions().sendKeys('edited ').perform();
        await waitFor(() => inPage(driver, 'return window.__KL_TEST_EDITOR__.tabs.active.isDirty;'), 5000, 'the unsaved edit');

        const question = () => run('xdotool', ['search', '--onlyvisible', '--name', '关闭没有响应']);
        const dialogShown = () => inPage(driver, "return !!document.querySelector('[data-testid=confirm-dialog]');");
        // A page hung for `ms`: its heartbeats stop. The script's answer is only sent once the page
        // runs again, so the call is not waited for; the page notes when its hang began.
        const hang = (ms) => {
          void driver.executeScript(`setTimeout(() => { window.__hungAt = Date.now(); const end = Date.now() + ${ms}; while (Date.now() < end); }, 0); return true;`)
            .catch(() => undefined);
        };

        run('wmctrl', ['-i', '-c', id]);
        await waitFor(dialogShown, 10000, 'the page to ask about the unsaved edit');
        // 33 s of the page's own heartbeats: no question, the window stays.
        await sleep(33000);
        eq(question(), '', 'no question while heartbeats come');
        assert(run('xdotool', ['search', '--pid', String(pid)]).includes(id), `the window stayed (${run('wmctrl', ['-l'])})`);

        // A hung page: the question comes about 30 s after the last heartbeat.
        const hangMs = 90000;
        const t0 = Date.now();
        hang(hangMs);
        const q = await waitFor(question, 50000, 'the question');
        const askedAt = Date.now();
        run('import', ['-window', 'root', path.join(work, 'close-question.png')]);
        answer(q, 'no');
        await waitFor(() => question() === '', 5000, 'the question to go');
        const answered = Date.now();
        // The page stays silent until its hang ends: no second question for this close request.
        while (Date.now() < t0 + hangMs - 1000) {
          eq(question(), '', `no second question after 否 (${Date.now() - answered} ms after it)`);
          await sleep(500);
        }
        assert(Date.now() - answered > 31000, `only ${Date.now() - answered} ms of silence were watched after 否`);
        // The page comes back to its question about the edit.
        await waitFor(() => inPage(driver, 'return window.__hungAt && Date.now() > window.__hungAt + arguments[0];', hangMs), 30000, 'the end of the hang');
        eq(await dialogShown(), true, 'the question about the edit after the hang');
        // The last heartbeat came at most 2 s before the hang: the question 28 s or more after it.
        const hungAt = await inPage(driver, 'return window.__hungAt;');
        console.log(`     asked ${askedAt - hungAt} ms after the page hung`);
        assert(askedAt - hungAt >= 27000, `asked ${askedAt - hungAt} ms after the page hung`);
        // A new close request arms a new watch.
        run('wmctrl', ['-i', '-c', id]);
        await sleep(500);
        hang(60000);
        const q2 = await waitFor(question, 45000, 'the question of the second close request');
        answer(q2, 'yes');
        await waitFor(() => fs.existsSync(statusFile), 10000, 'the program to end');
        eq(fs.readFileSync(statusFile, 'utf8').trim(), '0', 'exit status');
      });
    } finally {
      if (pid) try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
      fs.rmSync(wrapper, { force: true });
    }
  }, 300000);

  const failed = results.filter((r) => !r).length;
  console.log(`windows e2e: ${results.length - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCloseProtocol, STALL_TEXT } from './close-protocol';
import type { Notice } from './tabs/notice';
import { flush } from './testing/fake-bridge';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(over: { shutdown?: () => Promise<boolean>; finish?: () => Promise<unknown>; saved?: unknown } = {}) {
  const calls: string[] = [];
  const notices: Notice[] = [];
  const geometry: unknown[] = [];
  const rec = (name: string, v: unknown = null) => async (...a: unknown[]) => {
    calls.push(a.length ? `${name} ${JSON.stringify(a[0])}` : name);
    return v;
  };
  const p = createCloseProtocol({
    label: 'main',
    api: {
      shutdownHeartbeat: rec('shutdown_heartbeat'),
      finishShutdown: over.finish ?? rec('finish_shutdown'),
      cancelShutdownWatchdog: rec('cancel_shutdown_watchdog'),
      forceCloseWindow: rec('force_close_window'),
      getWindowState: rec('get_window_state', { x: 1, y: 2, width: 900, height: 600, maximized: false }),
    },
    workspace: { shutdown: over.shutdown ?? (async () => true), canFinishShutdown: () => true, cancelShutdown: () => calls.push('cancelShutdown') },
    savedGeometry: () => over.saved ?? null,
    saveGeometry: async (g) => void geometry.push(g),
    setNotice: (n) => void notices.push(n),
  });
  return { p, calls, notices, geometry };
}

describe('close protocol', () => {
  it('saves the geometry, then finishes; no watchdog cancel', async () => {
    const { p, calls, geometry } = setup();
    await p.onCloseRequested();
    expect(geometry).toEqual([{ x: 1, y: 2, width: 900, height: 600, maximized: false }]);
    expect(calls).toEqual(['get_window_state', 'finish_shutdown']);
  });

  it('uses the geometry from before the mini-window mode', async () => {
    const { p, calls, geometry } = setup({ saved: { width: 1200, height: 800 } });
    await p.onCloseRequested();
    expect(geometry).toEqual([{ width: 1200, height: 800 }]);
    expect(calls).not.toContain('get_window_state');
  });

  it('a declined discard keeps the window and cancels the watchdog', async () => {
    const { p, calls } = setup({ shutdown: async () => false });
    await p.onCloseRequested();
    await flush();
    expect(calls).toEqual(['cancel_shutdown_watchdog']);
  });

  it('beats every 2 s; at 20 s offers 强制退出, which force-closes "main"; a second request re-shows it', async () => {
    let answer!: (v: boolean) => void;
    const { p, calls, notices } = setup({ shutdown: () => new Promise((r) => (answer = r)) });
    const closing = p.onCloseRequested();
    vi.advanceTimersByTime(1999);
    expect(calls.filter((c) => c === 'shutdown_heartbeat')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(calls.filter((c) => c === 'shutdown_heartbeat')).toHaveLength(1);
    void p.onCloseRequested();
    expect(notices).toHaveLength(0);
    vi.advanceTimersByTime(18000);
    expect(calls.filter((c) => c === 'shutdown_heartbeat')).toHaveLength(10);
    expect(notices).toHaveLength(1);
    expect(notices[0].text).toBe(STALL_TEXT);
    expect(notices[0].action?.label).toBe('强制退出');
    void p.onCloseRequested();
    expect(notices).toHaveLength(2);
    notices[0].action!.run();
    await flush();
    expect(calls).toContain('force_close_window "main"');
    answer(false);
    await closing;
    vi.advanceTimersByTime(10000);
    expect(calls.filter((c) => c === 'shutdown_heartbeat')).toHaveLength(10);
    expect(p.running).toBe(false);
  });

  it('a failing finish keeps the window with its notice', async () => {
    const { p, calls, notices } = setup({ finish: () => Promise.reject({ message: '写不进去', detail: 'EIO' }) });
    await p.onCloseRequested();
    await flush();
    expect(notices.at(-1)?.text).toBe('退出未完成，已保留窗口：写不进去（EIO）');
    expect(calls).toEqual(['get_window_state', 'cancelShutdown', 'cancel_shutdown_watchdog']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkUpdateFailure, runStartup, scheduleReady } from './startup';
import { flush } from './testing/fake-bridge';

describe('start-up', () => {
  it('runs its steps in order and opens the launch files one after the other, showing the last', async () => {
    const order: string[] = [];
    const logs: unknown[][] = [];
    const stops = await runStartup({
      settings: {
        load: async () => void order.push('load'),
        current: { snapBarEnabled: true, alwaysOnTop: true },
        applySnapBarPlacement: () => undefined,
      },
      tabs: {
        setPlatform: (p) => void order.push(`platform ${p}`),
        openPath: async (p, o) => void order.push(`open ${p}${o?.background ? ' (background)' : ''}`),
      },
      api: {
        snapBarShow: () => Promise.reject('none'),
        platform: async () => 'linux',
        appInfo: async () => ({ version: '1.0.0' }),
        setAlwaysOnTop: async (on) => void order.push(`top ${on}`),
        getLaunchFiles: async () => ['/a', '/b', '/c'],
      },
      listen: async (ev) => {
        order.push(`listen ${ev}`);
        if (ev === 'sm://snap-bar-moved') throw new Error('no');
        return () => undefined;
      },
      listenClose: async () => () => undefined,
      openDropped: () => undefined,
      onAppInfo: (i) => void order.push(`info ${JSON.stringify(i)}`),
      setRestoring: (v) => void order.push(`restoring ${v}`),
      log: (...a) => void logs.push(a),
    });
    expect(order.filter((s) => !s.startsWith('info'))).toEqual([
      'load', 'platform linux', 'top true', 'listen sm://open-files', 'listen sm://snap-bar-moved',
      'open /a (background)', 'open /b (background)', 'open /c', 'restoring false',
    ]);
    expect(order).toContain('info {"version":"1.0.0"}');
    expect(stops).toHaveLength(2);
    await flush();
    expect(logs.map((l) => l[0]).sort()).toEqual(['[Kestrolane] 吸附条位置同步监听失败', '[Kestrolane] 吸附条没能显示'].sort());
  });
});

describe('ready signal', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('goes once, after two frames, even when the timer fires later', async () => {
    const frames: (() => void)[] = [];
    const mark = vi.fn(async () => undefined);
    scheduleReady(mark, (cb) => frames.push(cb), (cb, ms) => setTimeout(cb, ms));
    frames.shift()!();
    expect(mark).not.toHaveBeenCalled();
    frames.shift()!();
    expect(mark).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(mark).toHaveBeenCalledTimes(1);
  });

  it('goes after 2,000 ms when no frame comes', () => {
    const mark = vi.fn(async () => undefined);
    scheduleReady(mark, () => undefined, (cb, ms) => setTimeout(cb, ms));
    vi.advanceTimersByTime(1999);
    expect(mark).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(mark).toHaveBeenCalledTimes(1);
  });
});

describe('update failure', () => {
  it.each([['失败了', ['失败了']], ['', []], [null, []]])('%s', async (text, shown) => {
    const got: string[] = [];
    await checkUpdateFailure(async () => text, (t) => got.push(t));
    expect(got).toEqual(shown);
  });
});

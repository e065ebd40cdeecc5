import { afterEach, describe, expect, it, vi } from 'vitest';
import { guardStalls, stallStep, type StallSample, type StallWatch } from './stall-guard';

const playing: StallSample = { paused: false, ended: false, seeking: false, readyState: 2, currentTime: 0.29, hasSource: true };

describe('stallStep', () => {
  it.each<[string, StallWatch, Partial<StallSample>, number, boolean, StallWatch]>([
    ['starts counting when a playing element waits', { since: null, at: 0, nudges: 0 }, {}, 100, false, { since: 100, at: 0.29, nudges: 0 }],
    ['waits less than the quiet time: no reload', { since: 100, at: 0.29, nudges: 0 }, {}, 5099, false, { since: 100, at: 0.29, nudges: 0 }],
    ['still at the same time after the quiet time: reload, count again', { since: 100, at: 0.29, nudges: 0 }, {}, 5100, true, { since: 5100, at: 0.29, nudges: 1 }],
    ['after one reload the wait doubles', { since: 100, at: 0.29, nudges: 1 }, {}, 5100, false, { since: 100, at: 0.29, nudges: 1 }],
    ['after one reload, 10 s: reload again', { since: 100, at: 0.29, nudges: 1 }, {}, 10100, true, { since: 10100, at: 0.29, nudges: 2 }],
    ['the wait is capped at a minute', { since: 100, at: 0.29, nudges: 8 }, {}, 60100, true, { since: 60100, at: 0.29, nudges: 9 }],
    ['moved meanwhile: the count starts again', { since: 100, at: 0.29, nudges: 1 }, { currentTime: 0.5 }, 9000, false, { since: 9000, at: 0.5, nudges: 1 }],
    ['enough data: not waiting, reloads forgotten', { since: 100, at: 0.29, nudges: 2 }, { readyState: 4 }, 9000, false, { since: null, at: 0.29, nudges: 0 }],
    ['paused by the user: never reloaded', { since: 100, at: 0.29, nudges: 0 }, { paused: true }, 9000, false, { since: null, at: 0.29, nudges: 0 }],
    ['at its end: never reloaded', { since: 100, at: 0.29, nudges: 0 }, { ended: true }, 9000, false, { since: null, at: 0.29, nudges: 0 }],
    ['seeking: left alone', { since: 100, at: 0.29, nudges: 0 }, { seeking: true }, 9000, false, { since: null, at: 0.29, nudges: 0 }],
    ['no source: left alone', { since: 100, at: 0.29, nudges: 0 }, { hasSource: false }, 9000, false, { since: null, at: 0.29, nudges: 0 }],
  ])('%s', (_name, watch, change, now, nudge, next) => {
    const step = stallStep(watch, { ...playing, ...change }, now, 5000);
    expect(step.nudge).toBe(nudge);
    expect(step.watch).toEqual(next);
  });
});

describe('guardStalls', () => {
  afterEach(() => vi.useRealTimers());

  function fakeElement(over: Partial<StallSample> = {}) {
    const log: string[] = [];
    const onMeta: (() => void)[] = [];
    const onTime = new Set<() => void>();
    const el = {
      paused: over.paused ?? false,
      ended: false,
      seeking: false,
      readyState: over.readyState ?? 2,
      currentTime: over.currentTime ?? 0.29,
      playbackRate: 1.5,
      isConnected: true,
      getAttribute: (n: string) => (n === 'src' ? 'http://127.0.0.1:1/t/media/d1' : null),
      load() {
        log.push('load');
        el.currentTime = 0;
        el.playbackRate = 1;
      },
      play() {
        log.push(`play at ${el.playbackRate}`);
      },
      addEventListener(type: string, fn: () => void) {
        if (type === 'loadedmetadata') onMeta.push(fn);
        if (type === 'timeupdate') onTime.add(fn);
      },
      removeEventListener(type: string, fn: () => void) {
        if (type === 'timeupdate') onTime.delete(fn);
      },
    };
    const timeUpdate = (t: number) => {
      el.currentTime = t;
      [...onTime].forEach((f) => f());
    };
    return { el, log, onMeta, timeUpdate };
  }

  function tick(clock: { t: number }, ms: number) {
    for (let i = 0; i < ms / 1000; i++) {
      clock.t += 1000;
      vi.advanceTimersByTime(1000);
    }
  }

  it('loads a stuck playing element again at its time and rate, and stops once it is removed', () => {
    vi.useFakeTimers();
    const clock = { t: 0 };
    const { el, log, onMeta, timeUpdate } = fakeElement();
    guardStalls(el, 5000, () => clock.t);
    guardStalls(el, 5000, () => clock.t); // a second view of the same element adds no second watch
    tick(clock, 7000);
    // the new source starts at 1x; its rate comes back once it plays on
    expect(log).toEqual(['load', 'play at 1']);
    onMeta.forEach((f) => f());
    expect(el.currentTime).toBe(0.29);
    el.readyState = 4;
    timeUpdate(0.3);
    timeUpdate(0.55);
    expect(el.playbackRate).toBe(1.5);
    tick(clock, 2000);
    el.isConnected = false;
    el.readyState = 2;
    tick(clock, 30000);
    expect(log).toHaveLength(2);
  });

  it.each<[string, Partial<StallSample>]>([
    ['a paused element', { paused: true }],
    ['an element with enough data', { readyState: 4 }],
  ])('leaves %s alone', (_name, over) => {
    vi.useFakeTimers();
    const clock = { t: 0 };
    const { el, log } = fakeElement(over);
    guardStalls(el, 5000, () => clock.t);
    tick(clock, 30000);
    expect(log).toEqual([]);
    el.isConnected = false;
    vi.advanceTimersByTime(1000);
  });
});

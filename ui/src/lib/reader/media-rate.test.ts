import { describe, expect, it } from 'vitest';
import { rateOf, setRate, type RatedElement } from './media-rate';

function fakeElement(over: Partial<RatedElement> = {}) {
  const listeners = new Set<() => void>();
  const el: RatedElement & { tick(t: number): void; listening(): number } = {
    paused: false,
    ended: false,
    seeking: false,
    readyState: 4,
    currentTime: 1,
    playbackRate: 1,
    ...over,
    addEventListener: (_t, fn) => void listeners.add(fn),
    removeEventListener: (_t, fn) => void listeners.delete(fn),
    tick(t: number) {
      el.currentTime = t;
      [...listeners].forEach((f) => f());
    },
    listening: () => listeners.size,
  };
  return el;
}

describe('setRate', () => {
  it('gives a playing element its rate at once', () => {
    const el = fakeElement();
    setRate(el, 2);
    expect([el.playbackRate, el.listening()]).toEqual([2, 0]);
  });

  it.each<[string, Partial<RatedElement>]>([
    ['a source still loading', { readyState: 0, currentTime: 0 }],
    ['a paused element', { paused: true }],
    ['a seeking element', { seeking: true }],
  ])('keeps the rate of %s until it plays and its time moves on', (_name, over) => {
    const el = fakeElement(over);
    setRate(el, 2);
    expect(el.playbackRate).toBe(1);
    expect(rateOf(el)).toBe(2);
    el.tick(el.currentTime); // an update before it plays
    Object.assign(el, { paused: false, seeking: false, readyState: 4 });
    el.tick(el.currentTime); // playing, but the time has not moved yet
    expect(el.playbackRate).toBe(1);
    el.tick(el.currentTime + 0.25);
    expect([el.playbackRate, el.listening(), rateOf(el)]).toEqual([2, 0, 2]);
  });

  it('applies only the last rate asked for while waiting, with one listener', () => {
    const el = fakeElement({ paused: true });
    setRate(el, 2);
    setRate(el, 0.5);
    expect(el.listening()).toBe(1);
    el.paused = false;
    el.tick(1.1);
    el.tick(1.2);
    expect(el.playbackRate).toBe(0.5);
  });

  it('drops a waiting rate once the element plays and is given one directly', () => {
    const el = fakeElement({ paused: true });
    setRate(el, 2);
    el.paused = false;
    setRate(el, 1.5);
    el.tick(1.1);
    el.tick(1.2);
    expect([el.playbackRate, el.listening()]).toEqual([1.5, 0]);
  });
});

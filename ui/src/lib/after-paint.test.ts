import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeferredValue } from './after-paint';

afterEach(() => vi.useRealTimers());

describe('DeferredValue', () => {
  it('rebuilds once after a burst of changes, at once when read out of date, never when current', () => {
    vi.useFakeTimers();
    let input = 1;
    const build = vi.fn(() => input * 10);
    const seen: number[] = [];
    const v = new DeferredValue(build, (x) => seen.push(x));
    expect(seen).toEqual([10]);
    input = 2;
    v.invalidate();
    input = 3;
    v.invalidate();
    expect(v.stale).toBe(true);
    expect(seen).toEqual([10]);
    vi.runAllTimers();
    expect(seen).toEqual([10, 30]);
    expect(build).toHaveBeenCalledTimes(2);
    input = 4;
    v.invalidate();
    expect(v.flush()).toBe(40);
    vi.runAllTimers();
    expect(v.flush()).toBe(40);
    expect(build).toHaveBeenCalledTimes(3);
    v.invalidate();
    v.dispose();
    vi.runAllTimers();
    expect(build).toHaveBeenCalledTimes(3);
  });
});

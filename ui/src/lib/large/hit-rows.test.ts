import { describe, expect, it } from 'vitest';
import { hitRowSpan, HIT_ROW_PX } from './hit-rows';

describe('hitRowSpan', () => {
  it.each([
    // scrollTop, viewHeight, count → from, to
    [0, 400, 2000, 0, 30],
    [0, 400, 5, 0, 5],
    [0, 400, 0, 0, 0],
    [10 * HIT_ROW_PX, 400, 2000, 0, 40],
    [1000 * HIT_ROW_PX, 400, 2000, 990, 1030],
    [1000 * HIT_ROW_PX + 7, 400, 2000, 990, 1031],
    [1990 * HIT_ROW_PX, 400, 2000, 1980, 2000],
    [5000 * HIT_ROW_PX, 400, 2000, 1990, 2000],
    [-50, 400, 2000, 0, 30],
    [0, 0, 2000, 0, 60],
    [Number.NaN, Number.NaN, 2000, 0, 60],
  ])('top %d, height %d, %d rows → %d–%d', (top, height, count, from, to) => {
    expect(hitRowSpan(top, height, count)).toEqual({ from, to });
  });

  it('builds a bounded number of rows however many hits there are', () => {
    for (const count of [200, 2000, 20000]) {
      const { from, to } = hitRowSpan(0, 600, count);
      expect(to - from).toBeLessThanOrEqual(600 / HIT_ROW_PX + 2 * 10 + 1);
    }
  });
});

import { describe, expect, it } from 'vitest';
import { clampTreeRatio, ratioForHeight, treeHeight } from './panel-heights';

describe('directory panel heights', () => {
  it.each([
    [150, 0.5, 48],
    [400, 0.5, 185],
    [120, 0.5, 45],
    [120, 0.85, 45],
    [0, 0.5, 0],
    [Number.NaN, 0.5, 0],
    [400, 0.95, Math.round(0.85 * 370) > 298 ? 298 : Math.round(0.85 * 370)],
  ])('a split area of %s px at ratio %s gives the tree %s px', (h, r, want) => {
    expect(treeHeight(h, r)).toBe(want);
  });
  it.each([
    [0.95, 0.85],
    [0.05, 0.15],
    [Number.NaN, 0.5],
    [undefined, 0.5],
    [0.4, 0.4],
  ])('the stored ratio %s is used as %s', (r, want) => {
    expect(clampTreeRatio(r)).toBe(want);
  });
  it('turns a dragged height back into a ratio', () => {
    expect(ratioForHeight(400, 185)).toBe(0.5);
    expect(ratioForHeight(0, 100)).toBe(0.5);
    expect(ratioForHeight(400, Infinity)).toBe(0.5);
  });
});

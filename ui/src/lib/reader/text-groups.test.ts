import { describe, expect, it } from 'vitest';
import type { LineRect } from './text-chunks';
import { textGroups, type TextGroup } from './text-groups';

const H = 0.01;
/** A run at x, width w, its top at t from the page's top. */
const run = (x: number, w: number, t = 0.5, h = H): LineRect => [x, 1 - t - h, w, h];
const shape = (gs: TextGroup[]) => gs.map((g) => [g.kind, g.first, g.runs.length ? g.runs[g.runs.length - 1].index : g.first]);

describe('text groups', () => {
  it.each([
    ['no runs', [], []],
    ['one run', [run(0.1, 0.2)], [['single', 0, 0]]],
    ['three runs side by side', [run(0.1, 0.1), run(0.25, 0.1), run(0.4, 0.1)], [['row', 0, 2]]],
    ['lines of a paragraph', [run(0.1, 0.5, 0.5), run(0.1, 0.4, 0.5 + 1.4 * H), run(0.1, 0.5, 0.5 + 2.8 * H)], [['lines', 0, 2]]],
    ['an indented line', [run(0.1, 0.5, 0.5), run(0.1, 0.4, 0.5 + 1.4 * H), run(0.12, 0.5, 0.5 + 2.8 * H)], [['lines', 0, 1], ['single', 2, 2]]],
    ['uneven spacing', [run(0.1, 0.5, 0.5), run(0.1, 0.4, 0.5 + 1.4 * H), run(0.1, 0.5, 0.5 + 3 * H)], [['lines', 0, 1], ['single', 2, 2]]],
    ['lines then a row', [run(0.1, 0.1, 0.5), run(0.1, 0.1, 0.52), run(0.3, 0.1, 0.52)], [['lines', 0, 1], ['single', 2, 2]]],
    ['a run further left on the same line', [run(0.5, 0.1), run(0.1, 0.1)], [['single', 0, 0], ['single', 1, 1]]],
    ['a taller run', [run(0.1, 0.1), run(0.3, 0.1, 0.5, 2 * H)], [['single', 0, 0], ['single', 1, 1]]],
    ['a slightly raised run', [run(0.1, 0.1), run(0.3, 0.1, 0.5 - 0.1 * H)], [['row', 0, 1]]],
    ['a line far below', [run(0.1, 0.3, 0.5), run(0.1, 0.3, 0.5 + 4 * H)], [['single', 0, 0], ['single', 1, 1]]],
    ['a line above', [run(0.1, 0.3, 0.5), run(0.1, 0.3, 0.5 - 2 * H)], [['single', 0, 0], ['single', 1, 1]]],
    ['a line below, not at the left edge', [run(0.1, 0.1, 0.5), run(0.5, 0.1, 0.5 + 1.5 * H)], [['single', 0, 0], ['single', 1, 1]]],
    ['a missing box', [run(0.1, 0.1), [null, null, null, null], run(0.3, 0.1)], [['single', 0, 0], ['single', 1, 1], ['single', 2, 2]]],
    ['overlapping runs', [run(0.1, 0.3), run(0.2, 0.1)], [['single', 0, 0], ['single', 1, 1]]],
  ] as [string, LineRect[], unknown[]][])('%s', (_name, rects, want) => {
    expect(shape(textGroups(rects))).toEqual(want);
  });

  it('lays every run of a row where it is on the page', () => {
    const rects = [run(0.1, 0.05), run(0.2, 0.1), run(0.302, 0.08)];
    const [g] = textGroups(rects);
    expect(g.rect[0]).toBeCloseTo(0.1);
    expect(g.rect[2]).toBeCloseTo(0.282);
    let x = g.rect[0];
    for (const r of g.runs) {
      expect(x).toBeCloseTo(rects[r.index][0]!);
      expect(r.width * g.rect[2]).toBeCloseTo(rects[r.index][2]!);
      x += (r.width + r.gap) * g.rect[2];
    }
    expect(x).toBeCloseTo(0.382);
    // gaps of 5 and of 0.2 heights show as spaces, the last run has none
    expect(g.runs.map((r) => r.space)).toEqual([true, true, false]);
    expect(textGroups([run(0.1, 0.1), run(0.2 + 0.1 * H, 0.1)])[0].runs.map((r) => r.space)).toEqual([false, false]);
  });

  it('gives lines their box and spacing', () => {
    const rects = [run(0.1, 0.5, 0.5), run(0.1, 0.3, 0.5 + 1.5 * H), run(0.1, 0.45, 0.5 + 3 * H)];
    const [g] = textGroups(rects);
    expect(g.kind).toBe('lines');
    expect(g.pitch).toBeCloseTo(1.5 * H);
    expect(g.rect[0]).toBeCloseTo(0.1);
    expect(g.rect[2]).toBeCloseTo(0.5);
    expect(1 - g.rect[1] - g.rect[3]).toBeCloseTo(0.5);
    expect(g.rect[3]).toBeCloseTo(4 * H);
  });

  it('keeps a text that breaks a line out of lines', () => {
    const rects = [run(0.1, 0.5, 0.5), run(0.1, 0.4, 0.5 + 1.4 * H), run(0.1, 0.5, 0.5 + 2.8 * H)];
    expect(shape(textGroups(rects, 0, 3, ['a', 'b\nc', 'd']))).toEqual([['single', 0, 0], ['single', 1, 1], ['single', 2, 2]]);
    expect(shape(textGroups(rects, 0, 3, ['a', 'b', 'c']))).toEqual([['lines', 0, 2]]);
  });

  it('keeps to a range of the list: two columns of a table cut by chunks', () => {
    const rects = Array.from({ length: 200 }, (_, i) => run(0.05 + Math.floor(i / 100) * 0.05, 0.02, 0.05 + (i % 100) * 0.009, 0.005));
    expect(shape(textGroups(rects))).toEqual([['lines', 0, 99], ['lines', 100, 199]]);
    expect(shape(textGroups(rects, 50, 150))).toEqual([['lines', 50, 99], ['lines', 100, 149]]);
  });
});

import { describe, expect, it } from 'vitest';
import { buildInChunks, chunkCount, chunkPlan, chunkRange, visibleBand, type Band, type LineRect } from './text-chunks';

// The bench page: 100 rows of 20 runs each, top to bottom; y from the bottom as the back end
// gives it.
const grid = (rows: number, cols: number): LineRect[] =>
  Array.from({ length: rows * cols }, (_, i) => {
    const row = Math.floor(i / cols);
    return [(i % cols) / cols, 1 - (row + 1) / rows, 1 / cols, 1 / rows];
  });

/** Lines built after the plan's first k chunks, sorted. */
function shownAfter(count: number, order: number[], k: number, size: number): number[] {
  const out: number[] = [];
  for (const c of order.slice(0, k)) {
    const [a, b] = chunkRange(c, count, size);
    for (let i = a; i < b; ++i) out.push(i);
  }
  return out.sort((x, y) => x - y);
}

describe('text layer chunks', () => {
  it.each([
    [0, 150, 0, []],
    [1, 150, 1, [[0, 1]]],
    [150, 150, 1, [[0, 150]]],
    [151, 150, 2, [[0, 150], [150, 151]]],
    [2001, 150, 14, [[0, 150], [1950, 2001]]],
  ] as const)('%i lines in chunks of %i: %i chunks, first and last ranges', (count, size, chunks, ranges) => {
    expect(chunkCount(count, size)).toBe(chunks);
    if (chunks === 0) return;
    expect(chunkRange(0, count, size)).toEqual(ranges[0]);
    expect(chunkRange(chunks - 1, count, size)).toEqual(ranges[ranges.length - 1]);
    let covered = 0;
    for (let k = 0; k < chunks; ++k) {
      const [a, b] = chunkRange(k, count, size);
      expect(a).toBe(covered);
      covered = b;
    }
    expect(covered).toBe(count);
  });

  it.each([
    // band (from the top), first build, the first chunks of the order
    ['whole page', { top: 0, bottom: 1 }, 14, [0, 1, 2, 3]],
    ['top third', { top: 0, bottom: 1 / 3 }, 5, [0, 1, 2, 3, 4, 5]],
    ['middle', { top: 0.45, bottom: 0.55 }, 2, [6, 7, 8, 5, 9, 4]],
    ['bottom edge', { top: 0.99, bottom: 1 }, 1, [13, 12, 11]],
    ['nothing shows', null, 1, [0, 1, 2]],
  ] as [string, Band | null, number, number[]][])('%s', (_name, band, near, head) => {
    const rects = grid(100, 20);
    const size = 150;
    const plan = chunkPlan(rects, band, size);
    expect(plan.near).toBe(near);
    expect(plan.order.slice(0, head.length)).toEqual(head);
    // every chunk once
    expect([...plan.order].sort((a, b) => a - b)).toEqual(Array.from({ length: 14 }, (_, k) => k));
    // the first build holds every line in the band
    const first = new Set(shownAfter(rects.length, plan.order, plan.near, size));
    rects.forEach((r, i) => {
      const top = 1 - (r[1] as number) - (r[3] as number);
      const bottom = 1 - (r[1] as number);
      if (band && bottom >= band.top && top <= band.bottom) expect(first.has(i)).toBe(true);
    });
    // Selection across chunks: at every step the lines built are one unbroken run, so a range
    // from any built line to any other holds every line between them, in reading order.
    for (let k = 1; k <= plan.order.length; ++k) {
      const shown = shownAfter(rects.length, plan.order, k, size);
      expect(shown[shown.length - 1] - shown[0] + 1).toBe(shown.length);
    }
  });

  it('a selection from the last line of one chunk to the first of the next reads both in order', () => {
    const rects = grid(100, 20);
    const texts = rects.map((_, i) => `w${i}`);
    const slots: string[][] = Array.from({ length: chunkCount(rects.length, 150) }, () => []);
    const plan = chunkPlan(rects, { top: 0.45, bottom: 0.55 }, 150);
    const stop = buildInChunks(plan, {
      build: (k) => {
        const [a, b] = chunkRange(k, rects.length, 150);
        slots[k].push(...texts.slice(a, b));
      },
      later: (fn) => (fn(), () => undefined),
    });
    stop();
    // the page's text in its element order: chunk slots keep their places
    const page = slots.flat();
    expect(page).toEqual(texts);
    const from = page.indexOf('w1049');
    const to = page.indexOf('w1050');
    expect(page.slice(from, to + 1).join(' ')).toBe('w1049 w1050');
  });

  it('builds the first chunks at once, the rest in budgeted turns, and stops when asked', () => {
    const built: number[] = [];
    const turns: (() => void)[] = [];
    let clock = 0;
    let doneCalls = 0;
    const plan = { order: [3, 4, 2, 5, 1, 0], near: 2 };
    const stop = buildInChunks(plan, {
      build: (k) => {
        built.push(k);
        clock += 5;
      },
      later: (fn) => {
        turns.push(fn);
        return () => turns.splice(turns.indexOf(fn), 1);
      },
      now: () => clock,
      budgetMs: 8,
      done: () => ++doneCalls,
    });
    expect(built).toEqual([3, 4]);
    turns.shift()!();
    expect(built).toEqual([3, 4, 2, 5]); // 5 ms, then 10 ms: over the budget after the second
    stop();
    expect(turns).toHaveLength(0);
    expect(doneCalls).toBe(0);

    const all: number[] = [];
    const pending: (() => void)[] = [];
    buildInChunks(plan, {
      build: (k) => all.push(k),
      later: (fn) => (pending.push(fn), () => undefined),
      budgetMs: 1e9,
      done: () => ++doneCalls,
    });
    pending.shift()!();
    expect(all).toEqual(plan.order);
    expect(doneCalls).toBe(1);
    expect(pending).toHaveLength(0);
  });

  it.each([
    ['inside the view', { top: 100, height: 1000 }, { top: 0, height: 600 }, { top: 0, bottom: 0.5 }],
    ['scrolled half past', { top: -500, height: 1000 }, { top: 0, height: 600 }, { top: 0.5, bottom: 1 }],
    ['below the view', { top: 700, height: 1000 }, { top: 0, height: 600 }, null],
    ['no height', { top: 0, height: 0 }, { top: 0, height: 600 }, null],
  ] as const)('visible band: %s', (_n, page, view, band) => {
    expect(visibleBand(page, view)).toEqual(band);
  });
});

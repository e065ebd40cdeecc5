import { describe, expect, it } from 'vitest';
import { COLUMN_GAP, ColumnGeometry, ColumnScroll, DEFAULT_ASPECT, SCROLL_CAP } from './pdf-column';

/** Tops by plain summing, the reference for the tree. */
function naiveTops(shapes: number[], width: number): number[] {
  const tops: number[] = [];
  let y = 0;
  for (const a of shapes) {
    tops.push(y);
    y += width * a + COLUMN_GAP;
  }
  return tops;
}

describe('ColumnGeometry', () => {
  it('places pages of one shape by arithmetic, A4 before any page is drawn', () => {
    const g = new ColumnGeometry(50);
    g.width = 700;
    const h = 700 * DEFAULT_ASPECT;
    for (const p of [1, 2, 17, 50]) {
      expect(g.top(p)).toBeCloseTo((p - 1) * (h + COLUMN_GAP), 6);
      expect(g.pageAt(g.top(p))).toBe(p);
      expect(g.pageAt(g.top(p) - 1)).toBe(Math.max(1, p - 1));
    }
    expect(g.total()).toBeCloseTo(50 * h + 49 * COLUMN_GAP, 6);
    // the first page drawn sets the shape of all pages not drawn yet
    expect(g.learn(9, 792 / 612)).toBe(true);
    expect(g.height(40)).toBeCloseTo((700 * 792) / 612, 6);
    expect(g.learn(10, 792 / 612 + 1e-4)).toBe(false); // rounding of the picture's size
  });

  it('agrees with plain sums for pages of mixed shapes', () => {
    const n = 300;
    const g = new ColumnGeometry(n);
    g.width = 613;
    const shapes = Array.from({ length: n }, () => 792 / 612);
    g.learn(1, shapes[0]);
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let i = 0; i < 80; i++) {
      const p = 1 + Math.floor(rnd() * n);
      const a = [612 / 792, 1.5, 0.3, 792 / 612][Math.floor(rnd() * 4)];
      shapes[p - 1] = a;
      g.learn(p, a);
    }
    const tops = naiveTops(shapes, 613);
    for (let p = 1; p <= n; p++) {
      expect(g.top(p)).toBeCloseTo(tops[p - 1], 4);
      expect(g.height(p)).toBeCloseTo(613 * shapes[p - 1], 6);
      expect(g.pageAt(tops[p - 1] + 0.5)).toBe(p);
    }
    expect(g.range(tops[10] + 1, tops[12] + 1)).toEqual([11, 13]);
    // a point in the gap below a page belongs to the next one's range
    expect(g.range(tops[11] - COLUMN_GAP / 2, tops[11] + 1)).toEqual([12, 12]);
  });

  it.each([
    ['a page number out of range', 0, 1.2],
    ['past the last page', 11, 1.2],
    ['a broken shape', 3, Number.NaN],
    ['no shape', 3, 0],
  ])('ignores %s', (_, p, a) => {
    const g = new ColumnGeometry(10);
    expect(g.learn(p, a)).toBe(false);
    expect(g.reference).toBe(DEFAULT_ASPECT);
  });

  it('reaches every one of 100,000 pages', () => {
    const g = new ColumnGeometry(100_000);
    g.width = 900;
    g.learn(1, 792 / 612);
    expect(g.total()).toBeGreaterThan(16_777_216);
    for (const p of [1, 2, 49_999, 50_000, 99_999, 100_000]) expect(g.pageAt(g.top(p) + 1)).toBe(p);
    expect(g.pageAt(1e12)).toBe(100_000);
    expect(g.pageAt(-5)).toBe(1);
  });
});

describe('ColumnScroll', () => {
  it('is the identity while the document fits under the cap', () => {
    const s = new ColumnScroll();
    s.size(50_000, 700);
    expect(s.virtual).toBe(50_000);
    expect(s.place(12_345)).toBe(12_345);
    expect(s.scrolled(40_000)).toBeNull();
    expect(s.docOf(40_000)).toBe(40_000);
    expect(s.place(1e9)).toBe(50_000 - 700);
  });

  const big = () => {
    const s = new ColumnScroll();
    s.size(120_000_000, 700);
    return s;
  };

  it('keeps a taller document under the cap and places any position exactly', () => {
    const s = big();
    expect(s.virtual).toBeLessThan(16_777_216);
    expect(s.virtual).toBeLessThanOrEqual(SCROLL_CAP + 16);
    for (const y of [0, 1, 5_000_000, 60_000_000, s.maxTop]) {
      const at = s.place(y);
      expect(at).toBeGreaterThanOrEqual(0);
      expect(at).toBeLessThanOrEqual(s.virtual - s.view);
      expect(s.docOf(at)).toBeCloseTo(y, 6);
    }
  });

  it.each([
    ['a wheel step down', 100, 100],
    ['a wheel step up', -100, -100],
    ['a page step', 650, 650],
  ])('moves the document 1:1 on %s', (_, step, moved) => {
    const s = big();
    const at = s.place(60_000_000);
    expect(s.scrolled(at + step)).toBeNull();
    expect(s.docOf(at + step)).toBeCloseTo(60_000_000 + moved, 6);
  });

  it('jumps to the same fraction on a long move, and the ends are the ends', () => {
    const s = big();
    s.place(60_000_000);
    const range = s.virtual - s.view;
    expect(s.scrolled(range)).toBeNull();
    expect(s.docOf(range)).toBeCloseTo(s.maxTop, 4);
    expect(s.scrolled(0)).toBeNull();
    expect(s.docOf(0)).toBe(0);
    expect(s.scrolled(range / 2)).toBeNull();
    expect(s.docOf(range / 2) / s.maxTop).toBeCloseTo(0.5, 6);
  });

  it('moves the window back to the middle when steps near an end, the document staying put', () => {
    const s = big();
    const range = s.virtual - s.view;
    // a jump to just short of the last quarter, then a step into it
    s.place(0);
    const at = Math.round(range * 0.75 - 50);
    expect(s.scrolled(at)).toBeNull();
    const before = s.docOf(at + 100);
    const to = s.scrolled(at + 100);
    if (to === null) throw new Error('no recentring');
    expect(Math.abs(to - range / 2)).toBeLessThan(range / 4);
    expect(s.docOf(to)).toBeCloseTo(before, 6);
    // the next step goes on 1:1 from there
    expect(s.scrolled(to + 100)).toBeNull();
    expect(s.docOf(to + 100)).toBeCloseTo(before + 100, 6);
  });

  it('steps from the top go 1:1 and reach the top again', () => {
    const s = big();
    let at = s.place(0);
    for (let i = 0; i < 20; i++) expect(s.scrolled((at += 100))).toBeNull();
    expect(s.docOf(at)).toBe(2000);
    for (let i = 0; i < 20; i++) expect(s.scrolled((at -= 100))).toBeNull();
    expect(s.docOf(at)).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import { fractionOfPage, pageAt, pageCount, pageOfFraction, pageOfX, WheelTurns } from './chapter-pages';

describe('two-column chapter pages', () => {
  it.each([
    // content right edge, frame width, pages
    [800, 800, 1],
    [801, 800, 1],
    [802, 800, 2],
    [2330, 800, 3],
    [0, 800, 1],
    [5000, 0, 1],
  ])('columns reaching %d px in a %d px frame make %d pages', (right, w, n) => {
    expect(pageCount(right, w)).toBe(n);
  });

  it.each([
    // scroll left, width, pages, page
    [0, 800, 3, 0],
    [1600, 800, 3, 2],
    [1190, 800, 3, 1],
    [1210, 800, 3, 2],
    [9999, 800, 3, 2],
    [-50, 800, 3, 0],
  ])('scrolled to %d (width %d, %d pages) is page %d', (left, w, n, p) => {
    expect(pageAt(left, w, n)).toBe(p);
  });

  it('a point belongs to the page it lies on', () => {
    expect([10, 799, 800, 1650, 99999].map((x) => pageOfX(x, 800, 3))).toEqual([0, 0, 1, 2, 2]);
  });

  it('fractions and pages go both ways', () => {
    expect([0, 1, 2, 3, 4].map((p) => fractionOfPage(p, 5))).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(fractionOfPage(0, 1)).toBe(0);
    expect([0, 0.1, 0.5, 0.9, 1, 7, NaN].map((f) => pageOfFraction(f, 5))).toEqual([0, 0, 2, 4, 4, 4, 0]);
    for (let p = 0; p < 9; p++) expect(pageOfFraction(fractionOfPage(p, 9), 9)).toBe(p);
  });

  it('a notch turns one page; a fling turns one page per rest', () => {
    const w = new WheelTurns(40, 250);
    expect(w.add(53, 0)).toBe(1);
    expect(w.add(53, 10)).toBe(0);
    expect(w.add(53, 300)).toBe(1);
    expect(w.add(-53, 600)).toBe(-1);
    const pad = new WheelTurns(40, 250);
    const turns = Array.from({ length: 30 }, (_, i) => pad.add(6, i * 16)).filter((t) => t !== 0);
    expect(turns).toEqual([1, 1]);
  });
});

import { describe, expect, it } from 'vitest';
import { atLeast, clampPage, fitScale, growToFit, isPaper, pageCount, pageGeometry, pageOfOffset, sumOver } from './geometry';

// A5 with an 18 mm margin, in points as the novel paper rounds them (hundredths).
const mmPt = (mm: number) => Math.round(((mm * 72) / 25.4) * 100) / 100;
const A5: { widthPt: number; heightPt: number; marginPt: number[] } = {
  widthPt: mmPt(148),
  heightPt: mmPt(210),
  marginPt: [mmPt(18), mmPt(18), mmPt(18), mmPt(18)],
};

describe('paper geometry', () => {
  it('A5 with an 18 mm margin is a 559 x 794 px page with 68 px margins and 423 x 658 px of content', () => {
    expect([A5.widthPt, A5.heightPt, A5.marginPt[0]]).toEqual([419.53, 595.28, 51.02]);
    expect(pageGeometry(A5)).toEqual({
      paperW: 559, paperH: 794, marginT: 68, marginR: 68, marginB: 68, marginL: 68, contentW: 423, contentH: 658, gap: 24,
    });
  });

  it.each([
    [1317, 423, 24, 3],
    [447, 423, 24, 1],
    [448, 423, 24, 2],
    [1317, 0, 24, 1],
    [0, 423, 24, 1],
    [-5, 423, 24, 1],
  ])('pageCount(%s, %s, %s) is %s', (w, cw, gap, n) => expect(pageCount(w, cw, gap)).toBe(n));

  it.each([
    [0, 423, 1],
    [446, 423, 1],
    [446.5, 423, 2],
    [894, 423, 3],
    [100, 0, 1],
    [-1000, 423, 1],
  ])('pageOfOffset(%s, %s) is %s', (off, cw, p) => expect(pageOfOffset(off, cw)).toBe(p));

  it.each([
    [12, 9, 9],
    [Number.NaN, 5, 1],
    [0, 5, 1],
    [2.6, 5, 3],
    [-3, 5, 1],
    [4, 0, 1],
    [4, 7.9, 4],
  ])('clampPage(%s, %s) is %s', (p, n, want) => expect(clampPage(p, n)).toBe(want));

  it.each([
    [[10, 20, -5, Number.NaN, Infinity], 1, 30],
    [[10, 20], 2, 15],
    [[10, 20], 0, 30],
    [[], 3, 0],
  ])('sumOver(%j, %s) is %s', (values, d, want) => expect(sumOver(values, d)).toBe(want));

  it.each([
    [3, [1.2, 2.5], 3],
    [0, [], 1],
    [2, [7.1, Number.NaN], 8],
    [4.6, [], 5],
  ])('atLeast(%s, %j) is %s', (n, values, want) => expect(atLeast(n, values)).toBe(want));

  it('growToFit: a 720 px content area with 1,100 px of content grows to a 1,100 px content area', () => {
    // 16:9 slide at 720 px of content: 960 x 720 px paper, no margins
    const slide = { widthPt: 720, heightPt: 540, marginPt: [0, 0, 0, 0] };
    expect(pageGeometry(slide).contentH).toBe(720);
    const grown = growToFit(slide, 1100);
    expect(pageGeometry(grown).contentH).toBe(1100);
    expect(pageGeometry(grown).paperW).toBe(960);
    expect(growToFit(slide, 719.2)).toBe(slide);
    const withMargins = { widthPt: 720, heightPt: 600, marginPt: [30, 0, 30, 0] };
    expect(pageGeometry(growToFit(withMargins, 1099.3)).contentH).toBe(1100);
  });

  it.each([
    // name, paper w/h, stage w/h, options, want
    ['fits the smaller side', 500, 1000, 1024, 524, {}, 0.5],
    ['never above 1', 100, 100, 2000, 2000, {}, 1],
    ['never below 0.2', 1000, 10000, 300, 300, {}, 0.2],
    ['grown: s < 0.6 <= sW gives min(1, sW)', 800, 4000, 824, 1024, { grown: true }, 1],
    ['grown, sW below 1', 1000, 4000, 724, 1024, { grown: true }, 0.7],
    ['grown but sW below the minimum too', 2000, 4000, 1024, 1024, { grown: true }, 0.25],
    ['not grown: the height wins', 800, 4000, 824, 1024, {}, 0.25],
    ['no stage yet', 800, 600, 0, 0, {}, 1],
  ])('fitScale: %s', (_n, pw, ph, aw, ah, o, want) => expect(fitScale(pw, ph, aw, ah, o)).toBeCloseTo(want, 6));

  it.each([
    [{ widthPt: 595.3, heightPt: 841.9, marginPt: [72, 72, 72, 72] }, true],
    [{ widthPt: 0, heightPt: 841.9, marginPt: [72, 72, 72, 72] }, false],
    [{ widthPt: 595.3, heightPt: 841.9, marginPt: [72, 72, 72] }, false],
    [{ widthPt: 595.3, heightPt: 841.9 }, false],
    [null, false],
    ['A4', false],
  ])('isPaper(%j) is %s', (v, want) => expect(isPaper(v)).toBe(want));
});

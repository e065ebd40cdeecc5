import { describe, expect, it } from 'vitest';
import { comicKey, comicPair, comicStep, slideNext, slideRuns, slideSeconds, thumbWindow } from './comic';
import { IdMap, imageBox, indexOfPath, neighbourIndexes, secondIndex, sequenceOf, storedIndex, strideOf, wrapIndex } from './image-view';
import { ClickGuard, Generations, isAudio, moveEntry, nextAfterEnd, parseSpeed, dropTarget } from './media-view';
import type { FileRef } from './types';

const ref = (path: string): FileRef => ({ path, name: path.split('/').pop()!, ext: 'png', size: 0, mtime: 0 });

describe('comic rules', () => {
  it('walks a spread of 7 pages forward and back', () => {
    const walk = (from: number, d: number, n: number) => {
      const seen: number[][] = [];
      let p = from;
      for (let i = 0; i < n; i++) {
        p = comicStep(p, 7, d, true, 'paged');
        seen.push(comicPair(p, 7, true, 'paged'));
      }
      return seen;
    };
    expect(walk(1, 1, 4)).toEqual([[2, 3], [4, 5], [6, 7], [6, 7]]);
    expect(walk(6, -1, 3)).toEqual([[4, 5], [2, 3], [1]]);
  });

  it.each([
    ['ArrowLeft', true, 'paged', 1],
    ['ArrowLeft', true, 'scroll', -1],
    ['ArrowRight', true, 'paged', -1],
    ['ArrowLeft', false, 'paged', -1],
    ['PageDown', true, 'paged', 1],
  ] as const)('%s with rtl %s in %s steps %i', (key, rtl, flow, step) => {
    expect(comicKey(key, rtl, flow)).toEqual({ step });
  });

  it.each([
    [0, 4],
    [90, 60],
    [2.6, 3],
    [Number.NaN, 4],
    [-5, 1],
  ])('interval %s gives %i s', (v, s) => expect(slideSeconds(v)).toBe(s));

  it('a slide at the last page goes to 1; one page runs no timer', () => {
    expect(slideNext(7, (p) => comicStep(p, 7, 1, false, 'paged'))).toBe(1);
    expect(slideNext(3, (p) => comicStep(p, 7, 1, false, 'paged'))).toBe(4);
    expect(slideRuns(true, 1)).toBe(false);
    expect(slideRuns(true, 2)).toBe(true);
  });

  it.each([
    [1, 1],
    [20, 16],
    [100, 89],
  ])('the thumbnail window of 100 pages at page %i starts at %i', (page, start) => {
    const w = thumbWindow(page, 100);
    expect(w[0]).toBe(start);
    expect(w).toHaveLength(12);
  });
});

describe('image rules', () => {
  it('a 4000 × 3000 photo at 90° in fit on 1016 × 816 takes a 600 × 800 box', () => {
    const b = imageBox(4000, 3000, 1016, 816, 'width', 100, 90);
    expect([Math.round(b.boxW), Math.round(b.boxH)]).toEqual([600, 800]);
    expect([Math.round(b.imgW), Math.round(b.imgH)]).toEqual([800, 600]);
  });

  it('two-up with 5 images: "›" from 5 shows 2 and 3', () => {
    const stride = strideOf(true, 5);
    const i = wrapIndex(4 + stride, 5);
    expect([i + 1, secondIndex(i, 5, true)! + 1]).toEqual([2, 3]);
  });

  it.each([
    [-1, 5, 4],
    [5, 5, 0],
    [7, 5, 2],
    [0, 1, 0],
    [1, 1, 0],
  ])('index %i of %i wraps to %i', (i, n, want) => expect(wrapIndex(i, n)).toBe(want));

  it('one image: stride 1, "双图" shows one', () => {
    expect(strideOf(true, 1)).toBe(1);
    expect(secondIndex(0, 1, true)).toBeNull();
  });

  it.each([
    [0, 5, false, [1, 4]],
    [4, 5, false, [0, 3]],
    [0, 2, false, [1]],
    [0, 1, false, []],
    [0, 5, true, [2, 3, 4]],
    [0, 2, true, []],
    [0, 3, true, [2]],
  ])('decoded ahead of picture %i of %i (two-up %s): %j', (i, n, dual, want) =>
    expect(neighbourIndexes(i, n, dual)).toEqual(want),
  );

  it('a stored position beyond the list opens the last image', () => {
    expect(storedIndex(9, 5)).toBe(4);
    expect(storedIndex(0, 5)).toBe(0);
  });

  it('the 25th member empties the id map', () => {
    const m = new IdMap();
    for (let i = 0; i < 24; i++) m.set(`p${i}`, `d${i}`);
    expect(m.size).toBe(24);
    m.set('p3', 'again');
    expect(m.size).toBe(24);
    m.set('p24', 'd24');
    expect(m.size).toBe(1);
    expect(m.get('p0')).toBeUndefined();
  });

  it('a failed or empty listing gives the file alone', () => {
    const f = ref('/x/a.png');
    expect(sequenceOf(null, f)).toEqual([f]);
    expect(sequenceOf([], f)).toEqual([f]);
    expect(indexOfPath([ref('/x/b.png'), f], f.path)).toBe(1);
    expect(indexOfPath([ref('/x/b.png')], f.path)).toBe(0);
  });
});

describe('media rules', () => {
  it.each([
    ['1.1', 1],
    ['2', 2],
    ['0.75', 0.75],
    [null, 1],
    ['fast', 1],
  ])('stored speed %s opens at %s', (s, want) => expect(parseSpeed(s)).toBe(want));

  it('the end of the third of three stops, or wraps with the list loop', () => {
    expect(nextAfterEnd(0, 3, false)).toBe(1);
    expect(nextAfterEnd(2, 3, false)).toBeNull();
    expect(nextAfterEnd(2, 3, true)).toBe(0);
    expect(nextAfterEnd(0, 1, true)).toBeNull();
  });

  it('the first of four dropped on row 4 takes third place; the playing entry stays current', () => {
    const rows = [0, 1, 2, 3].map((i) => ({ top: i * 30, height: 30 }));
    const target = dropTarget(95, rows); // the upper half of row 4
    expect(target).toBe(3);
    const r = moveEntry(['a', 'b', 'c', 'd'], 0, target, 1);
    expect(r.list).toEqual(['b', 'c', 'a', 'd']);
    expect(r.list[r.current]).toBe('b');
    expect(dropTarget(500, rows)).toBe(4);
    expect(moveEntry(['a', 'b', 'c', 'd'], 3, 0, 3)).toEqual({ list: ['d', 'a', 'b', 'c'], current: 0 });
  });

  it('a click within 300 ms of a drop does nothing', () => {
    let t = 1000;
    const g = new ClickGuard(() => t);
    expect(g.allows()).toBe(true);
    g.dropped();
    t += 299;
    expect(g.allows()).toBe(false);
    t += 1;
    expect(g.allows()).toBe(true);
  });

  it.each([
    ['OGA', true],
    ['mp3', true],
    ['mkv', false],
    ['mp4', false],
  ])('%s is audio: %s', (ext, audio) => expect(isAudio(ext)).toBe(audio));

  it('an older entry\'s late answer is dropped', () => {
    const g = new Generations<object>();
    const owner = {};
    const first = g.next(owner);
    const second = g.next(owner);
    expect(g.current(owner, first)).toBe(false);
    expect(g.current(owner, second)).toBe(true);
  });
});

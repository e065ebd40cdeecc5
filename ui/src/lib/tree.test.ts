import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubLocalStorage } from './testing/memory-storage';
import {
  badgeOf, buildForest, clampWidth, currentIndex, filterItems, flattenRows, nextLimit, parentIds, parseWidth, readWidth, storeWidth,
  PAGE_ROWS, WIDTH_KEY, type TreeItem,
} from './tree';

const item = (id: string, level: number, line: number, text = id, endLine?: number): TreeItem =>
  endLine === undefined ? { id, level, text, line } : { id, level, text, line, endLine };

// 卷一 > 第一章 > 一节 ; 第十章 ; 卷二 > 第二章
const book: TreeItem[] = [
  item('0', 0, 1, '卷一'),
  item('0/0', 1, 2, '第一章'),
  item('0/0/0', 2, 3, '一节'),
  item('0/1', 1, 8, '第十章'),
  item('1', 0, 20, '卷二'),
  item('1/0', 1, 21, '第二章'),
];
const ids = (items: TreeItem[]) => items.map((i) => i.id);

describe('filter', () => {
  it.each<[string, string[], number]>([
    ['', ['0', '0/0', '0/0/0', '0/1', '1', '1/0'], 0],
    ['第十', ['0', '0/1'], 1],
    ['  一节 ', ['0', '0/0', '0/0/0'], 1],
    ['章', ['0', '0/0', '0/1', '1', '1/0'], 3],
    ['无', [], 0],
  ])('%j keeps %j (%i hits)', (q, want, hits) => {
    const r = filterItems(book, q);
    expect(ids(r.kept)).toEqual(want);
    expect(r.hits).toBe(hits);
  });
});

describe('forest and rows', () => {
  it('rows by depth in the forest; collapsed children are left out; collapse-all takes the parents', () => {
    const forest = buildForest(book);
    const shape = (collapsed: string[]) =>
      flattenRows(forest, new Set(collapsed)).map((r) => [r.item.id, r.depth, r.hasChildren, r.collapsed]);
    expect(shape([])).toEqual([
      ['0', 0, true, false], ['0/0', 1, true, false], ['0/0/0', 2, false, false], ['0/1', 1, false, false],
      ['1', 0, true, false], ['1/0', 1, false, false],
    ]);
    expect(shape(['0'])).toEqual([['0', 0, true, true], ['1', 0, true, false], ['1/0', 1, false, false]]);
    expect(parentIds(forest).sort()).toEqual(['0', '0/0', '1']);
  });

  it('a filtered deep hit hangs under its kept ancestors at forest depth', () => {
    const rows = flattenRows(buildForest(filterItems(book, '一节').kept), new Set());
    expect(rows.map((r) => [r.item.id, r.depth])).toEqual([['0', 0], ['0/0', 1], ['0/0/0', 2]]);
  });

  it('1,200 items render 500, then 1,000, then 1,200 as the list is scrolled to its end', () => {
    const total = flattenRows(buildForest(Array.from({ length: 1200 }, (_, i) => item(String(i), 0, i + 1))), new Set()).length;
    let limit = PAGE_ROWS;
    const seen = [limit];
    for (let i = 0; i < 3; i++) seen.push((limit = nextLimit(limit, total, true)));
    expect(seen).toEqual([500, 1000, 1200, 1200]);
    expect(nextLimit(500, total, false)).toBe(500);
  });
});

describe('current item', () => {
  it.each<[number, string | null]>([
    [0, null],
    [-3, null],
    [1, '0'],
    [3, '0/0/0'],
    [7, '0/0/0'],
    [8, '0/1'],
    [25, '1/0'],
  ])('line %i → %s', (line, want) => {
    const i = currentIndex(book, line);
    expect(i < 0 ? null : book[i].id).toBe(want);
  });

  it('end lines given by the scanner win; the first at the deepest level wins a tie', () => {
    const items = [item('a', 0, 1, 'a', 10), item('b', 1, 2, 'b', 3), item('c', 1, 2, 'c', 4)];
    expect(currentIndex(items, 2)).toBe(1);
    expect(currentIndex(items, 4)).toBe(2);
    expect(currentIndex(items, 6)).toBe(0);
    expect(currentIndex(items, 11)).toBe(-1);
  });
});

describe('badges', () => {
  it.each([
    ['object', '{}', '对象', 'k-object'],
    ['null', '∅', '空值', 'k-null'],
    ['section', '#', '章节', 'k-section'],
  ])('%s', (kind, symbol, label, cls) => expect(badgeOf(kind)).toEqual({ symbol, label, cls }));
  it.each([undefined, 'weird', 'toString'])('%s has none', (kind) => expect(badgeOf(kind)).toBeNull());
});

describe('width', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string | null, number]>([
    ['600', 232],
    ['abc', 232],
    [null, 232],
    ['', 232],
    ['159', 232],
    ['300.6', 301],
    ['560', 560],
  ])('stored %j reads %i', (raw, want) => expect(parseWidth(raw)).toBe(want));

  it.each([[100, 160], [999, 560], [Number.NaN, 232], [250.4, 250]])('set %d → %d', (n, want) => expect(clampWidth(n)).toBe(want));

  it('stored under kestrolane-tree-width, storage failures ignored', () => {
    const store = stubLocalStorage();
    storeWidth(700);
    expect(store.get(WIDTH_KEY)).toBe('560');
    expect(readWidth()).toBe(560);
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    });
    expect(readWidth()).toBe(232);
    expect(() => storeWidth(300)).not.toThrow();
  });
});

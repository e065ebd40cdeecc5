import { describe, expect, it } from 'vitest';
import { parseCsvText } from '../text/csv';
import { filterRows } from './filter';
import { FILTER_OPS } from './operators';
import { searchCells } from './search';
import { hitCounterText } from './hit-counter';
import { columnStats, statsSummary } from './stats';
import { CsvTableModel } from './table-model.svelte';
import { rowAsTsv } from './tsv';
import { rowWindow } from './virtual';

const col = (cells: string[]) => cells.map((c) => [c]);
const all = (n: number) => Array.from({ length: n }, (_, i) => i);

describe('filterRows', () => {
  const num = col(['1', '1.00', '1.0', '2', '', 'x']);
  it.each([
    ['gt on a text column', col(['5', 'a', '7']), [false], { column: 0, op: 'gt', value: '1' }, []],
    ['gt with a text value', col(['5', '7']), [true], { column: 0, op: 'gt', value: 'a' }, []],
    ['equals 1.0 on a numeric column', num.slice(0, 5), [true], { column: 0, op: 'equals', value: '1.0' }, [0, 1, 2]],
    ['equals 1.0 on a text column', num, [false], { column: 0, op: 'equals', value: '1.0' }, [2]],
    ['equals ignores case', col(['Ab', 'ab', 'x']), [false], { column: 0, op: 'equals', value: 'AB' }, [0, 1]],
    ['contains Ab', col(['ab', 'AB', 'xAbx', 'a b']), [false], { column: 0, op: 'contains', value: 'Ab' }, [0, 1, 2]],
    ['notContains Ab', col(['ab', 'zz']), [false], { column: 0, op: 'notContains', value: 'Ab' }, [1]],
    ['isEmpty passes blanks', col(['  ', '', 'a']), [false], { column: 0, op: 'isEmpty', value: '' }, [0, 1]],
    ['notEmpty', col(['  ', 'a']), [false], { column: 0, op: 'notEmpty', value: '' }, [1]],
    ['gte keeps equals', col(['1', '2', '3', '']), [true], { column: 0, op: 'gte', value: '2' }, [1, 2]],
    ['lt', col(['1', '2', '3']), [true], { column: 0, op: 'lt', value: '2' }, [0]],
    ['startsWith / endsWith', col(['Hello', 'oh']), [false], { column: 0, op: 'startsWith', value: 'he' }, [0]],
    ['endsWith', col(['Hello', 'oh']), [false], { column: 0, op: 'endsWith', value: 'LO' }, [0]],
    ['an unknown operator', col(['a']), [false], { column: 0, op: 'like', value: 'a' }, []],
  ])('%s', (_n, rows, numeric, filter, want) => {
    expect(filterRows(rows, all(rows.length), filter, numeric)).toEqual(want);
  });

  it('no filter copies the indexes', () => {
    const idx = [2, 0];
    const out = filterRows(col(['a', 'b', 'c']), idx, null, [false]);
    expect(out).toEqual([2, 0]);
    expect(out).not.toBe(idx);
  });

  it('twelve operators with their labels', () => {
    expect(FILTER_OPS.map((o) => o.label).join(' ')).toBe('包含 不包含 等于 不等于 大于 大于等于 小于 小于等于 开头是 结尾是 为空 不为空');
  });
});

describe('searchCells', () => {
  const many = Array.from({ length: 3500 }, () => ['ax', 'xa']);
  it.each([
    ['7,000 matches list 5,000', many, 'a', {}, 5000, 7000],
    ['limit −1', many, 'a', { limit: -1 }, 5000, 7000],
    ['limit NaN', many, 'a', { limit: NaN }, 5000, 7000],
    ['limit 2.7', many, 'a', { limit: 2.7 }, 2, 7000],
    ['a blank query', many, '  ', {}, 0, 0],
    ['whole cell', [['ab', 'AB', 'xab']], 'ab', { wholeCell: true }, 2, 2],
    ['case-sensitive', [['ab', 'AB', 'xab']], 'ab', { caseSensitive: true }, 2, 2],
  ])('%s', (_n, rows, q, opts, hits, total) => {
    const r = searchCells(rows, all(rows.length), q, opts);
    expect(r.hits.length).toBe(hits);
    expect(r.total).toBe(total);
  });

  it('cols [1, 1, −2, 1.5] searches column 1 only', () => {
    const r = searchCells([['a', 'a', 'a']], [0, 9], 'a', { cols: [1, 1, -2, 1.5] });
    expect(r.hits).toEqual([{ row: 0, col: 1, value: 'a' }]);
    expect(r.total).toBe(1);
  });
});

describe('columnStats', () => {
  it('2, 4 and empties', () => {
    const s = columnStats(col(['2', '', '4', ' ']), all(4), 0, [true]);
    expect(s).toMatchObject({ sum: 6, avg: 3, max: 4, min: 2, empty: 2, nonEmpty: 2, unique: 2, numeric: true });
    expect(statsSummary(s)).toBe('非空 2 · 空 2 · 不同值 2 · 求和 6 · 均值 3 · 最大 4 · 最小 2');
  });
  it('50,001 distinct values cap at 50,000', () => {
    const s = columnStats(col(all(50_001).map((i) => `v${i}`)), all(50_001), 0, [false]);
    expect(s.unique).toBe(50_000);
    expect(s.uniqueCapped).toBe(true);
    expect(statsSummary(s)).toContain('不同值 50,000+');
  });
  it('1e999 is left out of sum and average', () => {
    const s = columnStats(col(['1e999', '2', '4']), all(3), 0, [true]);
    expect(s).toMatchObject({ nonEmpty: 3, sum: 6, avg: 3, max: 4, min: 2, unique: 2 });
  });
  it('text columns count lower-cased distinct values', () => {
    expect(columnStats(col(['A', 'a', 'b']), all(3), 0, [false]).unique).toBe(2);
  });
  it('uniqueLimit below 0 counts as 0', () => {
    const s = columnStats(col(['a']), [0], 0, [false], { uniqueLimit: -3 });
    expect(s).toMatchObject({ unique: 0, uniqueCapped: true });
  });
});

describe('CsvTableModel', () => {
  const table = () => parseCsvText('name,amount\nab,10\na,2\nc,x\nd,\n');
  const model = () => {
    const m = new CsvTableModel();
    m.sync('/a.csv');
    m.setTable(table(), 3);
    return m;
  };

  it('a new query keeps filter, sort and statistics', () => {
    const m = model();
    m.setFilter(0, 'notEquals', 'c');
    m.toggleSort(0);
    m.setStatsCol(0);
    const { view, stats } = m;
    m.setQuery('a');
    expect(m.view).toBe(view);
    expect(m.stats).toBe(stats);
    expect(m.sortKey).toBe(0);
    expect(m.filterCol).toBe(0);
    expect(m.hits.map((h) => h.value)).toEqual(['a', 'ab']);
    expect(m.hitPositions).toEqual([0, 1]);
  });

  it('a new filter recomputes hits and statistics', () => {
    const m = model();
    m.setQuery('a');
    m.setStatsCol(0);
    expect(m.hitTotal).toBe(2);
    m.setFilter(0, 'equals', 'AB');
    expect(m.view).toEqual([0]);
    expect(m.hitTotal).toBe(1);
    m.setFilter(0, 'equals', 'zz');
    expect(m.hitTotal).toBe(0);
    expect(m.hitIndex).toBe(-1);
    expect(m.stats?.nonEmpty).toBe(0);
    m.setFilter(0, 'equals', 'ab');
    expect(m.stats?.nonEmpty).toBe(1);
  });

  it('sync with another path resets everything', () => {
    const m = model();
    m.setQuery('a');
    m.toggleSort(1);
    m.setFilter(1, 'gt', '1');
    m.setStatsCol(1);
    m.sync('/a.csv');
    expect(m.table).not.toBeNull();
    m.sync('/b.csv');
    expect(m).toMatchObject({ path: '/b.csv', table: null, loadedRev: -1, sortKey: null, query: '', filterCol: null, filterOp: 'contains', statsCol: null, stats: null, hitIndex: -1 });
    expect(m.view).toEqual([]);
  });

  it('hits wrap around', () => {
    const m = model();
    m.setQuery('a');
    expect(m.hitIndex).toBe(0);
    m.nextHit();
    m.nextHit();
    expect(m.hitIndex).toBe(0);
    m.prevHit();
    expect(m.hitIndex).toBe(1);
    expect(m.currentHitPosition()).toBe(1);
  });

  it('sort flips, numeric force puts texts last, clear restores the order', () => {
    const m = model();
    m.toggleSort(1);
    expect(m.view).toEqual([1, 0, 2, 3]);
    m.toggleSort(1);
    expect(m.sortDir).toBe('desc');
    m.setSortForceNumeric(true);
    expect(m.view).toEqual([0, 1, 2, 3]);
    m.clearSort();
    expect(m.view).toEqual([0, 1, 2, 3]);
    expect(m.sortForceNumeric).toBe(false);
  });

  it('a filter with a blank value is not active', () => {
    const m = model();
    m.setFilter(0, 'contains', '  ');
    expect(m.filterActive()).toBe(false);
    expect(m.view.length).toBe(4);
  });
});

describe('rows', () => {
  it('virtual window: n 1,000, h 26, H 26, V 400, s 2,600 → 93..122', () => {
    expect(rowWindow(1000, 26, 26, 400, 2600)).toEqual({ first: 93, end: 122 });
    expect(rowWindow(10, 26, 26, 400, 0)).toEqual({ first: 0, end: 10 });
  });
  it.each([
    [['a', 'b'], 'a\tb'],
    [['a\tb', 'say "hi"', 'two\nlines', 'cr\r'], '"a\tb"\t"say ""hi"""\t"two\nlines"\t"cr\r"'],
    [['', 'x'], '\tx'],
  ])('TSV row %j', (values, want) => {
    expect(rowAsTsv(values)).toBe(want);
  });
});

import { parseDelay, useWholeFile } from './pane-state.svelte';

describe('CSV pane decisions', () => {
  const base = { path: '/a.csv', inArchive: false, tier: 'normal', marked: false, docLength: 100 };
  it.each([
    [{}, false],
    [{ tier: 'large' }, true],
    [{ marked: true }, true],
    [{ docLength: 9_000_000 }, true],
    [{ docLength: 8_388_608 }, false],
    [{ docLength: 9_000_000, path: null }, false],
    [{ tier: 'large', inArchive: true }, false],
  ])('%j → whole file %s', (over, want) => {
    expect(useWholeFile({ ...base, ...over })).toBe(want);
  });
  it.each([
    ['/b.csv', 3, 0],
    ['/a.csv', 2, 0],
    ['/a.csv', 3, 250],
  ])('%s rev %d → %d ms', (path, rev, want) => {
    expect(parseDelay(path, rev, { path: '/a.csv', rev: 2 }, 10)).toBe(want);
  });
  it('long documents wait 900 ms', () => {
    expect(parseDelay('/a.csv', 3, { path: '/a.csv', rev: 2 }, 1_000_001)).toBe(900);
  });
});

describe('the hit counter', () => {
  it.each([
    ['nothing typed yet', '', [], 0, -1, ''],
    ['only blanks typed', '   ', [], 0, -1, ''],
    ['a query without hits', 'zz', [], 0, -1, '无命中'],
    ['the second of three', 'a', [1, 2, 3], 3, 1, '2 / 3'],
    ['a list cut short', 'a', [1, 2], 5000, 0, '1 / 5,000（仅列出前 2）'],
  ])('%s', (_name, query, hits, hitTotal, hitIndex, want) => {
    expect(hitCounterText({ query, hits, hitTotal, hitIndex })).toBe(want);
  });
});

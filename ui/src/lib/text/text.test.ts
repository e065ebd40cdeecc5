import { describe, expect, it } from 'vitest';
import { locate, makeAnchor } from './anchor';
import { parseCsvText } from './csv';
import { countLines, formatBytes, formatCount, formatMB, hasCjk, isNumberText, linesLabel, normaliseMtime } from './formats';
import { highlightRule } from './highlight-rule';
import { censusText, invisibleCensus } from './invisibles';
import { naturalCompare, sortRows, sourceLineOfRow } from './sorting';
import { TableCache } from './table-cache';

describe('formats', () => {
  it.each([
    [0, '0 B'], [-5, '0 B'], [1536, '1.5 KB'], [102_400, '100 KB'], [1_073_741_824, '1.0 GB'], [1023, '1023 B'],
  ])('formatBytes(%d) = %s', (n, s) => expect(formatBytes(n)).toBe(s));
  it.each([[16_777_216, '16 MB'], [1_610_612_736, '1.5 GB'], [1_572_864, '1.5 MB']])('formatMB(%d) = %s', (n, s) =>
    expect(formatMB(n)).toBe(s),
  );
  it.each([[200_000, '20 万'], [9_999, '9,999'], [15_000, '1.5 万']])('formatCount(%d) = %s', (n, s) =>
    expect(formatCount(n)).toBe(s),
  );
  it.each([[200_000, '20 万行'], [9_999, '9,999 行']])('linesLabel(%d) = %s', (n, s) => expect(linesLabel(n)).toBe(s));
  it.each([
    ['', 0], ['\n', 1], ['a\nb\n', 2], ['a\r\nb', 2], ['a\rb\rc', 3], ['abc', 1], ['a\n\nb', 3],
  ])('countLines(%j) = %d', (t, n) => expect(countLines(t)).toBe(n));
  it.each([
    ['hello', false], ['你好', true], ['カナ', true], ['한국어', true], ['a　b', true], ['Ünïcode', false],
  ])('hasCjk(%j) = %s', (t, v) => expect(hasCjk(t)).toBe(v));
  it('samples only the two ends of a long text', () => {
    const middle = 'a'.repeat(5000) + '中' + 'a'.repeat(5000);
    expect(hasCjk(middle)).toBe(true);
    expect(hasCjk(middle, 9000)).toBe(false);
    expect(hasCjk('中' + middle, 9000)).toBe(true);
  });
  it.each([
    ['5', true], [' -3.25 ', true], ['.5', true], ['5.', true], ['+1e10', true], ['1E-3', true],
    ['', false], ['.', false], ['1e', false], ['x1', false], ['1,000', false], ['--1', false],
  ])('isNumberText(%j) = %s', (t, v) => expect(isNumberText(t)).toBe(v));
  it.each([[null, null], [1_700_000_000, 1_700_000_000_000], [1_700_000_000_000, 1_700_000_000_000], [0, 0]])(
    'normaliseMtime(%j) = %j',
    (t, v) => expect(normaliseMtime(t)).toBe(v),
  );
});

describe('sorting', () => {
  it.each([
    ['file2', 'file10', -1], ['a', 'B', -1], ['abc', 'abcd', -1], ['007', '7', 0], ['x007y', 'x7z', -1], ['B', 'a', 1],
  ])('naturalCompare(%j, %j) has sign %d', (a, b, s) => expect(Math.sign(naturalCompare(a, b))).toBe(s));
  const rows = [['3'], [''], ['x'], ['10']];
  it('puts numbers first, texts next and blanks last in both directions', () => {
    expect(sortRows(rows, 0, 'desc', [true]).map((i) => rows[i][0])).toEqual(['10', '3', 'x', '']);
    expect(sortRows(rows, 0, 'asc', [true]).map((i) => rows[i][0])).toEqual(['3', '10', 'x', '']);
    expect(sortRows(rows, 0, 'asc', [false]).map((i) => rows[i][0])).toEqual(['3', '10', 'x', '']);
    expect(sortRows(rows, 0, 'desc', [false]).map((i) => rows[i][0])).toEqual(['x', '10', '3', '']);
  });
  it('keeps the given order without a column and is stable', () => {
    expect(sortRows(rows, null, 'asc', [])).toEqual([0, 1, 2, 3]);
    expect(sortRows(rows, undefined, 'asc', [], [3, 1])).toEqual([3, 1]);
    const same = [['a'], ['A'], ['a']];
    expect(sortRows(same, 0, 'asc', [false])).toEqual([0, 1, 2]);
  });
  it('gives the source line of a row', () => {
    expect(sourceLineOfRow([1, 2, 5], 1)).toBe(5);
    expect(sourceLineOfRow(undefined, 3)).toBe(5);
  });
});

describe('parseCsvText', () => {
  it('detects the delimiter from the first record', () => {
    expect(parseCsvText('a;b;c,d\n1;2;3').delimiter).toBe(';');
    expect(parseCsvText('a\tb|c\n').delimiter).toBe('\t');
    expect(parseCsvText('"a,b";c\n').delimiter).toBe(';');
    expect(parseCsvText('abc\n').delimiter).toBe(',');
  });
  it('keeps a quoted line break in one cell and counts it for the next line number', () => {
    const t = parseCsvText('h1,h2\n"one\r\ntwo",x\nz,"a ""q"""\n\n,\nlast,1');
    expect(t.header).toEqual(['h1', 'h2']);
    expect(t.rows).toEqual([['one\r\ntwo', 'x'], ['z', 'a "q"'], ['last', '1']]);
    expect(t.rowLineNumbers).toEqual([1, 2, 4, 7]);
    expect(t.rowOffsets[1]).toBe(6);
    expect(t.rowEnds[0]).toBe(5);
    expect(t.parsedRows).toBe(4);
  });
  it('pads short rows and marks numeric columns', () => {
    const t = parseCsvText('a,b,c\n1,x\n2.5,y,\n,z,w');
    expect(t.rows).toEqual([['1', 'x', ''], ['2.5', 'y', ''], ['', 'z', 'w']]);
    expect(t.numericCols).toEqual([true, false, false]);
  });
  it('keeps 100 of 500 columns and reports it', () => {
    const line = Array.from({ length: 500 }, (_, i) => `c${i}`).join(',');
    const t = parseCsvText(`${line}\n${line}`);
    expect(t.header.length).toBe(100);
    expect(t.rows[0].length).toBe(100);
    expect(t.columnsTruncated).toBe(true);
    expect(parseCsvText('a,b,c\n1,2,3', { maxCols: 2 }).header).toEqual(['a', 'b']);
  });
  it('stops at the row cap and at the cell budget', () => {
    const text = 'h\n' + Array.from({ length: 30 }, (_, i) => String(i)).join('\n');
    const t = parseCsvText(text, { maxRows: 10 });
    expect(t.rows.length).toBe(10);
    expect(t.truncated).toBe(true);
    expect(parseCsvText(text).truncated).toBe(false);
    const wide = Array.from({ length: 100 }, () => 'v').join(',');
    const big = parseCsvText(Array.from({ length: 2100 }, () => wide).join('\n'));
    expect(big.truncated).toBe(true);
    expect(big.parsedRows * 100).toBeLessThanOrEqual(200_000);
  });
  it('parses an empty text to an empty table', () => {
    const t = parseCsvText('');
    expect(t.header).toEqual([]);
    expect(t.rows).toEqual([]);
  });
});

describe('table cache', () => {
  const table = (cells: number, chars = 1) => ({
    ...parseCsvText('h'),
    header: ['h'],
    rows: Array(cells).fill(['x'.repeat(chars)]),
  });
  it('answers only the matching revision and drops stale entries', () => {
    const c = new TableCache();
    c.put('t', 1, table(2));
    expect(c.get('t', 2)).toBeNull();
    expect(c.get('t', 1)).toBeNull();
    c.put('t', 3, table(2));
    expect(c.get('t', 3)?.rows.length).toBe(2);
    c.drop('t');
    expect(c.get('t', 3)).toBeNull();
  });
  it('refuses an oversized table and evicts the oldest to stay within bounds', () => {
    const c = new TableCache();
    c.put('big', 1, table(400_001));
    expect(c.size).toBe(0);
    for (let i = 0; i < 33; i++) c.put(`t${i}`, 1, table(1));
    expect(c.size).toBe(32);
    expect(c.get('t0', 1)).toBeNull();
    c.put('a', 1, table(300_000));
    c.put('b', 1, table(200_000));
    expect(c.get('a', 1)).toBeNull();
    expect(c.get('b', 1)).not.toBeNull();
  });
});

describe('invisibles, anchors, highlight rule', () => {
  it('counts invisible characters in table order, trailing whitespace last', () => {
    const list = invisibleCensus('a\u200b\u3000b \r\nc\t\nd\u3000');
    expect(list.map((e) => [e.name, e.count])).toEqual([['全角空格', 2], ['零宽空格', 1], ['行尾空白', 2]]);
    expect(censusText(list)).toBe('全角空格 ×2、零宽空格 ×1、行尾空白 ×2');
  });
  it('anchors a quote by its surroundings and occurrence', () => {
    const text = 'cat one. cat two. cat three.';
    const second = text.indexOf('cat', 1);
    const a = makeAnchor(text, second, 'cat');
    expect(a).toEqual({ prefix: 'cat one. ', suffix: ' two. cat three.', occurrence: 1 });
    expect(locate(text, 'cat', a)).toEqual({ start: second, end: second + 3 });
    const edited = 'X cat A. cat B. cat C.';
    expect(locate(edited, 'cat', a)).toEqual({ start: edited.indexOf('cat', 3), end: edited.indexOf('cat', 3) + 3 });
    expect(locate(text, 'dog', a)).toBeNull();
  });
  it.each([
    [{ tier: 'normal', window: false, chars: null, largeFileMaxBytes: 100 }, '大文件只读分块浏览，不在编辑器里，不能改高亮'],
    [{ tier: 'large', window: false, chars: 10, largeFileMaxBytes: 100 }, '大文件模式已自动关闭语法高亮'],
    [{ tier: 'large', window: true, chars: 51, largeFileMaxBytes: 100 }, '文件太大，改高亮要重新解析整份内容'],
    [{ tier: 'normal', window: false, chars: 50, largeFileMaxBytes: 100 }, null],
  ])('highlightRule %#', (tab, reason) => {
    const v = highlightRule(tab);
    expect(v.reason).toBe(reason);
    expect(v.allowed).toBe(reason === null);
  });
});

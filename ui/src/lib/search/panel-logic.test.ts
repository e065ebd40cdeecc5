import { describe, expect, it } from 'vitest';
import {
  columnWidth, counterText, crossSummary, groupRows, hitLimit, itemOffsets, listRange, localScope, localSummary, ResultCache, rowDisplay,
} from './panel-logic';
import { HitList } from './hit-list';
import type { ScanHit } from './scan';

const hit = (line: number, col: number, len = 3, preview = 'abc abc abc', previewOffset = 0): ScanHit => ({
  from: line * 100 + col, to: line * 100 + col + len, line, col, len, preview, previewOffset,
});

describe('search column texts and rules', () => {
  it.each([
    [{ search: '', invalid: false, pending: false, rows: 0, active: null, truncated: false }, ''],
    [{ search: 'a', invalid: true, pending: false, rows: 0, active: null, truncated: false }, '正则无效'],
    [{ search: 'a', invalid: false, pending: true, rows: 3, active: null, truncated: false }, '搜索中…'],
    [{ search: 'a', invalid: false, pending: false, rows: 0, active: null, truncated: false }, '无结果'],
    [{ search: 'a', invalid: false, pending: false, rows: 12, active: null, truncated: false }, '- / 12 行'],
    [{ search: 'a', invalid: false, pending: false, rows: 12, active: 2, truncated: true }, '3 / 12 行+'],
  ])('counter %j', (input, want) => expect(counterText(input)).toBe(want));

  it.each([
    [1000, 900, 540],
    [100, 2000, 240],
    [1000, 2000, 560],
    [400, null, 320],
  ])('width %d over a %s px editor is %d', (pref, ed, want) => expect(columnWidth(pref, ed)).toBe(want));

  it('three tabs of 1,500 hits with the limit 2,000: the summary tells the truncation', () => {
    const s = crossSummary({
      pending: false, notice: '', files: 3, lines: 2000, total: 4500, truncated: true, limit: 2000, readerTabs: 1, skipped: 1, failed: 0, windowed: 0,
    });
    expect(s).toBe('3 个文件 · 已显示 2000 行 · 共 4500 处匹配 · 仅保留前 2000 处匹配的明细 · 1 个阅读类标签（PDF / EPUB / 图片 / 影音）不参与跨标签搜索 · 1 个标签已跳过（内容未加载或超过 32M 字符保护线）');
    expect(crossSummary({ pending: true } as never)).toBe('正在搜索所有已打开的标签…');
    expect(crossSummary({ pending: false, notice: '', files: 0, lines: 0, total: 0, truncated: false, limit: 2000, readerTabs: 0, skipped: 0, failed: 0, windowed: 0 })).toBe('没有找到匹配内容');
  });

  it('local summary and the scope of a windowed tab', () => {
    expect(localSummary({ notice: '', scope: localScope(null), pending: true, total: 4 })).toBe('当前文件 · 正在统计，已找到 4 处');
    expect(localSummary({ notice: '', scope: localScope({ firstLine: 4001, lines: 4000 }), pending: false, total: 2 }))
      .toBe('当前已加载片段（第 4001–8000 行） · 2 处匹配');
  });

  it('hits of one line make one row; a preview cut at the start gets "…" and shifted spans', () => {
    const rows = groupRows({ hits: HitList.of([hit(3, 0), hit(3, 4), hit(5, 8, 3, 'xyz abc', 4)]) }, 'tab', 10);
    expect(rows.map((r) => [r.line, r.count, r.firstHit])).toEqual([[13, 2, 0], [15, 1, 2]]);
    expect(rows[0].spans).toEqual([[0, 3], [4, 7]]);
    expect(rows[1].lineText).toBe('…xyz abc');
    expect(rows[1].spans).toEqual([[5, 8]]);
  });

  it('rows of a local scan take their text from the line only when asked, and packed hits are found by position', () => {
    const long = 'x'.repeat(1000) + 'cat' + 'y'.repeat(10);
    const lines = ['a cat and a cat', long];
    const asked: number[] = [];
    const hits = new HitList();
    const packed = (from: number, to: number, line: number, lineStart: number) => new Int32Array([from, to, line, lineStart, lineStart]);
    hits.append(packed(2, 5, 1, 0));
    for (let i = 0; i < 100; i++) hits.append(new Int32Array(0));
    hits.append(new Int32Array([...packed(12, 15, 1, 0), ...packed(16 + 1000, 16 + 1003, 2, 16)]));
    const rows = groupRows({ hits, lineText: (n) => (asked.push(n), lines[n - 1]) });
    expect(rows.map((r) => [r.line, r.count, r.at])).toEqual([[1, 2, 0], [2, 1, 2]]);
    expect(asked).toEqual([]);
    expect(rows[0].spans).toEqual([[2, 5], [12, 15]]);
    expect(rows[1].lineText).toBe('…' + long.slice(1013 - 768));
    expect(rows[1].spans).toEqual([[1000 - 245 + 1, 1003 - 245 + 1]]);
    expect(asked).toEqual([1, 2]);
    expect([hits.indexOf(12, 15), hits.indexOf(12, 14), hits.firstFrom(6), hits.firstFrom(2000)]).toEqual([1, -1, 1, 3]);
  });

  it('a row shows 12 characters before its first span and 20 after its last', () => {
    const line = 'x'.repeat(30) + 'HIT' + 'y'.repeat(30);
    const d = rowDisplay({ lineText: line, spans: [[30, 33]] });
    expect(d.text).toBe('…' + 'x'.repeat(12) + 'HIT' + 'y'.repeat(20) + '…');
    expect(d.spans).toEqual([[13, 16]]);
  });

  it('the hit limit falls back to 2,000 unless the setting is a positive number', () => {
    expect([hitLimit(undefined), hitLimit(-3), hitLimit('x'), hitLimit(500)]).toEqual([2000, 2000, 2000, 500]);
  });

  it('the list range never passes 160 rows, and a duplicate key is refused', () => {
    const offsets = itemOffsets(Array.from({ length: 5000 }, (_, i) => ({ key: `k${i}`, height: 26 })));
    const [a, b] = listRange(offsets, 26 * 1000, 26 * 400);
    expect(b - a).toBeLessThanOrEqual(160);
    expect(a).toBe(992);
    expect(() => itemOffsets([{ key: 'a', height: 26 }, { key: 'a', height: 26 }])).toThrow();
    expect(() => itemOffsets([{ key: 'a', height: 0 }])).toThrow();
  });

  it('the cache keeps at most 8 results and drops the oldest', () => {
    const c = new ResultCache();
    for (let i = 0; i < 10; i++) c.put(`k${i}`, { hits: HitList.of([hit(1, 0)]), total: 1, truncated: false });
    expect(c.size).toBe(8);
    expect(c.get('k0')).toBeUndefined();
    expect(c.get('k9')).toBeDefined();
    const big = new ResultCache(8, 1_000_000, 20_000);
    big.put('a', { hits: HitList.of(Array.from({ length: 15_000 }, () => hit(1, 0))), total: 1, truncated: false });
    big.put('b', { hits: HitList.of(Array.from({ length: 15_000 }, () => hit(1, 0))), total: 1, truncated: false });
    expect(big.get('a')).toBeUndefined();
    expect(big.get('b')).toBeDefined();
  });
});

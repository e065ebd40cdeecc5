import { describe, expect, it } from 'vitest';
import { alignTexts, chunksOf, diffLines, mapLine, reverseBlocks, splitLines, statsOf } from './align';
import { EchoGuard, ECHO_MS, mapScroll } from './follow';

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n') + '\n';

describe('line alignment', () => {
  it.each([
    ['', []],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\r\nb\rc\n\n', ['a', 'b', 'c', '']],
  ])('splits %j', (text, want) => expect(splitLines(text)).toEqual(want));

  it('one inserted line shifts every later line by one', () => {
    const a = lines(100, (i) => `line ${i}`);
    const b = a.replace('line 50\n', 'line 50\nNEW\n');
    const ops = diffLines(a, b);
    expect(ops).toEqual([{ op: 'equal', count: 50 }, { op: 'insert', count: 1 }, { op: 'equal', count: 50 }]);
    const blocks = alignTexts(a, b)!;
    expect([10, 50, 51, 100].map((t) => mapLine(t, blocks))).toEqual([10, 50, 52, 101]);
    // A line inside the inserted block maps back from the neighbouring line.
    expect(mapLine(51, reverseBlocks(blocks))).toBe(51);
  });

  it('two unrelated texts of 10,000 lines: one delete, one insert, a scaled mapping', () => {
    const a = lines(10_000, (i) => `alpha ${i}`);
    const b = lines(5_000, (i) => `beta ${i}`);
    expect(diffLines(a, b)).toEqual([{ op: 'delete', count: 10_000 }, { op: 'insert', count: 5_000 }]);
    const chunks = chunksOf(diffLines(a, b));
    expect(chunks).toEqual([{ op: 'change', aStart: 0, aCount: 10_000, bStart: 0, bCount: 5_000 }]);
    expect(statsOf(chunks)).toEqual({ added: 0, removed: 5_000, changed: 5_000, blocks: 1 });
    const blocks = alignTexts(a, b)!;
    expect([1, 5_000, 10_000].map((t) => mapLine(t, blocks))).toEqual([1, 2_500, 5_000]);
  });

  it('far-apart edits past the edit cap still align through unique anchors', () => {
    const a = lines(3_000, (i) => `row ${i}`);
    const b = lines(3_000, (i) => (i % 10 === 0 ? `changed ${i}` : `row ${i}`));
    const blocks = alignTexts(a, b)!;
    expect([1, 1_234, 2_999].map((t) => mapLine(t, blocks))).toEqual([1, 1_234, 2_999]);
    expect(statsOf(chunksOf(diffLines(a, b))).changed).toBe(300);
  });

  it('texts past the limit give no alignment', () => {
    expect(alignTexts('x'.repeat(2_097_153), 'y')).toBeNull();
  });
});

describe('scroll following', () => {
  it.each([
    ['line', { line: 40.4, fraction: 0.2, ratio: 0.5 }, { line: 40, ratio: 0.5, by: 'line' }],
    ['ratio', { line: 40, fraction: 0, ratio: 1.5 }, { line: 0, ratio: 1, by: 'ratio' }],
    ['none', { line: 40, fraction: 0, ratio: 0.5 }, { line: 0, ratio: 0, by: 'ratio' }],
    ['bogus', { line: 40, fraction: 0, ratio: NaN }, { line: 0, ratio: 0, by: 'ratio' }],
    ['line', { line: 0, fraction: 0, ratio: NaN }, { line: 1, ratio: 0, by: 'line' }],
  ])('mode %s maps %o', (mode, r, want) => expect(mapScroll(r, mode)).toEqual(want));

  it('line 40 received, local 41 within 150 ms: nothing is sent back; later news is', () => {
    let now = 1000;
    const g = new EchoGuard(() => now);
    g.acceptRemote(40, 0.4);
    now += 50;
    expect(g.shouldSend(41, 0.41)).toBe(false);
    now += ECHO_MS;
    expect(g.shouldSend(41, 0.41)).toBe(false);
    expect(g.shouldSend(41, 0.41)).toBe(true);
    g.acceptRemote(40, 0.4);
    now += ECHO_MS;
    expect(g.shouldSend(90, 0.9)).toBe(true);
  });
});

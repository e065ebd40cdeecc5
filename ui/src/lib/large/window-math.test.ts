import { describe, expect, it } from 'vitest';
import { atEnd, atStart, centredStart, contains, editorLineOf, neighbourStart, nextStart, windowRange } from './window-math';

const w = (startLine: number, lineCount: number, totalLines: number | null = null, atEof = false) => ({
  startLine,
  lineCount,
  totalLines,
  atEof,
});

describe('window arithmetic', () => {
  it('line 5,000 loads 3,000–6,999', () => {
    const start = centredStart(5000);
    expect(start).toBe(3000);
    expect(windowRange(w(start, 4000))).toEqual({ first: 3000, last: 6999 });
    expect(contains(w(start, 4000), 5000)).toBe(true);
  });

  it.each([
    ['forward from the last block stays', w(4001, 4000, 8000), 1, 4001],
    ['forward from the first block', w(1, 4000), 1, 4001],
    ['forward from a short block', w(1, 100), 1, 101],
    ['backward', w(8001, 4000), -1, 4001],
    ['backward stops at line 1', w(2001, 4000), -1, 1],
  ] as const)('%s', (_, win, dir, want) => {
    expect(nextStart(win, dir)).toBe(want);
  });

  it('4,001–8,000 of 8,000 is the last block', () => {
    expect(atEnd(w(4001, 4000, 8000))).toBe(true);
    expect(atEnd(w(1, 4000, 8000))).toBe(false);
    expect(atEnd(w(1, 10, null, true))).toBe(true);
    expect(neighbourStart(w(4001, 4000, 8000), 1)).toBeNull();
  });

  it('back from line 1 → none', () => {
    expect(atStart(w(1, 4000))).toBe(true);
    expect(neighbourStart(w(1, 4000), -1)).toBeNull();
    expect(neighbourStart(w(4001, 4000), -1)).toBe(4000);
  });

  it('maps file lines into the editor, clamped', () => {
    expect(editorLineOf(w(3000, 4000), 5000)).toBe(2001);
    expect(editorLineOf(w(3000, 4000), 1)).toBe(1);
    expect(editorLineOf(w(3000, 4000), 99999)).toBe(4000);
    expect(editorLineOf(w(1, 0), 5)).toBe(1);
    expect(contains(w(1, 0), 1)).toBe(false);
  });
});

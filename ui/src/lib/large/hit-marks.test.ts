import { describe, expect, it } from 'vitest';
import { hitSegments, tailRowLabels } from './hit-marks';

const marked = (segs: { text: string; mark: boolean }[]) => segs.filter((s) => s.mark).map((s) => s.text);

describe('hit marks', () => {
  it.each([
    ['line ERROR 4999', [5], 'ERROR', false, ['ERROR']],
    ['𠀀中文 ERROR x', [4], 'ERROR', false, ['ERROR']],
    ['a NEEDLE-Ω7 b NEEDLE-Ω7', [2, 14], 'NEEDLE-Ω7', false, ['NEEDLE-Ω7', 'NEEDLE-Ω7']],
    ['WARN then ERROR', [0, 10], 'ERROR|WARN', true, ['WARN', 'ERROR']],
    ['2026-12-15 x', [0], '\\d{4}-\\d{2}-\\d{2}', true, ['2026-12-15']],
    ['abc', [1, 50], 'bc', false, ['bc']],
    ['error Error', [0, 6], 'ERROR', false, ['error', 'Error']],
    ['x(y', [1], '(', true, ['(']],
  ])('%s with %j marks %j', (preview, columns, pattern, isRegex, want) => {
    expect(marked(hitSegments(preview, columns, pattern, isRegex, false))).toEqual(want);
  });

  it('keeps the whole preview in order', () => {
    const segs = hitSegments('𠀀中文 ERROR x', [4], 'ERROR');
    expect(segs.map((s) => s.text).join('')).toBe('𠀀中文 ERROR x');
    expect(segs[0]).toEqual({ text: '𠀀中文 ', mark: false });
  });
});

describe('tail rows', () => {
  it('read "尾 -1000" … "尾 -1" without global numbers', () => {
    const labels = tailRowLabels(0, 1000);
    expect(labels[0]).toBe('尾 -1000');
    expect(labels[999]).toBe('尾 -1');
  });
  it('use the file numbers when known', () => {
    expect(tailRowLabels(9001, 3)).toEqual(['9001', '9002', '9003']);
  });
});

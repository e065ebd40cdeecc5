import { describe, expect, it } from 'vitest';
import { highlightPass } from './highlight-pass';

describe('a highlighting pass of plug-in rules', () => {
  it('single-role rules mark matches by document offset; a line over 2,000 characters is left out', () => {
    const r = highlightPass({
      type: 'pass', seq: 3, rules: [{ id: 's:keyword:if', pattern: '\\bif\\b', role: 'keyword' }],
      lines: [[0, 'if x'], [5, 'y if'], [10, 'if'.padEnd(2001, ' ')]], range: null,
    });
    expect(r).toEqual({ seq: 3, spans: [[0, 2, 'keyword'], [7, 9, 'keyword']], overBudget: [], longLine: true, fold: null });
  });

  it('rules with several roles mark their named groups; overlapping spans keep the first', () => {
    const r = highlightPass({
      type: 'pass', seq: 1, rules: [
        { id: 'm:kv', pattern: '(?<k>\\w+)=(?<v>\\d+)', roles: { k: 'key', v: 'number' } },
        { id: 's:number:\\d+', pattern: '\\d+', role: 'number' },
      ],
      lines: [[100, 'a=12']], range: { from: 100, text: 'a=12' },
    });
    expect(r.spans).toEqual([[100, 101, 'key'], [102, 104, 'number']]);
  });

  it('a rule past its budget is named', () => {
    let t = 0;
    const lines: [number, string][] = Array.from({ length: 100 }, (_, i) => [i * 3, 'ab']);
    const r = highlightPass({ type: 'pass', seq: 1, rules: [{ id: 'slow', pattern: 'a', role: 'string' }], lines, range: null, budgetMs: 2 }, () => (t += 1));
    expect(r.overBudget).toEqual(['slow']);
  });
});

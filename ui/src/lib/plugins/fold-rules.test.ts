import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { foldRangeAt, indentOf, parseFoldRule } from './fold-rules';

const doc = (s: string) => Text.of(s.split('\n'));
const foldedLines = (text: string, fold: unknown, line: number) => {
  const d = doc(text);
  const { rule } = parseFoldRule(fold);
  const r = foldRangeAt(d, rule!, d.line(line).from);
  return r ? [d.lineAt(r.from).number, d.lineAt(r.to).number] : null;
};

describe('plug-in fold rules', () => {
  it.each([
    [undefined, null, null],
    [[], null, 'fold 必须是一个对象'],
    [{ type: 'bracket', open: '{' }, null, 'bracket 规则需要 open 和 close'],
    [{ type: 'pair', start: 'a' }, null, 'pair 规则需要 start 和 end'],
    [{ type: 'pair', start: '(', end: 'x' }, null, /^pair 规则的正则编不过：/],
    [{ type: 'wave' }, null, '不认得的折叠规则类型：wave'],
  ])('parse %j', (fold, rule, error) => {
    const r = parseFoldRule(fold);
    expect(r.rule).toBe(rule);
    if (error instanceof RegExp) expect(r.error).toMatch(error);
    else expect(r.error).toBe(error);
  });

  it.each([
    ['indent, a tab counts 4', 'a\n\tb\n    c\nd', { type: 'indent' }, 1, [1, 3]],
    ['indent, blank start folds nothing', '\n  b', { type: 'indent' }, 1, null],
    ['bracket', 'f {\n  x\n}\ny', { type: 'bracket', open: '{', close: '}' }, 1, [1, 3]],
    ['bracket on one line', 'f { x }\ny', { type: 'bracket', open: '{', close: '}' }, 1, null],
    ['pair to the line before the end', 'BEGIN\nx\nEND\ny', { type: 'pair', start: '^BEGIN', end: '^END' }, 1, [1, 2]],
    ['pair without an end folds to the end', 'BEGIN\nx\ny', { type: 'pair', start: '^BEGIN', end: '^END' }, 1, [1, 3]],
    ['heading to the next of its level', '# A\nx\n## B\ny\n# C\nz', { type: 'heading' }, 1, [1, 4]],
  ])('%s', (_n, text, fold, line, want) => expect(foldedLines(text, fold, line)).toEqual(want));

  it('indent widths', () => expect([indentOf('  x'), indentOf('\tx'), indentOf(' \t x')]).toEqual([2, 4, 6]));
});

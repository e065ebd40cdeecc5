import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { ownDoc, ownLines } from './own-lines';

describe('ownLines', () => {
  it.each([
    ['', ['']],
    ['one', ['one']],
    ['a\n', ['a', '']],
    ['a\r\nb\rc\nd', ['a', 'b', 'c', 'd']],
    ['\r\n\r\n', ['', '', '']],
    ['\r\r\n\n', ['', '', '', '']],
    ['\uFEFFhead\nx', ['\uFEFFhead', 'x']],
    ['𠀀中文\tÄ\n😀 ERROR\u0000end', ['𠀀中文\tÄ', '😀 ERROR\u0000end']],
    ['lone \uD800 high\nnext', ['lone \uD800 high', 'next']],
    ['lone \uDC00 low\r\nnext', ['lone \uDC00 low', 'next']],
  ])('%j splits as the editor splits it', (text, lines) => {
    expect(ownLines(text)).toEqual(lines);
    const doc = ownDoc(text);
    expect(doc.toString().replace(/\r\n?/g, '\n')).toBe(text.replace(/\r\n?/g, '\n'));
    expect(doc.eq(EditorState.create({ doc: text }).doc)).toBe(true);
  });

  it('keeps a 4,000-line block line for line', () => {
    const text = Array.from({ length: 4000 }, (_, i) => `2026-01-0${i % 9} ERROR [w${i}] 请求 完成 Ωmega`).join('\r\n');
    const doc = ownDoc(text);
    expect(doc.lines).toBe(4000);
    expect(doc.line(2501).text).toBe('2026-01-07 ERROR [w2500] 请求 完成 Ωmega');
  });
});

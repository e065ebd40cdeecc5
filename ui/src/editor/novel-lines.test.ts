import { EditorState, Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { novelLineDecorations, novelLinesTesting, novelOn, NOVEL_LINES_MAX_CHARS } from './novel-lines';

/** The class of every line that has one, as [line number, class]. */
function classes(doc: Text, set = novelLineDecorations(doc)): [number, string][] {
  const out: [number, string][] = [];
  set.between(0, doc.length, (from, _to, deco) => void out.push([doc.lineAt(from).number, String(deco.spec.class)]));
  return out;
}

describe('reading-layout line classes', () => {
  it('chapters and paragraph starts after a blank line or at the start; indented lines get nothing', () => {
    const doc = Text.of(['开头一段。', '接着的一行。', '', '第一章 开始', '', '　　缩进的段。', '他走了。', '', '又一段。']);
    expect(classes(doc)).toEqual([[1, 'nl-para'], [4, 'nl-chapter'], [9, 'nl-para']]);
  });

  it('a text over the limit gets none', () => {
    const doc = Text.of(['第一章 开始', 'x'.repeat(NOVEL_LINES_MAX_CHARS)]);
    expect(classes(doc)).toEqual([]);
  });

  it('changes map the classes at once and a later recompute sees the new lines', () => {
    let state = EditorState.create({ doc: '第一章 开始\n\n正文。', extensions: novelOn });
    const field = novelLinesTesting.novelLinesField;
    state = state.update({ changes: { from: 6, insert: '\n第二章 后来' } }).state;
    expect(classes(state.doc, state.field(field).deco)).toEqual([[1, 'nl-chapter'], [4, 'nl-para']]);
    expect(state.field(field).stale).toBe(true);
    state = state.update({ effects: novelLinesTesting.recompute.of(null) }).state;
    expect(classes(state.doc, state.field(field).deco)).toEqual([[1, 'nl-chapter'], [2, 'nl-chapter'], [4, 'nl-para']]);
    expect(state.field(field).stale).toBe(false);
  });
});

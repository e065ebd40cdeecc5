// Browser spell checking of the editor content, switched per state.
import { StateEffect, StateField, type EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { CJK_SAMPLE_OVER, hasCjk } from '../lib/text/formats';

export const SPELL_DECISION_MS = 500;

export const setSpellCheck = StateEffect.define<boolean>();

export const spellCheckField = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSpellCheck)) value = e.value;
    return value;
  },
  provide: (f) =>
    EditorView.contentAttributes.compute([f], (s) => ({ spellcheck: s.field(f) ? 'true' : 'false', lang: 'en-US' })),
});

/** Spell checking suits texts without Chinese, Japanese or Korean (a long text is sampled at both ends). */
export function suitsSpellCheck(s: EditorState): boolean {
  const len = s.doc.length;
  const sample = len > CJK_SAMPLE_OVER ? s.sliceDoc(0, 4000) + '\n' + s.sliceDoc(len - 4000) : s.doc.toString();
  return !hasCjk(sample);
}

// Browser spell checking of the editor content, switched per state.
import { StateEffect, StateField } from '@codemirror/state';
import { EditorView } from '@codemirror/view';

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

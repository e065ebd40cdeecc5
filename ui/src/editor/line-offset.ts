// The number of file lines before the editor's first line (a window of a large file), so that
// line numbers, the caret record and search hits use file line numbers.
import { StateEffect, StateField } from '@codemirror/state';

export const setLineOffset = StateEffect.define<number>();

export const lineOffsetField = StateField.define<number>({
  create: () => 0,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setLineOffset)) value = Math.max(0, Math.floor(e.value));
    return value;
  },
});

// Marks the other occurrences of a selected text of 1 to 200 characters in the visible ranges,
// 160 ms after the last change; a visible range with more than 5,000 occurrences marks none.
import type { Range } from '@codemirror/state';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';

export const MATCH_DELAY_MS = 160;
export const MATCH_MAX_CHARS = 200;
export const MATCH_MAX_PER_RANGE = 5_000;
const mark = Decoration.mark({ class: 'cm-selectionMatch' });

export function selectionMatches(view: EditorView): DecorationSet {
  const sel = view.state.selection;
  if (sel.ranges.length !== 1) return Decoration.none;
  const { from, to } = sel.main;
  const len = to - from;
  if (len < 1 || len > MATCH_MAX_CHARS) return Decoration.none;
  const needle = view.state.sliceDoc(from, to);
  const out: Range<Decoration>[] = [];
  for (const r of view.visibleRanges) {
    const hay = view.state.sliceDoc(r.from, r.to);
    const found: number[] = [];
    for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
      found.push(r.from + i);
      if (found.length > MATCH_MAX_PER_RANGE) return Decoration.none;
    }
    for (const s of found) if (s + len <= from || s >= to) out.push(mark.range(s, s + len));
  }
  return Decoration.set(out, true);
}

export const selectionMatchPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet = Decoration.none;
    timer: ReturnType<typeof setTimeout> | null = null;
    constructor(readonly view: EditorView) {
      this.schedule();
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.decorations = this.decorations.map(u.changes);
      if (u.docChanged || u.selectionSet || u.viewportChanged) this.schedule();
    }
    schedule() {
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.decorations = selectionMatches(this.view);
        // an empty transaction makes the view read the new marks
        this.view.dispatch({});
      }, MATCH_DELAY_MS);
    }
    destroy() {
      if (this.timer) clearTimeout(this.timer);
    }
  },
  { decorations: (v) => v.decorations },
);

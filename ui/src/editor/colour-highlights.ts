// The user's colour highlights: marks "sm-hl sm-hl-<colour>", replaced as a whole, mapped through edits.
import { StateEffect, StateField, type Range } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import { highlightColor } from './palette';

export interface ColourHighlight {
  from: number;
  to: number;
  color: string;
}

export const setColourHighlights = StateEffect.define<ColourHighlight[]>();
export const clearColourHighlights = StateEffect.define<null>();

function build(list: readonly ColourHighlight[]): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const h of [...list].sort((a, b) => a.from - b.from)) {
    if (h.to <= h.from) continue;
    const c = highlightColor(h.color);
    ranges.push(Decoration.mark({ class: `sm-hl sm-hl-${c}`, attributes: { 'data-color': c } }).range(h.from, h.to));
  }
  return Decoration.set(ranges, true);
}

export const colourHighlightField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    value = value.map(tr.changes);
    for (const e of tr.effects) {
      if (e.is(setColourHighlights)) value = build(e.value);
      else if (e.is(clearColourHighlights)) value = Decoration.none;
    }
    return value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The highlights of a state, sorted by start. */
export function highlightsIn(set: DecorationSet): ColourHighlight[] {
  const out: ColourHighlight[] = [];
  set.between(0, Number.MAX_SAFE_INTEGER, (from, to, d) => {
    out.push({ from, to, color: String(d.spec.attributes?.['data-color'] ?? 'yellow') });
  });
  return out;
}

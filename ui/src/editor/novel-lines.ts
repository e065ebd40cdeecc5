// The reading layout of a plain-text novel in the editor: chapter lines and paragraph starts get
// line classes, and the editor takes the look of a book column (serif, centred bold chapter lines,
// two-character indent, airy lines, a narrow centred column) from the reading typography
// variables. Only the display changes; the text stays as it is.
import { RangeSetBuilder, StateEffect, StateField, type Extension, type Text } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type PluginValue, type ViewUpdate } from '@codemirror/view';
import { lineClass } from '../lib/novel';
import { FONT_STACKS } from '../lib/reader/chapter';

/** Texts longer than this get no line classes (the look stays). */
export const NOVEL_LINES_MAX_CHARS = 2_097_152;
export const NOVEL_LINES_DELAY_MS = 300;

const chapterLine = Decoration.line({ class: 'nl-chapter' });
const paraLine = Decoration.line({ class: 'nl-para' });

/** The line classes of a whole text: chapter lines, and paragraph lines after a blank line or at the start. */
export function novelLineDecorations(doc: Text): DecorationSet {
  if (doc.length > NOVEL_LINES_MAX_CHARS) return Decoration.none;
  const b = new RangeSetBuilder<Decoration>();
  let pos = 0;
  let afterBlank = true;
  for (const iter = doc.iterLines(); !iter.next().done; ) {
    const text = iter.value;
    const c = lineClass(text);
    if (c === 'chapter') b.add(pos, pos, chapterLine);
    else if (c === 'para' && afterBlank) b.add(pos, pos, paraLine);
    afterBlank = c === 'blank';
    pos += text.length + 1;
  }
  return b.finish();
}

const recompute = StateEffect.define<null>();

interface NovelLines {
  deco: DecorationSet;
  /** the text changed since the classes were computed */
  stale: boolean;
}

const novelLinesField = StateField.define<NovelLines>({
  create: (state) => ({ deco: novelLineDecorations(state.doc), stale: false }),
  update(value, tr) {
    if (tr.effects.some((e) => e.is(recompute))) return { deco: novelLineDecorations(tr.state.doc), stale: false };
    if (!tr.docChanged) return value;
    return { deco: value.deco.map(tr.changes), stale: true };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.deco),
});

/** Recomputes the classes a while after the last change (also for a state that comes back stale). */
const refresher = ViewPlugin.fromClass(
  class implements PluginValue {
    timer: ReturnType<typeof setTimeout> | null = null;
    constructor(readonly view: EditorView) {
      if (view.state.field(novelLinesField).stale) this.schedule();
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.schedule();
    }
    schedule() {
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        if (this.view.state.field(novelLinesField, false)?.stale) this.view.dispatch({ effects: recompute.of(null) });
      }, NOVEL_LINES_DELAY_MS);
    }
    destroy() {
      if (this.timer) clearTimeout(this.timer);
    }
  },
);

const readingLook = EditorView.theme({
  '.cm-content': {
    fontFamily: `var(--tl-font, ${FONT_STACKS.serif})`,
    lineHeight: 'var(--tl-line, 1.8)',
    fontSize: 'var(--tl-size, inherit)',
    flex: '0 1 40em',
    maxWidth: '40em',
    margin: '0 auto',
    padding: '24px 28px 48px',
  },
  '.cm-line.nl-chapter': {
    textAlign: 'center',
    fontWeight: 'bold',
    fontSize: '1.2em',
    padding: '0.7em 0 0.35em',
  },
  '.cm-line.nl-para': {
    textIndent: 'var(--tl-indent, 2em)',
  },
});

/** The `novel` compartment's content while the reading layout is on. */
export const novelOn: Extension = [
  EditorView.editorAttributes.of({ class: 'sm-novel' }),
  EditorView.lineWrapping,
  readingLook,
  novelLinesField,
  refresher,
];

export const novelLinesTesting = { recompute, novelLinesField };

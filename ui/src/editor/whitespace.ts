// Whitespace markers of the visible lines: tab slots (alternating within a run when shown) and a
// "↵" at the end of every line but the last; the root carries the tab width as "--sm-tab-w".
import type { Range } from '@codemirror/state';
import {
  Decoration, ViewPlugin, WidgetType, type DecorationSet, type EditorView, type ViewUpdate,
} from '@codemirror/view';

export interface WhitespaceOptions {
  showTab: boolean;
  showLineBreak: boolean;
}

class BreakWidget extends WidgetType {
  eq(): boolean {
    return true;
  }
  toDOM(): HTMLElement {
    const s = document.createElement('span');
    s.className = 'sm-ws-break';
    s.textContent = '↵';
    return s;
  }
}
const breakWidget = Decoration.widget({ widget: new BreakWidget(), side: 1 });
const slot = Decoration.mark({ class: 'sm-tab-slot' });
const shown = Decoration.mark({ class: 'sm-tab-slot sm-ws-tab' });
const shownAlt = Decoration.mark({ class: 'sm-tab-slot sm-ws-tab sm-ws-tab-alt' });

/** The marks of one line's text starting at `from`. */
export function lineMarks(text: string, from: number, o: WhitespaceOptions): Range<Decoration>[] {
  const out: Range<Decoration>[] = [];
  let run = 0;
  for (let i = text.indexOf('\t'); i >= 0; i = text.indexOf('\t', i + 1)) {
    run = i > 0 && text.charCodeAt(i - 1) === 9 ? run + 1 : 0;
    const d = !o.showTab ? slot : run % 2 === 1 ? shownAlt : shown;
    out.push(d.range(from + i, from + i + 1));
  }
  return out;
}

function build(view: EditorView, o: WhitespaceOptions): DecorationSet {
  const out: Range<Decoration>[] = [];
  const doc = view.state.doc;
  for (const r of view.visibleRanges) {
    for (let pos = r.from; pos <= r.to; ) {
      const line = doc.lineAt(pos);
      out.push(...lineMarks(line.text, line.from, o));
      if (o.showLineBreak && line.number < doc.lines) out.push(breakWidget.range(line.to));
      pos = line.to + 1;
    }
  }
  return Decoration.set(out, true);
}

export function whitespaceMarkers(o: WhitespaceOptions) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      tabWidth = '';
      constructor(readonly view: EditorView) {
        this.decorations = build(view, o);
        this.measure();
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.decorations = build(u.view, o);
        if (u.geometryChanged) this.measure();
      }
      measure() {
        const v = this.view;
        const scale = v.scaleX || 1;
        const w = ((v.state.tabSize * v.defaultCharacterWidth) / scale).toFixed(3) + 'px';
        if (w !== this.tabWidth) {
          this.tabWidth = w;
          v.dom.style.setProperty('--sm-tab-w', w);
        }
      }
    },
    { decorations: (v) => v.decorations },
  );
}

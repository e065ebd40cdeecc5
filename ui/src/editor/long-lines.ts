// Lines longer than 500,000 characters are not rendered: a placeholder shows their start, their
// length and a button that renders them; a caret placed inside one renders it too.
import { StateEffect, StateField, type EditorState, type Range, type Text, type Transaction } from '@codemirror/state';
import { Decoration, EditorView, WidgetType, type DecorationSet } from '@codemirror/view';

export const LONG_LINE_CHARS = 500_000;
const PREVIEW_CHARS = 200;

export const expandLongLine = StateEffect.define<number>();

interface LongLines {
  /** Start positions of the known long lines. */
  starts: number[];
  /** Start positions of the long lines the user has rendered. */
  expanded: number[];
  decorations: DecorationSet;
}

class LongLineWidget extends WidgetType {
  constructor(readonly from: number, readonly length: number, readonly preview: string) {
    super();
  }
  eq(o: LongLineWidget): boolean {
    return o.from === this.from && o.length === this.length && o.preview === this.preview;
  }
  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement('div');
    box.className = 'sm-long-line';
    const pre = document.createElement('div');
    pre.className = 'sm-long-line-preview';
    pre.textContent = this.preview;
    const text = document.createElement('span');
    text.className = 'sm-long-line-text';
    text.textContent = `这一行有 ${this.length.toLocaleString('en-US')} 个字符，太长未渲染`;
    const btn = document.createElement('button');
    btn.className = 'sm-long-line-btn';
    btn.type = 'button';
    btn.textContent = '展开';
    btn.onmousedown = (e) => e.preventDefault();
    btn.onclick = () => {
      const line = view.state.doc.lineAt(Math.min(this.from, view.state.doc.length));
      view.dispatch({ effects: expandLongLine.of(line.from) });
    };
    box.append(pre, text, btn);
    return box;
  }
  ignoreEvent(): boolean {
    return true;
  }
  get estimatedHeight(): number {
    return 64;
  }
}

function scan(state: EditorState): number[] {
  const doc = state.doc;
  if (doc.length < LONG_LINE_CHARS) return [];
  const out: number[] = [];
  // A line never crosses the text's tree nodes (children are joined by one line break), so it
  // is never longer than the node holding it: only nodes longer than the limit are looked into,
  // and a text of short lines costs a walk over its top nodes, not over its lines.
  const walk = (node: Text, from: number): void => {
    if (node.length <= LONG_LINE_CHARS) return;
    if (node.children) {
      let pos = from;
      for (const child of node.children) {
        walk(child, pos);
        pos += child.length + 1;
      }
      return;
    }
    for (let i = 1; i <= node.lines; i++) {
      const line = node.line(i);
      if (line.length > LONG_LINE_CHARS) out.push(from + line.from);
    }
  };
  walk(doc, 0);
  return out;
}

function decorate(state: EditorState, starts: number[], expanded: number[]): DecorationSet {
  const shown = new Set(expanded);
  const ranges: Range<Decoration>[] = [];
  for (const s of starts) {
    if (shown.has(s)) continue;
    const line = state.doc.lineAt(s);
    const preview = line.text.slice(0, PREVIEW_CHARS) + (line.length > PREVIEW_CHARS ? '…' : '');
    ranges.push(
      Decoration.replace({ widget: new LongLineWidget(line.from, line.length, preview), block: true }).range(line.from, line.to),
    );
  }
  return Decoration.set(ranges, true);
}

function remap(tr: Transaction, starts: number[]): number[] {
  const doc = tr.state.doc;
  const keep = new Set<number>();
  for (const s of starts) {
    const pos = tr.changes.mapPos(s, -1);
    const line = doc.lineAt(pos);
    if (line.length > LONG_LINE_CHARS) keep.add(line.from);
  }
  tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => {
    for (let pos = doc.lineAt(fromB).from; pos <= toB && pos <= doc.length; ) {
      const line = doc.lineAt(pos);
      if (line.length > LONG_LINE_CHARS) keep.add(line.from);
      pos = line.to + 1;
    }
  });
  return [...keep].sort((a, b) => a - b);
}

export const longLineField = StateField.define<LongLines>({
  create(state) {
    const starts = scan(state);
    return { starts, expanded: [], decorations: decorate(state, starts, []) };
  },
  update(value, tr) {
    let { starts, expanded } = value;
    let changed = false;
    if (tr.docChanged) {
      starts = remap(tr, starts);
      const still = new Set(starts);
      expanded = expanded.map((s) => tr.state.doc.lineAt(tr.changes.mapPos(s, -1)).from).filter((s) => still.has(s));
      changed = true;
    }
    for (const e of tr.effects) {
      if (e.is(expandLongLine) && starts.includes(e.value) && !expanded.includes(e.value)) {
        expanded = [...expanded, e.value];
        changed = true;
      }
    }
    if (tr.selection && starts.length) {
      const head = tr.state.selection.main.head;
      for (const s of starts) {
        const line = tr.state.doc.lineAt(s);
        if (head > line.from && head < line.to && !expanded.includes(s)) {
          expanded = [...expanded, s];
          changed = true;
        }
      }
    }
    if (!changed) return value;
    return { starts, expanded, decorations: decorate(tr.state, starts, expanded) };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.decorations),
});

export function hasLongLine(state: EditorState): boolean {
  return (state.field(longLineField, false)?.starts.length ?? 0) > 0;
}

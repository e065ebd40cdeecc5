// Where the view and its caret are, and moving them: caret records, the scroll report, and going
// to a line by its file line number (the tab's line offset included).
import type { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { lineOffsetField } from './line-offset';
import type { Caret, ScrollReport } from './types';

export const NO_CARET: Caret = { line: 1, docLine: 1, column: 1, chars: 0, selected: 0 };

export function caretOf(s: EditorState): Caret {
  const head = s.selection.main.head;
  const line = s.doc.lineAt(head);
  return {
    line: line.number + s.field(lineOffsetField), docLine: line.number, column: head - line.from + 1,
    chars: s.doc.length, selected: s.selection.main.to - s.selection.main.from,
  };
}

/** Every non-empty selected range, joined by line breaks. */
export function selectedTextOf(s: EditorState): string {
  return s.selection.ranges.filter((r) => !r.empty).map((r) => s.sliceDoc(r.from, r.to)).join('\n');
}

/** The first visible line (in file lines), how far into it the top is, and the scrolled share. */
export function scrollReportOf(v: EditorView): ScrollReport {
  const sc = v.scrollDOM;
  const top = sc.getBoundingClientRect().top;
  const h = Math.max(0, top - v.documentTop);
  let block = v.lineBlockAtHeight(h) ?? v.viewportLineBlocks[0];
  // A height on the boundary of two lines gives the upper one, whose bottom edge is then the
  // top of the view: the line below is the first visible one
  while (h >= block.bottom && block.to < v.state.doc.length) {
    const next = v.lineBlockAt(block.to + 1);
    if (next.from <= block.from) break;
    block = next;
  }
  const offset = v.state.field(lineOffsetField);
  const line = v.state.doc.lineAt(block.from).number + offset;
  const fraction = block.height > 0 ? Math.min(1, Math.max(0, (h - block.top) / block.height)) : 0;
  const room = sc.scrollHeight - sc.clientHeight;
  return { line, fraction, ratio: room > 0 ? sc.scrollTop / room : 0 };
}

/** The position of a file line inside the state, or null when the line lies outside it. */
export function positionOfLine(s: EditorState, line: number, column = 0): number | null {
  const docLine = Math.round(line) - s.field(lineOffsetField);
  if (!(docLine >= 1 && docLine <= s.doc.lines)) return null;
  const l = s.doc.line(docLine);
  return Math.min(l.to, l.from + Math.max(0, Math.round(column) || 0));
}

/** The start of a file line, clamped into the state's lines. */
export function clampedLineStart(s: EditorState, line: number): number {
  const n = Math.min(Math.max(1, Math.round(line) - s.field(lineOffsetField)), s.doc.lines);
  return s.doc.line(n).from;
}

/** Puts a line at the top, `fraction` of a line height above it. */
export function scrollLineToTop(v: EditorView, pos: number, fraction = 0): void {
  const f = Math.min(1, Math.max(0, fraction || 0));
  v.dispatch({ effects: EditorView.scrollIntoView(pos, { y: 'start', yMargin: -f * v.defaultLineHeight }) });
}

export function scrollToRatioOf(v: EditorView, ratio: number): void {
  const sc = v.scrollDOM;
  sc.scrollTop = Math.min(1, Math.max(0, ratio || 0)) * (sc.scrollHeight - sc.clientHeight);
}

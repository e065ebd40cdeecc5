// The shown tab's text as the rest of the page reads and moves in it: its text, selection, caret
// and scroll position, going to lines and selecting. The states themselves are kept by
// `EditorStates`, which builds on this.
import type { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { copyText } from '../lib/text/clipboard';
import { lineOffsetField } from './line-offset';
import { hasLongLine } from './long-lines';
import type { Caret, ScrollReport } from './types';
import {
  caretOf, clampedLineStart, NO_CARET, positionOfLine, scrollLineToTop, scrollReportOf, scrollToRatioOf, selectedTextOf,
} from './view-position';

export class ShownText {
  view: EditorView | null = null;
  readonly states = new Map<string, EditorState>();
  readonly lineOffsets = new Map<string, number>();
  current: string | null = null;

  protected currentState(): EditorState | null {
    if (this.view && this.current) return this.view.state;
    return this.current ? (this.states.get(this.current) ?? null) : null;
  }
  protected stateOf(tab: string): EditorState | null {
    return tab === this.current ? this.currentState() : (this.states.get(tab) ?? null);
  }

  currentText(): string {
    return this.currentState()?.doc.toString() ?? '';
  }
  currentLength(): number {
    return this.currentState()?.doc.length ?? 0;
  }
  currentTextPrefix(n: number): string {
    return this.currentState()?.sliceDoc(0, n) ?? '';
  }
  currentHasLongLine(): boolean {
    const s = this.currentState();
    return !!s && hasLongLine(s);
  }
  selectedText(): string {
    const s = this.currentState();
    return s ? selectedTextOf(s) : '';
  }
  currentSelectionText(): string {
    const s = this.currentState();
    return s ? s.sliceDoc(s.selection.main.from, s.selection.main.to) : '';
  }
  /** The text of a tab that is in the page now, or null (parked or outside the editor). */
  loadedText(tab: string): string | null {
    return this.stateOf(tab)?.doc.toString() ?? null;
  }
  lineOffsetOf(tab: string): number {
    const s = this.stateOf(tab);
    return s ? s.field(lineOffsetField) : (this.lineOffsets.get(tab) ?? 0);
  }
  currentCursor(): Caret {
    const s = this.currentState();
    return s ? caretOf(s) : { ...NO_CARET };
  }

  scrollInfo(): ScrollReport {
    return this.view ? scrollReportOf(this.view) : { line: 1, fraction: 0, ratio: 0 };
  }
  isAtTop(): boolean {
    return !this.view || this.view.scrollDOM.scrollTop <= 1;
  }
  isAtBottom(): boolean {
    const sc = this.view?.scrollDOM;
    return !sc || sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1;
  }

  // ---- moving ------------------------------------------------------------------------------

  gotoLine(tab: string, line: number, column = 0): boolean {
    if (tab !== this.current) return false;
    const s = this.currentState();
    if (!s) return false;
    const pos = positionOfLine(s, line, column);
    if (pos === null) return false;
    if (this.view) {
      this.view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
      this.view.focus();
    } else this.states.set(tab, s.update({ selection: { anchor: pos } }).state);
    return true;
  }

  setCursorLine(line: number): void {
    const v = this.view;
    if (!v) return;
    const pos = clampedLineStart(v.state, line);
    v.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
    v.focus();
  }
  placeCursor(line: number): void {
    if (this.view) this.view.dispatch({ selection: { anchor: clampedLineStart(this.view.state, line) } });
  }
  scrollToLine(line: number, fraction = 0): void {
    if (this.view) scrollLineToTop(this.view, clampedLineStart(this.view.state, line), fraction);
  }
  scrollToRatio(ratio: number): void {
    if (this.view) scrollToRatioOf(this.view, ratio);
  }
  selectFirst(text: string): boolean {
    const v = this.view;
    if (!v || !text) return false;
    const i = v.state.doc.toString().indexOf(text);
    if (i < 0) return false;
    v.dispatch({ selection: { anchor: i, head: i + text.length }, effects: EditorView.scrollIntoView(i, { y: 'center' }) });
    return true;
  }
  focus(): void {
    this.view?.focus();
  }
  /** Copies the selected text; false when nothing is selected or the copy is refused. */
  copySelection(): boolean {
    const text = this.selectedText();
    if (!text) return false;
    try {
      copyText(text);
      return true;
    } catch {
      return false;
    }
  }
  selectAll(): void {
    const v = this.view;
    if (!v) return;
    v.dispatch({ selection: { anchor: 0, head: v.state.doc.length } });
    v.focus();
  }
  /** The main selection's range, or null when it is empty. */
  selectionRange(): { from: number; to: number } | null {
    const s = this.currentState();
    if (!s || s.selection.main.empty) return null;
    return { from: s.selection.main.from, to: s.selection.main.to };
  }
}

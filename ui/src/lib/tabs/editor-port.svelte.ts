// What the tab store asks of the editor: one state per tab, the shown tab, parking of long
// inactive texts in the back end. `PlainEditor` keeps plain texts and shows them read-only; the
// code editor implements the same port.
import { AppApi } from '../commands';

export interface Cursor {
  line: number;
  docLine: number;
  column: number;
  chars: number;
  selected: number;
}

export interface EditorPort {
  openDocument(id: string, content: string, tier: string, path?: string | null): void;
  /** Takes a parked text back from the back end before the tab is shown. */
  prepare(id: string): Promise<void>;
  show(id: string | null): void;
  textOf(id: string): string | null;
  /** The length of a tab's text in the page, or -1 when it is not there. */
  lengthOf(id: string): number;
  setContent(id: string, content: string): void;
  markUnparked(id: string): void;
  /** Forgets the text of a parked tab (it stays in the back end). */
  forget(id: string): void;
  drop(id: string): void;
  setBinary(id: string, binary: boolean): void;
  cursor(): Cursor;
  /** A block of a large file: its lines numbered from `lineOffset` + 1, history on. */
  openWindow?(id: string, content: string, path: string | null, tier: string, lineOffset: number): void;
  /** A large file's whole text, history on. */
  openWhole?(id: string, content: string, path: string | null, tier: string): void;
  /** The tab's text is not in the editor (the probe viewer shows it). */
  markOutside?(id: string): void;
  markInside?(id: string): void;
  /** Puts the caret on a file line of the shown tab; false when the line is not there. */
  gotoLine?(id: string, line: number): boolean;
}

export function longestLine(text: string): number {
  let longest = 0;
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    const end = nl < 0 ? text.length : nl;
    if (end - start > longest) longest = end - start;
    if (nl < 0) return longest;
    start = nl + 1;
  }
}

export class PlainEditor implements EditorPort {
  texts = new Map<string, string>();
  parked = new Map<string, number>();
  binary = new Set<string>();
  shownId = $state<string | null>(null);
  shownText = $state('');

  openDocument(id: string, content: string): void {
    this.texts.set(id, content);
    this.parked.delete(id);
    if (this.shownId === id) this.shownText = content;
  }
  async prepare(id: string): Promise<void> {
    if (this.texts.has(id) || !this.parked.has(id)) return;
    const text = (await AppApi.takeTabContent(id)) as string | { content?: string } | null;
    const content = typeof text === 'string' ? text : (text?.content ?? '');
    this.texts.set(id, content);
    this.parked.delete(id);
  }
  show(id: string | null): void {
    this.shownId = id;
    this.shownText = id ? (this.texts.get(id) ?? '') : '';
  }
  textOf(id: string): string | null {
    return this.texts.get(id) ?? null;
  }
  lengthOf(id: string): number {
    return this.texts.get(id)?.length ?? -1;
  }
  setContent(id: string, content: string): void {
    this.openDocument(id, content);
  }
  markUnparked(id: string): void {
    this.parked.delete(id);
  }
  forget(id: string): void {
    const t = this.texts.get(id);
    if (t === undefined) return;
    this.parked.set(id, t.length);
    this.texts.delete(id);
  }
  drop(id: string): void {
    this.texts.delete(id);
    this.parked.delete(id);
    this.binary.delete(id);
    if (this.shownId === id) this.show(null);
  }
  setBinary(id: string, binary: boolean): void {
    if (binary) this.binary.add(id);
    else this.binary.delete(id);
  }
  offsets = new Map<string, number>();
  outside = new Set<string>();
  caretLine = 1;
  openWindow(id: string, content: string, _path: string | null, _tier: string, lineOffset: number): void {
    this.openDocument(id, content);
    this.offsets.set(id, lineOffset);
  }
  markOutside(id: string): void {
    this.outside.add(id);
    this.texts.delete(id);
  }
  markInside(id: string): void {
    this.outside.delete(id);
  }
  gotoLine(id: string, line: number): boolean {
    const text = this.texts.get(id);
    if (id !== this.shownId || text === undefined) return false;
    const doc = line - (this.offsets.get(id) ?? 0);
    if (doc < 1 || doc > text.split('\n').length) return false;
    this.caretLine = line;
    return true;
  }
  cursor(): Cursor {
    const chars = this.shownId ? (this.texts.get(this.shownId)?.length ?? 0) : 0;
    return { line: this.caretLine, docLine: 1, column: 1, chars, selected: 0 };
  }
}

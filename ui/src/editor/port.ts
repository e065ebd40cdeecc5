// The tab store's editor port over the editor states.
import type { Cursor, EditorPort } from '../lib/tabs/editor-port.svelte';
import type { EditorStates } from './editor-states';

export class CodeEditorPort implements EditorPort {
  constructor(readonly states: EditorStates) {}

  openDocument(id: string, content: string, tier: string, path: string | null = null): void {
    this.states.openDocument(id, content, path, tier);
  }
  prepare(id: string): Promise<void> {
    return this.states.prepare(id);
  }
  show(id: string | null): void {
    this.states.show(id);
  }
  textOf(id: string): string | null {
    return this.states.loadedText(id);
  }
  lengthOf(id: string): number {
    return id === this.states.current || this.states.states.has(id) ? this.states.docLength(id) : -1;
  }
  setContent(id: string, content: string): void {
    const ctx = this.states.contexts.get(id);
    this.states.openDocument(id, content, ctx?.path ?? null, ctx?.tier ?? 'normal');
  }
  markUnparked(id: string): void {
    this.states.unpark(id);
  }
  forget(id: string): void {
    this.states.forget(id);
  }
  drop(id: string): void {
    this.states.dropState(id);
  }
  setBinary(id: string, binary: boolean): void {
    this.states.setBinary(id, binary);
  }
  cursor(): Cursor {
    return this.states.currentCursor();
  }
  openWindow(id: string, content: string, path: string | null, tier: string, lineOffset: number): void {
    this.states.openDocument(id, content, path, tier, true, lineOffset);
  }
  openWhole(id: string, content: string, path: string | null, tier: string): void {
    this.states.openDocument(id, content, path, tier, true);
  }
  markOutside(id: string): void {
    this.states.markOutsideEditor(id);
  }
  markInside(id: string): void {
    this.states.markInsideEditor(id);
  }
  gotoLine(id: string, line: number): boolean {
    return this.states.gotoLine(id, line);
  }
}

// Scroll following between the editor and the preview of one window. Each side's scroll moves
// the other; the echo of that move is recognised (a quiet time and a tolerance) and dropped.

export const ECHO_MS = 150;
export const ECHO_PX = 4;

export interface PreviewScroller {
  yForLine(line: number): number | null;
  maxScroll(): number;
  scrollTop(): number;
  scrollTo(y: number): void;
}

export interface EditorScroller {
  scrollToLine(line: number, fraction: number): void;
}

export class PreviewFollow {
  scroller: PreviewScroller | null = null;
  editor: EditorScroller | null = null;
  enabled = true;
  #now: () => number;
  #previewQuietUntil = 0;
  #editorQuietUntil = 0;
  #target: number | null = null;
  #pendingLine: number | null = null;

  constructor(now: () => number = () => performance.now()) {
    this.#now = now;
  }

  onEditorScroll(r: { line: number; fraction: number; ratio: number }): void {
    const sc = this.scroller;
    if (!sc || !this.enabled) return;
    if (this.#pendingLine !== null) {
      const pending = this.#pendingLine;
      this.#pendingLine = null;
      if (Math.abs(r.line - pending) <= 1) return;
    }
    if (this.#now() < this.#editorQuietUntil) return;
    const max = sc.maxScroll();
    const y = Math.min(max, Math.max(0, sc.yForLine(r.line + r.fraction) ?? r.ratio * max));
    if (Math.abs(sc.scrollTop() - y) <= ECHO_PX) return;
    this.#previewQuietUntil = this.#now() + ECHO_MS;
    this.#target = y;
    sc.scrollTo(y);
  }

  onPreviewScroll(line: number): void {
    const sc = this.scroller;
    if (!sc || !this.editor || !this.enabled) return;
    if (this.#target !== null) {
      const t = this.#target;
      this.#target = null;
      if (Math.abs(sc.scrollTop() - t) <= ECHO_PX) return;
    }
    if (this.#now() < this.#previewQuietUntil) return;
    this.#editorQuietUntil = this.#now() + ECHO_MS;
    const whole = Math.floor(line);
    this.#pendingLine = whole;
    this.editor.scrollToLine(whole, line - whole);
  }

  reset(): void {
    this.#target = null;
    this.#pendingLine = null;
    this.#previewQuietUntil = 0;
    this.#editorQuietUntil = 0;
  }
}

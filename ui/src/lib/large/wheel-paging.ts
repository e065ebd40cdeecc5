// Paging a windowed large file with the mouse wheel: at the editor's bottom a wheel down loads
// the next block and puts the caret on its first line; at the top a wheel up loads the block
// ending right before this one and puts the caret on its last line. One step runs at a time.
import { atEnd, atStart, WINDOW_LINES, type EditWindow } from './window-math';

export interface WheelPagingDeps {
  /** The active windowed tab when it can page (editable, clean, not in the probe view), else null. */
  tab(): { id: string; window: EditWindow } | null;
  atTop(): boolean;
  atBottom(): boolean;
  load(id: string, startLine: number): Promise<boolean>;
  caret(id: string, line: number): void;
}

export function attachWheelPaging(el: HTMLElement, d: WheelPagingDeps): () => void {
  let busy = false;
  const onWheel = (e: WheelEvent) => {
    if (e.ctrlKey || e.deltaY === 0) return;
    const t = d.tab();
    if (!t) return;
    const w = t.window;
    const down = e.deltaY > 0;
    if (down ? atEnd(w) || !d.atBottom() : atStart(w) || !d.atTop()) return;
    e.preventDefault();
    if (busy) return;
    busy = true;
    const from = w.startLine;
    const start = down ? w.startLine + Math.max(1, w.lineCount) : Math.max(1, w.startLine - WINDOW_LINES);
    void d
      .load(t.id, start)
      .then((ok) => {
        const now = d.tab();
        if (!ok || !now || now.id !== t.id || now.window.startLine === from) return;
        d.caret(t.id, down ? now.window.startLine : now.window.startLine + Math.max(0, now.window.lineCount - 1));
      })
      .finally(() => (busy = false));
  };
  el.addEventListener('wheel', onWheel, { passive: false });
  return () => el.removeEventListener('wheel', onWheel);
}

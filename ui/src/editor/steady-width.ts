// Without wrapping, the content is as wide as its widest line and every line stretches to that
// width; a key typed into the widest line then widens them all, and the engine repaints the whole
// view for it (a key costs twice as much). A minimum width that grows in steps keeps the content
// still while text is only added: a key repaints its own line. Any deletion lets the content
// shrink back to its lines, and a tab shown again starts afresh.
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view';

/** The step the minimum width grows by: the blank space it may leave past the widest line. */
export const STEADY_STEP_PX = 256;

/**
 * The content's minimum width after a measure: `width` is the content's width, `port` the
 * scroller's inner width, `floor` the minimum in force (0: none). Content that fits the view needs
 * none; content that grew past the floor gets the first step at or above its width.
 */
export function steadyFloor(width: number, port: number, floor: number): number {
  if (width <= Math.max(port + 1, floor + 0.5)) return floor;
  // Content already at a step (the editor itself holds the widest width it has seen) stays there.
  return Math.ceil((width - 0.5) / STEADY_STEP_PX) * STEADY_STEP_PX;
}

export const steadyWidth = ViewPlugin.fromClass(
  class {
    floor = 0;
    wrapping: boolean;
    constructor(readonly view: EditorView) {
      this.wrapping = view.lineWrapping;
      if (!this.wrapping) this.measure();
    }
    update(u: ViewUpdate) {
      // Wrapped lines (the default) never widen the content: nothing to measure while scrolling.
      const unwrapped = this.wrapping && !u.view.lineWrapping;
      this.wrapping = u.view.lineWrapping;
      if (this.wrapping) {
        if (this.floor) this.set(0);
        return;
      }
      let removed = false;
      if (u.docChanged) u.changes.iterChangedRanges((fromA, toA) => { if (toA > fromA) removed = true; });
      if (this.floor && removed) this.set(0);
      if (unwrapped || u.docChanged || u.geometryChanged || u.viewportChanged) this.measure();
    }
    measure() {
      this.view.requestMeasure({
        key: this,
        read: (view) => (view.lineWrapping ? null
          : { width: view.contentDOM.getBoundingClientRect().width / view.scaleX, port: view.scrollDOM.clientWidth }),
        write: (m) => { if (m) this.set(steadyFloor(m.width, m.port, this.floor)); },
      });
    }
    set(floor: number) {
      if (floor === this.floor) return;
      this.floor = floor;
      this.view.contentDOM.style.minWidth = floor ? `${floor}px` : '';
    }
    destroy() {
      this.view.contentDOM.style.minWidth = '';
    }
  },
);

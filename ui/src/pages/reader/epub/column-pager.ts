// The pages of a two-column chapter in the paged frame: the chapter's columns run to the right,
// two to a page one frame wide; the wheel and the page keys turn whole pages, and whatever else
// scrolls the frame sideways (a found word brought into view, a selection dragged to the edge)
// comes to rest on a page start.
import { listenInFrame } from '../../../lib/reader/frame-events';
import { fractionOfPage, pageAt, pageCount, pageOfFraction, pageOfX, WheelTurns } from '../../../lib/reader/chapter-pages';

export interface PagerHooks {
  /** The page shown changed (reading fraction of the chapter, 0..1). */
  moved(fraction: number): void;
  /** A turn past the first (−1) or the last (+1) page. */
  edge(dir: -1 | 1): void;
}

export class ColumnPager {
  pages = 1;
  page = 0;
  readonly doc: Document;
  #hooks: PagerHooks;
  #wheel = new WheelTurns();
  #snap: ReturnType<typeof setTimeout> | null = null;
  #off: (() => void)[] = [];

  constructor(doc: Document, hooks: PagerHooks) {
    this.doc = doc;
    this.#hooks = hooks;
    const win = doc.defaultView;
    const on = <K extends string>(t: EventTarget | null | undefined, type: K, fn: (e: Event) => void, o?: AddEventListenerOptions) => {
      if (t) this.#off.push(listenInFrame(t, type, fn, o));
    };
    on(doc, 'wheel', (e) => this.#onWheel(e as WheelEvent), { passive: false });
    on(doc, 'scroll', () => this.#onScroll(), { passive: true });
    on(win, 'resize', () => this.relayout());
    // late pictures and fonts change how many pages the chapter has
    on(doc, 'load', () => this.relayout(), { capture: true });
    on(doc.fonts as unknown as EventTarget, 'loadingdone', () => this.relayout());
    this.measure();
  }

  get width(): number {
    return this.doc.documentElement.clientWidth || this.doc.defaultView?.innerWidth || 1;
  }

  get #se(): Element {
    return this.doc.scrollingElement ?? this.doc.documentElement;
  }

  /** Counts the pages anew and lets the frame scroll to the start of the last one. */
  measure(): void {
    const root = this.doc.documentElement;
    const w = this.width;
    // The columns' own extent, without the room this pager added last time.
    root.style.minWidth = '';
    const right = this.#se.scrollWidth;
    this.pages = pageCount(right, w);
    // A last page with one column, or the right margin of the last one, would otherwise stop
    // the frame short of that page's start.
    root.style.minWidth = `${this.pages * w}px`;
    if (this.page > this.pages - 1) this.page = this.pages - 1;
  }

  /** Measured again at the same place in the chapter (a new width, late pictures or fonts). */
  relayout(fraction = this.fraction): void {
    this.measure();
    this.show(pageOfFraction(fraction, this.pages), false);
  }

  get fraction(): number {
    return fractionOfPage(this.page, this.pages);
  }

  show(page: number, report = true): void {
    const p = Math.min(this.pages - 1, Math.max(0, Math.round(page)));
    this.page = p;
    const left = p * this.width;
    if (Math.abs(this.#se.scrollLeft - left) > 0.5) this.#se.scrollLeft = left;
    this.#se.scrollTop = 0;
    if (report) this.#hooks.moved(this.fraction);
  }

  showFraction(fraction: number): void {
    this.show(pageOfFraction(fraction, this.pages));
  }

  /** The page holding an element comes up. */
  reveal(el: Element): void {
    const r = el.getBoundingClientRect();
    this.show(pageOfX(r.left + r.width / 2 + this.#se.scrollLeft, this.width, this.pages));
  }

  turn(dir: -1 | 1): void {
    const next = this.page + dir;
    if (next < 0 || next > this.pages - 1) this.#hooks.edge(dir);
    else this.show(next);
  }

  dispose(): void {
    if (this.#snap) clearTimeout(this.#snap);
    for (const f of this.#off) f();
    this.#off = [];
  }

  #onWheel(e: WheelEvent): void {
    if (e.ctrlKey) return;
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? this.width : 1;
    const d = Math.abs(e.deltaY) >= Math.abs(e.deltaX) ? e.deltaY : e.deltaX;
    const t = this.#wheel.add(d * unit, e.timeStamp || performance.now());
    if (t) this.turn(t);
  }

  #onScroll(): void {
    if (this.#snap) clearTimeout(this.#snap);
    this.#snap = setTimeout(() => {
      this.#snap = null;
      const left = this.#se.scrollLeft;
      const w = this.width;
      if (Math.abs(left - this.page * w) <= 0.5 && this.#se.scrollTop === 0) return;
      this.show(pageAt(left, w, this.pages));
    }, 90);
  }
}

// Geometry of the PDF view's continuous column. The column never lays its pages out: every
// page's place is computed from the width of a slot and the page shapes learnt so far, only the
// slots near the view exist as elements, and the scrolled height stays far inside the web view's
// layout limit (16,777,216 px) whatever the page count.

/** Space between two slots, px. */
export const COLUMN_GAP = 10;
/** The column's padding above the first and below the last slot, px. */
export const COLUMN_PAD = 8;
/** The shape (height / width) of a page not drawn yet before any page is known: A4. */
export const DEFAULT_ASPECT = 297 / 210;
/**
 * The largest scrolled height the column is given, px. A taller document scrolls through a
 * window of this height: small steps move it 1:1, a jump (the scroll bar dragged, Home, End)
 * lands at the same fraction of the document as of the scroll range.
 */
export const SCROLL_CAP = 8_000_000;

/** Shapes within this fraction of the reference shape count as the same. */
const SAME_SHAPE = 2e-3;

/** Heights and tops of `count` pages whose slots are `width` px wide, in px, page 1 at 0. */
export class ColumnGeometry {
  readonly count: number;
  width = 600;
  #base = DEFAULT_ASPECT;
  #learnt = false;
  /** Pages whose shape differs from the reference: shape − reference. */
  #odd = new Map<number, number>();
  /** Fenwick tree of those differences, so a top is a logarithmic sum. */
  #tree: Float64Array;

  constructor(count: number) {
    this.count = Math.max(1, Math.floor(Number.isFinite(count) ? count : 1));
    this.#tree = new Float64Array(this.count + 1);
  }

  /** The shape of a page not drawn yet. */
  get reference(): number {
    return this.#base;
  }

  /**
   * Records the shape of page `p` as drawn; answers whether any place changed. The first page
   * drawn gives the reference shape of the pages not drawn yet.
   */
  learn(p: number, aspect: number): boolean {
    if (!Number.isInteger(p) || p < 1 || p > this.count || !Number.isFinite(aspect) || aspect <= 0) return false;
    const a = Math.min(20, Math.max(0.05, aspect));
    if (!this.#learnt) {
      // nothing is recorded before the first shape: it only replaces the default
      this.#learnt = true;
      const changed = Math.abs(a - this.#base) > SAME_SHAPE * this.#base;
      if (changed) this.#base = a;
      return changed;
    }
    const before = this.#odd.get(p) ?? 0;
    const after = Math.abs(a - this.#base) > SAME_SHAPE * this.#base ? a - this.#base : 0;
    if (after === before) return false;
    this.#add(p, after - before);
    if (after === 0) this.#odd.delete(p);
    else this.#odd.set(p, after);
    return true;
  }

  #add(p: number, d: number) {
    for (let i = p; i <= this.count; i += i & -i) this.#tree[i] += d;
  }

  /** Sum of the shape differences of pages 1..n. */
  #oddSum(n: number): number {
    let s = 0;
    for (let i = Math.min(n, this.count); i > 0; i -= i & -i) s += this.#tree[i];
    return s;
  }

  /** The height of page `p`'s slot. */
  height(p: number): number {
    return this.width * (this.#base + (this.#odd.get(p) ?? 0));
  }

  /** The top of page `p`'s slot (p clamped to 1..count). */
  top(p: number): number {
    const n = Math.min(this.count, Math.max(1, Math.floor(p))) - 1;
    return this.width * (n * this.#base + this.#oddSum(n)) + n * COLUMN_GAP;
  }

  /** The height of all slots and the gaps between them. */
  total(): number {
    return this.top(this.count) + this.height(this.count);
  }

  /** The last page whose slot starts at or above `y` (1 for y above the first). */
  pageAt(y: number): number {
    let lo = 1;
    let hi = this.count;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (this.top(mid) <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** Pages first..last whose slots reach into [from, to]. */
  range(from: number, to: number): [number, number] {
    const first = this.pageAt(from);
    const a = this.top(first) + this.height(first) < from && first < this.count ? first + 1 : first;
    return [a, Math.max(a, this.pageAt(to))];
  }
}

/**
 * The column's scroll position against its place in the document. `natural` is the document's
 * full scrolled height, `virtual` the height the column is given (at most SCROLL_CAP plus its
 * padding); document position = scroll position + shift.
 */
export class ColumnScroll {
  natural = 0;
  virtual = 0;
  view = 0;
  shift = 0;
  #last = 0;

  constructor(readonly cap = SCROLL_CAP + 2 * COLUMN_PAD) {}

  /** Sets the document's height and the view's; keeps the shift in range. */
  size(natural: number, view: number): void {
    this.natural = Math.max(0, natural);
    this.view = Math.max(0, view);
    this.virtual = Math.min(this.natural, this.cap);
    this.shift = Math.min(Math.max(0, this.shift), this.natural - this.virtual);
  }

  /** Document px per scroll px on a jump: 1 while the document fits under the cap. */
  get ratio(): number {
    const a = this.natural - this.view;
    const b = this.virtual - this.view;
    return b > 0 && a > b ? a / b : 1;
  }

  /** The furthest document position the view's top can have. */
  get maxTop(): number {
    return Math.max(0, this.natural - this.view);
  }

  /** The document position shown at scroll position `s`. */
  docOf(s: number): number {
    return s + this.shift;
  }

  /** The scroll position that shows document position `y` at the view's top (the shift set to match). */
  place(y: number): number {
    const top = Math.min(Math.max(0, y), this.maxTop);
    const r = this.ratio;
    const s = r === 1 ? top : Math.round(top / r);
    this.shift = r === 1 ? 0 : top - s;
    this.#last = s;
    return s;
  }

  /**
   * The reader scrolled to `s`. A step of up to two view heights moves the document as much; a
   * longer move is a jump to the same fraction of the document. Once steps have carried the
   * scroll position to within a quarter of the range of its ends while the document goes on,
   * the window is moved back to the middle: answers the scroll position to set then, else null.
   */
  scrolled(s: number): number | null {
    const delta = s - this.#last;
    this.#last = s;
    const r = this.ratio;
    if (r === 1) {
      this.shift = 0;
      return null;
    }
    const range = this.virtual - this.view;
    if (Math.abs(delta) > 2 * this.view) {
      this.shift = Math.min(Math.max(0, s * (r - 1)), this.natural - this.virtual);
      return null;
    }
    const maxShift = this.natural - this.virtual;
    const mid = range / 2;
    let move = 0;
    if (s < range / 4 && this.shift > 0) move = Math.min(this.shift, mid - s);
    else if (s > range - range / 4 && this.shift < maxShift) move = -Math.min(maxShift - this.shift, s - mid);
    if (move === 0) return null;
    const to = Math.round(s + move);
    this.shift -= to - s;
    this.#last = to;
    return to;
  }
}

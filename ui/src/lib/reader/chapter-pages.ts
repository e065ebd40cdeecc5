// Two-column chapters are read a page at a time: the chapter flows into columns as high as the
// frame, two to a page, and a page is exactly the frame's width wide, so page n starts at
// n × width. These are the numbers of that layout; the frame's own DOM work is in the view.

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** How many pages hold columns reaching `contentRight` (pixels from the chapter's left edge). */
export function pageCount(contentRight: number, viewWidth: number): number {
  if (!(viewWidth > 0) || !Number.isFinite(contentRight)) return 1;
  // a pixel of rounding at a page's edge is no page of its own
  return Math.max(1, Math.ceil((contentRight - 1) / viewWidth));
}

/** The page a horizontal scroll position is on (the nearest page start). */
export function pageAt(scrollLeft: number, viewWidth: number, pages: number): number {
  if (!(viewWidth > 0)) return 0;
  return clamp(Math.round(scrollLeft / viewWidth), 0, Math.max(0, pages - 1));
}

/** The page holding a point `x` pixels from the chapter's left edge. */
export function pageOfX(x: number, viewWidth: number, pages: number): number {
  if (!(viewWidth > 0) || !Number.isFinite(x)) return 0;
  return clamp(Math.floor(x / viewWidth), 0, Math.max(0, pages - 1));
}

/** How far through the chapter a page is: 0 on the first page, 1 on the last. */
export function fractionOfPage(page: number, pages: number): number {
  return pages > 1 ? clamp(page / (pages - 1), 0, 1) : 0;
}

/** The page of a reading fraction. */
export function pageOfFraction(fraction: number, pages: number): number {
  if (!Number.isFinite(fraction) || pages <= 1) return 0;
  return clamp(Math.round(fraction * (pages - 1)), 0, pages - 1);
}

/**
 * Wheel turns into page turns: deltas add up until they pass `threshold` pixels, which turns one
 * page; after a turn the wheel rests for `rest` ms (what comes meanwhile is dropped), so one
 * notch or one short swipe is one page and a long fling is a few, never dozens.
 */
export class WheelTurns {
  #sum = 0;
  #turnedAt = -Infinity;

  constructor(
    private readonly threshold = 40,
    private readonly rest = 250,
  ) {}

  /** A wheel event's delta in pixels at time `now` (ms): the page turn it makes, if any. */
  add(delta: number, now: number): -1 | 0 | 1 {
    if (!Number.isFinite(delta) || delta === 0) return 0;
    if (now - this.#turnedAt < this.rest) return 0;
    if (Math.sign(delta) !== Math.sign(this.#sum)) this.#sum = 0;
    this.#sum += delta;
    if (Math.abs(this.#sum) < this.threshold) return 0;
    const turn = this.#sum > 0 ? 1 : -1;
    this.#sum = 0;
    this.#turnedAt = now;
    return turn;
  }
}

// The rows of the search hit list that are built at a time: those in view and a few either side.
// Up to 2,000 hits arrive in batches while the scan runs; building every row of every batch kept
// the page busy long after the scan ended, and the progress events waited behind it.

/** Every hit row is this tall (CSS pixels); the list's scroll height is rows × this. */
export const HIT_ROW_PX = 20;
/** Rows built above and below the visible ones. */
export const HIT_OVERSCAN = 10;

export interface RowSpan {
  /** First row built. */
  from: number;
  /** One past the last row built. */
  to: number;
}

/**
 * The rows to build for a list scrolled to `scrollTop` showing `viewHeight` pixels of `count`
 * rows. Before the list has a height (not laid out yet) one screenful is assumed.
 */
export function hitRowSpan(
  scrollTop: number,
  viewHeight: number,
  count: number,
  rowPx = HIT_ROW_PX,
  overscan = HIT_OVERSCAN,
): RowSpan {
  const n = Math.max(0, Math.floor(count));
  if (n === 0 || !(rowPx > 0)) return { from: 0, to: 0 };
  const top = Number.isFinite(scrollTop) ? Math.max(0, scrollTop) : 0;
  const height = Number.isFinite(viewHeight) && viewHeight > 0 ? viewHeight : 1000;
  const first = Math.min(n, Math.floor(top / rowPx));
  const last = Math.min(n, Math.ceil((top + height) / rowPx));
  return { from: Math.max(0, first - overscan), to: Math.min(n, last + overscan) };
}

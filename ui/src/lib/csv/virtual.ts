// The window of table rows that is built while scrolling.

export const ROWS_ABOVE = 6;
export const ROWS_BELOW = 12;

/** First row built and the end (exclusive) for n rows of height h under a header H, viewport V, offset s. */
export function rowWindow(n: number, h: number, H: number, V: number, s: number): { first: number; end: number } {
  if (n <= 0) return { first: 0, end: 0 };
  const first = Math.max(0, Math.min(n - 1, Math.floor((s - H) / h) - ROWS_ABOVE));
  const end = Math.min(n, first + Math.ceil(V / h) + ROWS_BELOW + 1);
  return { first, end };
}

/** The scroll offset that brings view position p into sight under the header. */
export function scrollForPosition(p: number, h: number, H: number): number {
  return Math.max(0, p * h + H - h);
}

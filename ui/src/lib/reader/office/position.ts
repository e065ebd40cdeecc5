// The stored page of an office document waits until the paged layout has a page count.
import { clampPage } from '../../paper/geometry';

/** The page to open: the pending stored page within the count, or null while nothing waits. */
export function restoredPage(pending: number | null, count: number): number | null {
  if (pending === null || !(count >= 1)) return null;
  return clampPage(pending, count);
}

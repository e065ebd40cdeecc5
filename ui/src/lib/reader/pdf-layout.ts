// Page arithmetic of the PDF view: the zoom pages are rendered at, the two-page pairs, the
// thumbnail window and the current contents entry.
import type { Fit } from './state';

/** Fit modes render at a zoom quantised to steps of 20 within 80..400; manual at its zoom. */
export function renderZoom(fit: Fit, zoom: number, width: number, height: number): number {
  if (fit === 'manual') return zoom;
  const W = width || 900;
  const H = height || 700;
  const byWidth = W / 6.6;
  const byPage = ((H - 150) * 0.72) / 6.6;
  const v = fit === 'page' ? Math.min(byWidth, byPage) : byWidth;
  return Math.min(400, Math.max(80, Math.round(v / 20) * 20));
}

/**
 * How far beyond the view, in px, continuous slots are asked for: `slots` slot heights (with the
 * column's gap of 10 px), so a slot scrolled to has its picture in place and paints once, with
 * it; at least 800 px.
 */
export function lookahead(slotHeight: number, slots = 5): number {
  const h = Number.isFinite(slotHeight) && slotHeight > 0 ? slotHeight : 0;
  return Math.max(800, Math.round(slots * (h + 10)));
}

/** The cover alone, then 2-3, 4-5, …; a last page without partner alone. */
export function spreadPair(page: number, count: number): number[] {
  if (page <= 1) return [1];
  const e = page % 2 === 0 ? page : page - 1;
  return e + 1 <= count ? [e, e + 1] : [e];
}

/** Up to 12 pages around the current one. */
export function thumbWindow(page: number, count: number): number[] {
  const size = Math.min(12, count);
  const start = Math.max(1, Math.min(page - 4, Math.max(1, count - size + 1)));
  return Array.from({ length: size }, (_, i) => start + i);
}

/** The last entry, in list order, whose page is at or before the current page (−1 for none). */
export function currentTocIndex(entries: { page: number }[], page: number): number {
  let found = -1;
  entries.forEach((e, i) => {
    if (e.page <= page) found = i;
  });
  return found;
}

/** A map that starts over once it holds more than `limit` entries. */
/**
 * The pages whose images stay in the continuous column: `page` becomes the newest, and the
 * oldest go while there are more than `limit`. Pages near the view are always the newest.
 */
export function keepRecent(pages: readonly number[], limit: number, page: number): number[] {
  const next = pages.filter((p) => p !== page);
  next.push(page);
  return next.length > limit ? next.slice(next.length - limit) : next;
}

/**
 * Sets `key` in `map` as its newest entry and drops the oldest entries past `limit`, so the
 * addresses of the slots near the view (the newest) always stay.
 */
export function boundedSet<K, V>(map: Map<K, V>, limit: number, key: K, value: V): Map<K, V> {
  map.delete(key);
  map.set(key, value);
  for (const old of map.keys()) {
    if (map.size <= Math.max(1, limit)) break;
    map.delete(old);
  }
  return map;
}

// Rules of the comic view: which pages stand together, how a step moves, which way the arrows
// turn, the slideshow's interval and the window of thumbnails.

/** The pages shown together: with the spread on and paged reading, the cover alone, then pairs. */
export function comicPair(page: number, count: number, spread: boolean, flow: 'paged' | 'scroll'): number[] {
  if (!spread || flow !== 'paged') return [page];
  if (page <= 1) return [1];
  const e = page % 2 === 0 ? page : page - 1;
  return e + 1 <= count ? [e, e + 1] : [e];
}

const clamp = (p: number, count: number) => Math.min(Math.max(1, count), Math.max(1, p));

/** The page after a step of d (+1 or −1): by page, or by spread from the base of the pair. */
export function comicStep(page: number, count: number, d: number, spread: boolean, flow: 'paged' | 'scroll'): number {
  if (flow !== 'paged' || !spread) return clamp(page + d, count);
  const base = page <= 1 ? 1 : page % 2 === 0 ? page : page - 1;
  let next: number;
  if (d > 0) next = base === 1 ? 2 : base + 2;
  else next = base <= 2 ? 1 : base - 2;
  return clamp(next, count);
}

/** The forward direction of the arrow keys: −1 in right-to-left paged reading, else +1. */
export function arrowForward(rtl: boolean, flow: 'paged' | 'scroll'): 1 | -1 {
  return rtl && flow === 'paged' ? -1 : 1;
}

/** The step a key asks for, or a page to go to; null for keys the view leaves alone. */
export function comicKey(
  key: string,
  rtl: boolean,
  flow: 'paged' | 'scroll',
): { step: number } | { goto: 'first' | 'last' } | null {
  const d = arrowForward(rtl, flow);
  switch (key) {
    case 'ArrowLeft':
      return { step: -d };
    case 'ArrowRight':
      return { step: d };
    case 'PageDown':
      return { step: 1 };
    case 'PageUp':
      return { step: -1 };
    case 'Home':
      return { goto: 'first' };
    case 'End':
      return { goto: 'last' };
    default:
      return null;
  }
}

/** Seconds between slides: the nearest integer within 1..60; 4 for 0 or not a number. */
export function slideSeconds(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  if (!Number.isFinite(n) || n === 0) return 4;
  return Math.min(60, Math.max(1, Math.round(n)));
}

/** Where a slide goes: a step forward, or page 1 when the step stays put (the end). */
export function slideNext(page: number, step: (p: number) => number): number {
  const next = step(page);
  return next === page ? 1 : next;
}

/** Whether a slideshow timer runs. */
export function slideRuns(on: boolean, count: number): boolean {
  return on && count >= 2;
}

/** Up to 12 pages around the current one, for the thumbnail strip and the panel grid. */
export function thumbWindow(page: number, count: number): number[] {
  const size = Math.min(12, Math.max(1, count));
  const start = Math.max(1, Math.min(page - 4, Math.max(1, count - size + 1)));
  return Array.from({ length: size }, (_, i) => start + i);
}

export const COMIC_BG = { dark: '#16181b', gray: '#4a4f56', light: '#fff' } as const;
export type ComicBg = keyof typeof COMIC_BG;
export const BG_LABEL: Record<ComicBg, string> = { dark: '背景·深', gray: '背景·灰', light: '背景·白' };
export function nextBg(bg: ComicBg): ComicBg {
  return bg === 'dark' ? 'gray' : bg === 'gray' ? 'light' : 'dark';
}

/** The bottom bar's hint. */
export function comicHint(rtl: boolean, flow: 'paged' | 'scroll'): string {
  if (flow === 'scroll') return '连续滚动 · 滚动同步页码';
  return rtl ? '右向翻页 · ← 是下一页' : '常规翻页 · → 是下一页';
}

/** The percent of a position, nearest integer within 0..100. */
export function percentOf(position: number, count: number): number {
  if (!(count > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((position / count) * 100)));
}

/** Whether a stored position may be restored: same file (archive members keep none) and within 1..count. */
export function restoredPosition(
  stored: { position: number; size: number; mtime: number } | null,
  file: { size: number; mtime: number },
  count: number,
): number | null {
  if (!stored) return null;
  if (stored.size !== 0 && file.size > 0 && stored.size !== file.size) return null;
  if (stored.mtime && file.mtime && Math.abs(stored.mtime - file.mtime) > 0.001) return null;
  const pos = Math.round(stored.position);
  return pos >= 1 && pos <= count ? pos : null;
}

/** A map of at most `limit` entries: a new one into a full map starts a new, empty map. */
export function boundedPut<K, V>(m: Map<K, V>, limit: number, k: K, v: V): Map<K, V> {
  const out = m.size >= limit && !m.has(k) ? new Map<K, V>() : new Map(m);
  out.set(k, v);
  return out;
}

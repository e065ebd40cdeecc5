// The order in which a page's text lines are laid out. A page with thousands of runs is built
// in chunks of consecutive lines: first the chunks whose lines lie in the visible band of the
// page, then the others, nearest first, a few per frame. The chunks shown always form one
// unbroken run of indices, so a selection between two shown lines holds every line between
// them, and lines keep their reading order in the page whatever order they were built in.

/** A line's box as the back end gives it: fractions of the page, y from the bottom. */
export type LineRect = readonly [number | null, number | null, number | null, number | null];

export const CHUNK_LINES = 150;

export interface Band {
  /** Visible part of the page, as fractions of its height from the top. */
  top: number;
  bottom: number;
}

const num = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Chunk k holds the lines [k * size, min(count, (k + 1) * size)). */
export function chunkCount(count: number, size = CHUNK_LINES): number {
  return count <= 0 ? 0 : Math.ceil(count / Math.max(1, size));
}

export function chunkRange(k: number, count: number, size = CHUNK_LINES): [number, number] {
  const s = Math.max(1, size);
  return [Math.min(count, k * s), Math.min(count, (k + 1) * s)];
}

/** Whether a line's box, y from the bottom, meets the band, y from the top. */
export function lineInBand(rect: LineRect, band: Band): boolean {
  const top = 1 - num(rect[1]) - num(rect[3]);
  const bottom = 1 - num(rect[1]);
  return bottom >= band.top && top <= band.bottom;
}

export interface ChunkPlan {
  /** Every chunk once, in the order to build them. */
  order: number[];
  /** How many of the first chunks of `order` make the first build. */
  near: number;
}

/**
 * The unbroken run from the first to the last chunk with a line in the band comes first (the
 * first build), then alternately the chunk after and the chunk before the run. With no line in
 * the band the run is the first chunk.
 */
export function chunkPlan(rects: readonly LineRect[], band: Band | null, size = CHUNK_LINES): ChunkPlan {
  const n = chunkCount(rects.length, size);
  if (n === 0) return { order: [], near: 0 };
  const s = Math.max(1, size);
  let lo = -1;
  let hi = -1;
  if (band) {
    for (let i = 0; i < rects.length; ++i) {
      if (!lineInBand(rects[i], band)) continue;
      if (lo < 0) lo = Math.floor(i / s);
      hi = Math.floor(i / s);
    }
  }
  if (lo < 0) lo = hi = 0;
  const order: number[] = [];
  for (let k = lo; k <= hi; ++k) order.push(k);
  let before = lo - 1;
  let after = hi + 1;
  while (before >= 0 || after < n) {
    if (after < n) order.push(after++);
    if (before >= 0) order.push(before--);
  }
  return { order, near: hi - lo + 1 };
}

/** The band of `page` seen through `view` (both client boxes), or null when none of it shows. */
export function visibleBand(page: { top: number; height: number }, view: { top: number; height: number }): Band | null {
  if (page.height <= 0) return null;
  const top = Math.max(page.top, view.top);
  const bottom = Math.min(page.top + page.height, view.top + view.height);
  if (bottom <= top) return null;
  return { top: (top - page.top) / page.height, bottom: (bottom - page.top) / page.height };
}

export interface BuildHooks {
  /** Builds chunk k into the page. */
  build: (k: number) => void;
  /** Runs `fn` after the next paint; answers a function that cancels it. */
  later: (fn: () => void) => () => void;
  /** Called once every chunk is built. */
  done?: () => void;
  now?: () => number;
  /** Time for the chunks built in one turn after the first build, in ms. */
  budgetMs?: number;
}

/**
 * Builds the plan's first chunks at once and the rest in later turns, at least one chunk and
 * at most `budgetMs` of them per turn. Answers a function that stops the building.
 */
export function buildInChunks(plan: ChunkPlan, hooks: BuildHooks): () => void {
  const now = hooks.now ?? (() => performance.now());
  const budget = hooks.budgetMs ?? 8;
  let next = 0;
  let stopped = false;
  let cancel: (() => void) | null = null;
  const finish = () => {
    if (next >= plan.order.length) {
      hooks.done?.();
      return true;
    }
    return false;
  };
  const turn = () => {
    cancel = null;
    if (stopped) return;
    const t0 = now();
    do hooks.build(plan.order[next++]);
    while (next < plan.order.length && now() - t0 < budget);
    if (!finish()) cancel = hooks.later(turn);
  };
  while (next < plan.near && next < plan.order.length) hooks.build(plan.order[next++]);
  if (!finish()) cancel = hooks.later(turn);
  return () => {
    stopped = true;
    cancel?.();
  };
}

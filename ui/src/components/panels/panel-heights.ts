// The split of the directory panel between the folder tree and the file list: the tree's share
// of the space left by the splitter and the file list's head, kept clear of both ends.
export const SPLITTER_PX = 6;
export const FILES_HEAD_PX = 24;
export const TREE_MIN_PX = 40;
/** The file list keeps at least this much. */
export const FILES_MIN_PX = 72;

export function clampTreeRatio(r: unknown): number {
  return typeof r === 'number' && Number.isFinite(r) ? Math.min(0.85, Math.max(0.15, r)) : 0.5;
}

/** The space the tree and the file list share in a split area of `h` pixels. */
export function sharedSpace(h: number): number {
  if (!(typeof h === 'number' && h > 0)) return 0;
  return Math.max(0, h - SPLITTER_PX - FILES_HEAD_PX);
}

export function treeHeight(h: number, ratio: unknown): number {
  const n = sharedSpace(h);
  if (n <= 0) return 0;
  if (n - FILES_MIN_PX <= TREE_MIN_PX) return Math.floor(n / 2);
  return Math.min(n - FILES_MIN_PX, Math.max(TREE_MIN_PX, Math.round(clampTreeRatio(ratio) * n)));
}

export function ratioForHeight(h: number, height: number): number {
  const n = sharedSpace(h);
  if (n <= 0 || !Number.isFinite(height)) return 0.5;
  return clampTreeRatio(height / n);
}

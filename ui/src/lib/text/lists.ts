// List moves, tab-list neighbours, session paths and panel widths.

/** A copy with the item moved; a target after the source counts one less. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (!Number.isInteger(from) || from < 0 || from >= list.length) return out;
  const [item] = out.splice(from, 1);
  let target = to > from ? to - 1 : to;
  target = Math.max(0, Math.min(out.length, Math.round(target)));
  out.splice(target, 0, item);
  return out;
}

export function idsLeftOf(ids: readonly string[], id: string): string[] {
  const i = ids.indexOf(id);
  return i < 0 ? [] : ids.slice(0, i);
}
export function idsRightOf(ids: readonly string[], id: string): string[] {
  const i = ids.indexOf(id);
  return i < 0 ? [] : ids.slice(i + 1);
}
export function idsOtherThan(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [];
}

export interface ManifestEntry {
  path: string;
  temp?: boolean;
  recoverySource?: string | null;
}
export function sessionPaths(entries: readonly ManifestEntry[]): string[] {
  return entries.filter((e) => !e.temp && !e.recoverySource && (e.path ?? '').trim() !== '').map((e) => e.path);
}

export interface WidthBounds {
  default: number;
  min: number;
  max: number;
}
export const SEARCH_PANEL_WIDTH: WidthBounds = { default: 320, min: 240, max: 560 };

export function clampPanelWidth(value: number, b: WidthBounds, containerWidth: number, share = 0.6): number {
  if (!(typeof containerWidth === 'number' && containerWidth > 0)) return b.default;
  const v = Number.isFinite(value) ? Math.round(value) : b.default;
  return Math.max(b.min, Math.min(b.max, v, Math.floor(containerWidth * share)));
}

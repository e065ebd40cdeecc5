// A position in a reflowed document (chapter and fraction of it) as one stored integer.

export interface ChapterPosition {
  chapter: number;
  fraction: number;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function encodePosition(chapter: number, fraction: number): number {
  const ch = Math.round(Number.isFinite(chapter) ? chapter : 0);
  return Math.max(1, ch || 1) * 1000 + Math.round(clamp01(fraction) * 999);
}

export function decodePosition(value: number): ChapterPosition {
  const v = Number.isFinite(value) ? value : 0;
  if (v < 1000) return { chapter: Math.max(1, v), fraction: 0 };
  return { chapter: Math.max(1, Math.floor(v / 1000)), fraction: clamp01((v % 1000) / 999) };
}

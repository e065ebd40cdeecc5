// The office view's font scale: percent, 60..200 in steps of 10.
export const FONT_SCALE_MIN = 60;
export const FONT_SCALE_MAX = 200;
export const FONT_SCALE_STEP = 10;
export const FONT_SCALE_RESET = 100;

export function stepFontScale(scale: number, direction: 1 | -1): number {
  const base = Number.isFinite(scale) ? Math.round(scale) : FONT_SCALE_RESET;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, base + FONT_SCALE_STEP * direction));
}

/** The HTML container's font size for a scale. */
export function fontSizeOf(scale: number): string {
  return `${(scale / 100).toFixed(2)}rem`;
}

// How wide a side panel of a reader view may be within the area it shares with the content.

export const PANEL_MIN = 160;
export const PANEL_MAX = 560;

/**
 * The request (or the fallback) as a whole number within min..min(max, 60 % of the container);
 * the minimum wins in a narrow container; the fallback while the container is not measured.
 */
export function panelWidth(
  requested: unknown,
  container: number,
  fallback: number,
  min = PANEL_MIN,
  max = PANEL_MAX,
): number {
  if (!Number.isFinite(container) || container <= 0) return fallback;
  const want = typeof requested === 'number' && Number.isFinite(requested) ? requested : fallback;
  const upper = Math.min(max, Math.floor(container * 0.6));
  return Math.max(min, Math.min(upper, Math.round(want)));
}

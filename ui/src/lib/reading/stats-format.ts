// How the reading page writes minutes and draws the bars of the last seven days.

/** "0 分钟", "59 分钟", "2 小时 5 分钟". */
export function minutesText(minutes: number): string {
  const m = Math.floor(Number(minutes) || 0);
  if (m <= 0) return '0 分钟';
  if (m >= 60) return `${Math.floor(m / 60)} 小时 ${m % 60} 分钟`;
  return `${m} 分钟`;
}

export const BAR_MAX_PX = 72;

/** The bar of a day: 8 hours or more fill it, never under 2 px. */
export function barHeight(hours: number): number {
  const h = Math.max(0, Number(hours) || 0);
  return Math.max(2, Math.round((Math.min(h, 8) / 8) * BAR_MAX_PX));
}

/** "今天" for the last of the seven days, "n 天前" for the others. */
export function dayLabel(index: number, count: number): string {
  const back = count - 1 - index;
  return back === 0 ? '今天' : `${back} 天前`;
}

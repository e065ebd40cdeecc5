// Statistics of one CSV column over a list of rows.
import { isNumberText } from '../text/formats';

export interface ColumnStats {
  nonEmpty: number;
  empty: number;
  unique: number;
  uniqueCapped: boolean;
  numeric: boolean;
  /** Cells that counted as finite numbers (the divisor of the average). */
  numbers: number;
  sum: number;
  avg: number;
  max: number;
  min: number;
}

export const UNIQUE_LIMIT = 50_000;

export function columnStats(
  rows: readonly (readonly string[])[],
  indexes: readonly number[],
  column: number,
  numericCols: readonly boolean[],
  opts: { uniqueLimit?: number } = {},
): ColumnStats {
  const rawLimit = opts.uniqueLimit;
  const limit = rawLimit === undefined || Number.isNaN(rawLimit) ? UNIQUE_LIMIT : Math.max(0, Math.floor(rawLimit));
  const numeric = !!numericCols[column];
  const seen = new Set<string>();
  let capped = false;
  let nonEmpty = 0;
  let empty = 0;
  let numbers = 0;
  let sum = 0;
  let max = -Infinity;
  let min = Infinity;
  const remember = (key: string) => {
    if (capped || seen.has(key)) return;
    if (seen.size >= limit) capped = true;
    else seen.add(key);
  };
  for (const r of indexes) {
    const cell = rows[r]?.[column] ?? '';
    const t = cell.trim();
    if (t === '') {
      empty++;
      continue;
    }
    nonEmpty++;
    if (numeric) {
      const n = isNumberText(t) ? Number(t) : NaN;
      if (!Number.isFinite(n)) continue;
      numbers++;
      sum += n;
      if (n > max) max = n;
      if (n < min) min = n;
      remember(String(n));
    } else remember(cell.toLowerCase());
  }
  return {
    nonEmpty, empty, unique: seen.size, uniqueCapped: capped, numeric, numbers,
    sum: numbers ? sum : 0,
    // the average of the numbers that were summed, as the whole-file view computes it
    avg: numbers ? sum / numbers : 0,
    max: numbers ? max : 0,
    min: numbers ? min : 0,
  };
}

/** A statistics number: digit grouping, integers as they are, others with at most 4 decimals. */
export function formatStatNumber(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  return n.toLocaleString('zh-CN', { maximumFractionDigits: Number.isInteger(n) ? 0 : 4, useGrouping: true });
}

/** The summary items: 非空, 空, 不同值 and, for numeric columns, 求和, 均值, 最大, 最小. */
export function statsSummary(s: ColumnStats): string {
  const f = formatStatNumber;
  const items = [`非空 ${f(s.nonEmpty)}`];
  if (s.empty > 0) items.push(`空 ${f(s.empty)}`);
  items.push(`不同值 ${f(s.unique)}${s.uniqueCapped ? '+' : ''}`);
  if (s.numeric) items.push(`求和 ${f(s.sum)}`, `均值 ${f(s.avg)}`, `最大 ${f(s.max)}`, `最小 ${f(s.min)}`);
  return items.join(' · ');
}

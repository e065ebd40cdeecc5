// The row filter of the CSV table: one column, one operator, one value.
import { isNumberText } from '../text/formats';
import { isNumericOp } from './operators';

export interface CsvFilter {
  column: number;
  op: string;
  value: string;
}

function includes(cell: string, value: string, test: (a: string, b: string) => boolean): boolean {
  return test(cell, value) || test(cell.toLowerCase(), value.toLowerCase());
}

/** A finite number from a trimmed cell, or null. */
function numberOf(cell: string): number | null {
  const t = cell.trim();
  if (t === '' || !isNumberText(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

function equalsCell(cell: string, value: string, numericCol: boolean, numericValue: boolean): boolean {
  if (numericCol && numericValue) {
    const n = numberOf(cell);
    return n !== null && n === Number(value.trim());
  }
  return cell === value || cell.toLowerCase() === value.toLowerCase();
}

/** The indexes whose rows pass, in the given order; a copy of the indexes without a filter. */
export function filterRows(
  rows: readonly (readonly string[])[],
  indexes: readonly number[],
  filter: CsvFilter | null | undefined,
  numericCols: readonly boolean[],
): number[] {
  if (!filter) return [...indexes];
  const { column, op, value } = filter;
  const numericCol = !!numericCols[column];
  const numericValue = isNumberText(value);
  const cellOf = (r: number) => rows[r]?.[column] ?? '';
  let test: (cell: string) => boolean;
  switch (op) {
    case 'isEmpty':
      test = (c) => c.trim() === '';
      break;
    case 'notEmpty':
      test = (c) => c.trim() !== '';
      break;
    case 'gt':
    case 'gte':
    case 'lt':
    case 'lte': {
      if (!numericCol || !numericValue) return [];
      const v = Number(value.trim());
      test = (c) => {
        const n = numberOf(c);
        if (n === null) return false;
        if (n === v) return op === 'gte' || op === 'lte';
        return op === 'gt' || op === 'gte' ? n > v : n < v;
      };
      break;
    }
    case 'contains':
      test = (c) => includes(c, value, (a, b) => a.includes(b));
      break;
    case 'notContains':
      test = (c) => !includes(c, value, (a, b) => a.includes(b));
      break;
    case 'startsWith':
      test = (c) => includes(c, value, (a, b) => a.startsWith(b));
      break;
    case 'endsWith':
      test = (c) => includes(c, value, (a, b) => a.endsWith(b));
      break;
    case 'equals':
      test = (c) => equalsCell(c, value, numericCol, numericValue);
      break;
    case 'notEquals':
      test = (c) => !equalsCell(c, value, numericCol, numericValue);
      break;
    default:
      return [];
  }
  return indexes.filter((r) => test(cellOf(r)));
}

/** A value that a numeric operator cannot compare: not empty and not a number. */
export function badNumericValue(op: string, value: string): boolean {
  return isNumericOp(op) && value.trim() !== '' && !isNumberText(value);
}

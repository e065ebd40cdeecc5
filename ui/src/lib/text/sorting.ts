// Natural ordering of texts and the row order of tables.
import { isNumberText } from './formats';

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

/** Digit runs compare as numbers, other characters case-insensitively by code point. */
export function naturalCompare(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      let ei = i;
      while (ei < a.length && isDigit(a.charCodeAt(ei))) ei++;
      let ej = j;
      while (ej < b.length && isDigit(b.charCodeAt(ej))) ej++;
      let ra = a.slice(i, ei).replace(/^0+/, '');
      let rb = b.slice(j, ej).replace(/^0+/, '');
      if (ra.length !== rb.length) return ra.length - rb.length;
      if (ra !== rb) return ra < rb ? -1 : 1;
      i = ei;
      j = ej;
      ra = rb = '';
      continue;
    }
    const pa = a.codePointAt(i)!;
    const pb = b.codePointAt(j)!;
    const la = String.fromCodePoint(pa).toLowerCase();
    const lb = String.fromCodePoint(pb).toLowerCase();
    if (la !== lb) return la < lb ? -1 : 1;
    i += pa > 0xffff ? 2 : 1;
    j += pb > 0xffff ? 2 : 1;
  }
  return (a.length - i) - (b.length - j);
}

/** Row indices in display order: blanks last, numbers before texts in numeric columns. */
export function sortRows(
  rows: readonly (readonly string[])[],
  column: number | null | undefined,
  direction: 'asc' | 'desc',
  numericCols: readonly boolean[],
  indices?: readonly number[],
  forceNumeric = false,
): number[] {
  const order = indices ? [...indices] : rows.map((_, i) => i);
  if (column === null || column === undefined || column < 0) return order;
  const numeric = forceNumeric || !!numericCols[column];
  const flip = direction === 'desc' ? -1 : 1;
  const cell = (r: number) => rows[r]?.[column] ?? '';
  return order
    .map((r, pos) => ({ r, pos, v: cell(r), blank: cell(r).trim() === '' }))
    .sort((x, y) => {
      if (x.blank || y.blank) return x.blank === y.blank ? x.pos - y.pos : x.blank ? 1 : -1;
      let c: number;
      if (numeric) {
        const nx = isNumberText(x.v);
        const ny = isNumberText(y.v);
        if (nx && ny) c = flip * (Number(x.v.trim()) - Number(y.v.trim()));
        else if (nx !== ny) return nx ? -1 : 1;
        else c = flip * naturalCompare(x.v, y.v);
      } else c = flip * naturalCompare(x.v, y.v);
      return c !== 0 ? c : x.pos - y.pos;
    })
    .map((e) => e.r);
}

/** The 1-based source line of a table row (the header is entry 0 of the line list). */
export function sourceLineOfRow(rowLineNumbers: readonly number[] | undefined, row: number): number {
  return rowLineNumbers?.[row + 1] ?? row + 2;
}

// The cell search of the CSV table: every matching cell counts, the first `limit` are listed.

export interface CellHit {
  row: number;
  col: number;
  value: string;
}

export interface SearchOptions {
  caseSensitive?: boolean;
  wholeCell?: boolean;
  limit?: number;
  cols?: readonly number[];
}

export const SEARCH_LIMIT = 5000;

export function searchCells(
  rows: readonly (readonly string[])[],
  indexes: readonly number[],
  query: string,
  opts: SearchOptions = {},
): { hits: CellHit[]; total: number } {
  if (query.trim() === '') return { hits: [], total: 0 };
  const raw = opts.limit;
  const limit = raw === undefined || !Number.isFinite(raw) || raw < 0 ? SEARCH_LIMIT : Math.floor(raw);
  let cols: number[] | null = null;
  if (opts.cols) {
    cols = [];
    for (const c of opts.cols) if (Number.isInteger(c) && c >= 0 && !cols.includes(c)) cols.push(c);
  }
  const q = query;
  const ql = q.toLowerCase();
  const whole = !!opts.wholeCell;
  const matches = opts.caseSensitive
    ? (cell: string) => (whole ? cell === q : cell.includes(q))
    : (cell: string) => {
        if (whole ? cell === q : cell.includes(q)) return true;
        const l = cell.toLowerCase();
        return whole ? l === ql : l.includes(ql);
      };
  const hits: CellHit[] = [];
  let total = 0;
  for (const r of indexes) {
    const row = rows[r];
    if (!row) continue;
    const visit = (c: number) => {
      if (c >= row.length) return;
      const v = row[c];
      if (!matches(v)) return;
      total++;
      if (hits.length < limit) hits.push({ row: r, col: c, value: v });
    };
    if (cols) for (const c of cols) visit(c);
    else for (let c = 0; c < row.length; c++) visit(c);
  }
  return { hits, total };
}

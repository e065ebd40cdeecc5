// A bounded cache of parsed tables keyed by tab and revision: 32 tables, 400,000 cells and
// 8,388,608 characters in all, the oldest going first.
import type { CsvTable } from './csv';

export const CACHE_MAX_ENTRIES = 32;
export const CACHE_MAX_CELLS = 400_000;
export const CACHE_MAX_CHARS = 8_388_608;

interface Entry {
  rev: number;
  table: CsvTable;
  cells: number;
  chars: number;
}

function measure(t: CsvTable): { cells: number; chars: number } {
  let chars = 0;
  for (const h of t.header) chars += h.length;
  for (const row of t.rows) for (const c of row) chars += c.length;
  return { cells: t.rows.length * Math.max(1, t.header.length), chars };
}

export class TableCache {
  #entries = new Map<string, Entry>();

  get(tab: string, rev: number): CsvTable | null {
    const e = this.#entries.get(tab);
    if (!e) return null;
    this.#entries.delete(tab);
    if (e.rev !== rev) return null;
    this.#entries.set(tab, e);
    return e.table;
  }

  put(tab: string, rev: number, table: CsvTable): void {
    const { cells, chars } = measure(table);
    if (cells > CACHE_MAX_CELLS || chars > CACHE_MAX_CHARS) return;
    this.#entries.delete(tab);
    this.#entries.set(tab, { rev, table, cells, chars });
    let totalCells = 0;
    let totalChars = 0;
    for (const e of this.#entries.values()) {
      totalCells += e.cells;
      totalChars += e.chars;
    }
    for (const [k, e] of this.#entries) {
      if (totalCells <= CACHE_MAX_CELLS && totalChars <= CACHE_MAX_CHARS && this.#entries.size <= CACHE_MAX_ENTRIES) break;
      this.#entries.delete(k);
      totalCells -= e.cells;
      totalChars -= e.chars;
    }
  }

  drop(tab: string): void {
    this.#entries.delete(tab);
  }

  get size(): number {
    return this.#entries.size;
  }
}

/** The page's one table cache; the tab store drops a tab's entry on close, reload and encoding switch. */
export const tableCache = new TableCache();

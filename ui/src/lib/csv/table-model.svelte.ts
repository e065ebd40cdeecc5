// The state behind the CSV table of the active file: the parsed table, the row order after
// filter and sort, the search hits and the statistics of one column. Each operation recomputes
// only what its inputs feed.
import type { CsvTable } from '../text/csv';
import { sortRows } from '../text/sorting';
import { filterRows } from './filter';
import { needsNoValue } from './operators';
import { searchCells, type CellHit } from './search';
import { columnStats, type ColumnStats } from './stats';

export class CsvTableModel {
  path = $state<string | null>(null);
  table = $state.raw<CsvTable | null>(null);
  loadedRev = $state(-1);
  tooLarge = $state(false);
  view = $state.raw<number[]>([]);
  sortKey = $state<number | null>(null);
  sortDir = $state<'asc' | 'desc'>('asc');
  sortForceNumeric = $state(false);
  query = $state('');
  caseSensitive = $state(false);
  wholeCell = $state(false);
  hits = $state.raw<CellHit[]>([]);
  hitTotal = $state(0);
  hitIndex = $state(-1);
  hitPositions = $state.raw<number[]>([]);
  filterCol = $state<number | null>(null);
  filterOp = $state('contains');
  filterValue = $state('');
  statsCol = $state<number | null>(null);
  stats = $state.raw<ColumnStats | null>(null);

  /** Follows the active file; another path starts from nothing. */
  sync(path: string | null): void {
    if (path === this.path) return;
    this.reset();
    this.path = path;
  }

  reset(): void {
    this.table = null;
    this.loadedRev = -1;
    this.tooLarge = false;
    this.view = [];
    this.sortKey = null;
    this.sortDir = 'asc';
    this.sortForceNumeric = false;
    this.query = '';
    this.caseSensitive = false;
    this.wholeCell = false;
    this.hits = [];
    this.hitTotal = 0;
    this.hitIndex = -1;
    this.hitPositions = [];
    this.filterCol = null;
    this.filterOp = 'contains';
    this.filterValue = '';
    this.statsCol = null;
    this.stats = null;
  }

  setTable(table: CsvTable | null, rev = -1): void {
    this.table = table;
    this.loadedRev = rev;
    this.#view();
    this.#hits();
    this.#stats();
  }

  setTooLarge(flag: boolean): void {
    this.tooLarge = flag;
  }

  toggleSort(col: number): void {
    if (this.sortKey === col) this.sortDir = this.sortDir === 'asc' ? 'desc' : 'asc';
    else {
      this.sortKey = col;
      this.sortDir = 'asc';
    }
    this.#view();
    this.#hits();
  }

  clearSort(): void {
    if (this.sortKey === null) return;
    this.sortKey = null;
    this.sortDir = 'asc';
    this.sortForceNumeric = false;
    this.#view();
    this.#hits();
  }

  setSortForceNumeric(flag: boolean): void {
    this.sortForceNumeric = flag;
    this.#view();
    this.#hits();
  }

  setFilter(col: number | null, op: string, value: string): void {
    this.filterCol = col;
    this.filterOp = op;
    this.filterValue = value;
    this.#view();
    this.#hits();
    this.#stats();
  }

  clearFilter(): void {
    this.setFilter(null, 'contains', '');
  }

  filterActive(): boolean {
    return this.filterCol !== null && (needsNoValue(this.filterOp) || this.filterValue.trim() !== '');
  }

  setQuery(text: string): void {
    this.query = text;
    this.#hits();
  }

  setCaseSensitive(flag: boolean): void {
    this.caseSensitive = flag;
    this.#hits();
  }

  setWholeCell(flag: boolean): void {
    this.wholeCell = flag;
    this.#hits();
  }

  nextHit(): void {
    if (this.hits.length === 0) return;
    this.hitIndex = (this.hitIndex + 1) % this.hits.length;
  }

  prevHit(): void {
    if (this.hits.length === 0) return;
    this.hitIndex = (this.hitIndex - 1 + this.hits.length) % this.hits.length;
  }

  currentHitPosition(): number {
    return this.hitIndex >= 0 ? (this.hitPositions[this.hitIndex] ?? -1) : -1;
  }

  setStatsCol(col: number | null): void {
    this.statsCol = col;
    this.#stats();
  }

  #view(): void {
    const t = this.table;
    if (!t) {
      this.view = [];
      return;
    }
    let order = t.rows.map((_, i) => i);
    if (this.filterActive())
      order = filterRows(t.rows, order, { column: this.filterCol!, op: this.filterOp, value: this.filterValue }, t.numericCols);
    this.view = sortRows(t.rows, this.sortKey, this.sortDir, t.numericCols, order, this.sortForceNumeric);
  }

  #hits(): void {
    const t = this.table;
    if (!t || this.query.trim() === '') {
      this.hits = [];
      this.hitTotal = 0;
      this.hitIndex = -1;
      this.hitPositions = [];
      return;
    }
    const { hits, total } = searchCells(t.rows, this.view, this.query, {
      caseSensitive: this.caseSensitive,
      wholeCell: this.wholeCell,
    });
    const where = new Map<number, number>();
    this.view.forEach((r, p) => where.set(r, p));
    this.hits = hits;
    this.hitTotal = total;
    this.hitPositions = hits.map((h) => where.get(h.row) ?? -1);
    this.hitIndex = hits.length ? 0 : -1;
  }

  #stats(): void {
    const t = this.table;
    this.stats = t && this.statsCol !== null ? columnStats(t.rows, this.view, this.statsCol, t.numericCols) : null;
  }
}

/** The page's one table model (the pane of the active tab shows it). */
export const csvTable = new CsvTableModel();

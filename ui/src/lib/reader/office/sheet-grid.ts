// Large sheet grids are laid out with fixed column widths: an automatic table layout measures
// the text of every cell before the first paint, which for a sheet cut to its shown window of
// tens of thousands of cells held the window for seconds.

/** The class of a sheet grid laid out with fixed column widths. */
export const LARGE_GRID_CLASS = 'tl-sheet-large';
/** Grids of more cells than this get fixed column widths; smaller ones fit their columns to the text. */
export const LARGE_GRID_CELLS = 4000;

/** Marks the sheet grids (the table after a sheet's heading) in `root` with more cells than the limit; answers how many. */
export function markLargeGrids(root: ParentNode, limit = LARGE_GRID_CELLS): number {
  let marked = 0;
  for (const table of root.querySelectorAll<HTMLTableElement>('.tl-doc-sheet + table.tl-doc-table')) {
    const rows = table.rows.length;
    const cols = rows > 0 ? table.rows[0].cells.length : 0;
    if (rows * cols <= limit) continue;
    table.classList.add(LARGE_GRID_CLASS);
    marked++;
  }
  return marked;
}

/** Rows a large grid shows in its first paint, and rows joining it per frame after that. */
export const GRID_FIRST_ROWS = 40;
export const GRID_ROWS_PER_FRAME = 20;
/** The class of the tables that carry a large grid's later rows on under its first ones. */
export const GRID_MORE_CLASS = 'tl-sheet-more';

/** Runs `fn` after the next frame has been painted. */
const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));

/**
 * Leaves the first rows of every large grid in `root` in place and takes the others out; they
 * come back a step of rows at a time, one step per painted frame, each step in a table of its
 * own under the grid (same classes, so the same fixed column widths), so a step's layout costs
 * its own rows and never the rows already shown. Answers a function that stops the growth and
 * puts every row still waiting back at once.
 */
export function growLargeGrids(
  root: ParentNode,
  { first = GRID_FIRST_ROWS, step = GRID_ROWS_PER_FRAME, schedule = afterPaint }: { first?: number; step?: number; schedule?: (fn: () => void) => void } = {},
): () => void {
  const grids: { last: HTMLTableElement; rows: HTMLTableRowElement[] }[] = [];
  for (const table of root.querySelectorAll<HTMLTableElement>(`table.${LARGE_GRID_CLASS}`)) {
    const rows = Array.from(table.rows).slice(first);
    for (const row of rows) row.remove();
    if (rows.length) grids.push({ last: table, rows });
  }
  let stopped = false;
  /** Moves up to `n` waiting rows (all for Infinity) into new tables; answers whether any wait still. */
  const put = (n: number) => {
    let left = n;
    for (const g of grids) {
      while (g.rows.length > 0 && left > 0) {
        const take = g.rows.splice(0, Math.min(left, step));
        left -= take.length;
        const more = g.last.ownerDocument.createElement('table');
        more.className = g.last.className;
        more.classList.add(GRID_MORE_CLASS);
        const body = more.ownerDocument.createElement('tbody');
        body.append(...take);
        more.append(body);
        g.last.after(more);
        g.last = more;
      }
    }
    return grids.some((g) => g.rows.length > 0);
  };
  const grow = () => {
    if (!stopped && put(step)) schedule(grow);
  };
  if (grids.length > 0) schedule(grow);
  return () => {
    if (stopped) return;
    stopped = true;
    put(Infinity);
  };
}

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
export const GRID_FIRST_ROWS = 60;
export const GRID_ROWS_PER_FRAME = 30;

/** Runs `fn` after the next frame has been painted. */
const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));

/**
 * Leaves the first rows of every large grid in `root` in place and takes the others out; they
 * join again a few at a time, one step per painted frame, so no frame lays out the whole grid.
 * Answers a function that stops the growth and puts every row still waiting back at once.
 */
export function growLargeGrids(
  root: ParentNode,
  { first = GRID_FIRST_ROWS, step = GRID_ROWS_PER_FRAME, schedule = afterPaint }: { first?: number; step?: number; schedule?: (fn: () => void) => void } = {},
): () => void {
  const waiting: [Element, HTMLTableRowElement][] = [];
  for (const table of root.querySelectorAll<HTMLTableElement>(`table.${LARGE_GRID_CLASS}`)) {
    const rows = Array.from(table.rows).slice(first);
    for (const row of rows) {
      const parent = row.parentElement;
      if (!parent) continue;
      waiting.push([parent, row]);
      row.remove();
    }
  }
  let next = 0;
  let stopped = false;
  const put = (to: number) => {
    for (; next < to && next < waiting.length; next++) waiting[next][0].appendChild(waiting[next][1]);
  };
  const grow = () => {
    if (stopped) return;
    put(next + step);
    if (next < waiting.length) schedule(grow);
  };
  if (waiting.length > 0) schedule(grow);
  return () => {
    if (stopped) return;
    stopped = true;
    put(waiting.length);
  };
}

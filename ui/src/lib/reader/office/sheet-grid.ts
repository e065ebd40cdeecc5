// Large sheet grids are laid out with fixed column widths and come in by steps: an automatic
// table layout measures the text of every cell before the first paint, which for a sheet cut to
// its shown window of tens of thousands of cells held the window for seconds.

/** The class of a sheet grid laid out with fixed column widths. */
export const LARGE_GRID_CLASS = 'tl-sheet-large';
/** Grids of more cells than this get fixed column widths; smaller ones fit their columns to the text. */
export const LARGE_GRID_CELLS = 4000;

/** Rows a large grid shows in its first paint, and rows joining it per frame after that. */
export const GRID_FIRST_ROWS = 40;
export const GRID_ROWS_PER_FRAME = 20;
/** The class of the tables that carry a large grid's later rows on under its first ones. */
export const GRID_MORE_CLASS = 'tl-sheet-more';

/** Runs `fn` after the next frame has been painted. */
const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));

const GRID_OPEN = '<table class="tl-doc-table">';

/**
 * Splits the office HTML before it is sanitised: every sheet grid (the table right after a
 * sheet's heading) of more cells than `limit` is marked and keeps its first `first` rows; the
 * markup of its other rows is answered apart, a list per large grid in document order, to be
 * sanitised a step at a time as they join (sanitising and laying out some 30,000 cells at once
 * held the window for seconds). The split reads the markup as text, without parsing it: every
 * piece still goes through the sanitiser, so a piece cut wrong could only look wrong.
 */
export function splitLargeGrids(html: string, first = GRID_FIRST_ROWS, limit = LARGE_GRID_CELLS): { html: string; later: string[][] } {
  const later: string[][] = [];
  let out = '';
  let copied = 0;
  for (let pos = html.indexOf('class="tl-doc-sheet"'); pos >= 0; pos = html.indexOf('class="tl-doc-sheet"', pos + 1)) {
    const headEnd = html.indexOf('</h2>', pos);
    if (headEnd < 0 || !html.startsWith(GRID_OPEN, headEnd + 5)) continue;
    const open = headEnd + 5;
    const end = html.indexOf('</table>', open);
    if (end < 0) break;
    const rows: number[] = [];
    for (let i = html.indexOf('<tr>', open); i >= 0 && i < end; i = html.indexOf('<tr>', i + 4)) rows.push(i);
    let cells = 0;
    for (const close of ['</td>', '</th>'])
      for (let i = html.indexOf(close, open); i >= 0 && i < end; i = html.indexOf(close, i + 5)) cells++;
    if (cells <= limit || rows.length <= first) {
      pos = end;
      continue;
    }
    out += html.slice(copied, open) + `<table class="tl-doc-table ${LARGE_GRID_CLASS}">` + html.slice(open + GRID_OPEN.length, rows[first]);
    later.push(rows.slice(first).map((at, k, all) => html.slice(at, k + 1 < all.length ? all[k + 1] : end)));
    copied = end;
    pos = end;
  }
  return later.length === 0 ? { html, later } : { html: out + html.slice(copied), later };
}

/**
 * Lets the rows split off the large grids of `root` join them a step at a time, one step per
 * painted frame: each step's markup goes through `sanitize` and comes in a table of its own under
 * the grid (same classes, so the same fixed column widths), so a step's layout costs its own
 * rows and never the rows already shown. Answers a function that stops the growth (for a
 * document going away: the rows still waiting are dropped).
 */
export function growLargeGrids(
  root: ParentNode,
  later: readonly (readonly string[])[],
  sanitize: (html: string) => DocumentFragment,
  { step = GRID_ROWS_PER_FRAME, schedule = afterPaint }: { step?: number; schedule?: (fn: () => void) => void } = {},
): () => void {
  const tables = Array.from(root.querySelectorAll<HTMLTableElement>(`table.${LARGE_GRID_CLASS}`));
  const grids = tables.map((last, i) => ({ last, rows: [...(later[i] ?? [])] })).filter((g) => g.rows.length > 0);
  let stopped = false;
  /** Moves one step of waiting rows into a new table; answers whether any wait still. */
  const put = () => {
    const g = grids.find((x) => x.rows.length > 0);
    if (!g) return false;
    const rows = g.rows.splice(0, step);
    const more = sanitize(`<table><tbody>${rows.join('')}</tbody></table>`).querySelector('table');
    if (more) {
      more.className = g.last.className;
      more.classList.add(GRID_MORE_CLASS);
      g.last.after(more);
      g.last = more;
    }
    return grids.some((x) => x.rows.length > 0);
  };
  const grow = () => {
    if (!stopped && put()) schedule(grow);
  };
  if (grids.length > 0) schedule(grow);
  return () => {
    stopped = true;
    for (const g of grids) g.rows = [];
  };
}

// Runs of a page that follow each other in reading order share one positioned box: the cost of
// a large text layer is its number of boxes, far more than its text. Runs one under the other
// at one left edge and an even spacing (the lines of a paragraph, a column of a table) are
// lines of one text in one box, the spacing its line height. Runs side by side on one baseline
// (a row) keep a box each, an inline block as wide as the run with the gap to the next as its
// right margin, so each starts where it starts on the page; a run followed by a visible gap
// ends with one space, so a selection reads as words.
import type { LineRect } from './text-chunks';

export interface GroupRun {
  /** Index of the run in the page's list. */
  index: number;
  /** Row: width and right margin as fractions of the group's width. Column: offset from the
   *  group's left and width as fractions of the group's width, height and bottom margin as
   *  fractions of the page's height. */
  left: number;
  width: number;
  height: number;
  gap: number;
  /** Row only: whether a space follows the run's text. */
  space: boolean;
}

export interface TextGroup {
  kind: 'single' | 'row' | 'lines';
  /** The group's box: fractions of the page, y from the bottom, like a run's. */
  rect: [number, number, number, number];
  /** The runs, in reading order; empty for a single run. */
  runs: GroupRun[];
  /** Index of the group's first run in the page's list (its only one for a single run). */
  first: number;
  /** Lines only: the distance from one line's top to the next, a fraction of the page's height. */
  pitch: number;
}

const num = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const top = (r: LineRect) => 1 - num(r[1]) - num(r[3]);

/** A gap in a row wider than this many times the height shows as a space. */
const SPACE_GAP = 0.15;

function sameHeight(a: LineRect, b: LineRect): boolean {
  const ah = num(a[3]);
  const bh = num(b[3]);
  return ah > 0 && bh > 0 && Math.abs(ah - bh) <= 0.1 * ah;
}

/** Whether b continues a's row: same baseline and height, starting past a's end. */
function inRow(a: LineRect, b: LineRect): boolean {
  const h = num(a[3]);
  return sameHeight(a, b) && Math.abs(num(a[1]) - num(b[1])) <= 0.2 * h && num(b[0]) >= num(a[0]) + num(a[2]);
}

/** Lines one under the other: at most this far (times the height) from the left edge and the even spacing. */
const LINE_SLACK = 0.05;

/** Whether run k is the next line of the lines that start with run i at `pitch`. */
function inLines(rects: readonly LineRect[], i: number, k: number, pitch: number): boolean {
  const a = rects[i];
  const b = rects[k];
  const h = num(a[3]);
  if (!sameHeight(a, b) || num(b[2]) <= 0 || num(a[2]) <= 0) return false;
  if (Math.abs(num(b[0]) - num(a[0])) > LINE_SLACK * h) return false;
  return Math.abs(top(b) - (top(a) + (k - i) * pitch)) <= LINE_SLACK * h;
}

function row(rects: readonly LineRect[], i: number, j: number): TextGroup {
  const left = num(rects[i][0]);
  const h = num(rects[i][3]);
  const right = Math.max(left, ...rects.slice(i, j).map((r) => num(r[0]) + num(r[2])));
  const w = right - left;
  const runs: GroupRun[] = [];
  for (let k = i; k < j; ++k) {
    const own = num(rects[k][0]) + num(rects[k][2]);
    const gap = k + 1 < j ? num(rects[k + 1][0]) - own : 0;
    runs.push({ index: k, left: 0, width: num(rects[k][2]) / w, height: h, gap: gap / w, space: gap > SPACE_GAP * h });
  }
  return { kind: 'row', rect: [left, num(rects[i][1]), w, h], runs, first: i, pitch: 0 };
}

function lines(rects: readonly LineRect[], i: number, j: number, pitch: number): TextGroup {
  const left = num(rects[i][0]);
  const h = num(rects[i][3]);
  const w = Math.max(...rects.slice(i, j).map((r) => num(r[0]) + num(r[2]))) - left;
  const height = (j - i - 1) * pitch + h;
  const runs = rects.slice(i, j).map((r, n) => ({ index: i + n, left: 0, width: num(r[2]) / w, height: h, gap: 0, space: false }));
  return { kind: 'lines', rect: [left, 1 - top(rects[i]) - height, w, height], runs, first: i, pitch };
}

/**
 * The groups of the runs [from, to), in their order. `texts`, when given, keeps a run whose
 * text breaks a line out of a group of lines.
 */
export function textGroups(rects: readonly LineRect[], from = 0, to = rects.length, texts?: readonly string[]): TextGroup[] {
  const groups: TextGroup[] = [];
  const oneLine = (k: number) => !texts || !/[\r\n]/.test(texts[k] ?? '');
  let i = from;
  while (i < to) {
    let j = i + 1;
    let group: TextGroup | null = null;
    if (i + 1 < to && inRow(rects[i], rects[i + 1])) {
      while (j < to && inRow(rects[j - 1], rects[j])) ++j;
      group = row(rects, i, j);
    } else if (i + 1 < to && oneLine(i) && oneLine(i + 1)) {
      const h = num(rects[i][3]);
      const pitch = top(rects[i + 1]) - top(rects[i]);
      if (pitch >= h * (1 - LINE_SLACK) && pitch <= 3 * h) {
        while (j < to && oneLine(j) && inLines(rects, i, j, pitch)) ++j;
        if (j > i + 1) group = lines(rects, i, j, pitch);
      }
    }
    if (!group) {
      const r = rects[i];
      group = { kind: 'single', rect: [num(r[0]), num(r[1]), num(r[2]), num(r[3])], runs: [], first: i, pitch: 0 };
    }
    groups.push(group);
    i = j;
  }
  return groups;
}

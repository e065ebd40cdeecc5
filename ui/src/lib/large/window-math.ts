// Arithmetic of the loaded window of a large file: which lines it holds, where the next one
// starts, and which editor line shows a file line.

/** The back end's loaded window of a large file. */
export interface EditWindow {
  startLine: number;
  lineCount: number;
  totalLines?: number | null;
  atEof: boolean;
  startByte: number;
  endByte: number;
  fileSize: number;
  eol: string;
  encoding: string;
  lossy: boolean;
  truncated: boolean;
}

export const WINDOW_LINES = 4000;
export const WINDOW_MAX_BYTES = 8_388_608;
export const TAIL_WINDOW_LINES = 1000;
export const WHOLE_LOAD_ASK_BYTES = 67_108_864;

type W = Pick<EditWindow, 'startLine' | 'lineCount' | 'atEof'> & { totalLines?: number | null };

export function windowRange(w: W): { first: number; last: number } {
  return { first: w.startLine, last: w.startLine + Math.max(0, w.lineCount - 1) };
}

export function atEnd(w: W): boolean {
  return w.atEof || (w.totalLines != null && windowRange(w).last >= w.totalLines);
}

export function atStart(w: W): boolean {
  return w.startLine <= 1;
}

export function contains(w: W, line: number): boolean {
  const { first, last } = windowRange(w);
  return w.lineCount > 0 && first <= line && line <= last;
}

export function editorLineOf(w: W, line: number): number {
  return Math.min(Math.max(line - w.startLine + 1, 1), Math.max(1, w.lineCount));
}

export function centredStart(line: number, size = WINDOW_LINES): number {
  return Math.max(1, line - Math.floor(size / 2));
}

export function nextStart(w: W, direction: 1 | -1, size = WINDOW_LINES): number {
  if (direction > 0 && atEnd(w)) return w.startLine;
  return Math.max(1, w.startLine + direction * Math.min(Math.max(1, size), Math.max(1, w.lineCount)));
}

/** The start of the block next to this one for paging at its edges, or null at the file's end. */
export function neighbourStart(w: W, direction: 1 | -1): number | null {
  if (direction > 0) return atEnd(w) ? null : w.startLine + Math.max(1, w.lineCount);
  return atStart(w) ? null : w.startLine - 1;
}

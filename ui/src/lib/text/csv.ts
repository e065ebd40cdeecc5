// The quick CSV parser behind the table view of a loaded text: one pass, bounded in rows,
// cells and columns, with the start offset, start line and end offset of every record.
import { isNumberText } from './formats';

export interface CsvTable {
  header: string[];
  rows: string[][];
  delimiter: string;
  truncated: boolean;
  columnsTruncated: boolean;
  parsedRows: number;
  numericCols: boolean[];
  rowOffsets: number[];
  rowLineNumbers: number[];
  rowEnds: number[];
}

export const CSV_MAX_ROWS = 20_000;
export const CSV_MAX_CELLS = 200_000;
export const CSV_MAX_COLS = 100;
const DELIMITERS = [',', ';', '\t', '|'];

interface RawRecord {
  fields: string[];
  start: number;
  end: number;
  line: number;
  next: number;
  nextLine: number;
  dropped: boolean;
}

/** Reads one record from `pos`; fields past `cap` are skipped. */
function readRecord(text: string, pos: number, line: number, delim: number, cap: number): RawRecord {
  const n = text.length;
  const fields: string[] = [];
  let dropped = false;
  let i = pos;
  let curLine = line;
  const start = pos;
  for (;;) {
    // one field
    let value = '';
    if (i < n && text.charCodeAt(i) === 34) {
      i++;
      let chunkStart = i;
      for (;;) {
        if (i >= n) {
          value += text.slice(chunkStart, i);
          break;
        }
        const c = text.charCodeAt(i);
        if (c === 34) {
          if (i + 1 < n && text.charCodeAt(i + 1) === 34) {
            value += text.slice(chunkStart, i + 1);
            i += 2;
            chunkStart = i;
            continue;
          }
          value += text.slice(chunkStart, i);
          i++;
          break;
        }
        if (c === 10) curLine++;
        else if (c === 13) {
          if (i + 1 < n && text.charCodeAt(i + 1) === 10) i++;
          curLine++;
        }
        i++;
      }
      // characters after the closing quote up to the delimiter belong to the field
      const rest = i;
      while (i < n) {
        const c = text.charCodeAt(i);
        if (c === delim || c === 10 || c === 13) break;
        i++;
      }
      if (i > rest) value += text.slice(rest, i);
    } else {
      const s = i;
      while (i < n) {
        const c = text.charCodeAt(i);
        if (c === delim || c === 10 || c === 13) break;
        i++;
      }
      value = text.slice(s, i);
    }
    if (fields.length < cap) fields.push(value);
    else dropped = true;
    if (i < n && text.charCodeAt(i) === delim) {
      i++;
      continue;
    }
    const end = i;
    if (i < n) {
      if (text.charCodeAt(i) === 13 && i + 1 < n && text.charCodeAt(i + 1) === 10) i += 2;
      else i++;
      curLine++;
    }
    return { fields, start, end, line, next: i, nextLine: curLine, dropped };
  }
}

/** The delimiter most frequent outside quotes in the first record; ties go to the earlier one. */
export function detectDelimiter(text: string): string {
  const counts = [0, 0, 0, 0];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') quoted = !quoted;
    else if (!quoted && (ch === '\n' || ch === '\r')) break;
    else if (!quoted) {
      const k = DELIMITERS.indexOf(ch);
      if (k >= 0) counts[k]++;
    }
  }
  let best = -1;
  for (let k = 0; k < 4; k++) if (counts[k] > 0 && (best < 0 || counts[k] > counts[best])) best = k;
  return best < 0 ? ',' : DELIMITERS[best];
}

function isBlankRecord(fields: string[]): boolean {
  return fields.every((f) => f.trim() === '');
}

export function parseCsvText(text: string, opts: { maxRows?: number; maxCols?: number } = {}): CsvTable {
  const cap = Number.isFinite(opts.maxCols) ? Math.min(CSV_MAX_COLS, Math.max(1, Math.floor(opts.maxCols!))) : CSV_MAX_COLS;
  const delimiter = detectDelimiter(text);
  const d = delimiter.charCodeAt(0);

  let width = 1;
  for (let pos = 0, line = 1, k = 0; pos < text.length && k < 20; k++) {
    const r = readRecord(text, pos, line, d, cap);
    width = Math.max(width, r.fields.length);
    pos = r.next;
    line = r.nextLine;
  }
  const maxRows = Number.isFinite(opts.maxRows) ? opts.maxRows! : Infinity;
  const rowCap = Math.max(0, Math.min(maxRows, CSV_MAX_ROWS, Math.max(1, Math.floor(CSV_MAX_CELLS / width))));

  const records: string[][] = [];
  const rowOffsets: number[] = [];
  const rowLineNumbers: number[] = [];
  const rowEnds: number[] = [];
  let truncated = false;
  let columnsTruncated = false;
  let widest = 0;
  let pos = 0;
  let line = 1;
  while (pos < text.length) {
    const r = readRecord(text, pos, line, d, cap);
    pos = r.next;
    line = r.nextLine;
    if (isBlankRecord(r.fields)) continue;
    const w = Math.max(widest, r.fields.length);
    if (records.length + 1 > rowCap + 1 || (records.length + 1) * w > CSV_MAX_CELLS) {
      truncated = true;
      break;
    }
    if (r.dropped) columnsTruncated = true;
    widest = w;
    records.push(r.fields);
    rowOffsets.push(r.start);
    rowLineNumbers.push(r.line);
    rowEnds.push(r.end);
  }
  const fit = (f: string[]) => (f.length >= widest ? f.slice(0, widest) : [...f, ...Array(widest - f.length).fill('')]);
  const header = records.length ? fit(records[0]) : [];
  const rows = records.slice(1).map(fit);
  const numericCols = header.map((_, c) => {
    let any = false;
    for (const row of rows) {
      const v = row[c];
      if (v.trim() === '') continue;
      if (!isNumberText(v)) return false;
      any = true;
    }
    return any;
  });
  return {
    header, rows, delimiter, truncated, columnsTruncated, parsedRows: records.length, numericCols,
    rowOffsets, rowLineNumbers, rowEnds,
  };
}

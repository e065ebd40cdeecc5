// The text scan behind every background search: one text, one query, hits reported in batches
// with their line, column and a preview slice of their line. It runs inside the search worker;
// under Node the tests call it directly.
import { SearchCursor, SearchQuery } from '@codemirror/search';
import { EditorState, Text } from '@codemirror/state';
import { fastLiteral, fastRegex, flatText } from './native-fast';

export interface ScanOptions {
  maxHits?: number;
  previewLength?: number;
  batchSize?: number;
  isRegex?: boolean;
  caseSensitive?: boolean;
  wholeWord?: boolean;
  /** The editor's own query semantics. */
  nativeQuery?: boolean;
  /** The editor's literal cursor for plain searches with non-ASCII text. */
  nativeLiteral?: boolean;
  /** Send a preview of each hit's line (for texts the page does not hold). */
  previews?: boolean;
}

export interface ScanRequest {
  query: string;
  version: number;
  text: string;
  options?: ScanOptions;
}

export interface ScanHit {
  from: number;
  to: number;
  line: number;
  col: number;
  len: number;
  preview: string;
  previewOffset: number;
}

/**
 * Numbers per stored hit in a batch's `packed` array: its start, its end, its line (from 1), that
 * line's start and the start of its preview (the line's start without previews).
 */
export const HIT_FIELDS = 5;

export interface ScanBatch {
  version: number;
  /** The hits stored since the previous batch, `HIT_FIELDS` numbers each; the worker transfers it. */
  packed: Int32Array;
  /** With the `previews` option, one per packed hit: the preview of its line, '' for a hit on the line of the hit before it. */
  previews?: string[];
  total: number;
  scannedTo: number;
  done: boolean;
  invalidRegex: boolean;
  truncated: boolean;
}

/** What one text's scans can share: its flat form and its editor state, made on first use. */
export interface ScanMemo {
  flat?: string;
  state?: EditorState;
}

export interface ScanControl {
  /** Kept with the text between scans of it. */
  memo?: ScanMemo;
  /** Hands control back (the worker lets queued messages in). */
  yieldNow?: () => Promise<void>;
  signal?: AbortSignal;
  budgetMs?: number;
  now?: () => number;
}

// Progress goes to the page at most once a frame: each batch costs the page a message and an update.
const BATCH_EVERY_MS = 16;
// The clock is read once per this many matches.
const CLOCK_EVERY = 16;
export const PREVIEW_LENGTH = 768;

function option(v: unknown, def: number, lo: number, hi: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return def;
  return Math.min(hi, Math.max(lo, Math.floor(v)));
}

export function normalizeOptions(o: ScanOptions = {}) {
  return {
    maxHits: option(o.maxHits, 500, 0, Number.MAX_SAFE_INTEGER),
    previewLength: option(o.previewLength, PREVIEW_LENGTH, 64, 1024),
    batchSize: option(o.batchSize, 128, 1, 1024),
    isRegex: !!o.isRegex,
    caseSensitive: !!o.caseSensitive,
    wholeWord: !!o.wholeWord,
    nativeQuery: !!o.nativeQuery,
    nativeLiteral: !!o.nativeLiteral,
    previews: !!o.previews,
  };
}

export function escapeRegex(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

const WORD = /[\p{L}\p{N}\p{M}_]/u;

/** The character (a surrogate pair counting as one) that ends just before `pos`, or ''. */
function charBefore(text: string, pos: number): string {
  if (pos <= 0) return '';
  const lo = text.charCodeAt(pos - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && pos >= 2) {
    const hi = text.charCodeAt(pos - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return text.slice(pos - 2, pos);
  }
  return text[pos - 1];
}

/** The character (a surrogate pair counting as one) that starts at `pos`, or ''. */
function charAt(text: string, pos: number): string {
  if (pos >= text.length) return '';
  const cp = text.codePointAt(pos)!;
  return String.fromCodePoint(cp);
}

const isWord = (c: string) => c !== '' && WORD.test(c);

/** The Unicode whole-word rule: each end sits on a word boundary or on a non-word character. */
export function wholeWordAt(text: string, from: number, to: number): boolean {
  const startOk = !isWord(charBefore(text, from)) || !isWord(charAt(text, from));
  const endOk = !isWord(charAt(text, to)) || !isWord(charBefore(text, to));
  return startOk && endOk;
}

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/**
 * The part of a line shown for a hit at `from`: a third of `length` before it where the line
 * allows, never splitting a surrogate pair; a carriage return ending the line is left out.
 */
export function previewRange(text: string, from: number, lineStart: number, lineEnd: number, length = PREVIEW_LENGTH): [number, number] {
  let visibleEnd = lineEnd;
  if (visibleEnd > lineStart && text.charCodeAt(visibleEnd - 1) === 13) visibleEnd--;
  let pStart = Math.max(lineStart, Math.min(from - Math.floor(length / 3), visibleEnd - length));
  let pEnd = Math.min(visibleEnd, pStart + length);
  if (pStart > lineStart && isLow(text.charCodeAt(pStart)) && isHigh(text.charCodeAt(pStart - 1))) pStart++;
  if (pEnd < visibleEnd && isHigh(text.charCodeAt(pEnd - 1)) && isLow(text.charCodeAt(pEnd))) pEnd--;
  return [pStart, Math.max(pStart, pEnd)];
}

class ScanAbort extends Error {
  constructor(name: 'AbortError' | 'TimeoutError', message: string) {
    super(message);
    this.name = name;
  }
}

type Match = { from: number; to: number };

/** The matcher the options ask for; null for an invalid expression. */
function matcher(query: string, text: string, o: ReturnType<typeof normalizeOptions>, memo: ScanMemo = {}):
  { scanText: string; next: () => Match | null; cursor: boolean } | null {
  // One match object serves every match: a scan of many matches makes no object per match.
  const one: Match = { from: 0, to: 0 };
  if (o.nativeQuery) {
    const q = new SearchQuery({ search: query, regexp: o.isRegex, caseSensitive: o.caseSensitive, wholeWord: o.wholeWord, literal: true });
    if (!q.valid) return null;
    if (!o.wholeWord) {
      const flat = (memo.flat ??= flatText(text));
      const fast = o.isRegex ? fastRegex(flat, query, o.caseSensitive) : fastLiteral(flat, query, o.caseSensitive);
      if (fast) return { scanText: flat, cursor: true, next: fast };
    }
    const state = (memo.state ??= EditorState.create({ doc: text }));
    const cursor = q.getCursor(state);
    const scanText = (memo.flat ??= flatText(text));
    return {
      scanText,
      cursor: true,
      next: () => {
        const r = cursor.next();
        if (r.done) return null;
        one.from = r.value.from;
        one.to = r.value.to;
        return one;
      },
    };
  }
  // eslint-disable-next-line no-control-regex
  const nonAscii = /[^\x00-\x7f]/;
  if (o.nativeLiteral && !o.isRegex && (nonAscii.test(query) || nonAscii.test(text))) {
    const doc = Text.of(text.split('\n'));
    const norm = o.caseSensitive ? undefined : (s: string) => s.toLowerCase();
    const cursor = new SearchCursor(doc, query, 0, doc.length, norm);
    return {
      scanText: text,
      cursor: true,
      next: () => {
        const r = cursor.next();
        if (r.done) return null;
        one.from = r.value.from;
        one.to = r.value.to;
        return one;
      },
    };
  }
  let re: RegExp;
  try {
    re = new RegExp(o.isRegex ? query : escapeRegex(query), o.caseSensitive ? 'g' : 'gi');
  } catch {
    return null;
  }
  return {
    scanText: text,
    cursor: false,
    next: () => {
      if (re.lastIndex > text.length) return null;
      const m = re.exec(text);
      if (!m) return null;
      const from = m.index;
      const to = from + m[0].length;
      if (to === from) re.lastIndex = from + 1;
      one.from = from;
      one.to = to;
      return one;
    },
  };
}

/**
 * Scans `req.text` for `req.query`, sending batches through `send`: the stored hits packed in one
 * typed array, at most one batch a frame while the scan runs and a final one. With a signal or a
 * budget it throws an "AbortError" or a "TimeoutError" at the next check.
 */
export async function scanText(req: ScanRequest, send: (b: ScanBatch) => void, ctl: ScanControl = {}): Promise<void> {
  const o = normalizeOptions(req.options);
  const now = ctl.now ?? (() => performance.now());
  const started = now();
  const version = req.version;
  const yieldNow = ctl.yieldNow ?? (() => Promise.resolve());
  const check = () => {
    if (ctl.signal?.aborted) throw new ScanAbort('AbortError', 'Search cancelled');
    if (ctl.budgetMs !== undefined && now() - started > ctl.budgetMs) throw new ScanAbort('TimeoutError', 'Search time budget exceeded');
  };
  const empty = (scannedTo: number, invalidRegex: boolean): ScanBatch => ({
    version, packed: new Int32Array(0), ...(o.previews ? { previews: [] } : {}), total: 0, scannedTo, done: true, invalidRegex, truncated: false,
  });

  if (req.query === '') {
    send(empty(req.text.length, false));
    return;
  }
  const m = matcher(req.query, req.text, o, ctl.memo);
  if (!m) {
    send(empty(0, true));
    return;
  }
  const text = m.scanText;
  let total = 0;
  let stored = 0;
  let scannedTo = 0;
  let pending: number[] = [];
  let previews: string[] = [];
  let examined = 0;
  let lastBatch = now();
  // The line of the previous hit: hits come in text order, so lines only move forward.
  let lineNo = 1;
  let lineStart = 0;
  let lineEnd = -1;
  let previewLine = 0;

  const flush = (done: boolean) => {
    const packed = new Int32Array(pending);
    send({
      version, packed, ...(o.previews ? { previews } : {}), total, scannedTo: done ? text.length : scannedTo, done,
      invalidRegex: false, truncated: total > stored,
    });
    pending = [];
    previews = [];
    lastBatch = now();
  };

  await yieldNow();
  check();

  for (;;) {
    const hit = m.next();
    if (!hit) break;
    scannedTo = m.cursor ? hit.to : Math.min(text.length, hit.to === hit.from ? hit.from + 1 : hit.to);
    examined++;
    const accepted = o.nativeQuery || !o.wholeWord || wholeWordAt(text, hit.from, hit.to);
    if (accepted) {
      total++;
      if (stored < o.maxHits) {
        stored++;
        if (lineEnd < 0 || hit.from > lineEnd) {
          if (lineEnd >= 0) {
            lineStart = lineEnd + 1;
            lineNo++;
          }
          for (;;) {
            const nl = text.indexOf('\n', lineStart);
            lineEnd = nl < 0 ? text.length : nl;
            if (hit.from <= lineEnd) break;
            lineStart = lineEnd + 1;
            lineNo++;
          }
        }
        let previewStart = lineStart;
        if (o.previews) {
          if (previewLine !== lineNo) {
            previewLine = lineNo;
            const [a, b] = previewRange(text, hit.from, lineStart, lineEnd, o.previewLength);
            previewStart = a;
            previews.push(text.slice(a, b));
          } else {
            previews.push('');
          }
        }
        pending.push(hit.from, hit.to, lineNo, lineStart, previewStart);
      }
    }
    if (examined % CLOCK_EVERY === 0 && now() - lastBatch >= BATCH_EVERY_MS) {
      flush(false);
      await yieldNow();
      check();
    }
  }
  flush(true);
}

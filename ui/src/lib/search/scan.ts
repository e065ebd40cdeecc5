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

export interface ScanBatch {
  version: number;
  hits: ScanHit[];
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

const BATCH_EVERY_MATCHES = 2048;
const BATCH_EVERY_MS = 8;

function option(v: unknown, def: number, lo: number, hi: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return def;
  return Math.min(hi, Math.max(lo, Math.floor(v)));
}

export function normalizeOptions(o: ScanOptions = {}) {
  return {
    maxHits: option(o.maxHits, 500, 0, Number.MAX_SAFE_INTEGER),
    previewLength: option(o.previewLength, 768, 64, 1024),
    batchSize: option(o.batchSize, 128, 1, 1024),
    isRegex: !!o.isRegex,
    caseSensitive: !!o.caseSensitive,
    wholeWord: !!o.wholeWord,
    nativeQuery: !!o.nativeQuery,
    nativeLiteral: !!o.nativeLiteral,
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
        return r.done ? null : { from: r.value.from, to: r.value.to };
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
        return r.done ? null : { from: r.value.from, to: r.value.to };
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
      return { from, to };
    },
  };
}

/**
 * Scans `req.text` for `req.query`, sending batches through `send`. With a signal or a budget it
 * throws an "AbortError" or a "TimeoutError" at the next check.
 */
export async function scanText(req: ScanRequest, send: (b: ScanBatch) => void, ctl: ScanControl = {}): Promise<void> {
  const o = normalizeOptions(req.options);
  const now = ctl.now ?? (() => performance.now());
  const started = now();
  const version = req.version;
  const base = { version, invalidRegex: false };
  const yieldNow = ctl.yieldNow ?? (() => Promise.resolve());
  const check = () => {
    if (ctl.signal?.aborted) throw new ScanAbort('AbortError', 'Search cancelled');
    if (ctl.budgetMs !== undefined && now() - started > ctl.budgetMs) throw new ScanAbort('TimeoutError', 'Search time budget exceeded');
  };

  if (req.query === '') {
    send({ ...base, hits: [], total: 0, scannedTo: req.text.length, done: true, truncated: false });
    return;
  }
  const m = matcher(req.query, req.text, o, ctl.memo);
  if (!m) {
    send({ version, hits: [], total: 0, scannedTo: 0, done: true, invalidRegex: true, truncated: false });
    return;
  }
  const text = m.scanText;
  let total = 0;
  let stored = 0;
  let scannedTo = 0;
  let pending: ScanHit[] = [];
  let examined = 0;
  let lastBatch = now();
  // The line of the previous hit: hits come in text order, so lines only move forward.
  let lineNo = 1;
  let lineStart = 0;
  let lineEnd = -1;

  const flush = (done: boolean) => {
    send({ ...base, hits: pending, total, scannedTo: done ? text.length : scannedTo, done, truncated: total > stored });
    pending = [];
    examined = 0;
    lastBatch = now();
  };

  flush(false);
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
        let visibleEnd = lineEnd;
        if (visibleEnd > lineStart && text.charCodeAt(visibleEnd - 1) === 13) visibleEnd--;
        let pStart = Math.max(lineStart, Math.min(hit.from - Math.floor(o.previewLength / 3), visibleEnd - o.previewLength));
        let pEnd = Math.min(visibleEnd, pStart + o.previewLength);
        if (pStart > lineStart && isLow(text.charCodeAt(pStart)) && isHigh(text.charCodeAt(pStart - 1))) pStart++;
        if (pEnd < visibleEnd && isHigh(text.charCodeAt(pEnd - 1)) && isLow(text.charCodeAt(pEnd))) pEnd--;
        pending.push({
          from: hit.from, to: hit.to, line: lineNo, col: hit.from - lineStart, len: hit.to - hit.from,
          preview: text.slice(pStart, Math.max(pStart, pEnd)), previewOffset: pStart - lineStart,
        });
      }
    }
    if (pending.length >= o.batchSize || examined >= BATCH_EVERY_MATCHES || now() - lastBatch >= BATCH_EVERY_MS) {
      flush(false);
      await yieldNow();
      check();
    }
  }
  flush(true);
}

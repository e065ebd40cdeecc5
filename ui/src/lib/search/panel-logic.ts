// What the search column shows, as plain functions: result rows grouped by line, row text with
// context, the summary and counter texts, the column width, the result cache and the list range.
import type { HitList } from './hit-list';
import { previewRange } from './scan';

export const SIZE_LIMIT = 33_554_432;
export const RUN_BUDGET_MS = 5000;
export const DEFAULT_HIT_LIMIT = 2000;
export const LOCAL_DEBOUNCE_MS = 120;
export const CROSS_DEBOUNCE_MS = 250;
export const INVISIBLE_DEBOUNCE_MS = 200;
export const ROW_HEIGHT = 26;
export const HEADER_HEIGHT = 30;
export const MIN_WIDTH = 240;
export const MAX_WIDTH = 560;
export const DEFAULT_WIDTH = 320;

export const TEXTS = {
  overLimit: '已超过后台搜索单文件 32M 字符保护线，请使用大文件探查搜索',
  localTimeout: '搜索超时，请缩小范围或简化正则；结果不完整',
  crossTimeout: '搜索超时，请简化表达式；结果不完整',
  cancelled: '搜索已取消，结果可能不完整',
  invalid: '正则无效',
  searching: '正在搜索所有已打开的标签…',
  nothing: '没有找到匹配内容',
  overDisplay: '明细已超过显示上限',
  invisibles: '⚠ 你搜的词里有这些看不见的字符，可能搜不到：',
  stale: '文档内容已变化，未使用旧的搜索定位，请等待重新搜索',
} as const;

/** Hit limit from the setting: a positive number, else 2,000. */
export function hitLimit(setting: unknown): number {
  const n = Number(setting);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : DEFAULT_HIT_LIMIT;
}

/** Where rows find their text: the previews the worker sent, else the text of a line (from 1, in the scanned text). */
export interface RowSource {
  hits: HitList;
  lineText?: (line: number) => string;
}

export interface RowText {
  lineText: string;
  spans: [number, number][];
}

/** The hits of one line. Its text is made when it is first asked for (only rows on screen are). */
export class ResultRow implements RowText {
  #text: RowText | null = null;
  constructor(
    readonly group: string,
    readonly line: number,
    /** The index of its first hit (`at` plus the first index the rows were grouped from). */
    readonly firstHit: number,
    public count: number,
    readonly src: RowSource,
    /** The index of its first hit in `src.hits`. */
    readonly at: number,
  ) {}

  get lineText(): string {
    return (this.#text ??= rowText(this)).lineText;
  }
  get spans(): [number, number][] {
    return (this.#text ??= rowText(this)).spans;
  }
}

/** A row's preview: "…" before it when it starts inside the line, its hits' spans within it. */
function rowText(row: ResultRow): RowText {
  const { hits, lineText } = row.src;
  const i = row.at;
  let text = '';
  let offset = 0;
  const sent = hits.preview(i);
  if (sent) {
    text = sent.text;
    offset = sent.offset;
  } else if (lineText) {
    const whole = lineText(hits.line(i));
    const [a, b] = previewRange(whole, hits.col(i), 0, whole.length);
    text = whole.slice(a, b);
    offset = a;
  }
  const prefix = offset > 0 ? 1 : 0;
  const shown = (prefix ? '…' : '') + text;
  const spans: [number, number][] = [];
  for (let j = i; j < i + row.count; j++) {
    const start = hits.col(j) - offset + prefix;
    const end = Math.min(shown.length, start + hits.len(j));
    if (start >= prefix && start <= shown.length) spans.push([start, Math.max(start, end)]);
  }
  return { lineText: shown, spans };
}

/** Groups consecutive hits of one line into rows; `firstIndex` is the index of the first hit overall. */
export function groupRows(src: RowSource, group = '', lineOffset = 0, firstIndex = 0): ResultRow[] {
  const rows: ResultRow[] = [];
  const hits = src.hits;
  let cur: ResultRow | null = null;
  for (let i = 0; i < hits.length; i++) {
    const line = hits.line(i) + lineOffset;
    if (!cur || cur.line !== line) {
      cur = new ResultRow(group, line, firstIndex + i, 0, src, i);
      rows.push(cur);
    }
    cur.count++;
  }
  return rows;
}

/** The row's text shown: 12 characters before its first span to 20 after its last, "…" at a cut end. */
export function rowDisplay(row: RowText): { text: string; spans: [number, number][] } {
  if (row.spans.length === 0) return { text: row.lineText.slice(0, 40), spans: [] };
  const from = Math.max(0, row.spans[0][0] - 12);
  const to = Math.min(row.lineText.length, row.spans[row.spans.length - 1][1] + 20);
  const lead = from > 0 ? '…' : '';
  const tail = to < row.lineText.length ? '…' : '';
  const shift = lead.length - from;
  return { text: lead + row.lineText.slice(from, to) + tail, spans: row.spans.map(([a, b]) => [a + shift, b + shift]) };
}

/** The column's width: the preferred one within 240..560 and at most 60 % of the editor. */
export function columnWidth(preferred: number, editorWidth: number | null): number {
  if (!editorWidth || editorWidth <= 0) return DEFAULT_WIDTH;
  const w = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(preferred)));
  return Math.min(w, Math.floor(editorWidth * 0.6));
}

export interface CounterInput {
  search: string;
  invalid: boolean;
  pending: boolean;
  rows: number;
  active: number | null;
  truncated: boolean;
}

export function counterText(c: CounterInput): string {
  if (!c.search) return '';
  if (c.invalid) return TEXTS.invalid;
  if (c.pending) return '搜索中…';
  if (c.rows === 0) return '无结果';
  return `${c.active === null ? '-' : c.active + 1} / ${c.rows} 行${c.truncated ? '+' : ''}`;
}

/** The scope of a local search: the file, or the loaded range of a windowed tab. */
export function localScope(window: { firstLine: number; lines: number } | null): string {
  if (!window) return '当前文件';
  return `当前已加载片段（第 ${window.firstLine}–${window.firstLine + window.lines - 1} 行）`;
}

export function localSummary(o: { notice: string; scope: string; pending: boolean; total: number }): string {
  if (o.notice) return o.notice;
  return o.pending ? `${o.scope} · 正在统计，已找到 ${o.total} 处` : `${o.scope} · ${o.total} 处匹配`;
}

export interface CrossSummaryInput {
  pending: boolean;
  notice: string;
  files: number;
  lines: number;
  total: number;
  truncated: boolean;
  limit: number;
  readerTabs: number;
  skipped: number;
  failed: number;
  windowed: number;
}

export function crossSummary(s: CrossSummaryInput): string {
  if (s.pending) return TEXTS.searching;
  const parts: string[] = [];
  if (s.notice) parts.push(s.notice);
  if (s.lines > 0 || s.total > 0)
    parts.push(s.truncated ? `${s.files} 个文件 · 已显示 ${s.lines} 行 · 共 ${s.total} 处匹配` : `${s.files} 个文件 · ${s.lines} 行命中`);
  else if (!s.notice) parts.push(TEXTS.nothing);
  if (s.truncated) parts.push(`仅保留前 ${s.limit} 处匹配的明细`);
  if (s.readerTabs > 0) parts.push(`${s.readerTabs} 个阅读类标签（PDF / EPUB / 图片 / 影音）不参与跨标签搜索`);
  if (s.skipped > 0) parts.push(`${s.skipped} 个标签已跳过（内容未加载或超过 32M 字符保护线）`);
  if (s.failed > 0) parts.push(`${s.failed} 个标签读取失败`);
  if (s.windowed > 0) parts.push(`${s.windowed} 个标签仅搜索已加载片段`);
  return parts.join(' · ');
}

export interface CachedResult {
  hits: HitList;
  total: number;
  truncated: boolean;
}

const previewChars = (r: CachedResult) => r.hits.previewChars;

/** The cross-tab result cache: at most 8 entries, 1,000,000 preview characters, 20,000 hits. */
export class ResultCache {
  readonly #map = new Map<string, CachedResult>();
  constructor(
    private readonly maxEntries = 8,
    private readonly maxChars = 1_000_000,
    private readonly maxHits = 20_000,
  ) {}

  get(key: string): CachedResult | undefined {
    const v = this.#map.get(key);
    if (v) {
      this.#map.delete(key);
      this.#map.set(key, v);
    }
    return v;
  }

  put(key: string, r: CachedResult): void {
    if (previewChars(r) > this.maxChars) return;
    this.#map.delete(key);
    this.#map.set(key, r);
    const over = () => {
      let chars = 0;
      let hits = 0;
      for (const v of this.#map.values()) {
        chars += previewChars(v);
        hits += v.hits.length;
      }
      return this.#map.size > this.maxEntries || chars > this.maxChars || hits > this.maxHits;
    };
    while (this.#map.size > 0 && over()) this.#map.delete(this.#map.keys().next().value!);
  }

  get size(): number {
    return this.#map.size;
  }
}

export interface ListItem {
  key: string;
  height: number;
}

/** Running offsets of fixed-height items; a duplicate key or a non-positive height is an error. */
export function itemOffsets(items: readonly ListItem[]): number[] {
  const seen = new Set<string>();
  const out: number[] = [];
  let y = 0;
  for (const it of items) {
    if (seen.has(it.key)) throw new Error(`duplicate list key ${it.key}`);
    if (!(it.height > 0)) throw new Error(`list item ${it.key} has no height`);
    seen.add(it.key);
    out.push(y);
    y += it.height;
  }
  out.push(y);
  return out;
}

/** The items in the document: 8 above to 8 below the visible ones, at most 160. */
export function listRange(offsets: readonly number[], scrollTop: number, viewport: number): [number, number] {
  const n = offsets.length - 1;
  if (n <= 0) return [0, 0];
  let first = 0;
  let lo = 0;
  let hi = n - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= scrollTop) lo = mid + 1;
    else {
      first = mid;
      hi = mid - 1;
    }
  }
  if (lo > n - 1) first = n - 1;
  let last = first;
  while (last < n - 1 && offsets[last + 1] < scrollTop + viewport) last++;
  const from = Math.max(0, first - 8);
  const to = Math.min(n, last + 1 + 8, from + 160);
  return [from, to];
}

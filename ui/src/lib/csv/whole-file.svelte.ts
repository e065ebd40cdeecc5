// The whole-file view of a CSV on disk: one streamed session of the back end per generation,
// polled every 500 ms while it indexes or runs a query, one query at a time over the whole file,
// and pages of its result. Every answer is checked against the generation and the page request
// number, and an answer that lost the race is dropped.
import { formatCommandError } from '../commands';
import { isNumericOp, needsNoValue } from './operators';

export interface CsvSessionInfo {
  sessionId: string;
  version: string | number;
  ready: boolean;
  totalRecords: number;
  columns: number;
  header: string[];
  numericColumns: boolean[];
  scannedBytes: number;
  fileBytes: number;
  progressRecords: number;
  busy: boolean;
  operation: string;
  error: string | null;
  limits?: Record<string, number>;
}

export interface CsvPage {
  info: CsvSessionInfo;
  recordNumbers: number[];
  offset: number;
  nextOffset: number;
  totalRecords: number;
  truncated: boolean;
  rows: string[][];
}

export interface StreamQuery {
  search?: string;
  filters?: { column: number; op: string; value: string }[];
  sort?: { column: number; descending: boolean; numeric: boolean };
  statsColumn?: number;
}

export interface StreamStats {
  column: number;
  scope?: string;
  count: number;
  empty: number;
  numericCount: number;
  sum: number | null;
  min: number | null;
  max: number | null;
  numeric: boolean;
  unique: number;
  uniqueCapped: boolean;
}

export interface CsvStreamApi {
  csvStreamOpen(path: string, encoding: string | null, delimiter: string | null): Promise<unknown>;
  csvStreamPage(sessionId: string, version: number, offset: number, limit: number, queryId: string | null): Promise<unknown>;
  csvStreamQuery(sessionId: string, version: number, query: unknown): Promise<unknown>;
  csvStreamCancel(sessionId: string): Promise<unknown>;
  csvStreamClose(sessionId: string): Promise<unknown>;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const POLL_MS = 500;
export const CANCELLED_STATUS = '任务已取消；点击重新打开可重新建立视图。';
export const EXPIRED_ERROR = '查询视图已失效，请重新打开此视图。';
export const EXPIRED_AGAIN_ERROR = '查询视图反复失效，请重新打开此视图。';
export const RERUN_STATUS = '查询视图已失效，正在自动重跑…';
const OPERATION_NAMES: Record<string, string> = { index: '建立记录索引', query: '全文件任务' };

/** Records asked per page: about 5,000 cells, 1 to 100 records. */
export function recordsPerPage(columns: number): number {
  return Math.max(1, Math.min(100, Math.floor(5000 / Math.max(1, columns))));
}

/** The delimiter to send: the user's choice, else a tab for .tsv files, else detection. */
export function delimiterFor(path: string, choice: string): string | null {
  if (choice) return choice;
  return /\.tsv$/i.test(path) ? '\t' : null;
}

/** The 0-based offset of the record a jump to `target` (1-based) lands on. */
export function jumpOffset(target: number, total: number): number {
  const t = Number.isFinite(target) && target ? Math.floor(target) : 1;
  return Math.max(0, Math.min(total - 1, t - 1));
}

/** The decimal form the whole-file filter compares with (sign, digits, fraction, exponent). */
export function isDecimalText(v: string): boolean {
  return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(v.trim());
}

export function isExpired(e: unknown): boolean {
  return !!e && typeof e === 'object' && (e as { kind?: unknown }).kind === 'expired';
}

function numberOr(v: unknown, d = 0): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : d;
}

export function toInfo(raw: unknown): CsvSessionInfo {
  const o = (raw ?? {}) as Record<string, unknown>;
  return {
    sessionId: String(o.sessionId ?? ''),
    version: (o.version as string | number) ?? '',
    ready: !!o.ready,
    totalRecords: numberOr(o.totalRecords),
    columns: numberOr(o.columns),
    header: Array.isArray(o.header) ? o.header.map(String) : [],
    numericColumns: Array.isArray(o.numericColumns) ? o.numericColumns.map(Boolean) : [],
    scannedBytes: numberOr(o.scannedBytes),
    fileBytes: numberOr(o.fileBytes),
    progressRecords: numberOr(o.progressRecords),
    busy: !!o.busy,
    operation: typeof o.operation === 'string' ? o.operation : '',
    error: typeof o.error === 'string' && o.error ? o.error : null,
    limits: (o.limits as Record<string, number>) ?? undefined,
  };
}

function toPage(raw: unknown): CsvPage {
  const o = (raw ?? {}) as Record<string, unknown>;
  return {
    info: toInfo(o.info),
    recordNumbers: Array.isArray(o.recordNumbers) ? o.recordNumbers.map(Number) : [],
    offset: numberOr(o.offset),
    nextOffset: numberOr(o.nextOffset),
    totalRecords: numberOr(o.totalRecords),
    truncated: !!o.truncated,
    rows: Array.isArray(o.rows) ? (o.rows as unknown[][]).map((r) => r.map(String)) : [],
  };
}

const group = (n: number) => n.toLocaleString('zh-CN');

export class WholeFileSession {
  info = $state.raw<CsvSessionInfo | null>(null);
  page = $state.raw<CsvPage | null>(null);
  stats = $state.raw<StreamStats | null>(null);
  queryId = $state<string | null>(null);
  applied = $state.raw<StreamQuery | null>(null);
  // the form
  search = $state('');
  filterCol = $state(-1);
  filterOp = $state('contains');
  filterValue = $state('');
  statsCol = $state(-1);
  sortCol = $state(-1);
  descending = $state(false);
  numericSort = $state(false);
  delimiter = $state('');
  jumpTarget = $state(1);
  // flags and texts
  opening = $state(false);
  running = $state(false);
  loading = $state(false);
  cancelled = $state(false);
  error = $state('');
  status = $state('');
  pageStack = $state.raw<number[]>([]);

  #api: CsvStreamApi;
  #timers: Timers;
  #gen = 0;
  #pageReq = 0;
  #reruns = 0;
  #poll: unknown = null;
  #sessionId: string | null = null;
  #path = '';
  #encoding: string | null = null;

  constructor(api: CsvStreamApi, timers: Timers = realTimers) {
    this.#api = api;
    this.#timers = timers;
  }

  get generation(): number {
    return this.#gen;
  }
  get pollPending(): boolean {
    return this.#poll !== null;
  }
  get path(): string {
    return this.#path;
  }

  get perPage(): number {
    return recordsPerPage(this.info?.columns ?? 0);
  }

  get busy(): boolean {
    const i = this.info;
    // after a cancel the last report of the session no longer counts (no poll refreshes it)
    return this.opening || this.running || (!!i && !this.cancelled && (i.busy || (!i.ready && !i.error)));
  }

  /** The result's record count: the page's once one is shown, else the session's. */
  get resultTotal(): number {
    return this.page?.totalRecords ?? this.info?.totalRecords ?? 0;
  }

  /** Opens a session for the file; any earlier one is closed first. */
  async open(path: string, encoding: string | null): Promise<void> {
    this.close();
    this.#path = path;
    this.#encoding = encoding;
    const gen = this.#gen;
    this.info = null;
    this.page = null;
    this.stats = null;
    this.queryId = null;
    this.applied = null;
    this.search = '';
    this.filterCol = -1;
    this.filterOp = 'contains';
    this.filterValue = '';
    this.statsCol = -1;
    this.sortCol = -1;
    this.descending = false;
    this.numericSort = false;
    this.jumpTarget = 1;
    this.running = false;
    this.loading = false;
    this.cancelled = false;
    this.error = '';
    this.status = '';
    this.pageStack = [];
    this.#reruns = 0;
    this.opening = true;
    try {
      const info = toInfo(await this.#api.csvStreamOpen(path, encoding, delimiterFor(path, this.delimiter)));
      if (gen !== this.#gen) {
        void this.#api.csvStreamClose(info.sessionId).catch(() => undefined);
        return;
      }
      this.#sessionId = info.sessionId;
      this.info = info;
      this.opening = false;
      await this.loadPage(0);
    } catch (e) {
      if (gen !== this.#gen) return;
      this.error = formatCommandError(e);
      this.opening = false;
    }
  }

  /** The same file again, with a new session. */
  reopen(): Promise<void> {
    return this.open(this.#path, this.#encoding);
  }

  setDelimiter(d: string): Promise<void> {
    this.delimiter = d;
    return this.reopen();
  }

  /** Ends the generation: no more polls or answers, and the session is closed. */
  close(): void {
    this.#gen++;
    this.#cancelPoll();
    const id = this.#sessionId;
    this.#sessionId = null;
    if (id) void this.#api.csvStreamClose(id).catch(() => undefined);
  }

  async loadPage(offset: number, silent = false): Promise<boolean> {
    const info = this.info;
    if (!info || this.cancelled) return false;
    const gen = this.#gen;
    const req = ++this.#pageReq;
    if (!silent) this.loading = true;
    try {
      const p = toPage(
        await this.#api.csvStreamPage(info.sessionId, info.version as number, offset, this.perPage, this.queryId),
      );
      if (gen !== this.#gen || req !== this.#pageReq) return false;
      this.info = p.info;
      if (p.info.error) {
        this.error = p.info.error;
        return false;
      }
      if (!(silent && this.page)) this.page = p;
      this.error = '';
      const i = p.info;
      if (!i.ready || this.running || i.busy) {
        const at = this.page?.offset ?? 0;
        const quiet = this.running;
        this.#schedulePoll(() => void this.loadPage(at, quiet));
      }
      return true;
    } catch (e) {
      if (gen !== this.#gen || req !== this.#pageReq) return false;
      if (isExpired(e) && this.applied) void this.#rerun();
      else if (isExpired(e) && /query/i.test(formatCommandError(e))) this.error = EXPIRED_ERROR;
      else this.error = formatCommandError(e);
      return false;
    } finally {
      if (!silent && req === this.#pageReq) this.loading = false;
    }
  }

  /** The query of the form: only the parts that are set. */
  buildQuery(): StreamQuery {
    const q: StreamQuery = {};
    if (this.search.trim() !== '') q.search = this.search;
    if (this.filterCol >= 0)
      q.filters = [{ column: this.filterCol, op: this.filterOp, value: needsNoValue(this.filterOp) ? '' : this.filterValue }];
    if (this.sortCol >= 0) q.sort = { column: this.sortCol, descending: this.descending, numeric: this.numericSort };
    if (this.statsCol >= 0) q.statsColumn = this.statsCol;
    return q;
  }

  /** Runs the form's query over the whole file ("执行全文件任务"; `clearSort` for "取消排序"). */
  async execute(clearSort = false): Promise<void> {
    const info = this.info;
    if (!info?.ready || this.busy || this.cancelled) return;
    if (clearSort) {
      this.sortCol = -1;
      this.numericSort = false;
    }
    this.#cancelPoll();
    this.running = true;
    this.error = '';
    this.status = '';
    this.stats = null;
    this.#reruns = 0;
    const query = this.buildQuery();
    this.queryId = null;
    const at = this.page?.offset ?? 0;
    this.#schedulePoll(() => void this.loadPage(at, true));
    const gen = this.#gen;
    try {
      const r = (await this.#api.csvStreamQuery(info.sessionId, info.version as number, query)) as Record<string, unknown>;
      if (gen !== this.#gen || this.cancelled) return;
      this.#cancelPoll();
      this.#pageReq++;
      this.queryId = String(r.queryId ?? '');
      this.applied = query;
      this.stats = (r.stats as StreamStats) ?? null;
      this.running = false;
      this.pageStack = [];
      void this.loadPage(0);
    } catch (e) {
      if (gen === this.#gen && !this.cancelled) this.error = formatCommandError(e);
    } finally {
      if (gen === this.#gen) {
        this.running = false;
        if (this.info?.busy) this.info = { ...this.info, busy: false };
        this.#cancelPoll();
      }
    }
  }

  async #rerun(): Promise<void> {
    const applied = this.applied;
    const info = this.info;
    if (!applied || !info || this.#reruns >= 2) {
      this.error = EXPIRED_ERROR;
      return;
    }
    this.#reruns++;
    this.status = RERUN_STATUS;
    const gen = this.#gen;
    try {
      const r = (await this.#api.csvStreamQuery(info.sessionId, info.version as number, applied)) as Record<string, unknown>;
      if (gen !== this.#gen || this.cancelled) return;
      this.queryId = String(r.queryId ?? '');
      this.stats = (r.stats as StreamStats) ?? null;
      this.pageStack = [];
      this.status = '';
      void this.loadPage(0);
    } catch (e) {
      if (gen !== this.#gen || this.cancelled) return;
      this.error = isExpired(e) ? EXPIRED_AGAIN_ERROR : formatCommandError(e);
    }
  }

  /** "取消任务": stops the running index or query; only a reopen brings the view back. */
  async cancel(): Promise<void> {
    this.cancelled = true;
    this.#cancelPoll();
    this.#pageReq++;
    this.opening = false;
    this.running = false;
    this.loading = false;
    this.status = CANCELLED_STATUS;
    if (this.info?.busy) this.info = { ...this.info, busy: false };
    const id = this.info?.sessionId ?? this.#sessionId;
    if (!id) return;
    const gen = this.#gen;
    try {
      await this.#api.csvStreamCancel(id);
    } catch (e) {
      if (gen === this.#gen) this.error = formatCommandError(e);
    }
  }

  get canPrev(): boolean {
    return !this.busy && !this.cancelled && this.pageStack.length > 0;
  }
  get canNext(): boolean {
    return !this.busy && !this.cancelled && !!this.page && this.page.nextOffset < this.page.totalRecords;
  }
  get canJump(): boolean {
    return !this.busy && !this.cancelled && this.resultTotal > 0;
  }

  async next(): Promise<void> {
    const p = this.page;
    if (!p || !this.canNext) return;
    if (await this.loadPage(p.nextOffset)) this.pageStack = [...this.pageStack, p.offset];
  }

  async prev(): Promise<void> {
    if (!this.canPrev) return;
    const top = this.pageStack[this.pageStack.length - 1];
    if (await this.loadPage(top)) this.pageStack = this.pageStack.slice(0, -1);
  }

  async jump(): Promise<void> {
    if (!this.canJump) return;
    if (await this.loadPage(jumpOffset(this.jumpTarget, this.resultTotal))) this.pageStack = [];
  }

  // ---- texts -------------------------------------------------------------------------------

  statusLine(): string {
    const i = this.info;
    let line = '';
    if (this.busy && i) {
      const op = OPERATION_NAMES[i.operation] ?? (i.operation && i.operation !== 'idle' ? i.operation : '建立记录索引');
      line = `${op}：已扫描 ${group(i.scannedBytes)} / ${group(i.fileBytes)} 字节；${group(i.progressRecords)} 条记录`;
    } else if (this.busy) line = '正在打开…';
    else if (this.page && i) {
      const p = this.page;
      const first = p.rows.length ? p.offset + 1 : 0;
      line = `结果 ${group(p.totalRecords)} 条 / 源数据 ${group(i.totalRecords)} 条；当前 ${group(first)}–${group(p.offset + p.rows.length)} 条`;
    }
    return [line, this.status].filter(Boolean).join(' ');
  }

  /** "已执行：…" for the query last applied, or empty before any. */
  appliedSummary(opLabel: (op: string) => string): string {
    const q = this.applied;
    if (!q) return '';
    const parts = [q.search !== undefined ? `检索“${q.search}”` : '全部记录'];
    const f = q.filters?.[0];
    if (f) parts.push(`第 ${f.column + 1} 列${opLabel(f.op)}${needsNoValue(f.op) ? '' : `“${f.value}”`}`);
    if (q.sort) {
      const numeric = q.sort.numeric || !!this.info?.numericColumns[q.sort.column];
      parts.push(`第 ${q.sort.column + 1} 列${q.sort.descending ? '降序' : '升序'}（${numeric ? '数值' : '文本自然序'}）`);
    } else parts.push('文件原序');
    return `已执行：${parts.join(' · ')}。上方条件修改后需点击执行才生效。`;
  }

  statsLine(): string {
    const s = this.stats;
    if (!s) return '';
    const f = (n: number | null | undefined) => (n === null || n === undefined || !Number.isFinite(n) ? '—' : fmt(n));
    let line = `全部结果统计：计数 ${group(s.count)}，空值 ${group(s.empty)}，不同值 ${group(s.unique)}${s.uniqueCapped ? '+' : ''}`;
    if (s.numeric) {
      const mean = s.numericCount > 0 && s.sum !== null ? s.sum / s.numericCount : 0;
      line += `，数值 ${group(s.numericCount)}，求和 ${f(s.sum)}，均值 ${fmt(mean)}，最小 ${f(s.min)}，最大 ${f(s.max)}`;
    }
    return line;
  }

  /** Warnings of the filter form. */
  filterWarnings(): string[] {
    const out: string[] = [];
    if (this.filterCol < 0 || !isNumericOp(this.filterOp)) return out;
    if (this.filterValue.trim() !== '' && !isDecimalText(this.filterValue)) out.push('该条件要求比较值是数字。');
    if (!this.info?.numericColumns[this.filterCol])
      out.push('这一列不是数字列，用数值条件筛不出任何行（与表格视图同一规则）。');
    return out;
  }

  #schedulePoll(fn: () => void): void {
    this.#cancelPoll();
    this.#poll = this.#timers.set(() => {
      this.#poll = null;
      fn();
    }, POLL_MS);
  }

  #cancelPoll(): void {
    if (this.#poll !== null) this.#timers.clear(this.#poll);
    this.#poll = null;
  }
}

function fmt(n: number): string {
  return n.toLocaleString('zh-CN', { maximumFractionDigits: Number.isInteger(n) ? 0 : 4 });
}

// Search in the text of a diagram's shapes: one query at a time, each under a fresh id; a new
// query (even one too short to run) cancels the one still running, and only the latest answer counts.
// A query answered quickly changes the panel once, with its answer: the searching state (the
// status line, the list cleared, the button disabled) is shown only for a query that takes longer
// than BUSY_AFTER_MS. Drawn at once, it cost a frame that the answer then waited behind.
import { ReaderApi } from './api';
import { errorMessage } from './bookmarks';

export interface DiagramHit {
  page: number;
  text: string;
}

type SearchApi = Pick<typeof ReaderApi, 'searchText' | 'cancelSearch'>;

/** How long a query runs before the panel shows it searching. */
export const BUSY_AFTER_MS = 120;

export interface DiagramSearchOptions {
  docId: () => string;
  pageCount: () => number;
  goto: (page: number) => void;
  notify: (text: string) => void;
  api?: SearchApi;
  newId?: () => string;
}

interface Answer {
  hits?: { page?: unknown; text?: unknown }[];
  total?: unknown;
  truncated?: unknown;
  cancelled?: unknown;
}

export class DiagramSearch {
  open = $state(false);
  query = $state('');
  hits = $state<DiagramHit[]>([]);
  total = $state(0);
  truncated = $state(false);
  cancelled = $state(false);
  ran = $state(false);
  /** A query is on its way (not drawn: see `busy`). */
  running = $state(false);
  /** The panel shows the running query: searching, no list. */
  busy = $state(false);
  current = $state(-1);
  /** The query that the shown results belong to. */
  searched = $state('');

  #seq = 0;
  #busyTimer: ReturnType<typeof setTimeout> | null = null;
  #queryId: string | null = null;
  #o: DiagramSearchOptions;
  #api: SearchApi;
  #newId: () => string;

  constructor(o: DiagramSearchOptions) {
    this.#o = o;
    this.#api = o.api ?? ReaderApi;
    this.#newId = o.newId ?? (() => crypto.randomUUID());
  }

  get queryId(): string | null {
    return this.#queryId;
  }

  async run(): Promise<void> {
    const q = this.query.trim();
    const seq = ++this.#seq;
    this.#cancelRunning();
    this.#stopBusyTimer();
    const id = this.#newId();
    this.#queryId = id;
    if ([...q].length < 2) {
      this.#clear();
      this.running = false;
      this.busy = false;
      this.ran = false;
      return;
    }
    this.running = true;
    this.#busyTimer = setTimeout(() => {
      this.#busyTimer = null;
      if (seq !== this.#seq) return;
      this.#clear();
      this.busy = true;
    }, BUSY_AFTER_MS);
    let hits: DiagramHit[] = [];
    let r: Answer = {};
    let failed: unknown = null;
    try {
      r = ((await this.#api.searchText(this.#o.docId(), q, {}, id)) ?? {}) as Answer;
      hits = (r.hits ?? []).map((h) => ({ page: Number(h.page) || 1, text: String(h.text ?? '') }));
    } catch (e) {
      failed = e;
    }
    if (seq !== this.#seq) return;
    this.#stopBusyTimer();
    this.#clear();
    this.running = false;
    this.busy = false;
    this.ran = true;
    this.searched = q;
    // answered: nothing left for the next query to cancel
    if (this.#queryId === id) this.#queryId = null;
    if (failed !== null) {
      this.#o.notify(`搜索失败：${errorMessage(failed)}`);
      return;
    }
    this.hits = hits;
    this.total = Number(r.total) || 0;
    this.truncated = !!r.truncated;
    this.cancelled = !!r.cancelled;
    if (hits.length > 0) this.go(0);
  }

  /** Goes to hit i (wrapping) and its page. */
  go(i: number): void {
    const n = this.hits.length;
    if (n === 0) return;
    this.current = ((i % n) + n) % n;
    const count = Math.max(1, this.#o.pageCount());
    this.#o.goto(Math.min(count, Math.max(1, this.hits[this.current].page)));
  }

  next(): void {
    this.go(this.current + 1);
  }

  prev(): void {
    this.go(this.current < 0 ? -1 : this.current - 1);
  }

  /** The status line under the input. */
  status(): string {
    if (this.busy) return '正在搜索…';
    if (this.cancelled) return '搜索已停止 —— 结果不完整（后面的页没看）。';
    if (!this.ran) return '';
    if (this.hits.length === 0 && this.total === 0) return `没有「${this.searched}」的命中。`;
    return (
      `共 ${this.total}${this.truncated ? '+' : ''} 处命中 ` +
      (this.truncated ? `（最多列出 ${this.hits.length} 条）` : '') +
      ' —— 点一条跳到所在页。'
    );
  }

  /** Stops the running query (when the view goes away). */
  dispose(): void {
    this.#seq++;
    this.#stopBusyTimer();
    this.#cancelRunning();
  }

  #clear(): void {
    this.hits = [];
    this.total = 0;
    this.truncated = false;
    this.cancelled = false;
    this.current = -1;
  }

  #stopBusyTimer(): void {
    if (this.#busyTimer !== null) clearTimeout(this.#busyTimer);
    this.#busyTimer = null;
  }

  #cancelRunning(): void {
    const id = this.#queryId;
    this.#queryId = null;
    if (id) {
      try {
        void Promise.resolve(this.#api.cancelSearch(id)).catch(() => undefined);
      } catch {
        // a failed cancel changes nothing
      }
    }
  }
}

/** Page images of a diagram: only the answer of the latest request is kept. */
export class LatestOnly {
  #seq = 0;
  /** Runs the request; resolves to its value, or to null when a newer one started meanwhile. */
  async take<T>(request: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown } | null> {
    const seq = ++this.#seq;
    try {
      const value = await request();
      return seq === this.#seq ? { ok: true, value } : null;
    } catch (error) {
      return seq === this.#seq ? { ok: false, error } : null;
    }
  }
  drop(): void {
    this.#seq++;
  }
}

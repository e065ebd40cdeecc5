// Finding text in a book: the find bound to the chapter on screen (its marks, the current one,
// a hit from the whole-book search waiting for its chapter) and the whole-book search in the
// back end (one live query id; only the latest answer counts).
import { ReaderApi } from './api';
import { errorMessage } from './bookmarks';

// ---- in-chapter find --------------------------------------------------------------------------

/** The marks of a find in a document; `H` is one hit (its marks). */
export interface FindDom<H = Element> {
  mark(doc: Document, query: string): H[];
  clear(doc: Document): void;
  /** Makes one hit the current one; the element to bring into view. */
  setActive(hits: readonly H[], index: number): Element | null;
  reveal(mark: Element): void;
}

export interface PendingHit {
  chapter: number;
  ordinal: number;
}

export function hitMismatchNotice(n: number): string {
  return `这一章只找到 ${n} 处命中，已定位到第 1 处（搜索结果与章内高亮对不上）`;
}

export class ChapterFind<H = Element> {
  query = $state('');
  count = $state(0);
  index = $state(-1);
  chapter = $state(0);
  pending: PendingHit | null = null;

  #doc: Document | null = null;
  #marks: H[] = [];
  #dom: FindDom<H>;
  #warn: (text: string) => void;

  constructor(dom: FindDom<H>, warn: (text: string) => void) {
    this.#dom = dom;
    this.#warn = warn;
  }

  get doc(): Document | null {
    return this.#doc;
  }

  /** Binds find to a chapter's document; the marks of another one go. */
  bind(doc: Document | null, chapter: number): void {
    if (this.#doc && this.#doc !== doc) {
      try {
        this.#dom.clear(this.#doc);
      } catch {
        // a document that went away has no marks to clear
      }
    }
    this.#doc = doc;
    this.chapter = chapter;
    this.#marks = [];
    this.count = 0;
    this.index = -1;
    if (doc && this.query.trim()) this.run();
    else this.#applyPending();
  }

  /** Marks the query in the bound document; the first mark becomes current. */
  run(): void {
    const doc = this.#doc;
    if (!doc) return;
    const q = this.query.trim();
    this.#marks = q ? this.#dom.mark(doc, q) : (this.#dom.clear(doc), []);
    this.count = this.#marks.length;
    this.index = -1;
    if (this.#marks.length) this.#select(0);
    this.#applyPending();
  }

  /** Leaving a chapter: its marks go. */
  clear(): void {
    if (this.#doc) {
      try {
        this.#dom.clear(this.#doc);
      } catch {
        // gone already
      }
    }
    this.#marks = [];
    this.count = 0;
    this.index = -1;
  }

  next(): void {
    if (this.#marks.length) this.#select((this.index + 1) % this.#marks.length);
  }

  prev(): void {
    if (this.#marks.length) this.#select((this.index - 1 + this.#marks.length) % this.#marks.length);
  }

  /** Brings the current mark into view again (the chapter moved under it while settling). */
  revealCurrent(): void {
    if (this.index >= 0 && this.index < this.#marks.length) this.#select(this.index);
  }

  /** A hit of the whole-book search: at once when this chapter has marks, else on its next find. */
  showHit(chapter: number, ordinal: number): void {
    this.pending = { chapter, ordinal };
    if (this.#doc && this.chapter === chapter) {
      if (this.#marks.length) this.#applyPending();
      else this.run();
    }
  }

  applyOrdinal(ordinal: number): void {
    const n = this.#marks.length;
    if (n === 0) return;
    if (!Number.isInteger(ordinal) || ordinal < 0 || ordinal >= n) {
      this.#select(0);
      this.#warn(hitMismatchNotice(n));
    } else this.#select(ordinal);
  }

  #applyPending(): void {
    const p = this.pending;
    if (!p || !this.#doc || p.chapter !== this.chapter) return;
    if (this.#marks.length === 0) return;
    this.pending = null;
    this.applyOrdinal(p.ordinal);
  }

  #select(i: number): void {
    this.index = i;
    const m = this.#dom.setActive(this.#marks, i);
    if (m) this.#dom.reveal(m);
  }
}

// ---- whole-book search ------------------------------------------------------------------------

export interface BookHit {
  page: number;
  text: string;
  ordinal?: number;
}

export interface BookSearchResult {
  total: number;
  truncated: boolean;
  cancelled?: boolean;
  hits: BookHit[];
}

export const SEARCH_PAUSE_MS = 400;
export const MIN_QUERY = 2;

export interface BookSearchDeps {
  api?: Pick<typeof ReaderApi, 'searchText' | 'cancelSearch'>;
  docId: () => string;
  notify: (text: string) => void;
  /** Called when a run brought hits (the panel opens on its search tab). */
  onHits?: () => void;
  now?: () => number;
}

export class BookSearch {
  query = $state('');
  running = $state(false);
  // replaced whole by each answer, never changed in place: no deep proxy for hundreds of hits
  hits = $state.raw<BookHit[]>([]);
  total = $state(0);
  truncated = $state(false);
  cancelled = $state(false);
  finished = $state(false);

  #seq = 0;
  #id: string | null = null;
  /** The run still waiting for its answer: its book, query and promise. */
  #inFlight: { docId: string; q: string; done: Promise<void> } | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #deps: BookSearchDeps;
  #api: NonNullable<BookSearchDeps['api']>;

  constructor(deps: BookSearchDeps) {
    this.#deps = deps;
    this.#api = deps.api ?? ReaderApi;
  }

  get queryId(): string | null {
    return this.#id;
  }

  /** Typing: a run 400 ms after the last change; a query under two characters clears instead. */
  typed(): void {
    this.#clearTimer();
    if (this.query.trim().length < MIN_QUERY) {
      this.#clearResults();
      return;
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.run();
    }, SEARCH_PAUSE_MS);
  }

  /** Enter or the button: at once; a run of the same query still under way is waited for, not asked again. */
  now(): Promise<void> {
    this.#clearTimer();
    const q = this.query.trim();
    const f = this.#inFlight;
    if (f && f.q === q && f.docId === this.#deps.docId()) return f.done;
    return this.run();
  }

  async run(): Promise<void> {
    const q = this.query.trim();
    if (q.length < MIN_QUERY) return;
    const docId = this.#deps.docId();
    if (!docId) return;
    const seq = ++this.#seq;
    const old = this.#id;
    if (old) this.#api.cancelSearch(old).catch(() => undefined);
    const id = `epub-search-${(this.#deps.now ?? Date.now)()}-${seq}`;
    this.#id = id;
    this.running = true;
    this.cancelled = false;
    const done = this.#answer(seq, docId, q, id);
    this.#inFlight = { docId, q, done };
    return done;
  }

  async #answer(seq: number, docId: string, q: string, id: string): Promise<void> {
    try {
      const r = (await this.#api.searchText(docId, q, { caseSensitive: false, wholeWord: false }, id)) as BookSearchResult;
      if (seq !== this.#seq) return;
      this.hits = Array.isArray(r?.hits) ? r.hits : [];
      this.total = Number(r?.total) || 0;
      this.truncated = !!r?.truncated;
      this.cancelled = !!r?.cancelled;
      this.finished = true;
      if (this.hits.length) this.#deps.onHits?.();
    } catch (e) {
      if (seq !== this.#seq) return;
      this.hits = [];
      this.total = 0;
      this.finished = true;
      this.#deps.notify(`搜索失败：${errorMessage(e)}`);
    } finally {
      if (seq === this.#seq) {
        this.running = false;
        this.#inFlight = null;
      }
    }
  }

  stop(): void {
    this.#inFlight = null;
    if (this.#id) this.#api.cancelSearch(this.#id).catch(() => undefined);
  }

  /** The results header. */
  get header(): string {
    if (this.running) return '全书搜索中…';
    if (this.cancelled) return `已停止 · 已扫到 ${this.total} 处（后面的章没扫完，结果不完整）`;
    if (this.hits.length) {
      return this.truncated ? `全书 ${this.total}+ 处命中（最多列出 ${this.hits.length} 条）` : `全书 ${this.total} 处命中`;
    }
    return this.finished ? '全书无命中' : '还没有搜索结果';
  }

  /** The in-chapter ordinal of a hit: its own, else how many hits of its chapter come before it. */
  ordinalOf(index: number): number {
    const h = this.hits[index];
    if (!h) return 0;
    if (typeof h.ordinal === 'number') return h.ordinal;
    let n = 0;
    for (let i = 0; i < index; i++) if (this.hits[i].page === h.page) n++;
    return n;
  }

  dispose(): void {
    this.#clearTimer();
    this.stop();
    this.#seq++;
  }

  #clearResults(): void {
    this.hits = [];
    this.total = 0;
    this.truncated = false;
    this.cancelled = false;
    this.finished = false;
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

// ---- the built chapters of the continuous layout ------------------------------------------------

export const MAX_BUILT = 48;

/** Keeps at most `limit` chapters, dropping those farthest from the current one first. */
export function keepNearest<T>(m: Map<number, T>, current: number, limit = MAX_BUILT): Map<number, T> {
  if (m.size <= limit) return m;
  const keys = [...m.keys()].sort((a, b) => Math.abs(b - current) - Math.abs(a - current) || b - a);
  const out = new Map(m);
  for (const k of keys.slice(0, m.size - limit)) out.delete(k);
  return out;
}

// Search inside one document: one live query id at a time (a new run cancels the old one in
// the back end), only the latest answer counts, hits listed a hundred at a time.
import { ReaderApi } from './api';
import { errorMessage } from './bookmarks';
import type { Rect } from './types';

export interface SearchHit {
  page: number;
  rects: Rect[];
  text: string;
  ordinal?: number;
}

export interface SearchResult {
  total: number;
  truncated: boolean;
  hits: SearchHit[];
  noTextLayer: boolean;
  cancelled: boolean;
}

export const LIST_STEP = 100;
export const TYPING_PAUSE_MS = 300;
export const NO_TEXT_LAYER = '这份 PDF 没有文字层（扫描件只有图片），查不到任何词 —— 要查文字得先用 OCR';

export interface SearchDeps {
  api?: Pick<typeof ReaderApi, 'searchText' | 'cancelSearch'>;
  docId: () => string;
  goto: (page: number) => void;
  now?: () => number;
  /** Runs `fn` once the page has painted (the hits listed before the view moves). */
  afterPaint?: (fn: () => void) => void;
}

function afterNextPaint(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(fn, 0));
  else fn();
}

export class DocSearch {
  query = $state('');
  caseSensitive = $state(false);
  wholeWord = $state(false);
  running = $state(false);
  queryId = $state<string | null>(null);
  result = $state<SearchResult | null>(null);
  current = $state(-1);
  listed = $state(LIST_STEP);
  error = $state('');

  #seq = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #deps: SearchDeps;
  #api: NonNullable<SearchDeps['api']>;

  constructor(deps: SearchDeps) {
    this.#deps = deps;
    this.#api = deps.api ?? ReaderApi;
  }

  get hits(): SearchHit[] {
    return this.result?.hits ?? [];
  }

  /** The status line below the input. */
  get status(): string {
    if (this.error) return this.error;
    const r = this.result;
    if (!r) return '';
    if (r.noTextLayer) return NO_TEXT_LAYER;
    let s = `${r.total}${r.truncated ? '+' : ''} 处`;
    if (r.truncated) s += `（最多列出 ${r.hits.length} 条）`;
    if (r.cancelled) s += '已停止（后面没扫完）';
    return s;
  }

  /** Typing: a run 300 ms after the last keystroke. */
  typed(): void {
    this.#clearTimer();
    this.#timer = setTimeout(() => void this.run(), TYPING_PAUSE_MS);
  }

  /** Enter: the next (or previous) hit when there are hits, else a search now. */
  enter(backwards: boolean): Promise<void> | void {
    if (this.hits.length > 0) return this.goto(this.current + (backwards ? -1 : 1));
    return this.run();
  }

  async run(): Promise<void> {
    this.#clearTimer();
    const q = this.query.trim();
    const docId = this.#deps.docId();
    if (!q || !docId) {
      this.result = null;
      this.current = -1;
      return;
    }
    const seq = ++this.#seq;
    this.#cancelLive();
    const id = `pdf-search-${(this.#deps.now ?? Date.now)()}-${seq}`;
    this.queryId = id;
    this.running = true;
    this.error = '';
    this.listed = LIST_STEP;
    try {
      const r = (await this.#api.searchText(
        docId,
        q,
        { caseSensitive: this.caseSensitive, wholeWord: this.wholeWord },
        id,
      )) as SearchResult;
      if (seq !== this.#seq) return;
      this.result = r;
      this.current = r.hits.length > 0 ? 0 : -1;
      // The list paints first; the view then goes to the first hit unless the reader or a new
      // search moved on in between.
      if (r.hits.length > 0)
        (this.#deps.afterPaint ?? afterNextPaint)(() => {
          if (seq === this.#seq && this.current === 0) this.goto(0);
        });
    } catch (e) {
      if (seq !== this.#seq) return;
      this.result = null;
      this.current = -1;
      this.error = errorMessage(e);
    } finally {
      if (seq === this.#seq) this.running = false;
    }
  }

  /** Goes to hit i, wrapping; the list grows to include it. */
  goto(i: number): void {
    const n = this.hits.length;
    if (n === 0) return;
    const k = ((i % n) + n) % n;
    this.current = k;
    if (k >= this.listed) this.listed = k + 1;
    this.#deps.goto(this.hits[k].page);
  }

  next(): void {
    this.goto(this.current + 1);
  }

  prev(): void {
    this.goto(this.current - 1);
  }

  showMore(): void {
    this.listed += LIST_STEP;
  }

  /** "停止": the back end stops scanning; its answer says it was cancelled. */
  stop(): void {
    if (this.queryId) void Promise.resolve(this.#api.cancelSearch(this.queryId)).catch(() => undefined);
  }

  /** Closing the panel forgets the result. */
  clear(): void {
    this.#clearTimer();
    this.result = null;
    this.current = -1;
    this.error = '';
  }

  /** The view goes away: no timer, no live query. */
  dispose(): void {
    this.#clearTimer();
    this.#seq++;
    this.#cancelLive();
  }

  #cancelLive(): void {
    const old = this.queryId;
    this.queryId = null;
    if (old) {
      try {
        void Promise.resolve(this.#api.cancelSearch(old)).catch(() => undefined);
      } catch {
        // a cancel that fails leaves the back end to finish on its own
      }
    }
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

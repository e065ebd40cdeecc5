// The search column's state and work: the query with deferred regular expressions, local and
// cross-tab scans in workers, rows, stepping and replacing. One instance per open panel; the
// collapsed groups and the result cache are shared by every panel of the page.
import { closeSearchPanel, getSearchQuery, openSearchPanel, SearchQuery, searchPanelOpen, setSearchQuery } from '@codemirror/search';
import type { Text } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { EditorView as View } from '@codemirror/view';
import { censusText, invisibleCensus } from '../text/invisibles';
import type { SearchHost } from './host';
import {
  CROSS_DEBOUNCE_MS, columnWidth, counterText, crossSummary, DEFAULT_WIDTH, groupRows, hitLimit, INVISIBLE_DEBOUNCE_MS,
  LOCAL_DEBOUNCE_MS, localScope, localSummary, MAX_WIDTH, MIN_WIDTH, ResultCache, RUN_BUDGET_MS, SIZE_LIMIT, TEXTS,
  type ResultRow, type RowSource,
} from './panel-logic';
import { HitList } from './hit-list';
import { SearchRunner, type TextSource, type WorkerFactory } from './search-runner';

export interface PanelQuery {
  search: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  regexp: boolean;
  replace: string;
}

export interface TabCount {
  docId: string;
  docTitle: string;
  count: number;
  lines: number;
  windowed: boolean;
  path: string | null;
}

/** Shared by all panels of the page. */
export const collapsedGroups = new Set<string>();
export const resultCache = new ResultCache();
export const panelOpen = $state({ open: false });

let fetchQueue: Promise<unknown> = Promise.resolve();
/** Cross-tab texts are fetched one at a time, page-wide. */
function queuedFetch<T>(fn: () => Promise<T>): Promise<T> {
  const next = fetchQueue.then(fn, fn);
  fetchQueue = next.catch(() => undefined);
  return next;
}

// Each document the column scans gets a serial: the worker keeps a tab's text under it, and the
// same document object always holds the same text.
const docSerials = new WeakMap<Text, number>();
let nextDocSerial = 0;
function docStamp(doc: Text): string {
  let n = docSerials.get(doc);
  if (n === undefined) docSerials.set(doc, (n = ++nextDocSerial));
  return `doc:${n}`;
}

const sameQuery = (a: PanelQuery, b: PanelQuery) =>
  a.search === b.search && a.caseSensitive === b.caseSensitive && a.wholeWord === b.wholeWord && a.regexp === b.regexp;

export class SearchPanelModel {
  query = $state<PanelQuery>({ search: '', caseSensitive: false, wholeWord: false, regexp: false, replace: '' });
  cross = $state(false);
  preferredWidth = $state(DEFAULT_WIDTH);
  editorWidth = $state<number | null>(null);
  resultsCollapsed = $state(false);
  replaceVisible = $state(false);
  deferred = $state(false);
  warning = $state('');

  // local results
  hits = $state.raw<HitList>(new HitList());
  rows = $state.raw<ResultRow[]>([]);
  total = $state(0);
  truncated = $state(false);
  pending = $state(false);
  invalid = $state(false);
  notice = $state('');
  activeRow = $state<number | null>(null);
  #resultsKey = '';
  // The document the results were found in: the same object means the same text, without
  // comparing megabytes of it on every step.
  #resultsDoc: Text | null = null;

  // cross-tab results
  crossRows = $state.raw<ResultRow[]>([]);
  crossHits = new Map<string, HitList>();
  crossCounts = $state.raw<TabCount[]>([]);
  crossTotal = $state(0);
  crossTruncated = $state(false);
  crossPending = $state(false);
  crossNotice = $state('');
  crossSkipped = $state(0);
  crossReader = $state(0);
  crossFailed = $state(0);
  crossWindowed = $state(0);
  crossVersions = new Map<string, string>();
  collapsedVersion = $state(0);

  #scanSeq = 0;
  #crossSeq = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #invisTimer: ReturnType<typeof setTimeout> | null = null;
  // Local and cross-tab scans never overlap, so they share one runner: its worker keeps the texts.
  readonly #local: SearchRunner;
  readonly #crossRunner: SearchRunner;
  #ownDispatch = false;

  constructor(
    readonly view: EditorView,
    readonly host: SearchHost | null,
    workers?: WorkerFactory,
  ) {
    this.#local = new SearchRunner(workers);
    this.#local.warm();
    this.#crossRunner = this.#local;
    const s = host?.settings() ?? {};
    this.preferredWidth = Number(s.searchPanelWidth) || DEFAULT_WIDTH;
    this.resultsCollapsed = !!s.searchResultsCollapsed;
    this.replaceVisible = !!s.searchReplaceVisible;
    this.cross = !!s.searchCrossFile;
    const q = getSearchQuery(view.state);
    this.query = { search: q.search, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, regexp: q.regexp, replace: q.replace };
  }

  get limit(): number {
    return hitLimit(this.host?.settings().searchHitsLimit);
  }
  get width(): number {
    return columnWidth(this.preferredWidth, this.editorWidth);
  }
  get tab(): string | null {
    return this.host?.activeTab() ?? null;
  }
  get editMode(): boolean {
    return this.host?.editMode() ?? !this.view.state.readOnly;
  }
  get counter(): string {
    const rows = this.cross ? this.crossRows.length : this.rows.length;
    return counterText({
      search: this.query.search, invalid: this.invalid, pending: this.cross ? this.crossPending : this.pending,
      rows, active: this.activeRow, truncated: this.cross ? this.crossTruncated : this.truncated,
    });
  }
  get summary(): string {
    if (!this.query.search) return '';
    if (this.cross) {
      const files = this.crossCounts.filter((c) => c.count > 0).length;
      return crossSummary({
        pending: this.crossPending, notice: this.crossNotice, files, lines: this.crossRows.length, total: this.crossTotal,
        truncated: this.crossTruncated, limit: this.limit, readerTabs: this.crossReader, skipped: this.crossSkipped,
        failed: this.crossFailed, windowed: this.crossWindowed,
      });
    }
    const off = this.tab ? (this.host?.lineOffsetOf(this.tab) ?? 0) : 0;
    const windowed = this.tab ? this.host?.tabs().find((t) => t.id === this.tab)?.windowed : false;
    const scope = localScope(windowed ? { firstLine: off + 1, lines: this.view.state.doc.lines } : null);
    return localSummary({ notice: this.notice, scope, pending: this.pending, total: this.total });
  }
  get canReplace(): boolean {
    return !!this.query.search && !this.invalid && !this.deferred && !this.pending;
  }
  get windowedTab(): boolean {
    const t = this.tab;
    return !!t && !!this.host?.tabs().find((x) => x.id === t)?.windowed;
  }

  // ---- the query -------------------------------------------------------------------------

  /** The inputs changed: a new query, installed at once or after its scan for expressions. */
  setQuery(next: Partial<PanelQuery>): void {
    const before = this.query;
    const q = { ...before, ...next };
    this.query = q;
    const changed = !sameQuery(before, q);
    if (q.regexp && q.search && (changed || this.deferred)) {
      this.deferred = true;
      this.#install(new SearchQuery({ search: '', replace: q.replace, literal: true }));
    } else {
      this.deferred = false;
      this.#installReal();
    }
    if (changed) {
      this.#scheduleInvisibles();
      this.schedule();
    }
  }

  setCross(on: boolean): void {
    this.cross = on;
    this.host?.patchSettings({ searchCrossFile: on });
    this.activeRow = null;
    this.schedule();
  }

  #installReal(): void {
    const q = this.query;
    this.#install(new SearchQuery({ search: q.search, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, regexp: q.regexp, replace: q.replace, literal: true }));
  }

  #install(sq: SearchQuery): void {
    const cur = getSearchQuery(this.view.state);
    if (cur.eq(sq)) return;
    this.#ownDispatch = true;
    try {
      this.view.dispatch({ effects: setSearchQuery.of(sq) });
    } finally {
      this.#ownDispatch = false;
    }
  }

  /** The editor's query changed from outside (opened on a selection, a history term). */
  externalQuery(q: SearchQuery): void {
    if (this.#ownDispatch) return;
    if (this.deferred && !q.search) return;
    const next = { search: q.search, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, regexp: q.regexp, replace: q.replace };
    if (sameQuery(next, this.query) && next.replace === this.query.replace) return;
    this.setQuery(next);
  }

  /** A document change: the editor's expression query was already emptied in the same update. */
  docChanged(): void {
    if (this.query.regexp && this.query.search) this.deferred = true;
    this.schedule();
  }

  #scheduleInvisibles(): void {
    if (this.#invisTimer) clearTimeout(this.#invisTimer);
    this.#invisTimer = setTimeout(() => {
      const census = invisibleCensus(this.query.search);
      this.warning = census.length ? TEXTS.invisibles + censusText(census) : '';
    }, INVISIBLE_DEBOUNCE_MS);
  }

  // ---- scanning --------------------------------------------------------------------------

  schedule(): void {
    if (this.cross) this.#scheduleCross();
    else this.#scheduleLocal();
  }

  #scheduleLocal(): void {
    this.#local.cancel();
    this.#crossRunner.cancel();
    const seq = ++this.#scanSeq;
    this.pending = !!this.query.search;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.#runLocal(seq), LOCAL_DEBOUNCE_MS);
  }

  #key(scope: string): string {
    const q = this.query;
    return JSON.stringify([scope, q.search, q.caseSensitive, q.wholeWord, q.regexp]);
  }

  async #runLocal(seq: number): Promise<void> {
    const q = { ...this.query };
    const doc = this.view.state.doc;
    const key = this.#key(this.tab ?? '');
    const clear = (notice = '') => {
      this.hits = new HitList();
      this.rows = [];
      this.total = 0;
      this.truncated = false;
      this.notice = notice;
      this.pending = false;
      this.activeRow = null;
      this.#resultsKey = key;
      this.#resultsDoc = doc;
    };
    this.invalid = false;
    if (!q.search) return clear();
    if (q.regexp && !validRegex(q.search)) {
      this.invalid = true;
      return clear();
    }
    if (doc.length > SIZE_LIMIT) return clear(TEXTS.overLimit);
    if (this.host) this.#local.retain(this.host.tabs().map((t) => t.id));
    const off = this.tab ? (this.host?.lineOffsetOf(this.tab) ?? 0) : 0;
    let repaint: ReturnType<typeof setTimeout> | null = null;
    // The rows of the hits so far: rebuilt at most every 80 ms while the count runs on, and only
    // when new hits came (past the kept-hit cap, batches bring the count alone).
    let grouped = -1;
    const regroup = (hits: HitList) => {
      if (hits.length === grouped) return;
      grouped = hits.length;
      this.rows = groupRows(lineSource(hits, doc), '', off);
    };
    this.notice = '';
    try {
      const res = await this.#local.run({
        source: this.#source(doc), query: q.search, budgetMs: RUN_BUDGET_MS,
        options: { caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, isRegex: q.regexp, maxHits: this.limit, nativeQuery: true },
        onBatch: (b, hits) => {
          if (seq !== this.#scanSeq || b.done) return;
          this.total = b.total;
          if (!repaint && hits.length !== grouped)
            repaint = setTimeout(() => {
              repaint = null;
              if (seq === this.#scanSeq) regroup(hits);
            }, 80);
        },
      });
      if (seq !== this.#scanSeq || !this.#isDoc(doc)) return;
      if (res.invalidRegex) {
        this.invalid = true;
        return clear();
      }
      // The count first; the rows are rebuilt only when hits came since the last rows.
      this.total = res.total;
      this.hits = res.allHits;
      regroup(res.allHits);
      this.truncated = res.truncated;
      this.pending = false;
      this.#resultsKey = key;
      this.#resultsDoc = doc;
      this.#syncActive();
      if (this.deferred && sameQuery(q, this.query)) {
        this.deferred = false;
        this.#installReal();
      }
    } catch (e) {
      if (seq !== this.#scanSeq) return;
      const name = (e as Error)?.name;
      if (name === 'AbortError') {
        this.pending = false;
        return;
      }
      clear(name === 'TimeoutError' ? TEXTS.localTimeout : `搜索失败：${(e as Error)?.message ?? e}`);
    } finally {
      if (repaint) clearTimeout(repaint);
    }
  }

  #scheduleCross(): void {
    this.#crossRunner.warm();
    this.#local.cancel();
    this.#crossRunner.cancel();
    const seq = ++this.#crossSeq;
    ++this.#scanSeq;
    this.crossPending = !!this.query.search;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.#runCross(seq), CROSS_DEBOUNCE_MS);
  }

  async #runCross(seq: number): Promise<void> {
    const host = this.host;
    const q = { ...this.query };
    this.crossRows = [];
    this.crossHits = new Map();
    this.crossCounts = [];
    this.crossTotal = 0;
    this.crossTruncated = false;
    this.crossNotice = '';
    this.crossSkipped = 0;
    this.crossReader = 0;
    this.crossFailed = 0;
    this.crossWindowed = 0;
    this.crossVersions = new Map();
    this.invalid = false;
    this.activeRow = null;
    if (!q.search || !host) {
      this.crossPending = false;
      return;
    }
    if (q.regexp && !validRegex(q.search)) {
      this.invalid = true;
      this.crossNotice = TEXTS.invalid;
      this.crossPending = false;
      return;
    }
    const tabs = host.tabs();
    const open = new Set(tabs.map((t) => t.id));
    this.#crossRunner.retain(open);
    for (const g of [...collapsedGroups]) if (!open.has(g)) collapsedGroups.delete(g);
    const counts: TabCount[] = tabs.map((t) => ({ docId: t.id, docTitle: t.title, count: 0, lines: 0, windowed: t.windowed, path: t.path }));
    this.crossCounts = counts;
    const rows: ResultRow[] = [];
    const limit = this.limit;
    let total = 0;
    // Hits kept for the rows (several hits of a line make one row).
    let kept = 0;
    let activeScanned = false;
    let restart = false;
    for (const [i, t] of tabs.entries()) {
      if (seq !== this.#crossSeq) return;
      const remaining = Math.max(0, limit - rows.length);
      const len = host.docLength(t.id);
      if (t.reader) {
        this.crossReader++;
        continue;
      }
      if (len < 0 || len > SIZE_LIMIT) {
        this.crossSkipped++;
        continue;
      }
      if (t.windowed) this.crossWindowed++;
      const version = host.versionOf(t.id);
      const options = { caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, isRegex: q.regexp, maxHits: remaining, nativeQuery: true, previews: true };
      const cacheKey = JSON.stringify(['native', t.id, version, q.search, options, remaining]);
      let result = resultCache.get(cacheKey);
      if (!result) {
        const off = host.lineOffsetOf(t.id);

        // The worker keeps each tab's text per version: fetched only when it has changed.
        const source: TextSource = {
          slot: t.id,
          stamp: `v:${version}`,
          text: async () => {
            const text = await queuedFetch(() => host.textOf(t.id));
            if (host.versionOf(t.id) !== version) throw named('StaleText', 'The text changed');
            if (text.length > SIZE_LIMIT) throw named('TextTooLarge', 'The text is too large');
            return text;
          },
        };
        try {
          let shown = 0;
          const res = await this.#crossRunner.run({
            source, query: q.search, budgetMs: RUN_BUDGET_MS, options,
            onBatch: (b, hits) => {
              if (seq !== this.#crossSeq || b.done || hits.length === shown) return;
              shown = hits.length;
              this.crossRows = rows.concat(groupRows({ hits }, t.id, off));
            },
          });
          if (res.invalidRegex) {
            this.invalid = true;
            this.crossNotice = TEXTS.invalid;
            break;
          }
          result = { hits: res.allHits, total: res.total, truncated: res.truncated };
          resultCache.put(cacheKey, result);
        } catch (e) {
          if (seq !== this.#crossSeq) return;
          const name = (e as Error)?.name;
          if (name === 'AbortError') return;
          if (name === 'TimeoutError') {
            this.crossNotice = TEXTS.crossTimeout;
            break;
          }
          if (name === 'StaleText') {
            restart = true;
            break;
          }
          if (name === 'TextTooLarge') {
            this.crossSkipped++;
            continue;
          }
          if (host.isOutsideEditor(t.id)) this.crossSkipped++;
          else this.crossFailed++;
          continue;
        }
      }
      if (t.id === host.activeTab()) activeScanned = true;
      this.crossVersions.set(t.id, version);
      this.crossHits.set(t.id, result.hits);
      const tabRows = groupRows({ hits: result.hits }, t.id, host.lineOffsetOf(t.id));
      counts[i] = { ...counts[i], count: result.total, lines: tabRows.length };
      total += result.total;
      kept += result.hits.length;
      rows.push(...tabRows);
      this.crossRows = rows.slice();
      this.crossCounts = counts.slice();
    }
    if (seq !== this.#crossSeq) return;
    if (restart) {
      this.#scheduleCross();
      return;
    }
    this.crossRows = rows;
    this.crossCounts = counts;
    this.crossTotal = total;
    this.crossTruncated = total > kept;
    this.crossPending = false;
    this.#resultsKey = this.#key('all');
    const at = this.#caretLine();
    const idx = rows.findIndex((r) => r.group === host.activeTab() && r.line === at);
    this.activeRow = idx >= 0 ? idx : null;
    if (this.deferred && activeScanned && !this.crossNotice && sameQuery(q, this.query)) {
      this.deferred = false;
      this.#installReal();
    }
  }

  cancel(): void {
    this.#local.cancel();
    this.#crossRunner.cancel();
    ++this.#scanSeq;
    ++this.#crossSeq;
    if (this.#timer) clearTimeout(this.#timer);
    this.pending = false;
    this.crossPending = false;
    this.notice = TEXTS.cancelled;
    this.crossNotice = TEXTS.cancelled;
    if (!this.#isDoc(this.#resultsDoc)) {
      this.hits = new HitList();
      this.rows = [];
    }
  }

  // ---- stepping and jumping --------------------------------------------------------------

  #caretLine(): number {
    const head = this.view.state.selection.main.head;
    const off = this.tab ? (this.host?.lineOffsetOf(this.tab) ?? 0) : 0;
    return this.view.state.doc.lineAt(head).number + off;
  }

  #syncActive(): void {
    const sel = this.view.state.selection.main;
    const i = this.hits.indexOf(sel.from, sel.to);
    if (i < 0) {
      this.activeRow = null;
      return;
    }
    const r = this.rows.findIndex((row) => i >= row.firstHit && i < row.firstHit + row.count);
    this.activeRow = r >= 0 ? r : null;
  }

  step(dir: 1 | -1): void {
    if (this.cross ? this.crossPending : this.pending) return;
    const rows = this.cross ? this.crossRows : this.rows;
    if (rows.length === 0) return;
    const cur = this.activeRow;
    const next = cur === null ? (dir > 0 ? 0 : rows.length - 1) : (cur + dir + rows.length) % rows.length;
    if (this.query.search) this.host?.onSearchUsed(this.query.search);
    void this.jump(next);
  }

  async jump(index: number): Promise<void> {
    if (this.cross) return this.#jumpCross(index);
    const row = this.rows[index];
    if (!row) return;
    if (!this.#isDoc(this.#resultsDoc) || this.#resultsKey !== this.#key(this.tab ?? '')) {
      this.schedule();
      return;
    }
    const from = this.hits.from(row.firstHit);
    const to = this.hits.to(row.firstHit);
    this.activeRow = index;
    this.view.dispatch({ selection: { anchor: from, head: to }, effects: View.scrollIntoView(from, { y: 'center' }) });
    this.view.focus();
    const line = this.view.state.doc.lineAt(from);
    this.host?.onJump(row.line, from - line.from);
  }

  async #jumpCross(index: number): Promise<void> {
    const host = this.host;
    const row = this.crossRows[index];
    if (!host || !row) return;
    if (this.#resultsKey !== this.#key('all') || host.versionOf(row.group) !== this.crossVersions.get(row.group)) {
      this.schedule();
      return;
    }
    collapsedGroups.delete(row.group);
    this.collapsedVersion++;
    this.activeRow = index;
    const hits = this.crossHits.get(row.group);
    const hit = hits && row.firstHit < hits.length ? { col: hits.col(row.firstHit), len: hits.len(row.firstHit) } : undefined;
    const title = host.tabs().find((t) => t.id === row.group)?.title ?? '';
    if (row.group !== host.activeTab()) {
      const version = this.crossVersions.get(row.group);
      const view = this.view;
      // The new tab's editor state opens its own panel with the same query and finishes the jump.
      pendingJump = { group: row.group, line: row.line, col: hit?.col ?? 0, len: hit?.len ?? 0, version, title, query: { ...this.query } };
      let ok = false;
      try {
        ok = await host.activate(row.group);
      } catch {
        ok = false;
      }
      if (!ok) {
        pendingJump = null;
        this.crossNotice = `打开「${title}」失败`;
        return;
      }
      if (!searchPanelOpen(view.state)) openSearchPanel(view);
      if (pendingJump) view.dom.querySelector('.sm-search-column')?.dispatchEvent(new CustomEvent('sm-search-adopt'));
      return;
    }
    this.#jumpToLine(row.line, hit?.col ?? 0, hit?.len ?? 0, title);
  }

  #jumpToLine(line: number, col: number, len: number, title: string): void {
    const off = this.tab ? (this.host?.lineOffsetOf(this.tab) ?? 0) : 0;
    const n = line - off;
    const doc = this.view.state.doc;
    if (n < 1 || n > doc.lines) {
      this.crossNotice = `「${title}」的这一行不在当前加载的内容里`;
      return;
    }
    const l = doc.line(n);
    const from = Math.min(l.to, l.from + col);
    const to = Math.min(l.to, from + len);
    this.view.dispatch({ selection: { anchor: from, head: to }, effects: View.scrollIntoView(from, { y: 'center' }) });
    this.view.focus();
    this.host?.onJump(line, col);
  }

  /** A panel opened by a cross-tab jump finishes it in its own editor state. */
  adoptPendingJump(): void {
    const j = pendingJump;
    if (!j || j.group !== this.tab) return;
    pendingJump = null;
    this.cross = true;
    this.setQuery(j.query);
    if (this.host?.versionOf(j.group) !== j.version) this.crossNotice = TEXTS.stale;
    this.#jumpToLine(j.line, j.col, j.len, j.title);
  }

  toggleGroup(id: string): void {
    if (collapsedGroups.has(id)) collapsedGroups.delete(id);
    else collapsedGroups.add(id);
    this.collapsedVersion++;
  }

  // ---- replacing -------------------------------------------------------------------------

  #replacement(matched: string): string {
    const q = this.query;
    if (!q.regexp) return q.replace;
    try {
      return matched.replace(new RegExp(q.search, q.caseSensitive ? '' : 'i'), q.replace);
    } catch {
      return q.replace;
    }
  }

  /** Replaces the active hit, else the first one after the caret, from the scan's hits. */
  replaceCurrent(): void {
    const hits = this.hits;
    if (!this.canReplace || this.cross || hits.length === 0) return;
    if (!this.#isDoc(this.#resultsDoc)) return this.schedule();
    const sel = this.view.state.selection.main;
    let i = hits.indexOf(sel.from, sel.to);
    if (i < 0) i = hits.firstFrom(sel.head);
    if (i >= hits.length) i = 0;
    const from = hits.from(i);
    const to = hits.to(i);
    const doc = this.view.state.doc;
    const insert = this.#replacement(doc.sliceString(from, to));
    this.view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length }, userEvent: 'input.replace' });
  }

  /** Replaces every hit in the current text in one change; a truncated list is scanned again without a cap. */
  async replaceAll(): Promise<void> {
    if (!this.canReplace || this.cross) return;
    const doc = this.view.state.doc;
    if (!this.#isDoc(this.#resultsDoc)) return this.schedule();
    let hits = this.hits;
    if (this.truncated) {
      const q = this.query;
      try {
        const res = await this.#local.run({
          source: this.#source(doc), query: q.search, budgetMs: RUN_BUDGET_MS,
          options: { caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, isRegex: q.regexp, maxHits: Number.MAX_SAFE_INTEGER, nativeQuery: true },
        });
        if (this.view.state.doc !== doc) return;
        hits = res.allHits;
      } catch (e) {
        this.notice = (e as Error)?.name === 'TimeoutError' ? TEXTS.localTimeout : `搜索失败：${(e as Error)?.message ?? e}`;
        return;
      }
    }
    if (hits.length === 0) return;
    const changes = [];
    for (let i = 0; i < hits.length; i++) {
      const from = hits.from(i);
      const to = hits.to(i);
      changes.push({ from, to, insert: this.#replacement(doc.sliceString(from, to)) });
    }
    this.view.dispatch({ changes, userEvent: 'input.replace.all' });
  }

  // ---- the column ------------------------------------------------------------------------

  setWidth(w: number, save = true): void {
    this.preferredWidth = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(w)));
    if (save) this.host?.patchSettings({ searchPanelWidth: this.preferredWidth });
  }

  setCollapsed(on: boolean): void {
    this.resultsCollapsed = on;
    this.host?.patchSettings({ searchResultsCollapsed: on });
  }

  setReplaceVisible(on: boolean): void {
    this.replaceVisible = on;
    this.host?.patchSettings({ searchReplaceVisible: on });
  }

  /** Escape or ×: the panel closes and the editor has the focus again. */
  close(): void {
    closeSearchPanel(this.view);
    this.view.focus();
  }

  /** Whether the editor still holds the text of `doc`. */
  #isDoc(doc: Text | null): boolean {
    const now = this.view.state.doc;
    return !!doc && (now === doc || now.eq(doc));
  }

  /** The active tab's text as the worker keeps it: copied out of the editor only when it changed. */
  #source(doc: Text): TextSource {
    return { slot: this.tab ?? '', stamp: docStamp(doc), text: () => doc.toString() };
  }

  destroy(): void {
    this.#local.dispose();
    this.#crossRunner.dispose();
    if (this.#timer) clearTimeout(this.#timer);
    if (this.#invisTimer) clearTimeout(this.#invisTimer);
  }
}

let pendingJump: {
  group: string; line: number; col: number; len: number; version: string | undefined; title: string; query: PanelQuery;
} | null = null;

/** Rows of a local scan take their text from the document the scan read, a line at a time. */
function lineSource(hits: HitList, doc: Text): RowSource {
  return { hits, lineText: (n) => (n >= 1 && n <= doc.lines ? doc.line(n).text : '') };
}

function named(name: string, message: string): Error {
  const e = new Error(message);
  e.name = name;
  return e;
}

function validRegex(src: string): boolean {
  try {
    new RegExp(src, 'u');
    return true;
  } catch {
    try {
      new RegExp(src);
      return true;
    } catch {
      return false;
    }
  }
}

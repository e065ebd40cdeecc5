// The page's client of the back end's large-file probe: head and tail, line ranges, the
// background line index, the background search with its progress events, and the tail preview.
// Late answers never overwrite newer state: searches are numbered and carry the job id, tail
// loads are counted, index builds are marked per path.
import { listen as bridgeListen, type UnlistenFn } from '../bridge';
import { AppApi, formatCommandError } from '../commands';

export interface ProbeMeta {
  path: string;
  size: number;
  encoding: string;
  encodingDetected: boolean;
  totalLines: number | null;
  indexed: boolean;
  indexProgress: number;
  /** Unix milliseconds of the file's last write; absent when the system gives none. */
  mtime?: number | null;
}

export interface LineWindow {
  startLine: number;
  lines: string[];
  nextLine: number;
  atEof: boolean;
  totalLines: number | null;
  lossy: boolean;
  truncated?: boolean;
}

export interface ProbeHit {
  line: number;
  preview: string;
  columns: number[];
  count: number;
}

interface IndexEvent {
  path: string;
  encoding: string | null;
  scannedBytes: number;
  totalBytes: number;
  lines: number;
  done: boolean;
  cancelled: boolean;
  error?: string | null;
}

interface SearchEvent {
  jobId: string;
  hits: ProbeHit[];
  scannedLines: number;
  totalMatches: number;
  hitLines: number;
  done: boolean;
  error: string | null;
}

export type ProbeApi = Pick<
  typeof AppApi,
  'probeOpen' | 'probeTail' | 'probeRange' | 'probeBuildIndex' | 'probeSearch' | 'probeCancel' | 'probeMeta'
>;

export interface ProbeClientDeps {
  api?: ProbeApi;
  listen?: <T>(event: string, fn: (m: { payload: T }) => void) => Promise<UnlistenFn>;
  now?: () => number;
}

export const INDEX_EVENT = 'sm://probe-index-progress';
export const SEARCH_EVENT = 'sm://probe-search-progress';
/** How often a running search adds its newly received rows to the listed hits. */
export const HIT_LIST_EVERY_MS = 250;
/** How long a search runs before the viewer shows it running; a quicker one shows only its end. */
export const SEARCH_SHOWN_AFTER_MS = 250;

/** Index builds serve every member of an encoding family. */
export function encodingFamily(enc: string | null | undefined): string {
  return enc === 'utf16le' || enc === 'utf16be' ? enc : 'single';
}

export const PATTERN_CHIPS: readonly { label: string; pattern: string }[] = [
  { label: 'ERROR|WARN', pattern: 'ERROR|WARN' },
  { label: '日期', pattern: '\\d{4}-\\d{2}-\\d{2}' },
  { label: '时间', pattern: '\\d{2}:\\d{2}:\\d{2}' },
  { label: 'IP', pattern: '\\d{1,3}(\\.\\d{1,3}){3}' },
];

export class ProbeClient {
  path = $state('');
  title = $state('');
  meta = $state<ProbeMeta | null>(null);
  tab = $state<'glance' | 'range' | 'search'>('glance');
  encoding = $state<string | null>(null);
  chunk = $state<LineWindow | null>(null);
  glanceHead = $state<LineWindow | null>(null);
  glanceTail = $state<LineWindow | null>(null);
  glanceLoading = $state(false);
  rangeLoading = $state(false);

  tailTabId = $state('');
  tailPath = $state('');
  tailTitle = $state('');
  tailEncoding = $state<string | null>(null);
  tailChunk = $state<LineWindow | null>(null);
  tailLoading = $state(false);
  tailError = $state('');
  tailUpdatedAt = $state<number | null>(null);

  error = $state('');
  /** The file's size or last write differs from what the first read of this opening saw. */
  changedSinceOpen = $state(false);
  #openedAs: { size: number; mtime: number | null } | null = null;
  indexProgress = $state(0);
  indexBuilding = $state(false);
  indexed = $state(false);

  // Up to 2,000 rows arrive in batches: kept as plain objects, the list replaced per batch.
  // While a search runs, batches after the first are listed together at most every
  // HIT_LIST_EVERY_MS (each longer list repaints the whole list), the last with the final event.
  hits = $state.raw<ProbeHit[]>([]);
  /** Hit rows received for the current search, listed or about to be. */
  hitsReceived = $state(0);
  /** What the listed hits were searched with (the box may have changed since). */
  searched = $state.raw<{ pattern: string; isRegex: boolean; caseSensitive: boolean }>({ pattern: '', isRegex: false, caseSensitive: true });
  pattern = $state('');
  isRegex = $state(false);
  caseSensitive = $state(true);
  searching = $state(false);
  totalMatches = $state(0);
  hitLines = $state(0);
  scannedLines = $state(0);

  rangeStart = $state(1);
  rangeLines = $state(200);

  /** Told when a line index of a path is ready. */
  onIndexed: ((path: string) => void) | null = null;

  #tailSeq = 0;
  #jobId: string | null = null;
  #searchSeq = 0;
  // Events that came while a search's job id was still on its way: the job starts before its
  // id reaches the page, and a quick one can report (even end) first.
  #early: SearchEvent[] | null = null;
  #heldHits: ProbeHit[] = [];
  #listTimer: ReturnType<typeof setTimeout> | null = null;
  // A new search reaches the screen SEARCH_SHOWN_AFTER_MS after it starts, or with its end if that
  // comes first: until then the last results stay and its events wait here. Drawn at once, the
  // cleared list and the first counters took frames that the search's own events then waited
  // behind (the window's thread draws the frame and passes the events).
  #unshown: { searched: ProbeClient['searched']; events: SearchEvent[] } | null = null;
  #showTimer: ReturnType<typeof setTimeout> | null = null;
  #listening: Promise<void> | null = null;
  #unlisten: UnlistenFn[] = [];
  #building = new Set<string>();
  #indexedPaths = new Set<string>();
  #wanted = new Map<string, string | null>();
  #api: ProbeApi;
  #listen: NonNullable<ProbeClientDeps['listen']>;
  #now: () => number;

  constructor(deps: ProbeClientDeps = {}) {
    this.#api = deps.api ?? AppApi;
    this.#listen = deps.listen ?? ((e, fn) => bridgeListen(e, fn));
    this.#now = deps.now ?? (() => Date.now());
  }

  /** Installs both event listeners once per page; failures leave the viewer without progress. */
  installListeners(): Promise<void> {
    this.#listening ??= (async () => {
      const regs = await Promise.allSettled([
        this.#listen<IndexEvent>(INDEX_EVENT, (m) => this.#onIndex(m.payload)),
        this.#listen<SearchEvent>(SEARCH_EVENT, (m) => this.#onSearch(m.payload)),
      ]);
      for (const r of regs) if (r.status === 'fulfilled') this.#unlisten.push(r.value);
    })();
    return this.#listening;
  }

  async open(path: string, title: string, encoding: string | null = null): Promise<void> {
    void this.cancelSearch();
    this.path = path;
    this.title = title;
    this.encoding = encoding;
    this.meta = null;
    this.#openedAs = null;
    this.changedSinceOpen = false;
    this.tab = 'glance';
    this.chunk = null;
    this.glanceHead = null;
    this.glanceTail = null;
    this.error = '';
    this.#clearResults();
    this.indexed = false;
    this.indexBuilding = this.#building.has(path);
    this.indexProgress = 0;
    this.rangeStart = 1;
    await this.installListeners();
    const ok = await this.loadGlance();
    if (ok && this.path === path && !this.indexed) await this.ensureIndex(path, this.encoding);
  }

  close(): void {
    void this.cancelSearch();
    this.path = '';
    this.title = '';
    this.meta = null;
    this.#openedAs = null;
    this.changedSinceOpen = false;
    this.chunk = null;
    this.glanceHead = null;
    this.glanceTail = null;
    this.#dropHeldHits();
    this.hits = [];
    this.hitsReceived = 0;
    this.error = '';
  }

  async setEncoding(encoding: string): Promise<void> {
    this.encoding = encoding;
    if (this.tab === 'search') this.#clearResults();
    const ok = await this.loadGlance();
    if (ok && !this.indexed && this.path) await this.ensureIndex(this.path, encoding);
    if (this.tab === 'search' && this.pattern) await this.startSearch();
    else if (this.tab === 'range') await this.loadRange();
  }

  reloadCurrent(): Promise<boolean> {
    return this.tab === 'range' ? this.loadRange() : this.loadGlance();
  }

  async refreshMeta(): Promise<void> {
    if (!this.path) return;
    const path = this.path;
    try {
      const meta = (await this.#api.probeMeta(path, this.encoding)) as ProbeMeta;
      if (this.path === path) this.#takeMeta(meta);
    } catch (e) {
      if (this.path === path) this.error = formatCommandError(e);
    }
  }

  /** Reads the meta again to see whether the file changed; a failed read says nothing. */
  async checkChanged(): Promise<void> {
    const path = this.path;
    if (!path || !this.#openedAs) return;
    try {
      const meta = (await this.#api.probeMeta(path, this.encoding)) as ProbeMeta;
      if (this.path === path && this.#openedAs) this.#takeMeta(meta);
    } catch {
      // the next read reports what is wrong with the file
    }
  }

  #takeMeta(meta: ProbeMeta): void {
    this.meta = meta;
    const now = { size: meta.size, mtime: meta.mtime ?? null };
    if (!this.#openedAs) this.#openedAs = now;
    else if (now.size !== this.#openedAs.size || now.mtime !== this.#openedAs.mtime) this.changedSinceOpen = true;
  }

  async loadGlance(): Promise<boolean> {
    const path = this.path;
    if (!path) return false;
    this.glanceLoading = true;
    try {
      const r = (await this.#api.probeOpen(path, this.encoding, 1000)) as {
        meta: ProbeMeta;
        head: LineWindow;
        tail: LineWindow;
        headError: string | null;
        tailError: string | null;
      };
      if (this.path !== path) return false;
      this.#takeMeta(r.meta);
      this.indexed = !!r.meta.indexed;
      if (r.meta.indexed) this.indexProgress = 1;
      else if (!this.indexBuilding) this.indexProgress = r.meta.indexProgress ?? 0;
      this.glanceHead = r.head;
      this.glanceTail = r.head?.atEof ? null : r.tail;
      const errors = [r.headError, r.tailError].filter((x): x is string => !!x);
      this.error = errors.join('；');
      return errors.length === 0;
    } catch (e) {
      if (this.path === path) this.error = formatCommandError(e);
      return false;
    } finally {
      if (this.path === path) this.glanceLoading = false;
    }
  }

  async loadRange(): Promise<boolean> {
    const path = this.path;
    if (!path) return false;
    this.rangeLoading = true;
    try {
      const start = Math.max(1, Math.floor(this.rangeStart) || 1);
      const lines = Math.min(20000, Math.max(1, Math.floor(this.rangeLines) || 1));
      const chunk = (await this.#api.probeRange(path, this.encoding, start, lines)) as LineWindow;
      if (this.path !== path) return false;
      this.chunk = chunk;
      this.error = '';
      return true;
    } catch (e) {
      if (this.path === path) this.error = formatCommandError(e);
      return false;
    } finally {
      if (this.path === path) this.rangeLoading = false;
    }
  }

  gotoLine(line: number): Promise<boolean> {
    this.tab = 'range';
    this.rangeStart = Math.max(1, line - 5);
    this.rangeLines = 20;
    return this.loadRange();
  }

  buildIndex(): Promise<void> {
    return this.path ? this.ensureIndex(this.path, this.encoding) : Promise.resolve();
  }

  /** Whether an index build of the path ended well in this page. */
  wasIndexed(path: string): boolean {
    return this.#indexedPaths.has(path);
  }

  async ensureIndex(path: string, encoding: string | null): Promise<void> {
    if (this.#building.has(path)) {
      this.#wanted.set(path, encoding);
      return;
    }
    this.#building.add(path);
    if (path === this.path) {
      this.indexBuilding = true;
      this.indexProgress = 0;
    }
    await this.installListeners();
    try {
      await this.#api.probeBuildIndex(path, encoding);
    } catch (e) {
      this.#building.delete(path);
      if (path === this.path) {
        this.indexBuilding = false;
        this.error = formatCommandError(e);
      }
    }
  }

  #onIndex(p: IndexEvent): void {
    if (!p || typeof p.path !== 'string') return;
    if (p.done) {
      this.#building.delete(p.path);
      if (this.#wanted.has(p.path)) {
        const want = this.#wanted.get(p.path)!;
        this.#wanted.delete(p.path);
        if (encodingFamily(want) !== encodingFamily(p.encoding)) void this.ensureIndex(p.path, want);
      }
    }
    if (p.done && !p.cancelled && !p.error) {
      this.#indexedPaths.add(p.path);
      this.onIndexed?.(p.path);
    }
    if (p.path !== this.path) return;
    this.indexProgress = p.totalBytes > 0 ? Math.min(1, p.scannedBytes / p.totalBytes) : 0;
    if (!p.done) return;
    this.indexBuilding = this.#building.has(p.path);
    this.indexed = !p.cancelled && !p.error;
    if (p.error) this.error = p.error;
    if (this.indexed) {
      this.indexProgress = 1;
      void this.loadGlance().then((ok) => {
        if (ok && !this.indexed && this.path === p.path) void this.ensureIndex(p.path, this.encoding);
      });
    }
  }

  async startSearch(): Promise<void> {
    const path = this.path;
    const pattern = this.pattern;
    if (!path || !pattern) return;
    await this.cancelSearch();
    const seq = ++this.#searchSeq;
    await this.installListeners();
    if (seq !== this.#searchSeq) return;
    this.#early = [];
    // The command leaves before the page redraws for the new search (a first draw of the
    // counters can take tens of milliseconds).
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(this.#api.probeSearch(path, this.encoding, pattern, this.isRegex, this.caseSensitive));
    } catch (e) {
      answer = Promise.reject(e);
    }
    this.#unshown = { searched: { pattern, isRegex: this.isRegex, caseSensitive: this.caseSensitive }, events: [] };
    this.#showTimer = setTimeout(() => this.#showSearch(), SEARCH_SHOWN_AFTER_MS);
    try {
      const jobId = String(await answer);
      if (seq !== this.#searchSeq) {
        void Promise.resolve(this.#api.probeCancel(jobId)).catch(() => undefined);
        return;
      }
      this.#jobId = jobId;
      const early = this.#early ?? [];
      this.#early = null;
      for (const p of early) if (this.#jobId === jobId) this.#onSearch(p);
    } catch (e) {
      if (seq !== this.#searchSeq) return;
      this.#early = null;
      this.#showSearch();
      this.searching = false;
      this.error = formatCommandError(e);
    }
  }

  /** The current search's start, and what it reported so far, reach the screen. */
  #showSearch(): void {
    const run = this.#unshown;
    this.#dropUnshown();
    if (!run) return;
    this.#clearResults();
    this.searched = run.searched;
    this.error = '';
    this.searching = true;
    for (const p of run.events) this.#takeSearchEvent(p);
  }

  /** No hits listed or held, and the counters at zero. */
  #clearResults(): void {
    this.#dropHeldHits();
    this.hits = [];
    this.hitsReceived = 0;
    this.totalMatches = this.hitLines = this.scannedLines = 0;
  }

  #dropUnshown(): void {
    if (this.#showTimer !== null) clearTimeout(this.#showTimer);
    this.#showTimer = null;
    this.#unshown = null;
  }

  #onSearch(p: SearchEvent): void {
    if (!p) return;
    // Bounded: a job sends at most ten batches of rows, the rest are counters.
    if (this.#jobId === null && this.#early && this.#early.length < 256) this.#early.push(p);
    if (p.jobId !== this.#jobId || this.#jobId === null) return;
    const run = this.#unshown;
    if (run && !p.done) {
      // only the latest counters matter: an event without rows replaces one without rows before it
      const last = run.events[run.events.length - 1];
      if (last && !last.hits?.length && !p.hits?.length) run.events[run.events.length - 1] = p;
      else run.events.push(p);
      return;
    }
    if (run) this.#showSearch();
    this.#takeSearchEvent(p);
  }

  #takeSearchEvent(p: SearchEvent): void {
    if (p.hits?.length) {
      this.#heldHits.push(...p.hits);
      this.hitsReceived += p.hits.length;
      if (this.hits.length === 0) this.#listHeldHits();
      else this.#listTimer ??= setTimeout(() => this.#listHeldHits(), HIT_LIST_EVERY_MS);
    }
    if (p.done) this.#listHeldHits();
    this.scannedLines = p.scannedLines;
    this.totalMatches = p.totalMatches;
    this.hitLines = p.hitLines;
    if (p.done) {
      this.searching = false;
      this.#jobId = null;
      if (p.error) this.error = p.error;
      // a whole-file scan is where a file growing under the viewer shows first
      void this.checkChanged();
    }
  }

  #listHeldHits(): void {
    if (this.#listTimer !== null) clearTimeout(this.#listTimer);
    this.#listTimer = null;
    if (this.#heldHits.length) this.hits = this.hits.concat(this.#heldHits);
    this.#heldHits = [];
  }

  #dropHeldHits(): void {
    if (this.#listTimer !== null) clearTimeout(this.#listTimer);
    this.#listTimer = null;
    this.#heldHits = [];
  }

  async cancelSearch(): Promise<void> {
    this.#searchSeq++;
    this.#early = null;
    // a search stopped before it was shown leaves the screen as it was
    this.#dropUnshown();
    this.#listHeldHits();
    const job = this.#jobId;
    this.#jobId = null;
    this.searching = false;
    if (job) await Promise.resolve(this.#api.probeCancel(job)).catch(() => undefined);
  }

  // ---- tail preview --------------------------------------------------------------------------

  openTail(tabId: string, path: string, title: string, encoding: string | null): Promise<void> {
    this.tailTabId = tabId;
    this.tailPath = path;
    this.tailTitle = title;
    this.tailEncoding = encoding;
    this.tailChunk = null;
    this.tailError = '';
    this.tailUpdatedAt = null;
    return this.refreshTail();
  }

  async refreshTail(): Promise<void> {
    const path = this.tailPath;
    if (!path) return;
    const seq = ++this.#tailSeq;
    this.tailLoading = true;
    try {
      const chunk = (await this.#api.probeTail(path, this.tailEncoding, 1000)) as LineWindow;
      if (seq !== this.#tailSeq) return;
      this.tailChunk = chunk;
      this.tailError = '';
      this.tailUpdatedAt = this.#now();
    } catch (e) {
      if (seq !== this.#tailSeq) return;
      this.tailError = formatCommandError(e);
    } finally {
      if (seq === this.#tailSeq) this.tailLoading = false;
    }
  }

  closeTail(): void {
    this.#tailSeq++;
    this.tailTabId = this.tailPath = this.tailTitle = '';
    this.tailEncoding = null;
    this.tailChunk = null;
    this.tailLoading = false;
    this.tailError = '';
    this.tailUpdatedAt = null;
  }

  dispose(): void {
    this.close();
    this.closeTail();
    this.#unlisten.forEach((f) => f());
    this.#unlisten = [];
    this.#listening = null;
  }
}

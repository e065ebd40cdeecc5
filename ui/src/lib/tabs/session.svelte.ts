// The workspace's memory across starts and windows: the list of open files written to the
// recovery manifest after every change, the restore at start, the recovery copies of unsaved
// edits (so a killed program brings them back), the single-flight shutdown, and the hand-off of
// a tab to a pop-out window and back.
import { untrack } from 'svelte';
import { AppApi, formatCommandError } from '../commands';
import { baseName } from '../format';
import { classify } from '../reader/formats';
import type { TabStore } from './tab-store.svelte';
import { blankRecord, normalizeMtime, pathKey, type Platform, type TabRecord, type TextDocument } from './tab-record';

export interface SessionEntry {
  path: string;
  title: string;
  encoding: string;
  temp: boolean;
  recoverySource?: string | null;
}

/** A file of a restore that waits for the user's word because of its size. */
export interface LargeEntry extends SessionEntry {
  size: number;
}

export interface RestoreResult {
  restored: number;
  large: LargeEntry[];
  sessionPresent: boolean;
}

export type PopoutRole = 'editor' | 'preview';

export interface PopoutPayload {
  tab: {
    id: string; title: string; path: string | null; tempPath: string | null; encoding: string;
    encodingDetected: boolean; lineEnding: string; eolProfile: unknown; eolMode: string | null; tier: string;
    editable: boolean; readOnly: boolean; editing?: boolean; lastSavePath?: string | null; isBinary: boolean;
    lossless: boolean; forcedText: boolean; size: number; mtime: number | null; lineCount: number; isDirty: boolean;
    cursorLine: number; cursorColumn: number; window: unknown; novelFormat?: boolean; lineNumbers?: boolean | null;
  };
  text: string;
  role?: PopoutRole;
}

const ENCODINGS = new Set(['utf8', 'utf8bom', 'utf16le', 'utf16be', 'gbk', 'ansi', 'shiftjis', 'euckr', 'big5', 'windows1252']);
/** The note the back end gives a copy that no manifest entry names. */
export const UNREGISTERED_NOTE = '未登记的本地草稿（请核对内容后另存为）';
export const RECOVERED_TEXT = (n: number) => `已找回上次没来得及另存的改动（${n} 个标签）—— 原文件没有被改`;
export const RECENT_INSTEAD_TEXT = '没有可用的上次会话记录，已改为打开最近使用的文件';
export const PAYLOAD_GONE_TEXT = '没有取到要打开的内容 —— 这个窗口可能已经被主窗口关闭过了。';
/** The page-origin storage key of the path that was active when the list was last written. */
export const ACTIVE_KEY = 'kestrolane-session-active';
/**
 * The edit state of a tab handed to a pop-out, under this key and the tab id in the windows'
 * common page storage, for a back end whose pop-out record does not carry it.
 */
export const HANDOFF_KEY = 'kestrolane-popout-tab.';
/** A copy is written this long after the last edit (and at once when the tab loses focus). */
export const COPY_DELAY_MS = 1000;

export const POPOUT_REFUSALS = {
  busy: '这个标签正在弹出独立窗口，请等窗口打开',
  page: '「支持的文件格式」「更新日志」这类独立页面没有正文，弹出后是个空窗口 —— 不能弹出到独立窗口。',
  reader: 'PDF / EPUB / 图片 / 影音 / 办公文档这类阅读文件不支持弹出到独立窗口 —— 弹出的是编辑器，而它们的内容不在编辑器里（弹过去只会是个空窗口）。',
  archive: '压缩包内的文件没有独立的磁盘文件可搬 —— 不能弹出到独立窗口；需要的话请先解压。',
  huge: '超大文件（超过 2GB）只能只读浏览，不能弹出到独立窗口。',
};

/** Why a tab cannot move to a window of its own, or null when it can. */
export function popOutRefusal(tab: TabRecord | null | undefined): string | null {
  if (!tab) return '这个标签已经不在了。';
  if (tab.page) return POPOUT_REFUSALS.page;
  if (tab.container) return POPOUT_REFUSALS.archive;
  if (tab.reader) return POPOUT_REFUSALS.reader;
  if (tab.tier === 'huge') return POPOUT_REFUSALS.huge;
  return null;
}

/** What a file of the given size tier does when it opens: asked, opened in windows or refused. */
export function largeOpenMode(
  tier: string,
  s: { largeFileMode?: unknown; largeFileAutoOpen?: unknown },
  restoring: boolean,
): 'normal' | 'ask' | 'windowed' | 'blocked' {
  if (tier === 'normal') return 'normal';
  if (restoring && !s.largeFileAutoOpen) return 'ask';
  if (tier === 'huge' || s.largeFileMode !== false) return 'windowed';
  return 'blocked';
}

// 64-bit FNV-1a over the UTF-16 units, as 16 hex digits.
function pathHash(text: string): string {
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i < text.length; i++) {
    h ^= BigInt(text.charCodeAt(i));
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h.toString(16).padStart(16, '0');
}

/**
 * The file name of a source's recovery copy: a fixed function of the source path, so the window
 * holding the tab writes it and any window can name it. The readable part is the file's name.
 */
export function recoveryCopyName(source: string): string {
  const stem = baseName(source).replace(/[^\p{L}\p{N}._-]+/gu, '_').slice(0, 48) || 'text';
  return `${stem}~${pathHash(source)}.txt`;
}

function joinPath(dir: string, name: string): string {
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + name : `${dir}/${name}`;
}

function isAbsolute(p: string): boolean {
  return p.startsWith('/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\');
}

/** Entries of one path collapse into one: the last one's values at the first one's place. */
export function collapseEntries(entries: SessionEntry[], platform: Platform): SessionEntry[] {
  const at = new Map<string, number>();
  const out: SessionEntry[] = [];
  for (const e of entries) {
    const key = pathKey(e.path, platform);
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(e);
    } else out[i] = e;
  }
  return out;
}

/** An entry as read back, or null when it is not one. */
function entryOf(v: unknown): SessionEntry | null {
  if (!v || typeof v !== 'object') return null;
  const e = v as Record<string, unknown>;
  if (typeof e.path !== 'string' || e.path.trim() === '') return null;
  const entry: SessionEntry = {
    path: e.path,
    title: typeof e.title === 'string' ? e.title : baseName(e.path),
    encoding: typeof e.encoding === 'string' && ENCODINGS.has(e.encoding) ? e.encoding : 'utf8',
    temp: e.temp === true,
  };
  if (typeof e.recoverySource === 'string' && e.recoverySource !== '') entry.recoverySource = e.recoverySource;
  return entry;
}

export interface SessionApi {
  sessionRead(): Promise<unknown>;
  sessionWrite(entries: unknown): Promise<unknown>;
  fileExists(path: string): Promise<boolean>;
  probePath(path: string): Promise<unknown>;
  fileStamp(path: string): Promise<unknown>;
  autosaveInfo(): Promise<unknown>;
  clipExport(path: string, content: string | Uint8Array, overwrite: boolean): Promise<unknown>;
  openFile(path: string): Promise<unknown>;
  dropTab(id: string): Promise<unknown>;
  openPopoutWindow(payload: unknown): Promise<unknown>;
  replacePopoutPayload(label: string, payload: unknown): Promise<unknown>;
}

export interface SessionDeps {
  tabs: TabStore;
  api?: SessionApi;
  /** The whole text of a tab (from the editor, or from the back end for a parked tab). */
  textOf(id: string): Promise<string>;
  /** The caret of the shown tab. */
  caret(): { line: number; column: number };
  /** Puts the caret of the shown tab at a line and column (1-based). */
  placeCaret?(line: number, column: number): void;
  storage?: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  timers?: { set(fn: () => void, ms: number): unknown; clear(t: unknown): void };
  /**
   * Opens a large file the user or the settings let open. The windowed opening of large files
   * takes this over; until then the file opens as any other.
   */
  openLarge?: (entry: SessionEntry) => Promise<void>;
  log?: (...a: unknown[]) => void;
}

interface CopyRecord {
  copy: string;
  source: string;
  title: string;
}

/** The preview kind of a path: Markdown, HTML and CSV files have one. */
export function previewKind(path: string | null | undefined): 'md' | 'html' | 'csv' | null {
  const p = (path ?? '').toLowerCase();
  if (/\.(md|markdown)$/.test(p)) return 'md';
  if (/\.html?$/.test(p)) return 'html';
  if (/\.(csv|tsv)$/.test(p)) return 'csv';
  return null;
}

/** What the pop-out hand-off needs of the window links. */
export interface LinkEngine {
  readonly myLabel: string;
  createLink(o: { sourceLabel: string; targetLabel: string; kind: string; mode: string; peerPath: string | null; sourceTabId: string | null }): Promise<string>;
}

export class Session {
  /** Files that belong to the session although no tab here shows them. */
  retained: SessionEntry[] = [];
  /** The window links, once they are running; without them a preview window opens unlinked. */
  linkEngine: LinkEngine | null = null;
  readonly deps: SessionDeps;
  readonly api: SessionApi;

  #queue: Promise<unknown> = Promise.resolve();
  #popping = new Set<string>();
  #shutdown: Promise<boolean> | null = null;
  #stopped = false;
  #dir: string | null = null;
  #dirAsked: Promise<string | null> | null = null;
  // Recovery copies on disk with text, by tab id; the writes run one after the other.
  #copies = new Map<string, CopyRecord>();
  #timers = new Map<string, unknown>();
  #scheduledRev = new Map<string, number>();
  #handedOff = new Set<string>();
  #copyChain: Promise<void> = Promise.resolve();
  #copyWarned = false;
  #stopWatch: (() => void) | null = null;

  constructor(deps: SessionDeps) {
    this.deps = deps;
    this.api = deps.api ?? (AppApi as unknown as SessionApi);
  }

  get #tabs(): TabStore {
    return this.deps.tabs;
  }
  #notice(kind: 'info' | 'success' | 'warn' | 'error', text: string): void {
    this.#tabs.notice = { kind, text };
  }
  #timer(fn: () => void, ms: number): unknown {
    return this.deps.timers ? this.deps.timers.set(fn, ms) : setTimeout(fn, ms);
  }
  #clearTimer(t: unknown): void {
    if (this.deps.timers) this.deps.timers.clear(t);
    else clearTimeout(t as ReturnType<typeof setTimeout>);
  }
  #storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null {
    try {
      return this.deps.storage ? this.deps.storage() : (globalThis.localStorage ?? null);
    } catch {
      return null;
    }
  }

  // ---- the manifest ----------------------------------------------------------------------

  /** The recovery folder, asked once (again after a failure). */
  recoveryDir(): Promise<string | null> {
    if (this.#dir) return Promise.resolve(this.#dir);
    this.#dirAsked ??= this.api.autosaveInfo().then(
      (info) => {
        const dir = (info as { tmpDir?: unknown })?.tmpDir;
        this.#dir = typeof dir === 'string' && dir ? dir : null;
        this.#dirAsked = null;
        return this.#dir;
      },
      () => {
        this.#dirAsked = null;
        return null;
      },
    );
    return this.#dirAsked;
  }

  /** The copy path of a source, when the recovery folder is known. */
  copyPathOf(source: string): string | null {
    return this.#dir ? joinPath(this.#dir, recoveryCopyName(source)) : null;
  }

  #inRecoveryDir(path: string): boolean {
    return !!this.#dir && path.startsWith(joinPath(this.#dir, ''));
  }

  /** The list the manifest gets now. */
  entries(): SessionEntry[] {
    const list: SessionEntry[] = [...this.retained];
    for (const t of this.#tabs.list) {
      if (!t.path || t.page || t.isFollower) continue;
      const encoding = ENCODINGS.has(t.encoding) ? t.encoding : 'utf8';
      if (this.#inRecoveryDir(t.path)) {
        list.push({ path: t.path, title: t.title, encoding, temp: true, recoverySource: UNREGISTERED_NOTE });
        continue;
      }
      list.push({ path: t.path, title: t.title, encoding, temp: false });
      const copy = this.#copies.get(t.id);
      if (copy) list.push({ path: copy.copy, title: t.title, encoding: 'utf8', temp: true, recoverySource: t.path });
    }
    return collapseEntries(list, this.#tabs.platform);
  }

  /** Writes the manifest after the writes before it; a failure is shown and passed on. */
  persistSession(): Promise<void> {
    if (this.#tabs.detached) return Promise.resolve();
    const entries = this.entries();
    this.#rememberActive();
    const run = this.#queue.catch(() => undefined).then(() => this.api.sessionWrite(entries));
    this.#queue = run;
    return run.then(
      () => undefined,
      (e) => {
        this.#notice('error', `会话清单保存失败，恢复记录可能未更新：${formatCommandError(e)}`);
        throw e;
      },
    );
  }

  #persistQuietly(): void {
    this.persistSession().catch(() => undefined);
  }

  #rememberActive(): void {
    if (this.#tabs.detached) return;
    const path = this.#tabs.active?.path;
    try {
      if (path) this.#storage()?.setItem(ACTIVE_KEY, path);
    } catch {
      // the storage is only a convenience
    }
  }

  /**
   * Starts following the workspace: the manifest is written whenever the list of files changes,
   * and every tab with unsaved edits keeps a recovery copy. Returns the stop function.
   */
  watch(): () => void {
    this.#stopWatch?.();
    void this.recoveryDir();
    const stop = $effect.root(() => {
      $effect(() => {
        const key = this.#tabs.list
          .map((t) => `${t.path ?? ''}\u0000${t.title}\u0000${t.encoding}\u0000${t.page ?? ''}`)
          .join('\u0001');
        void key;
        untrack(() => this.#persistQuietly());
      });
      $effect(() => {
        const snapshot = this.#snapshot();
        untrack(() => this.#onTabs(snapshot));
      });
      $effect(() => {
        const id = this.#tabs.activeId;
        untrack(() => this.activeChanged(id));
      });
    });
    this.#stopWatch = stop;
    return stop;
  }

  // ---- recovery copies -------------------------------------------------------------------

  #snapshot(): { id: string; rev: number; dirty: boolean }[] {
    return this.#tabs.list.map((t) => ({
      id: t.id,
      rev: t.rev,
      dirty: t.isDirty && t.editing && !t.isFollower && !!t.path && !t.reader && !t.container,
    }));
  }

  /** Looks at the tabs' edits now (the watch does this after every change). */
  trackTabs(): void {
    this.#onTabs(this.#snapshot());
  }

  #previousActive: string | null = null;
  /** The shown tab changed: the one left writes its copy at once. */
  activeChanged(id: string | null): void {
    const previous = this.#previousActive;
    this.#previousActive = id;
    if (previous && previous !== id) this.#flushCopy(previous);
    this.#rememberActive();
  }

  #onTabs(snapshot: { id: string; rev: number; dirty: boolean }[]): void {
    if (this.#stopped) return;
    const present = new Set<string>();
    for (const s of snapshot) {
      present.add(s.id);
      if (s.dirty) {
        if (this.#scheduledRev.get(s.id) === s.rev) continue;
        this.#scheduledRev.set(s.id, s.rev);
        const old = this.#timers.get(s.id);
        if (old !== undefined) this.#clearTimer(old);
        this.#timers.set(s.id, this.#timer(() => this.#flushCopy(s.id), COPY_DELAY_MS));
      } else {
        this.#scheduledRev.delete(s.id);
        this.#cancelTimer(s.id);
        if (this.#copies.has(s.id)) this.#clearCopy(s.id);
      }
    }
    for (const id of new Set([...this.#copies.keys(), ...this.#timers.keys()])) {
      if (present.has(id)) continue;
      this.#cancelTimer(id);
      this.#scheduledRev.delete(id);
      // A tab that moved to a pop-out keeps its copy: that window writes it from now on.
      if (this.#handedOff.has(id)) this.#copies.delete(id);
      else this.#clearCopy(id);
    }
  }

  #cancelTimer(id: string): void {
    const t = this.#timers.get(id);
    if (t !== undefined) this.#clearTimer(t);
    this.#timers.delete(id);
  }

  /** Writes a tab's copy now when one is due. */
  #flushCopy(id: string): void {
    if (!this.#timers.has(id)) return;
    this.#cancelTimer(id);
    this.#copyChain = this.#copyChain.then(() => this.#writeCopy(id)).catch(() => undefined);
  }

  async #writeCopy(id: string): Promise<void> {
    const tab = this.#tabs.tab(id);
    if (this.#stopped || !tab || !tab.path || !(tab.isDirty && tab.editing)) return;
    const dir = await this.recoveryDir();
    if (!dir) return;
    const copy = joinPath(dir, recoveryCopyName(tab.path));
    const text = await this.deps.textOf(id).catch((e: unknown) => {
      (this.deps.log ?? console.warn)('[Kestrolane] 读不到标签的文字，恢复副本没写', e);
      return null;
    });
    if (text === null) return;
    try {
      await this.api.clipExport(copy, text, true);
      this.#copyWarned = false;
    } catch (e) {
      if (!this.#copyWarned) {
        this.#copyWarned = true;
        this.#notice('error', `恢复副本写不进去，程序意外退出时这些改动找不回来（编辑不受影响）：${formatCommandError(e)}`);
      }
      return;
    }
    const now = this.#tabs.tab(id);
    if (!now || !(now.isDirty && now.editing)) {
      // The edits went while the copy was written: it is emptied again.
      await this.api.clipExport(copy, '', true).catch(() => undefined);
      return;
    }
    const first = !this.#copies.has(id);
    this.#copies.set(id, { copy, source: tab.path, title: tab.title });
    if (first) this.#persistQuietly();
  }

  /** The edits are gone: the copy is emptied and its entry leaves the manifest. */
  #clearCopy(id: string): Promise<void> {
    const rec = this.#copies.get(id);
    this.#copies.delete(id);
    if (!rec) return this.#copyChain;
    this.#copyChain = this.#copyChain
      .then(() => this.api.clipExport(rec.copy, '', true))
      .then(() => undefined, () => undefined);
    this.#persistQuietly();
    return this.#copyChain;
  }

  /** Resolves when every queued copy write has run (tests and shutdown wait on it). */
  get copiesWritten(): Promise<void> {
    return this.#copyChain;
  }

  // ---- restore ---------------------------------------------------------------------------

  /**
   * Reopens the last session's files in their order. `shown` is the path to bring to the front:
   * it is shown as soon as its own open has finished and every other file opens behind it, so no
   * other tab is drawn on the way (a tab the user picks meanwhile stays in front). Without one,
   * the first file that opens is shown.
   */
  async restoreSession(restore: boolean, shown: string | null = null): Promise<RestoreResult> {
    let read: { entries?: unknown; present?: unknown };
    try {
      read = ((await this.api.sessionRead()) ?? {}) as typeof read;
    } catch {
      return { restored: 0, large: [], sessionPresent: false };
    }
    await this.recoveryDir();
    const all = (Array.isArray(read.entries) ? read.entries : []).map(entryOf).filter((e): e is SessionEntry => !!e);
    const candidates = all.filter((e) => !e.temp && !e.recoverySource);
    const copies = all.filter((e) => e.temp || e.recoverySource);
    const large: LargeEntry[] = [];
    let restored = 0;
    if (!restore) {
      this.retained = candidates;
    } else {
      this.retained = [];
      this.#tabs.restorePending = candidates.length;
      const front = shown === null ? null : pathKey(shown, this.#tabs.platform);
      const held = front !== null && candidates.some((e) => pathKey(e.path, this.#tabs.platform) === front);
      for (const entry of candidates) {
        const hidden = held && pathKey(entry.path, this.#tabs.platform) !== front;
        try {
          if (await this.#restoreOne(entry, large, hidden)) restored++;
        } finally {
          this.#tabs.restorePending = Math.max(0, this.#tabs.restorePending - 1);
        }
      }
      this.#tabs.restorePending = 0;
    }
    await this.#recover(copies);
    return { restored, large, sessionPresent: read.present === true };
  }

  async #exists(path: string): Promise<boolean> {
    try {
      return (await this.api.fileExists(path)) === true;
    } catch {
      return false;
    }
  }

  /** True when the entry opened; a file that is gone is left out, one that failed is kept. */
  async #restoreOne(entry: SessionEntry, large: LargeEntry[], hidden = false): Promise<boolean> {
    if (!(await this.#exists(entry.path))) return false;
    if (!classify(entry.path)) {
      const probe = (await this.api.probePath(entry.path).catch(() => null)) as { tier?: string; size?: number } | null;
      const tier = probe?.tier ?? 'normal';
      const mode = largeOpenMode(tier, this.#tabs.deps.settings.current, true);
      if (mode === 'ask') {
        large.push({ ...entry, size: Number(probe?.size) || 0 });
        return false;
      }
      if (mode === 'blocked') {
        this.#notice('error', `「${baseName(entry.path)}」没有打开：大文件模式已关闭`);
        return false;
      }
      if (mode === 'windowed' && this.deps.openLarge) {
        await this.deps.openLarge(entry).catch(() => undefined);
        return this.#kept(entry);
      }
    }
    try {
      await this.#tabs.openPath(entry.path, { background: true, hidden, autoPlay: false });
    } catch {
      // kept below
    }
    return this.#kept(entry);
  }

  #kept(entry: SessionEntry): boolean {
    const key = pathKey(entry.path, this.#tabs.platform);
    const open = this.#tabs.list.some(
      (t) =>
        (t.path !== null && pathKey(t.path, this.#tabs.platform) === key) ||
        (t.tempPath !== null && pathKey(t.tempPath, this.#tabs.platform) === key),
    );
    if (!open) this.retained.push(entry);
    return open;
  }

  /** Brings the copies of unsaved edits back: into their source's tab, else as a copy tab. */
  async #recover(entries: SessionEntry[]): Promise<number> {
    let n = 0;
    for (const e of entries) {
      let size = 0;
      try {
        size = Number(((await this.api.fileStamp(e.path)) as { size?: unknown })?.size) || 0;
      } catch {
        continue;
      }
      if (size <= 0) continue;
      const source = e.recoverySource && isAbsolute(e.recoverySource) ? e.recoverySource : null;
      if (source && (await this.#intoSource(e, source))) {
        n++;
        continue;
      }
      await this.#openCopy(e);
    }
    if (n > 0) this.#notice('success', RECOVERED_TEXT(n));
    return n;
  }

  async #intoSource(e: SessionEntry, source: string): Promise<boolean> {
    if (!(await this.#exists(source))) return false;
    if (!this.#tabs.findTabByPath(source)) await this.#tabs.openPath(source, { background: true });
    const tab = this.#tabs.findTabByPath(source);
    if (!tab || !tab.editable || tab.window || tab.reader || tab.container || tab.isBinary) return false;
    let doc: TextDocument;
    try {
      doc = (await this.api.openFile(e.path)) as TextDocument;
    } catch {
      return false;
    }
    void this.api.dropTab(doc.id).catch(() => undefined);
    if (typeof doc.content !== 'string') return false;
    this.#tabs.deps.editor.setContent(tab.id, doc.content);
    tab.editing = true;
    this.#tabs.markDirty(tab.id);
    // The copy on disk is this tab's from now on: a discard empties it.
    this.#copies.set(tab.id, { copy: e.path, source, title: tab.title });
    if (this.#tabs.activeId === tab.id) this.#tabs.deps.editor.show(tab.id);
    return true;
  }

  async #openCopy(e: SessionEntry): Promise<void> {
    await this.#tabs.openPath(e.path, { background: true });
    const tab = this.#tabs.findTabByPath(e.path);
    if (!tab) return;
    tab.title = e.title.startsWith('恢复副本') ? e.title : `恢复副本 ${e.title}`;
    tab.readOnly = true;
  }

  /** Opens the files given at start (or the recent ones) the way a restore does. */
  async openPathsForRestore(paths: string[]): Promise<{ restored: number; large: LargeEntry[] }> {
    const large: LargeEntry[] = [];
    let restored = 0;
    const before = this.retained.length;
    for (const path of paths) {
      const entry: SessionEntry = { path, title: baseName(path), encoding: 'utf8', temp: false };
      if (await this.#restoreOne(entry, large)) restored++;
    }
    // Paths given here are not the session's to keep when they fail.
    this.retained.length = before;
    return { restored, large };
  }

  /** Opens the large files the user agreed to, then writes the manifest. */
  async openPendingLarge(entries: SessionEntry[]): Promise<void> {
    for (const e of entries) {
      try {
        if (this.deps.openLarge) await this.deps.openLarge(e);
        // The files the user just agreed to open come to the front, each in turn.
        else await this.#tabs.openPath(e.path);
      } catch (err) {
        this.#notice('error', `打开失败：${formatCommandError(err)}`);
      }
    }
    await this.persistSession().catch(() => undefined);
  }

  /**
   * The start-up's restore: the last session (or, with none, the first three recent files),
   * the shown tab as it was, the question about large files, then the following begins.
   */
  async restoreAtStart(o: { restore: boolean; recent: string[]; launched: number }): Promise<void> {
    const before = this.#tabs.activeId;
    // Tabs open before the restore: the launched files, among which a person may pick one while
    // the restore reads its manifest; that pick stands.
    const launchedTabs = new Set(this.#tabs.list.map((t) => t.id));
    try {
      // The tab that was shown comes to the front as soon as it opens, unless launched files
      // hold the front.
      const r = await this.restoreSession(o.restore, o.launched > 0 ? null : this.rememberedActive());
      let large = r.large;
      if (r.restored === 0 && !r.sessionPresent && o.restore && this.#tabs.list.length === 0) {
        const recent = await this.openPathsForRestore(o.recent.slice(0, 3));
        if (recent.restored > 0) this.#notice('info', RECENT_INSTEAD_TEXT);
        large = [...large, ...recent.large];
      }
      const now = this.#tabs.activeId;
      const picked = o.launched > 0 && now !== null && now !== before && launchedTabs.has(now);
      const shown = picked ? now : o.launched > 0 ? before : this.#tabByPath(this.rememberedActive());
      if (shown && this.#tabs.tab(shown) && this.#tabs.activeId !== shown) await this.#tabs.activate(shown);
      if (!this.#tabs.activeId && this.#tabs.list.length > 0) await this.#tabs.activate(this.#tabs.list[0].id);
      if (large.length > 0) {
        const chosen = await this.askLarge(large);
        if (chosen.length > 0) await this.openPendingLarge(chosen);
      }
    } finally {
      this.watch();
    }
  }

  #tabByPath(path: string | null): string | null {
    return path ? (this.#tabs.findTabByPath(path)?.id ?? null) : null;
  }

  /**
   * Asks about the large files of a restore; the ones to open. (The large-file confirmation
   * dialog takes this over.)
   */
  askLarge = async (large: LargeEntry[]): Promise<LargeEntry[]> => {
    const names = large.map((e) => `「${e.title || baseName(e.path)}」`).join('、');
    const value = await this.#tabs.deps.dialogs.ask({
      title: '上次打开的大文件',
      message: `上次打开的 ${large.length} 个大文件这次还没有打开：${names}。\n大文件按需分块读取，不整体载入。现在打开吗？`,
      buttons: [
        { label: '打开', value: 'open', kind: 'primary' },
        { label: '不打开', value: 'cancel' },
      ],
    });
    return value === 'open' ? large : [];
  };

  /** The path that was active when the list was last written. */
  rememberedActive(): string | null {
    try {
      return this.#storage()?.getItem(ACTIVE_KEY) ?? null;
    } catch {
      return null;
    }
  }

  // ---- shutdown --------------------------------------------------------------------------

  /** Asks once about unsaved edits and writes the list; concurrent calls share one run. */
  shutdown(): Promise<boolean> {
    this.#shutdown ??= this.#runShutdown().finally(() => (this.#shutdown = null));
    return this.#shutdown;
  }

  async #runShutdown(): Promise<boolean> {
    if (!(await this.#tabs.confirmDiscardEditsBatch(this.#tabs.list))) return false;
    // The edits were let go: their copies are emptied, so the next start brings nothing back.
    this.#stopped = true;
    for (const id of [...this.#timers.keys()]) this.#cancelTimer(id);
    for (const id of [...this.#copies.keys()]) {
      if (!this.#handedOff.has(id)) await this.#clearCopy(id);
    }
    await this.#copyChain;
    await this.persistSession().catch(() => undefined);
    return true;
  }

  canFinishShutdown(): boolean {
    return true;
  }
  cancelShutdown(): void {
    this.#stopped = false;
  }

  // ---- pop-out windows -------------------------------------------------------------------

  payloadOf(tab: TabRecord, text: string, caret: { line: number; column: number }, role: PopoutRole): PopoutPayload {
    return {
      tab: {
        id: tab.id, title: tab.title, path: tab.path, tempPath: tab.tempPath,
        encoding: ENCODINGS.has(tab.encoding) ? tab.encoding : 'utf8', encodingDetected: tab.encodingDetected,
        lineEnding: tab.lineEnding, eolProfile: tab.eolProfile ?? null, eolMode: tab.eolMode ?? null, tier: tab.tier,
        editable: tab.editable, readOnly: tab.readOnly, editing: tab.editing, lastSavePath: tab.lastSavePath,
        isBinary: tab.isBinary, lossless: tab.lossless, forcedText: tab.forcedText,
        size: Math.max(0, Math.round(tab.size || 0)),
        mtime: tab.mtime === null ? null : Math.round(tab.mtime), lineCount: Math.max(0, Math.round(tab.lineCount || 0)),
        isDirty: tab.isDirty, cursorLine: Math.max(1, Math.round(caret.line || 1)),
        cursorColumn: Math.max(1, Math.round(caret.column || 1)),
        // A line window of a large file is the windowed opening's to hand over.
        window: null, novelFormat: tab.novelFormat,
        lineNumbers: typeof tab.lineNumbers === 'boolean' ? tab.lineNumbers : null,
      },
      text,
      role,
    };
  }

  async #textAndCaret(tab: TabRecord): Promise<{ text: string; caret: { line: number; column: number } }> {
    const text = tab.editable ? await this.deps.textOf(tab.id) : '';
    const caret = this.#tabs.activeId === tab.id ? this.deps.caret() : { line: 1, column: 1 };
    return { text, caret };
  }

  /** Moves a tab into a window of its own; the label of that window, or null. */
  async popOut(tab: TabRecord): Promise<string | null> {
    if (this.#popping.has(tab.id)) {
      this.#notice('warn', POPOUT_REFUSALS.busy);
      return null;
    }
    const refusal = popOutRefusal(tab);
    if (refusal) {
      this.#notice('warn', refusal || '这个标签不能弹出到独立窗口。');
      return null;
    }
    this.#popping.add(tab.id);
    try {
      let label: string;
      try {
        const { text, caret } = await this.#textAndCaret(tab);
        const rev = tab.rev;
        const p = this.payloadOf(tab, text, caret, 'editor');
        try {
          this.#storage()?.setItem(
            HANDOFF_KEY + tab.id,
            JSON.stringify({ editing: p.tab.editing, lastSavePath: p.tab.lastSavePath, novelFormat: p.tab.novelFormat, lineNumbers: p.tab.lineNumbers }),
          );
        } catch {
          // the payload carries them where the back end keeps them
        }
        label = String(await this.api.openPopoutWindow(p));
        if (this.#tabs.tab(tab.id) && tab.rev !== rev) {
          const again = await this.#textAndCaret(tab);
          await this.api
            .replacePopoutPayload(label, this.payloadOf(tab, again.text, again.caret, 'editor'))
            .catch(() => undefined);
        }
      } catch (e) {
        this.#notice('error', `弹出失败：${formatCommandError(e)}`);
        return null;
      }
      const entry: SessionEntry | null = tab.path
        ? { path: tab.path, title: tab.title, encoding: ENCODINGS.has(tab.encoding) ? tab.encoding : 'utf8', temp: false }
        : tab.tempPath
          ? { path: tab.tempPath, title: tab.title, encoding: 'utf8', temp: true }
          : null;
      await this.detachTab(tab);
      if (entry) {
        const key = pathKey(entry.path, this.#tabs.platform);
        this.retained = this.retained.filter((e) => pathKey(e.path, this.#tabs.platform) !== key);
        this.retained.push(entry);
        // The pop-out keeps the tab's copy under the same name: the manifest names it here.
        const copy = tab.path ? this.copyPathOf(tab.path) : null;
        if (copy) this.retained.push({ path: copy, title: tab.title, encoding: 'utf8', temp: true, recoverySource: tab.path });
      }
      await this.persistSession().catch(() => undefined);
      return label;
    } finally {
      this.#popping.delete(tab.id);
    }
  }

  /** Opens the rendered preview of a tab in a window of its own, linked to this one. */
  async popOutPreview(tab: TabRecord): Promise<string | null> {
    if (this.#popping.has(tab.id)) {
      this.#notice('warn', '这个标签正在弹出窗口，请等窗口打开');
      return null;
    }
    const kind = previewKind(tab.path);
    if (!kind) {
      this.#notice('warn', '这个文件类型没有预览（只支持 Markdown / HTML / CSV）。');
      return null;
    }
    if (tab.tier === 'huge') {
      this.#notice('warn', '超大文件（超过 2GB）只能只读浏览，不能弹预览窗口。');
      return null;
    }
    this.#popping.add(tab.id);
    try {
      let label: string;
      try {
        const { text, caret } = await this.#textAndCaret(tab);
        label = String(await this.api.openPopoutWindow(this.payloadOf(tab, text, caret, 'preview')));
      } catch (e) {
        this.#notice('error', `预览联动失败：${formatCommandError(e)}`);
        return null;
      }
      const engine = this.linkEngine;
      if (!engine || !engine.myLabel) {
        this.#notice('warn', '预览窗口已打开，但联动还没准备好。');
        return label;
      }
      try {
        await engine.createLink({
          sourceLabel: engine.myLabel, targetLabel: label, kind: 'preview', mode: kind === 'html' ? 'ratio' : 'line',
          peerPath: tab.path, sourceTabId: tab.id,
        });
        this.#notice('success', '已打开预览窗口：两边滚动会互相跟随。');
      } catch (e) {
        this.#notice('warn', `预览窗口已打开，但联动没建立起来：${formatCommandError(e)}`);
      }
      return label;
    } finally {
      this.#popping.delete(tab.id);
    }
  }

  /** The tab leaves this window without the question: it lives on in another. */
  async detachTab(tab: TabRecord): Promise<void> {
    this.#handedOff.add(tab.id);
    this.#cancelTimer(tab.id);
    await this.#tabs.detach(tab.id);
  }

  /** The pop-out that held `path` has closed: the file is no longer this session's. */
  releasePopout(path: string): void {
    if (typeof path !== 'string' || !path) return;
    const key = pathKey(path, this.#tabs.platform);
    const kept = this.retained.filter(
      (e) =>
        pathKey(e.path, this.#tabs.platform) !== key &&
        !(e.recoverySource && pathKey(e.recoverySource, this.#tabs.platform) === key),
    );
    if (kept.length === this.retained.length) return;
    this.retained = kept;
    this.#persistQuietly();
  }

  /** The edit state the opening window left for this tab, where the payload lacks it. */
  #handedState(t: PopoutPayload['tab']): Partial<PopoutPayload['tab']> {
    let kept: Record<string, unknown> = {};
    try {
      const s = this.#storage();
      const text = s?.getItem(HANDOFF_KEY + t.id) ?? null;
      s?.removeItem(HANDOFF_KEY + t.id);
      kept = text ? (JSON.parse(text) as Record<string, unknown>) : {};
    } catch {
      kept = {};
    }
    const out: Partial<PopoutPayload['tab']> = {};
    if (t.editing === undefined && typeof kept.editing === 'boolean') out.editing = kept.editing;
    if (t.lastSavePath === undefined && typeof kept.lastSavePath === 'string') out.lastSavePath = kept.lastSavePath;
    if (t.novelFormat === undefined && typeof kept.novelFormat === 'boolean') out.novelFormat = kept.novelFormat;
    if (t.lineNumbers === undefined && typeof kept.lineNumbers === 'boolean') out.lineNumbers = kept.lineNumbers;
    return out;
  }

  /** Takes the tab handed over to this pop-out window. */
  async adoptPopout(payload: PopoutPayload): Promise<TabRecord | null> {
    const t = payload?.tab;
    if (!t || typeof t.id !== 'string') return null;
    const preview = payload.role === 'preview';
    const id = preview ? this.#tabs.newId() : t.id;
    if (!preview) Object.assign(t, this.#handedState(t));
    const rec: TabRecord = {
      ...blankRecord(id, t.title),
      path: t.path ?? null,
      tempPath: t.tempPath ?? null,
      novelFormat: !preview && t.novelFormat === true,
      encoding: t.encoding,
      encodingDetected: t.encodingDetected,
      lineEnding: t.lineEnding,
      eolProfile: (t.eolProfile ?? null) as TabRecord['eolProfile'],
      eolMode: t.eolMode === 'keep' ? 'keep' : 'uniform',
      tier: t.tier,
      // A follower shows the text read-only until the preview frame takes the window over.
      editable: preview ? true : t.editable,
      readOnly: preview ? true : t.readOnly,
      editing: !preview && t.editing === true,
      lastSavePath: preview ? null : (t.lastSavePath ?? null),
      isBinary: t.isBinary,
      lossless: t.lossless,
      forcedText: t.forcedText,
      size: t.size,
      mtime: normalizeMtime(t.mtime),
      lineCount: t.lineCount,
      isDirty: !preview && t.isDirty,
      isFollower: preview,
      color: this.#tabs.rememberedColor(t.path ?? null),
    };
    if (!preview && typeof t.lineNumbers === 'boolean') rec.lineNumbers = t.lineNumbers;
    this.#tabs.list.push(rec);
    this.#tabs.deps.editor.openDocument(id, payload.text ?? '', t.tier, t.path ?? null);
    if (t.isBinary) this.#tabs.deps.editor.setBinary(id, true);
    await this.#tabs.activate(id);
    if (!preview && t.cursorLine > 0) this.deps.placeCaret?.(t.cursorLine, Math.max(1, t.cursorColumn || 1));
    return this.#tabs.tab(id) ?? null;
  }
}

// The workspace's tabs: which exist, their order, the active one, what each holds and what the
// status line says. Edited text is never written over its source: keeping edits means saving
// them as a new file.
import { AppApi, formatCommandError } from '../commands';
import { baseName, encodingName } from '../format';
import { longestLine, type Cursor, type EditorPort } from './editor-port.svelte';
import type { Notice } from './notice';
import { classify } from '../reader/formats';
import { recall } from '../reader/view-memory';
import { initialNovelFormat } from './display-flags';
import type { SettingsSection } from '../settings/sections';
import { openReader, type OpenReaderOptions } from './reader-tabs';
import { tableCache } from '../text/table-cache';
import { wholeFileSessions } from '../csv/whole-file-kept';
import {
  followProbe,
  openModeOf,
  openWindowed,
  setProbeEncoding,
  setWindowEncoding,
  showBlockedNotice,
  type ProbeInfo,
} from './large-tabs';
import { showsOnOpen, type TabHost, type TabStoreDeps } from './tab-host';
import {
  blankRecord,
  normalizeMtime,
  pathKey,
  platformOf,
  type Platform,
  type TabRecord,
  type TextDocument,
} from './tab-record';

/** Texts up to this many characters stay in the editor when their tab goes to the background. */
export const PARK_MIN_CHARS = 5_242_880;
/** A text with a longer line is never parked. */
const PARK_MAX_LINE = 500_000;

const EDIT_REFUSALS = {
  virtual: '压缩包内的文件是只读的：内容来自压缩包，没有可写回的文件 —— 需要修改请先解压。',
  binary: '二进制文件必须保持只读：文本编辑器不能完整表示它的内容，保存会损坏文件。',
  windowed: '大文件是只读分块浏览模式，内容不在编辑器里 —— 先点「整份载入」再改。',
  locked: '这个标签被锁成只读了 —— 先解锁再改。',
};

export const EDIT_STATE_TEXTS = {
  editing: '编辑模式已开启 —— 改动只能「另存为新文件」，原文件不会被改',
  locked: '已锁定（只读）—— 先解锁才能开启编辑模式',
  forced: '二进制文件：内容始终只读，不能编辑',
  windowed: '大文件只读分块浏览：先点「整份载入」才能编辑',
  virtual: '压缩包内的文件只读：内容不在磁盘上，不能编辑',
  notEditing: '开启编辑模式（改动只能另存为新文件，原文件不会被改）',
};

export const BINARY_ADVICE: Record<string, string> = {
  image: '这是图片文件；要查看或修改它，请用看图 / 图像编辑软件。',
  archive: '这是压缩包；要查看里面的内容，请先用解压工具解开。',
  document: '这是文档文件；要阅读或编辑它，请用对应的文档软件打开。',
  executable: '这是程序文件；它不是文本，不能用文本编辑器改。',
  media: '这是音视频文件；要用播放器 / 剪辑软件打开。',
  font: '这是字体文件；要用系统的字体管理器查看。',
};
export function binaryAdvice(category: string | undefined): string {
  return (category && BINARY_ADVICE[category]) || '这不是文本文件，不能用文本编辑器改。';
}

interface ParkPayload {
  id: string;
  text: string;
  path: string | null;
  encoding: string;
  rev: number;
}

// Kept here too for the callers that know the store by these names.
export { blankRecord, type TabStoreDeps };

export class TabStore implements TabHost {
  list = $state<TabRecord[]>([]);
  activeId = $state<string | null>(null);
  previousActiveId = $state<string | null>(null);
  cursor = $state<Cursor>({ line: 1, docLine: 1, column: 1, chars: 0, selected: 0 });
  notice = $state<Notice | null>(null);
  probeOnly = $state(false);
  defaultEol = $state<'crlf' | 'lf'>('crlf');
  platform = $state<Platform>('windows');
  docVersion = $state(0);
  detached = $state(false);
  restorePending = $state(0);
  openSettings = $state<((section?: SettingsSection) => void) | null>(null);

  #parkWarned = false;
  #activationSeq = 0;
  #parkChain: Promise<void> = Promise.resolve();
  readonly deps: TabStoreDeps;

  constructor(deps: TabStoreDeps) {
    this.deps = deps;
  }

  // Found once per change of the list or the active id, not once per reader: the status bar,
  // toolbar, editor host and menus all read it on a switch.
  #active = $derived(this.list.find((t) => t.id === this.activeId) ?? null);

  get active(): TabRecord | null {
    return this.#active;
  }
  get hasDirty(): boolean {
    return this.list.some((t) => t.isDirty);
  }
  /** Resolves when every queued background park has run (tests and shutdown wait on it). */
  get parked(): Promise<void> {
    return this.#parkChain;
  }

  tab(id: string): TabRecord | undefined {
    return this.list.find((t) => t.id === id);
  }

  newId(): string {
    return this.deps.uuid?.() ?? crypto.randomUUID();
  }
  #log(...args: unknown[]): void {
    (this.deps.log ?? console.warn)(...args);
  }
  #error(lead: string, e: unknown): void {
    this.notice = { kind: 'error', text: lead + formatCommandError(e) };
  }

  setPlatform(p: string): void {
    this.platform = platformOf(p);
    this.defaultEol = this.platform === 'windows' ? 'crlf' : 'lf';
  }

  findTabByPath(path: string): TabRecord | undefined {
    const key = pathKey(path, this.platform);
    return this.list.find((t) => t.path !== null && pathKey(t.path, this.platform) === key);
  }

  neighbours(id: string): { hasLeft: boolean; hasRight: boolean; hasOthers: boolean } {
    const i = this.list.findIndex((t) => t.id === id);
    if (i < 0) return { hasLeft: false, hasRight: false, hasOthers: false };
    return { hasLeft: i > 0, hasRight: i < this.list.length - 1, hasOthers: this.list.length > 1 };
  }

  // ---- opening ---------------------------------------------------------------------------

  /**
   * Opens `path` as a tab and shows it. With `background`, a new tab is shown only when no tab is
   * shown yet: a batch of files (the launch files) then swaps the editor's document twice, not
   * once a file. With `hidden` it stays behind whatever is shown (or not).
   */
  async openPath(path: string, opts: OpenReaderOptions = {}): Promise<void> {
    try {
      const existing = this.findTabByPath(path);
      if (existing) {
        this.pushRecent(path);
        await this.activate(existing.id);
        return;
      }
      const c = classify(path);
      if (c) {
        await openReader(this, path, c, opts);
        return;
      }
      // A path the probe cannot judge goes to open_file, which says what is wrong with it.
      const info = (await AppApi.probePath(path).catch(() => null)) as ProbeInfo | null;
      const mode = info ? openModeOf(this, info, false) : 'normal';
      if (info && mode === 'blocked') {
        await showBlockedNotice(this, info);
        return;
      }
      if (info && mode === 'windowed') {
        await openWindowed(this, info, { background: opts.background, hidden: opts.hidden });
        return;
      }
      const doc = (await AppApi.openFile(path)) as TextDocument;
      this.addFromPayload(doc, { activate: showsOnOpen(this, opts) });
      this.pushRecent(path);
    } catch (e) {
      this.#error('', e);
    }
  }

  rememberedColor(path: string | null): string | null {
    if (!path) return null;
    const colors = (this.deps.settings.current.tabColors ?? {}) as Record<string, string>;
    return colors[path] ?? null;
  }

  addFromPayload(doc: TextDocument, { activate = true }: { activate?: boolean } = {}): TabRecord {
    const rec: TabRecord = {
      ...blankRecord(doc.id, doc.title),
      path: doc.path,
      novelFormat: initialNovelFormat(recall(doc.path ?? ''), doc.path, doc.content ?? ''),
      encoding: doc.encoding,
      encodingDetected: doc.encodingDetected,
      lineEnding: doc.lineEnding,
      eolProfile: doc.eolProfile,
      eolMode: doc.eolProfile?.mixed ? 'keep' : 'uniform',
      tier: doc.tier,
      editable: true,
      readOnly: false,
      isBinary: doc.isBinary,
      lossless: doc.decodedLosslessly,
      fileType: doc.magic ?? null,
      size: doc.size,
      mtime: normalizeMtime(doc.mtime),
      lineCount: doc.lineCount,
      color: this.rememberedColor(doc.path),
    };
    this.list.push(rec);
    this.deps.editor.openDocument(doc.id, doc.content ?? '', doc.tier, doc.path);
    if (doc.isBinary) {
      this.deps.editor.setBinary(doc.id, true);
      const lead = doc.magic ? `这是一个${doc.magic.label}` : '这是一个二进制文件';
      const path = doc.path;
      this.notice = {
        kind: 'error',
        text: `${lead}，已按只读打开，保存也被禁用了：文本编辑器不能完整表示它的内容，存一次就会把原文件改坏。`,
        action: path
          ? {
              label: '用系统默认程序打开',
              run: async () => {
                try {
                  await AppApi.openWithDefaultApp(path);
                } catch (e) {
                  this.#error('打开失败：', e);
                }
              },
            }
          : undefined,
      };
    } else if (!doc.decodedLosslessly) {
      this.notice = {
        kind: 'error',
        text:
          '这个文件里有一部分字节不是合法文本，打开时已经无法还原了。Kestrolane 只读，不会写回原文件。\n' +
          '多半是编码认错了：试试换一种编码重新查看（「格式」菜单 →「编码」，比如 GBK / UTF-16）。',
      };
    }
    if (activate) void this.activate(doc.id);
    return this.tab(doc.id)!;
  }

  // ---- activation and parking ----------------------------------------------------------

  async activate(id: string): Promise<void> {
    const tab = this.tab(id);
    if (!tab || this.activeId === id) return;
    const outgoing = this.activeId;
    const seq = ++this.#activationSeq;
    const isPageLike = !!tab.reader || !!tab.page;
    const probeOnly = !isPageLike && (tab.probeView || !tab.editable);
    if (!isPageLike && !probeOnly) {
      try {
        await this.deps.editor.prepare(id);
      } catch (e) {
        this.#error('打开失败：', e);
        return;
      }
    }
    if (seq !== this.#activationSeq) return;
    const park = outgoing ? this.#capturePark(outgoing) : null;
    this.previousActiveId = outgoing;
    this.activeId = id;
    this.probeOnly = probeOnly;
    if (isPageLike) {
      this.deps.probe?.close();
      this.docVersion++;
      this.#queuePark(park);
      return;
    }
    followProbe(this, probeOnly ? tab : null);
    this.deps.editor.show(probeOnly ? null : id);
    if (seq === this.#activationSeq) {
      this.cursor = this.deps.editor.cursor();
      this.docVersion++;
      this.#queuePark(park);
    }
  }

  #capturePark(id: string): ParkPayload | null {
    const tab = this.tab(id);
    if (!tab || tab.container || !tab.editable) return null;
    if (tab.tier !== 'normal' && !tab.window) return null;
    // A text that stays in the page is not copied out of the editor to be looked at.
    const length = this.deps.editor.lengthOf(id);
    if (length < 0) return null;
    if (length <= PARK_MIN_CHARS) {
      this.deps.editor.markUnparked(id);
      return null;
    }
    const text = this.deps.editor.textOf(id);
    if (text === null || longestLine(text) > PARK_MAX_LINE) return null;
    return { id, text, path: tab.path, encoding: tab.encoding, rev: tab.rev };
  }

  #queuePark(p: ParkPayload | null): void {
    if (!p) return;
    this.#parkChain = this.#parkChain.then(() => this.#park(p)).catch(() => undefined);
  }

  async #park(p: ParkPayload): Promise<void> {
    try {
      await AppApi.syncTabContent(p.id, p.text, p.path, p.encoding);
    } catch (e) {
      this.#log('[Kestrolane] 后台暂存失败', e);
      if (!this.#parkWarned) {
        this.#parkWarned = true;
        this.notice = { kind: 'error', text: '大文件无法回写后端（IPC 传不动），前端保留完整副本，占用会偏高' };
      }
      return;
    }
    const tab = this.tab(p.id);
    if (!tab || this.activeId === p.id) {
      await AppApi.dropTab(p.id).catch(() => undefined);
      return;
    }
    if (tab.rev === p.rev) this.deps.editor.forget(p.id);
  }

  // ---- bookkeeping -----------------------------------------------------------------------

  markDirty(id: string): void {
    const tab = this.tab(id);
    if (!tab || tab.isFollower) return;
    tab.isDirty = true;
    tab.rev++;
    this.docVersion++;
  }

  markSaved(id: string, path: string): void {
    const tab = this.tab(id);
    if (!tab) return;
    tab.isDirty = false;
    tab.lastSavePath = path;
    this.docVersion++;
  }

  setCursor(c: Cursor): void {
    this.cursor = c;
  }

  async setColor(id: string, color: string | null): Promise<void> {
    const tab = this.tab(id);
    if (!tab) return;
    tab.color = color;
    if (!tab.path) return;
    const colors = { ...((this.deps.settings.current.tabColors ?? {}) as Record<string, string>) };
    if (color) colors[tab.path] = color;
    else delete colors[tab.path];
    await this.deps.settings.patch({ tabColors: colors });
  }

  pushRecent(path: string): void {
    const s = this.deps.settings;
    const limit = Math.max(1, Number(s.current.recentFilesLimit) || 1);
    const recent = [path, ...(s.current.recentFiles ?? []).filter((p) => p !== path)].slice(0, limit);
    s.current = { ...s.current, recentFiles: recent };
    void s.persist();
  }

  clearRecent(): void {
    const s = this.deps.settings;
    s.current = { ...s.current, recentFiles: [] };
    void s.persist();
  }

  /** Replaces the order of the tabs (the strip's drag-and-drop). */
  reorder(ids: string[]): void {
    const byId = new Map(this.list.map((t) => [t.id, t]));
    const next = ids.map((id) => byId.get(id)).filter((t): t is TabRecord => !!t);
    if (next.length === this.list.length) this.list = next;
  }

  /** Moves a tab from its index to a drop index counted in the list before the move. */
  moveTab(id: string, dropIndex: number): void {
    const from = this.list.findIndex((t) => t.id === id);
    if (from < 0) return;
    const ids = this.list.map((t) => t.id);
    ids.splice(from, 1);
    const to = Math.max(0, Math.min(ids.length, dropIndex > from ? dropIndex - 1 : dropIndex));
    ids.splice(to, 0, id);
    this.reorder(ids);
  }

  cycle(direction: 1 | -1): void {
    if (this.list.length === 0) return;
    const i = this.list.findIndex((t) => t.id === this.activeId);
    const next = (i + direction + this.list.length) % this.list.length;
    void this.activate(this.list[i < 0 ? 0 : next].id);
  }

  // ---- edit mode -------------------------------------------------------------------------

  editState(tab: TabRecord, windowedLike: boolean): keyof typeof EDIT_STATE_TEXTS {
    if (windowedLike) return 'windowed';
    if (tab.container) return 'virtual';
    if (tab.isBinary) return 'forced';
    if (tab.readOnly) return 'locked';
    return tab.editing ? 'editing' : 'notEditing';
  }

  async toggleEditing(id: string): Promise<boolean> {
    const tab = this.tab(id);
    if (!tab) return false;
    const reason = tab.container
      ? EDIT_REFUSALS.virtual
      : tab.isBinary
        ? EDIT_REFUSALS.binary
        : !tab.editable || tab.probeView
          ? EDIT_REFUSALS.windowed
          : tab.readOnly
            ? EDIT_REFUSALS.locked
            : null;
    if (reason !== null) {
      this.notice = { kind: 'warn', text: reason || '这个标签现在不能编辑。' };
      return tab.editing;
    }
    if (tab.editing && tab.isDirty && !(await this.confirmDiscardEdits(tab))) return tab.editing;
    tab.editing = !tab.editing;
    if (!tab.editing) tab.isDirty = false;
    this.docVersion++;
    return tab.editing;
  }

  confirmDiscardEdits(tab: TabRecord): Promise<boolean> {
    return this.confirmDiscardEditsBatch([tab]);
  }

  async confirmDiscardEditsBatch(tabs: TabRecord[]): Promise<boolean> {
    const edited = tabs.filter((t) => t.editing && t.isDirty);
    if (edited.length === 0) return true;
    const first =
      edited.length === 1 ? `「${edited[0].title}」里有还没另存的改动。` : `${edited.length} 个标签里有还没另存的改动。`;
    const value = await this.deps.dialogs.ask({
      title: '有还没另存的改动',
      message: `${first}\n\n改动只能「另存为新文件」，原文件不会被改。\n确定放弃这些改动吗？`,
      buttons: [
        { label: '放弃改动', value: 'discard', kind: 'danger' },
        { label: '取消', value: 'cancel' },
      ],
    });
    return value === 'discard';
  }

  // ---- closing ---------------------------------------------------------------------------

  async close(id: string): Promise<void> {
    await this.closeBatch([id]);
  }

  async closeBatch(ids: string[]): Promise<void> {
    const snapshot = new Map(ids.map((id) => [id, this.tab(id)?.rev]));
    const present = ids.filter((id) => this.tab(id));
    if (present.length === 0) return;
    const tabs = present.map((id) => this.tab(id)!);
    if (!(await this.confirmDiscardEditsBatch(tabs))) return;
    let kept = 0;
    for (const id of present) {
      const tab = this.tab(id);
      if (!tab) continue;
      if (tab.rev !== snapshot.get(id)) {
        kept++;
        continue;
      }
      await this.#closeOne(id);
      void this.deps.links?.tabClosed({ id: tab.id, path: tab.path }, this.list).catch(() => undefined);
    }
    if (kept > 0) this.notice = { kind: 'error', text: `${kept} 个文件未关闭（期间状态有变化），已保留标签` };
  }

  async #closeOne(id: string): Promise<void> {
    const index = this.list.findIndex((t) => t.id === id);
    if (index < 0) return;
    const wasActive = this.activeId === id;
    this.list.splice(index, 1);
    this.deps.editor.drop(id);
    this.deps.media?.closeTab(id);
    tableCache.drop(id);
    wholeFileSessions.drop(id);
    void AppApi.dropTab(id).catch(() => undefined);
    if (wasActive) {
      this.activeId = null;
      const next = this.list[index] ?? this.list[index - 1];
      if (next) await this.activate(next.id);
      else {
        this.probeOnly = false;
        this.deps.probe?.close();
        this.deps.editor.show(null);
        this.docVersion++;
      }
    }
  }

  /** Removes a tab without the question: it lives on in another window. */
  detach(id: string): Promise<void> {
    return this.#closeOne(id);
  }

  closeAll(): Promise<void> {
    return this.closeBatch(this.list.map((t) => t.id));
  }
  closeLeft(id: string): Promise<void> {
    const i = this.list.findIndex((t) => t.id === id);
    return this.closeBatch(i < 0 ? [] : this.list.slice(0, i).map((t) => t.id));
  }
  closeRight(id: string): Promise<void> {
    const i = this.list.findIndex((t) => t.id === id);
    return this.closeBatch(i < 0 ? [] : this.list.slice(i + 1).map((t) => t.id));
  }
  async closeOthers(id: string): Promise<void> {
    await this.closeBatch(this.list.filter((t) => t.id !== id).map((t) => t.id));
    if (this.tab(id) && this.activeId !== id) await this.activate(id);
  }

  // ---- binary files and encodings --------------------------------------------------------

  async forceOpenAsText(id: string): Promise<void> {
    const tab = this.tab(id);
    if (!tab || !tab.isBinary) return;
    const paragraphs = [
      '这个文件被判定成了**二进制**，所以现在是只读的、保存也被禁用了。',
      '如果这是误判（比如某种含特殊字符的文本格式），你可以强行按文本处理。\n' +
        '⚠️ 但要注意：按文本显示的内容可能是乱码；改动只能**另存为新文件**，原文件不会被改。',
    ];
    if (!tab.lossless) paragraphs.push('（保存时会改用 **UTF-8** 编码写入 —— 原来的编码装不下这份内容。）');
    paragraphs.push('确定要按文本打开吗？');
    const value = await this.deps.dialogs.ask({
      title: '按文本打开？',
      message: paragraphs.join('\n\n'),
      buttons: [
        { label: '取消', value: 'cancel' },
        { label: '按文本打开', value: 'ok', kind: 'danger' },
      ],
    });
    if (value !== 'ok') return;
    if (tab.path) {
      try {
        await AppApi.markFileAsText(tab.path);
      } catch (e) {
        this.#error('标记失败：', e);
        return;
      }
    }
    const t = this.tab(id);
    if (!t) return;
    const wasLossless = t.lossless;
    t.isBinary = false;
    t.lossless = false;
    t.forcedText = true;
    if (!wasLossless) {
      t.encoding = 'utf8';
      t.encodingDetected = false;
    }
    this.deps.editor.setBinary(id, false);
    this.docVersion++;
    this.notice = { kind: 'info', text: '已按文本打开：这个标签现在可以编辑了。改动只能另存为新文件，原文件不会被改。' };
  }

  async setEncoding(id: string, encoding: string): Promise<void> {
    const tab = this.tab(id);
    if (!tab || !tab.path) return;
    if (tab.container) {
      this.notice = { kind: 'warn', text: '压缩包内的文件按探测编码显示，不能切换编码 —— 需要改编码请先解压。' };
      return;
    }
    if (tab.isBinary) {
      this.notice = { kind: 'error', text: '二进制文件没有编码与换行符可言：它不是文本（已按只读打开，保存被禁用）' };
      return;
    }
    if (!tab.editable || (tab.probeView && this.activeId === id)) return setProbeEncoding(this, id, encoding);
    if (tab.window) return setWindowEncoding(this, id, encoding);
    const rev = tab.rev;
    if (tab.isDirty) {
      const v = await this.deps.dialogs.ask({
        title: '按新编码重新读取',
        message: '切换编码会重新读取磁盘文件，未保存的修改会丢失。',
        buttons: [
          { label: '取消', value: 'cancel', kind: 'primary' },
          { label: '丢弃修改并重新读取', value: 'discard', kind: 'danger' },
        ],
      });
      if (v !== 'discard' || this.tab(id)?.rev !== rev) return;
    }
    try {
      const doc = (await AppApi.reloadFile(tab.path, encoding)) as TextDocument;
      const t = this.tab(id);
      if (!t || t.rev !== rev) {
        this.notice = { kind: 'warn', text: '重读期间有新修改，已保留当前内容，请重试' };
        return;
      }
      if ((doc.content === null || doc.content === undefined) && doc.size > 0) {
        this.notice = { kind: 'warn', text: '文件已超过整份载入阈值，已保留当前内容；请重新打开使用分块模式' };
        return;
      }
      t.encoding = encoding;
      t.encodingDetected = false;
      t.isDirty = false;
      t.tier = doc.tier;
      t.size = doc.size;
      t.mtime = normalizeMtime(doc.mtime);
      t.lineEnding = doc.lineEnding;
      t.eolProfile = doc.eolProfile;
      t.eolMode = doc.eolProfile?.mixed ? 'keep' : 'uniform';
      t.lossless = doc.decodedLosslessly;
      t.fileType = doc.magic ?? null;
      t.forcedText = false;
      t.rev++;
      tableCache.drop(id);
      this.deps.editor.setContent(id, doc.content ?? '');
      if (this.activeId === id) {
        this.deps.editor.show(id);
        this.cursor = this.deps.editor.cursor();
      }
      this.docVersion++;
      this.notice = { kind: 'info', text: `已按 ${encodingName(encoding)} 重新加载` };
    } catch (e) {
      this.#error('', e);
    }
  }

  // ---- help pages ------------------------------------------------------------------------

  /** Shows the tab of a built-in page, adding it the first time. */
  async openPageTab(page: 'formats' | 'changelog', title: string): Promise<void> {
    const existing = this.list.find((t) => t.page === page);
    if (existing) return this.activate(existing.id);
    const id = this.newId();
    const tab: TabRecord = {
      ...blankRecord(id, title),
      page,
      langLabel: '帮助',
      indentLabel: '—',
      highlightReason: '帮助页面',
      canHighlight: false,
    };
    this.list = [...this.list, tab];
    await this.activate(id);
  }
  openFormatsPage(): Promise<void> {
    return this.openPageTab('formats', '支持的文件格式');
  }
  openChangelogPage(): Promise<void> {
    return this.openPageTab('changelog', '更新日志');
  }

  // ---- shutdown --------------------------------------------------------------------------

  /** Asks once about every unsaved edit; false when the user keeps them. */
  async shutdown(): Promise<boolean> {
    return this.confirmDiscardEditsBatch(this.list);
  }
  canFinishShutdown(): boolean {
    return true;
  }
  cancelShutdown(): void {
    // Nothing was torn down before the question: the workspace stays as it was.
  }
}

// The stores of the small dialogs on the active tab: file information, file hash, go to line,
// keyword count, and the print sheet.
import { formatCommandError } from '../commands';
import { parseLineNumber, countKeyword } from '../text-tools';
import type { Notice } from '../tabs/notice';
import type { TabRecord } from '../tabs/tab-record';
import { normalizeMtime } from '../tabs/tab-record';

export interface ToolDeps {
  active: () => TabRecord | null;
  tab: (id: string) => TabRecord | undefined;
  notice: (n: Notice) => void;
  fileInfo: (path: string) => Promise<unknown>;
  sha256: (path: string) => Promise<unknown>;
  fileStamp: (path: string) => Promise<unknown>;
  textOf: (tabId: string) => Promise<string>;
  selectionText: () => string;
  cursorLine: () => number;
  gotoLine: (tabId: string, line: number) => boolean;
  /** Opens the block of a large file holding the line (windowed and probe tabs). */
  gotoWindow: (tabId: string, line: number) => Promise<void>;
  copy: (text: string) => Promise<void>;
}

export const COPIED_MS = 1600;

/** The path of the archive a tab's file lives in, for tabs of archive entries. */
function archivePathOf(tab: TabRecord): string | null {
  return tab.container?.path ?? null;
}

export class FileInfoStore {
  open = $state(false);
  busy = $state(false);
  data = $state<Record<string, unknown> | null>(null);
  error = $state('');
  path = $state('');
  copied = $state(false);
  copyError = $state('');
  #token = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private d: ToolDeps) {}

  async show(): Promise<void> {
    const tab = this.d.active();
    if (!tab) return this.d.notice({ kind: 'info', text: '先打开一个文件再看文件信息' });
    let path = tab.path;
    if (tab.container) {
      this.d.notice({ kind: 'info', text: '压缩包内的文件没有独立的文件信息 —— 下面显示的是压缩包本身的信息。' });
      path = archivePathOf(tab) ?? path;
    }
    if (!path) return this.d.notice({ kind: 'info', text: '这个文档还没保存到磁盘，没有文件信息可以看' });
    const token = ++this.#token;
    Object.assign(this, { open: true, busy: true, data: null, error: '', path, copied: false, copyError: '' });
    try {
      const data = (await this.d.fileInfo(path)) as Record<string, unknown>;
      if (token === this.#token) this.data = data;
    } catch (e) {
      if (token === this.#token) this.error = formatCommandError(e);
    }
    if (token === this.#token) this.busy = false;
  }

  close(): void {
    this.#token++;
    this.open = false;
    this.busy = false;
  }

  flashCopied(): void {
    this.copied = true;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => (this.copied = false), COPIED_MS);
  }

  async copyAll(text: string): Promise<void> {
    try {
      await this.d.copy(text);
      this.copyError = '';
      this.flashCopied();
    } catch {
      this.copyError = '复制失败：系统剪贴板不可用';
    }
  }
}

export class FileHashStore {
  open = $state(false);
  busy = $state(false);
  digest = $state('');
  error = $state('');
  path = $state('');
  mtime = $state<number | null>(null);
  size = $state(0);
  dirty = $state(false);
  copied = $state(false);
  #token = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private d: ToolDeps) {}

  async show(): Promise<void> {
    const tab = this.d.active();
    if (!tab) return this.d.notice({ kind: 'info', text: '先打开一个文件再计算哈希' });
    if (!tab.path) return this.d.notice({ kind: 'info', text: '这个文档还没保存到磁盘，先保存文件再计算哈希' });
    if (tab.container)
      return this.d.notice({ kind: 'info', text: '压缩包内的文件没有独立的磁盘文件，不能计算哈希 —— 需要请先解压。' });
    const token = ++this.#token;
    const path = tab.path;
    Object.assign(this, {
      path, dirty: tab.isDirty, mtime: normalizeMtime(tab.mtime), size: tab.size, digest: '', error: '', copied: false,
      open: true, busy: true,
    });
    const stamp = this.d.fileStamp(path).then(
      (s) => {
        const st = s as { mtime?: number; size?: number } | null;
        if (token !== this.#token || !st) return;
        if (typeof st.mtime === 'number') this.mtime = normalizeMtime(st.mtime);
        if (typeof st.size === 'number') this.size = st.size;
      },
      () => undefined,
    );
    try {
      const r = await this.d.sha256(path);
      const digest = typeof r === 'string' ? r : String((r as { sha256?: string; digest?: string })?.sha256 ?? (r as { digest?: string })?.digest ?? '');
      if (token === this.#token) this.digest = digest.toLowerCase();
    } catch (e) {
      if (token === this.#token) this.error = formatCommandError(e);
    }
    await stamp;
    if (token === this.#token) this.busy = false;
  }

  close(): void {
    this.#token++;
    this.open = false;
    this.busy = false;
  }

  async copy(): Promise<void> {
    if (!this.digest) return;
    try {
      await this.d.copy(this.digest);
      this.copied = true;
      if (this.#timer) clearTimeout(this.#timer);
      this.#timer = setTimeout(() => (this.copied = false), COPIED_MS);
    } catch (e) {
      this.error = formatCommandError(e);
    }
  }
}

type LineRoute = 'probe' | 'window' | 'editor';

export class GotoLineStore {
  visible = $state(false);
  raw = $state('');
  tabId = $state<string | null>(null);
  blocked = $state('');
  error = $state('');
  currentLine = $state(1);

  constructor(private d: ToolDeps) {}

  route(tab: TabRecord | null): { blocked: string } | { route: LineRoute } {
    if (!tab) return { blocked: '先打开一个文档再跳转' };
    if (tab.isBinary && !tab.forcedText) return { blocked: '二进制文件不是文本，没有「第几行」可言' };
    if (tab.probeView) return { route: 'probe' };
    if (tab.window) return { route: 'window' };
    return { route: 'editor' };
  }

  show(): void {
    const tab = this.d.active();
    const r = this.route(tab);
    this.blocked = 'blocked' in r ? r.blocked : '';
    this.tabId = tab?.id ?? null;
    this.currentLine = Math.max(1, this.d.cursorLine());
    this.raw = String(this.currentLine);
    this.error = '';
    this.visible = true;
  }

  close(): void {
    this.visible = false;
  }

  /** Checks the entry and jumps; the dialog stays open on an error. */
  confirm(): void {
    if (this.blocked) return;
    const p = parseLineNumber(this.raw);
    if ('error' in p) {
      this.error = p.error;
      return;
    }
    this.visible = false;
    const tab = (this.tabId && this.d.tab(this.tabId)) || this.d.active();
    const r = this.route(tab ?? null);
    if (!tab || 'blocked' in r) return;
    if (r.route !== 'editor') {
      void this.d.gotoWindow(tab.id, p.line);
      return;
    }
    if (this.d.gotoLine(tab.id, p.line)) this.d.notice({ kind: 'info', text: `已跳到第 ${p.line} 行` });
    else this.d.notice({ kind: 'warn', text: `第 ${p.line} 行超出了文档范围` });
  }
}

export const SELECTION_KEYWORD_MAX = 200;

export class KeywordCountStore {
  visible = $state(false);
  keyword = $state('');
  caseSensitive = $state(false);
  wholeWord = $state(false);
  scope = $state<'selection' | 'document'>('document');
  selectionText = $state('');
  tabId = $state<string | null>(null);
  count = $state<number | null>(null);
  blocked = $state('');
  error = $state('');
  /** The keyword and scope the shown count was made for. */
  counted = $state<{ keyword: string; scope: string } | null>(null);

  constructor(private d: ToolDeps) {}

  show(): void {
    const tab = this.d.active();
    if (!tab) return this.d.notice({ kind: 'info', text: '先打开一个文档再统计关键字' });
    const sel = this.d.selectionText();
    this.selectionText = sel;
    this.scope = sel ? 'selection' : 'document';
    this.blocked =
      this.scope === 'selection'
        ? ''
        : !tab.editable
          ? '大文件不支持统计：这份文档是只读分块浏览，内容不在编辑器里'
          : tab.window
            ? '大文件不支持统计：当前是分块浏览，编辑器里只有文件的一部分'
            : '';
    this.keyword = sel.length <= SELECTION_KEYWORD_MAX ? sel : '';
    this.tabId = tab.id;
    this.count = null;
    this.counted = null;
    this.error = '';
    this.visible = true;
  }

  close(): void {
    this.visible = false;
  }

  useSelection(): void {
    if (this.selectionText) this.keyword = this.selectionText;
  }

  async run(): Promise<void> {
    const keyword = this.keyword;
    if (!keyword) {
      this.error = '先填一个要统计的词';
      return;
    }
    this.error = '';
    if (this.blocked) {
      this.count = 0;
      return;
    }
    let text: string;
    if (this.scope === 'selection') text = this.selectionText;
    else {
      if (!this.tabId || !this.d.tab(this.tabId)) {
        this.error = '文档已经关掉了';
        return;
      }
      try {
        text = await this.d.textOf(this.tabId);
      } catch (e) {
        this.error = '读不到文档内容：' + formatCommandError(e);
        return;
      }
    }
    this.count = countKeyword(text, keyword, this.caseSensitive, this.wholeWord);
    this.counted = { keyword, scope: this.scope === 'selection' ? '选区' : '当前文档' };
  }

  /** Counts again after an option changed, when a count is shown. */
  rerun(): Promise<void> | void {
    if (this.count !== null) return this.run();
  }
}

export const PRINT_CONFIRM_CHARS = 2_097_152;
export const PRINT_CLEAR_MS = 60_000;

export class PrintStore {
  ready = $state(false);
  title = $state('');
  text = $state('');
}

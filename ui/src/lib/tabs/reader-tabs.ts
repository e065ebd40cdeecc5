// Reader tabs: opening a document in a tab of its own, showing the entries of an archive inside
// the archive's tab, and opening dropped files and playlists.
import { AppApi, formatCommandError } from '../commands';
import { baseName } from '../format';
import { ReaderApi } from '../reader/api';
import type { ArchiveRecord } from '../reader/archive-record';
import type { ArchiveEntry } from '../reader/archive-tree';
import {
  classify,
  entryKind,
  extensionOf,
  playlistTitle,
  refusalTitle,
  splitMedia,
  type Classification,
} from '../reader/formats';
import { entryKey } from '../reader/paths';
import { defaultReaderState, fileRefOf, toReaderError, type PlaylistEntry, type ReaderTabState } from '../reader/state';
import type { OpenedDocument, ReaderError } from '../reader/types';
import { blankRecord, normalizeMtime, type TabRecord, type TextDocument } from './tab-record';
import { failureText } from '../toast';
import { showsOnOpen, type ShowOptions, type TabHost } from './tab-host';

export interface OpenReaderOptions extends ShowOptions {
  autoPlay?: boolean;
  playlist?: PlaylistEntry[];
}

const LANG_LABELS: Record<string, string> = { pdf: 'PDF', image: '图片', comic: '漫画', epub: 'EPUB', archive: '归档' };

interface DocMeta {
  docId?: string;
  file?: ReaderTabState['file'];
  engine?: string;
  kind?: string;
  pages?: number;
  paper?: unknown;
  paperSource?: string;
  title?: string;
  hasToc?: boolean;
  error?: ReaderError | null;
}

/** The record the back end answers, in either of its two shapes ({docId, meta} or flat). */
function metaOf(doc: OpenedDocument): DocMeta {
  const meta = (doc as { meta?: DocMeta }).meta;
  return { ...(meta ?? (doc as DocMeta)), docId: doc.docId ?? meta?.docId };
}

/** Fills a reader state from the document record of the back end. */
export function applyDocument(state: ReaderTabState, doc: OpenedDocument): DocMeta {
  const m = metaOf(doc);
  state.docId = m.docId ?? '';
  state.engine = m.engine ?? null;
  state.kind = m.kind ?? null;
  state.pages = Math.max(1, Number(m.pages) || 1);
  state.hasToc = !!m.hasToc;
  if (m.file) state.file = { ...m.file, path: state.file.path };
  state.page = 1;
  if (m.paper !== undefined) state.paper = m.paper;
  if (m.paperSource !== undefined) state.paperSource = m.paperSource;
  if (state.engine === 'office') state.flow = state.file.ext.toLowerCase() === 'pptx' ? 'paged' : 'scroll';
  if (state.engine === 'pdf') state.flow = 'scroll';
  if (m.error) state.error = m.error;
  return m;
}

export function refusalError(c: Classification, title = refusalTitle(c)): ReaderError {
  return { kind: 'generic', title, message: c.refusal ?? '' };
}

/** Opens a path of a reader format in a new tab; refused formats never reach the back end. */
export async function openReader(
  store: TabHost,
  path: string,
  c: Classification,
  opts: OpenReaderOptions = {},
): Promise<TabRecord> {
  const id = store.newId();
  const state = defaultReaderState(id, path);
  state.playlist = opts.playlist ?? [];
  state.media.autoPlay = opts.autoPlay ?? true;
  let title = baseName(path);
  let container: ArchiveRecord | null = null;
  if (c.refusal) {
    state.error = refusalError(c);
  } else {
    try {
      const doc = await ReaderApi.openDocument(state.file);
      const m = applyDocument(state, doc);
      if (m.title) title = m.title;
      if (state.engine === 'archive')
        container = {
          docId: state.docId, path, name: baseName(path), entries: [], entry: null,
          collapsed: false, loading: true, error: '',
        };
    } catch (e) {
      state.error = toReaderError(e);
    }
  }
  if (state.playlist.length > 0) title = playlistTitle(state.playlist.length);
  const rec: TabRecord = {
    ...blankRecord(id, title),
    path,
    reader: state,
    container,
    readOnly: true,
    editable: false,
    encoding: 'utf8',
    size: state.file.size,
    indentLabel: '—',
    canHighlight: false,
    highlightReason: '阅读视图不支持语法高亮',
    langLabel: LANG_LABELS[state.engine ?? ''] ?? '只读阅读',
    color: store.rememberedColor(path),
  };
  store.list.push(rec);
  const tab = store.tab(id)!;
  if (tab.container) void loadArchiveTree(tab.container);
  store.pushRecent(path);
  if (!showsOnOpen(store, opts)) return tab;
  await store.activate(id);
  // The tab's failure card holds the details; the notice stays only while the tab is in front.
  if (state.error && !c.refusal) store.notice = { kind: 'error', text: failureText('打开失败：', state.error.message), tabId: id };
  return tab;
}

async function loadArchiveTree(container: ArchiveRecord): Promise<void> {
  try {
    container.entries = ((await ReaderApi.archiveTree(container.docId)) as ArchiveEntry[]) ?? [];
  } catch (e) {
    container.error = formatCommandError(e);
  } finally {
    container.loading = false;
  }
}

const entrySeq = new WeakMap<object, number>();

const NESTED = '压缩包里还有压缩包：暂不支持嵌套浏览，请先解压一层。';
const UNSUPPORTED = '该条目类型不在支持范围内，请解压后用对应程序打开。';

/** Shows one entry of the tab's archive; only the latest selection's answer counts. */
export async function selectArchiveEntry(store: TabHost, tab: TabRecord, entry: string): Promise<void> {
  const box = tab.container;
  if (!box) return;
  const shown = tab.reader ? tab.reader.file.path === entryKey(box.path, entry) : box.entry === entry;
  if (box.entry === entry && shown) return;
  box.entry = entry;
  const seq = (entrySeq.get(box) ?? 0) + 1;
  entrySeq.set(box, seq);
  const current = () => entrySeq.get(box) === seq && box.entry === entry && store.tab(tab.id) === tab;
  const name = entry.split('/').pop() ?? entry;

  const virtualState = (): ReaderTabState => {
    const s = defaultReaderState(tab.id, entryKey(box.path, entry));
    s.file = { ...fileRefOf(entryKey(box.path, entry)), name, ext: extensionOf(name) };
    s.virtual = true;
    return s;
  };
  const showReader = (s: ReaderTabState) => {
    tab.reader = s;
    tab.editable = false;
    tab.readOnly = true;
    tab.editing = false;
    store.probeOnly = false;
    store.docVersion++;
  };

  const kind = entryKind(entry);
  if (kind === 'reader') {
    const c = classify(entry)!;
    const s = virtualState();
    if (c.refusal) {
      s.error = refusalError(c, `暂不支持打开 ${name}`);
      showReader(s);
      return;
    }
    try {
      const doc = await ReaderApi.openEntry(box.docId, entry);
      if (!current()) return;
      applyDocument(s, doc);
      s.virtual = true;
    } catch (e) {
      if (!current()) return;
      s.error = toReaderError(e, `无法打开压缩包内的 ${entry}`);
    }
    showReader(s);
    return;
  }
  if (kind === 'text') {
    try {
      const doc = (await ReaderApi.archiveText(box.docId, entry)) as TextDocument;
      if (!current()) return;
      applyArchiveText(store, tab, doc);
    } catch (e) {
      if (!current()) return;
      const s = virtualState();
      s.error = toReaderError(e, `无法打开压缩包内的 ${entry}`);
      showReader(s);
    }
    return;
  }
  const s = virtualState();
  s.error = {
    kind: 'generic',
    title: '压缩包内暂不支持打开该条目',
    message: classify(entry)?.engine === 'archive' ? NESTED : UNSUPPORTED,
  };
  showReader(s);
}

/** A text entry of an archive: read-only text in the editor instead of a reader view. */
export function applyArchiveText(store: TabHost, tab: TabRecord, doc: TextDocument): void {
  tab.reader = null;
  tab.editable = true;
  tab.readOnly = true;
  tab.editing = false;
  tab.encoding = doc.encoding;
  tab.encodingDetected = doc.encodingDetected;
  tab.lineEnding = doc.lineEnding;
  tab.eolProfile = doc.eolProfile;
  tab.eolMode = doc.eolProfile?.mixed ? 'keep' : 'uniform';
  tab.tier = 'normal';
  tab.isBinary = doc.isBinary;
  tab.lossless = doc.decodedLosslessly;
  tab.fileType = doc.magic ?? null;
  tab.size = doc.size;
  tab.mtime = normalizeMtime(doc.mtime);
  tab.lineCount = doc.lineCount;
  tab.langLabel = '纯文本';
  tab.indentLabel = '—';
  tab.canHighlight = true;
  tab.highlightReason = null;
  tab.window = null;
  tab.probeView = false;
  tab.lastSavePath = null;
  tab.rev = 0;
  const editor = store.deps.editor;
  editor.openDocument(tab.id, doc.content ?? '', 'normal');
  editor.setBinary(tab.id, doc.isBinary);
  if (doc.isBinary)
    store.notice = {
      kind: 'error',
      text: `${doc.magic ? `这是一个${doc.magic.label}` : '这是一个二进制文件'}，已按只读打开，保存也被禁用了：文本编辑器不能完整表示它的内容，存一次就会把原文件改坏。`,
    };
  if (store.activeId === tab.id) {
    store.probeOnly = false;
    editor.show(tab.id);
    store.cursor = editor.cursor();
  }
  store.docVersion++;
}

export interface DroppedDeps {
  /** Opens a folder in the directory panel. */
  openFolder?: (path: string) => void;
}

/**
 * Opens dropped paths: the first folder in the directory panel, two or more media files as one
 * playlist, every other file one after the other in the given order (so a path dropped twice
 * opens one tab).
 */
export async function openDropped(store: TabHost, paths: string[], deps: DroppedDeps = {}): Promise<void> {
  const folders: string[] = [];
  const files: string[] = [];
  for (const p of paths) {
    let dir = false;
    try {
      dir = !!(await AppApi.pathIsDir(p));
    } catch {
      dir = false;
    }
    (dir ? folders : files).push(p);
  }
  if (folders.length > 0) {
    deps.openFolder?.(folders[0]);
    if (folders.length > 1)
      store.notice = {
        kind: 'info',
        text: `拖进来 ${folders.length} 个文件夹，目录窗体一次只开一个 —— 已打开「${baseName(folders[0])}」，其余的在目录树里逐个看。`,
      };
  }
  // Tabs come in the order given: two or more media files make one playlist tab where the first
  // of them stands, a lone media file opens in its own place.
  const { media } = splitMedia(files);
  const inPlaylist = new Set(media.length >= 2 ? media : []);
  for (const p of files) {
    if (!inPlaylist.has(p)) await store.openPath(p);
    else if (p === media[0]) await openPlaylist(store, media);
  }
}

/** One reader tab that plays the paths in order. */
export async function openPlaylist(store: TabHost, paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  const playlist = paths.map((p) => {
    const f = fileRefOf(p);
    return { path: p, name: f.name, ext: f.ext };
  });
  const c = classify(paths[0]);
  if (c) await openReader(store, paths[0], c, { playlist });
  else await store.openPath(paths[0]);
  for (const p of paths) store.pushRecent(p);
}

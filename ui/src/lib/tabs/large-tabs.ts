// Large-file tabs: a text over the normal tier opens "windowed" (the editor holds one block of
// at most 4,000 lines / 8 MiB, numbered as in the file) or, when no block can be read, in the
// probe viewer. Jumps, steps, the tail block, the whole load and encoding switches of such tabs.
// A block with edits is never replaced: edits leave only as a new file.
import { AppApi, formatCommandError } from '../commands';
import { baseName, encodingName, formatSize } from '../format';
import { largeModeOffNote, overLimitText, type LargeOpenMode, largeOpenMode } from '../large/limits';
import { tierLimits } from '../large/tier-limits.svelte';
import {
  centredStart,
  contains,
  nextStart,
  TAIL_WINDOW_LINES,
  WHOLE_LOAD_ASK_BYTES,
  WINDOW_LINES,
  WINDOW_MAX_BYTES,
  type EditWindow,
} from '../large/window-math';
import type { LineWindow } from '../large/probe-client.svelte';
import { recall } from '../reader/view-memory';
import { blankRecord, normalizeMtime, type TabRecord, type TextDocument } from './tab-record';
import { showsOnOpen, type ShowOptions, type TabHost } from './tab-host';

export interface ProbeInfo {
  path: string;
  size: number;
  tier: string;
  lines: number | null;
}

const CHANGED = '载入期间文档有新修改，已保留当前内容，请重试';

/** The open decision of a path: ask the back end for its tier and apply the settings. */
export function openModeOf(store: TabHost, info: ProbeInfo, restoring: boolean): LargeOpenMode {
  const s = store.deps.settings.current;
  return largeOpenMode(info.tier, {
    largeFileMode: s.largeFileMode !== false,
    largeFileAutoOpen: !!s.largeFileAutoOpen,
    restoring,
  });
}

/** The error notice for a large file refused while the large-file mode is off. */
export async function showBlockedNotice(store: TabHost, info: ProbeInfo): Promise<void> {
  const limits = await tierLimits.load();
  const reason = limits ? overLimitText(info.size, info.lines, limits) : '';
  const open = store.openSettings;
  store.notice = {
    kind: 'error',
    text: largeModeOffNote(baseName(info.path), reason),
    action: open ? { label: '打开设置', run: () => open('largefile') } : undefined,
  };
}

export async function openWindowed(
  store: TabHost,
  info: ProbeInfo,
  opts: { title?: string; recent?: boolean } & ShowOptions = {},
): Promise<TabRecord> {
  const id = store.newId();
  const rec: TabRecord = {
    ...blankRecord(id, opts.title ?? baseName(info.path)),
    path: info.path,
    lineEnding: store.defaultEol,
    tier: info.tier,
    editable: true,
    readOnly: false,
    size: info.size,
    lineCount: info.lines ?? 0,
    color: store.rememberedColor(info.path),
    // A block is read by its file line numbers: shown unless this file was told otherwise.
    lineNumbers: typeof recall(info.path).lineNumbers === 'boolean' ? recall(info.path).lineNumbers : true,
  };
  store.list.push(rec);
  if (opts.recent !== false) store.pushRecent(info.path);
  void store.deps.probe?.ensureIndex(info.path, null);
  const ok = await loadWindow(store, id, 1);
  const tab = store.tab(id);
  if (!tab) return rec;
  if (!ok) {
    tab.editable = false;
    tab.probeView = true;
    store.deps.editor.markOutside?.(id);
    store.docVersion++;
  }
  if (showsOnOpen(store, opts)) await store.activate(id);
  return store.tab(id) ?? rec;
}

// Loads of one tab run one after another.
const queues = new Map<string, Promise<unknown>>();
function queued<T>(id: string, job: () => Promise<T>): Promise<T> {
  const prev = queues.get(id) ?? Promise.resolve();
  const next = prev.then(job, job);
  const settled = next.catch(() => undefined);
  queues.set(id, settled);
  void settled.then(() => {
    if (queues.get(id) === settled) queues.delete(id);
  });
  return next;
}

/** With `keepView` a tab shown by the viewer stays there (its block is read again behind it). */
export function loadWindow(
  store: TabHost,
  id: string,
  startLine: number,
  lines = WINDOW_LINES,
  keepView = false,
): Promise<boolean> {
  return queued(id, async () => {
    const tab = store.tab(id);
    if (!tab || !tab.path || tab.isDirty) return false;
    const rev = tab.rev;
    try {
      const r = (await AppApi.probeWindow(
        tab.path,
        tab.encodingDetected ? null : tab.encoding,
        Math.max(1, Math.floor(startLine)),
        lines,
        WINDOW_MAX_BYTES,
      )) as { window: EditWindow; text: string };
      const t = store.tab(id);
      if (!t || t.rev !== rev || t.isDirty) {
        store.notice = { kind: 'warn', text: CHANGED };
        return false;
      }
      const w = r.window;
      t.window = w;
      t.encoding = w.encoding;
      t.lossless = !w.lossy;
      t.lineEnding = w.eol;
      t.size = w.fileSize;
      if (w.totalLines != null) t.lineCount = w.totalLines;
      const ed = store.deps.editor;
      if (ed.openWindow) ed.openWindow(id, r.text, t.path, t.tier, w.startLine - 1);
      else ed.openDocument(id, r.text, t.tier, t.path);
      ed.markInside?.(id);
      t.editable = true;
      if (keepView && t.probeView) {
        store.docVersion++;
        return true;
      }
      t.probeView = false;
      // The index may have finished before this block arrived: its count comes now.
      if (w.totalLines == null && t.path && store.deps.probe?.wasIndexed(t.path)) void applyIndexed(store, t.path);
      if (store.activeId === id) {
        store.probeOnly = false;
        store.deps.probe?.close();
        ed.show(id);
        store.cursor = ed.cursor();
      }
      store.docVersion++;
      return true;
    } catch (e) {
      store.notice = { kind: 'error', text: formatCommandError(e) };
      return false;
    }
  });
}

function caretTo(store: TabHost, tab: TabRecord, line: number): void {
  store.deps.editor.gotoLine?.(tab.id, line);
  store.cursor = store.deps.editor.cursor();
  store.notice = { kind: 'info', text: `已跳到第 ${line.toLocaleString('en-US')} 行` };
}

export async function gotoWindow(store: TabHost, id: string, line: number): Promise<void> {
  const tab = store.tab(id);
  if (!tab || !Number.isFinite(line) || line < 1) return;
  line = Math.floor(line);
  if (store.activeId === id && tab.window && contains(tab.window, line) && tab.editable) {
    if (tab.probeView) showEditor(store, id);
    caretTo(store, tab, line);
    return;
  }
  if (tab.isDirty) return;
  if (!(await loadWindow(store, id, centredStart(line)))) return;
  let t = store.tab(id);
  if (t?.window && !contains(t.window, line)) {
    if (!(await loadWindow(store, id, line))) return;
    t = store.tab(id);
  }
  if (!t) return;
  await store.activate(id);
  if (t.window && contains(t.window, line)) caretTo(store, t, line);
}

export async function stepWindow(store: TabHost, id: string, direction: 1 | -1): Promise<void> {
  const tab = store.tab(id);
  if (!tab || !tab.window || tab.isDirty) return;
  const w = tab.window;
  if (direction < 0) {
    if (w.startLine > 1) await gotoWindow(store, id, w.startLine - 1);
    return;
  }
  const start = nextStart(w, 1);
  if (start !== w.startLine) await loadWindow(store, id, start);
}

export async function editTailWindow(store: TabHost, id: string): Promise<boolean> {
  const tab = store.tab(id);
  if (!tab || !tab.path || store.activeId !== id) return false;
  if (tab.isDirty) {
    if (!(await store.confirmDiscardEdits(tab))) return false;
    tab.isDirty = false;
    tab.rev++;
  }
  const rev = tab.rev;
  try {
    const tail = (await AppApi.probeTail(tab.path, tab.encodingDetected ? null : tab.encoding, TAIL_WINDOW_LINES)) as LineWindow;
    const t = store.tab(id);
    if (!t || t.rev !== rev) return false;
    if (!(tail.startLine >= 1) || tail.totalLines == null) {
      store.notice = { kind: 'warn', text: '当前没有有效行索引，请先刷新只读尾部预览，索引就绪后再编辑尾段' };
      return false;
    }
    if (!(await loadWindow(store, id, tail.startLine, TAIL_WINDOW_LINES))) return false;
    await store.activate(id);
    store.deps.editor.gotoLine?.(id, tail.startLine);
    store.cursor = store.deps.editor.cursor();
    return true;
  } catch (e) {
    store.notice = { kind: 'error', text: formatCommandError(e) };
    return false;
  }
}

/** Shows the probe viewer for a tab; for the active tab the probe client follows its path. */
export function showProbe(store: TabHost, id: string): void {
  const tab = store.tab(id);
  if (!tab) return;
  tab.probeView = true;
  if (store.activeId === id) {
    store.probeOnly = true;
    store.deps.editor.show(null);
    followProbe(store, tab);
  }
  store.docVersion++;
}

export function showEditor(store: TabHost, id: string): void {
  const tab = store.tab(id);
  if (!tab) return;
  tab.probeView = false;
  if (store.activeId === id) {
    store.probeOnly = false;
    store.deps.probe?.close();
    store.deps.editor.show(id);
    store.cursor = store.deps.editor.cursor();
  }
  store.docVersion++;
}

/** Opens the probe client on a probe tab's path, and copies a detected encoding back. */
export function followProbe(store: TabHost, tab: TabRecord | null): void {
  const probe = store.deps.probe;
  if (!probe) return;
  if (!tab || !tab.path || !store.probeOnly) {
    probe.close();
    return;
  }
  if (probe.path === tab.path) return;
  const id = tab.id;
  void probe.open(tab.path, tab.title, tab.encodingDetected ? null : tab.encoding).then(() => {
    const t = store.tab(id);
    if (t && t.encodingDetected && probe.meta && probe.path === t.path) t.encoding = probe.meta.encoding;
  });
}

export async function openInEditor(store: TabHost, id: string): Promise<void> {
  const tab = store.tab(id);
  if (!tab || !tab.path || tab.isDirty) return;
  if (tab.editable && !tab.window && !tab.probeView) return;
  if (tab.size >= WHOLE_LOAD_ASK_BYTES) {
    const v = await store.deps.dialogs.ask({
      title: '整份载入大文件？',
      message:
        `「${tab.title}」有 ${formatSize(tab.size)}。\n\n` +
        '整份载入会把**整个文件**读进内存（还要解码、再传一份到界面，实际占用约为文件体积的 2~3 倍），界面可能明显卡住。\n\n' +
        '只是想看看内容的话，用「速览 / 区间 / 搜索」就够了 —— 那些只按需读取片段。',
      buttons: [
        { label: '取消', value: 'cancel' },
        { label: '仍然整份载入', value: 'ok', kind: 'danger' },
      ],
    });
    if (v !== 'ok') return;
  }
  const t0 = store.tab(id);
  if (!t0 || !t0.path) return;
  const rev = t0.rev;
  store.notice = { kind: 'info', text: '正在把整份文件载入编辑器，内存占用会明显上升…' };
  try {
    const doc = (await AppApi.openFile(t0.path, true)) as TextDocument;
    const t = store.tab(id);
    if (!t || t.rev !== rev || t.isDirty) {
      store.notice = { kind: 'warn', text: CHANGED };
      return;
    }
    if ((doc.content === null || doc.content === undefined) && doc.size > 0) {
      store.notice = { kind: 'warn', text: '文件已经超过整份载入的体量上限，载入被拒绝；已保留分块浏览' };
      return;
    }
    // The back end keeps this text under its own document id: its copy goes.
    if (doc.id && doc.id !== id) void AppApi.dropTab(doc.id).catch(() => undefined);
    t.tier = doc.tier;
    t.encoding = doc.encoding;
    t.encodingDetected = doc.encodingDetected;
    t.lineCount = doc.lineCount;
    t.lineEnding = doc.lineEnding;
    t.eolProfile = doc.eolProfile;
    t.eolMode = doc.eolProfile?.mixed ? 'keep' : 'uniform';
    t.size = doc.size;
    t.mtime = normalizeMtime(doc.mtime);
    t.window = null;
    t.probeView = false;
    const ed = store.deps.editor;
    ed.openWhole ? ed.openWhole(id, doc.content ?? '', t.path, doc.tier) : ed.openDocument(id, doc.content ?? '', doc.tier, t.path);
    t.isBinary = doc.isBinary;
    t.lossless = doc.decodedLosslessly;
    t.fileType = doc.magic ?? null;
    t.forcedText = false;
    ed.setBinary(id, doc.isBinary);
    ed.markInside?.(id);
    t.editable = true;
    store.deps.probe?.close();
    if (store.activeId === id) {
      store.probeOnly = false;
      ed.show(id);
      store.cursor = ed.cursor();
    }
    store.docVersion++;
    store.notice = {
      kind: 'info',
      text: '已在编辑器中打开（大文件模式：关语法高亮）。改完用「另存为…」写到一个新文件（Ctrl+Shift+S）。',
    };
  } catch (e) {
    store.notice = { kind: 'error', text: '打开失败：' + formatCommandError(e) };
  }
}

/** The encoding switch of a windowed tab: re-reads the same block and asks for its index. */
export async function setWindowEncoding(store: TabHost, id: string, encoding: string): Promise<void> {
  const tab = store.tab(id);
  if (!tab || !tab.window || !tab.path) return;
  if (tab.isDirty) {
    const v = await store.deps.dialogs.ask({
      title: '按新编码重新读取',
      message: '切换编码会重新读取当前这一段，这一段里未保存的修改会丢失。',
      buttons: [
        { label: '取消', value: 'cancel', kind: 'primary' },
        { label: '丢弃修改并重新读取', value: 'discard', kind: 'danger' },
      ],
    });
    if (v !== 'discard') return;
    tab.isDirty = false;
    tab.rev++;
  }
  const old = tab.encoding;
  tab.encoding = encoding;
  tab.encodingDetected = false;
  const ok = await loadWindow(store, id, tab.window.startLine);
  const t = store.tab(id);
  if (!t) return;
  if (ok) {
    void store.deps.probe?.ensureIndex(t.path!, encoding);
    store.notice = { kind: 'info', text: `已按 ${encodingName(encoding)} 重新读取当前这一段` };
  } else {
    t.encoding = old;
    t.encodingDetected = true;
    store.notice = { kind: 'error', text: '按新编码重读这一段失败，已保留原编码' };
  }
}

/** The encoding switch of a tab shown by the probe viewer. */
export async function setProbeEncoding(store: TabHost, id: string, encoding: string): Promise<void> {
  const tab = store.tab(id);
  const probe = store.deps.probe;
  if (!tab || !probe) return;
  tab.encoding = encoding;
  tab.encodingDetected = false;
  if (probe.path === tab.path) await probe.setEncoding(encoding);
  // The block behind the viewer follows, so the editor shows the same text on the way back.
  if (tab.window && !tab.isDirty) await loadWindow(store, id, tab.window.startLine, WINDOW_LINES, true);
  store.notice = { kind: 'info', text: `已按 ${encodingName(encoding)} 重新读取` };
}

/** A finished line index gives the windowed tabs of its file their line count. */
export async function applyIndexed(store: TabHost, path: string): Promise<void> {
  for (const t of store.list.filter((x) => x.path === path && x.window)) {
    const id = t.id;
    try {
      const meta = (await AppApi.probeMeta(path, t.encodingDetected ? null : t.encoding)) as { totalLines: number | null };
      const now = store.tab(id);
      if (!now?.window || meta.totalLines == null) continue;
      now.window = { ...now.window, totalLines: meta.totalLines };
      now.lineCount = meta.totalLines;
      store.docVersion++;
    } catch {
      // the banner goes on without the count
    }
  }
}

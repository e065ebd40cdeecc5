import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ProbeClient } from '../large/probe-client.svelte';
import { PageSettings, type SettingsEnv } from '../settings.svelte';
import { flush, installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import { editTailWindow, gotoWindow, openInEditor, stepWindow } from './large-tabs';
import { TabStore } from './tab-store.svelte';

const env: SettingsEnv = { storage: () => null, matchMedia: () => null, root: () => null, log: () => undefined, refreshPreviewStyle: () => undefined };
const MiB = 1_048_576;
const TOTAL = 8000;

const files: Record<string, { size: number; tier: string; lines: number | null }> = {
  '/big.log': { size: 3000 * MiB, tier: 'huge', lines: null },
  '/mid.log': { size: 70 * MiB, tier: 'large', lines: null },
  '/lines.txt': { size: 2 * MiB, tier: 'large', lines: 250_000 },
  '/a.txt': { size: 10, tier: 'normal', lines: 1 },
};

function windowOf(a: Record<string, unknown>) {
  const start = Number(a.startLine);
  const count = Math.max(0, Math.min(Number(a.lines), TOTAL - start + 1));
  const lines = Array.from({ length: count }, (_, i) => `line ${start + i}`);
  return {
    window: {
      startLine: start, lineCount: count, totalLines: TOTAL, atEof: start + count > TOTAL, startByte: 0, endByte: 0,
      fileSize: files[String(a.path)].size, eol: 'lf', encoding: 'utf8', lossy: false, truncated: false,
    },
    text: lines.join('\n'),
  };
}

let bridge: FakeBridge;
let store: TabStore;
let dialogs: DialogQueue;
let editor: PlainEditor;
let settings: PageSettings;

beforeEach(() => {
  let n = 0;
  bridge = installFakeBridge({
    save_settings: (a: Record<string, unknown>) => a.settings,
    probe_path: (a: Record<string, unknown>) => ({ path: a.path, ...files[String(a.path)] }),
    tier_limits: { normalMaxBytes: 16 * MiB, normalMaxLines: 200_000, largeMaxBytes: 2048 * MiB },
    probe_window: windowOf,
    probe_build_index: null,
    probe_open: (a: Record<string, unknown>) => ({
      meta: { path: a.path, size: 1, encoding: 'utf8', encodingDetected: true, totalLines: TOTAL, indexed: true, indexProgress: 1 },
      head: { startLine: 1, lines: ['line 1'], nextLine: 2, atEof: false, totalLines: TOTAL, lossy: false },
      tail: { startLine: TOTAL, lines: [`line ${TOTAL}`], nextLine: TOTAL + 1, atEof: true, totalLines: TOTAL, lossy: false },
      headError: null, tailError: null,
    }),
    probe_tail: { startLine: TOTAL - 999, lines: [], nextLine: TOTAL + 1, atEof: true, totalLines: TOTAL, lossy: false },
    open_file: (a: Record<string, unknown>) => ({
      id: 'doc-1', path: a.path, title: 'x', content: 'whole text', encoding: 'utf8', encodingDetected: true,
      size: files[String(a.path)]?.size ?? 10, tier: 'large', mtime: null, lineCount: TOTAL, lineEnding: 'lf',
      eolProfile: null, isBinary: false, decodedLosslessly: true, magic: null,
    }),
    drop_tab: null,
  });
  settings = new PageSettings(env);
  dialogs = new DialogQueue();
  editor = new PlainEditor();
  const probe = new ProbeClient();
  store = new TabStore({ settings, editor, dialogs, probe, uuid: () => `u${++n}`, log: () => undefined });
  store.setPlatform('linux');
});
afterEach(removeFakeBridge);

const range = () => {
  const w = store.active!.window!;
  return [w.startLine, w.startLine + w.lineCount - 1];
};

describe('opening large files', () => {
  it.each([
    ['/big.log', true, 'windowed'],
    ['/big.log', false, 'windowed'],
    ['/mid.log', true, 'windowed'],
    ['/mid.log', false, 'blocked'],
    ['/lines.txt', true, 'windowed'],
    ['/a.txt', true, 'normal'],
  ])('%s with the large-file mode %s → %s', async (path, mode, want) => {
    settings.current = { ...settings.current, largeFileMode: mode };
    await store.openPath(path);
    await flush();
    if (want === 'blocked') {
      expect(store.list).toHaveLength(0);
      expect(store.notice?.kind).toBe('error');
      expect(store.notice?.text).toBe('「mid.log」文件大小 70.0 MB 超过上限 16 MB，大文件模式已关闭');
      return;
    }
    expect(store.list).toHaveLength(1);
    if (want === 'normal') {
      expect(store.active?.window).toBeNull();
      return;
    }
    expect(range()).toEqual([1, 4000]);
    expect(editor.offsets.get(store.activeId!)).toBe(0);
    expect(bridge.callsOf('probe_window')[0]).toMatchObject({ startLine: 1, lines: 4000, maxBytes: 8_388_608 });
    expect(bridge.callsOf('probe_build_index')).toEqual([{ path, encoding: null }]);
    expect(store.probeOnly).toBe(false);
  });

  it('the refusal notice offers the settings section of the large files', async () => {
    const opened: (string | undefined)[] = [];
    store.openSettings = (section) => opened.push(section);
    settings.current = { ...settings.current, largeFileMode: false };
    await store.openPath('/mid.log');
    await flush();
    expect(store.notice?.action?.label).toBe('打开设置');
    store.notice?.action?.run();
    expect(opened).toEqual(['largefile']);
  });

  it('a block that cannot be read leaves a probe tab', async () => {
    bridge.answer('probe_window', () => {
      throw { kind: 'io', message: '读取失败' };
    });
    await store.openPath('/big.log');
    await flush();
    expect(store.active).toMatchObject({ editable: false, probeView: true });
    expect(store.probeOnly).toBe(true);
  });
});

describe('moving through a windowed tab', () => {
  beforeEach(async () => {
    await store.openPath('/big.log');
    await flush();
  });

  it('jumps to a line by centring its block, and steps', async () => {
    const id = store.activeId!;
    await gotoWindow(store, id, 5000);
    expect(range()).toEqual([3000, 6999]);
    expect(store.notice?.text).toBe('已跳到第 5,000 行');
    await gotoWindow(store, id, TOTAL);
    expect(range()).toEqual([6000, 8000]);
    const calls = bridge.callsOf('probe_window').length;
    await stepWindow(store, id, 1);
    expect(bridge.callsOf('probe_window')).toHaveLength(calls);
    await gotoWindow(store, id, 1);
    await stepWindow(store, id, -1);
    expect(range()).toEqual([1, 4000]);
    await stepWindow(store, id, 1);
    expect(range()).toEqual([4001, 8000]);
  });

  it('a block with edits is neither stepped nor replaced', async () => {
    const id = store.activeId!;
    store.markDirty(id);
    const calls = bridge.callsOf('probe_window').length;
    await stepWindow(store, id, 1);
    await gotoWindow(store, id, 7000);
    expect(bridge.callsOf('probe_window')).toHaveLength(calls);
    expect(range()).toEqual([1, 4000]);
  });

  it('an edit made while a block loads keeps the edit', async () => {
    const id = store.activeId!;
    let release!: () => void;
    bridge.answer('probe_window', (a: Record<string, unknown>) => new Promise((r) => (release = () => r(windowOf(a)))));
    const step = stepWindow(store, id, 1);
    await flush();
    store.markDirty(id);
    release();
    await step;
    expect(range()).toEqual([1, 4000]);
    expect(store.notice?.text).toBe('载入期间文档有新修改，已保留当前内容，请重试');
  });

  it('the tail block asks first about edits; "取消" changes nothing', async () => {
    const id = store.activeId!;
    const t = store.tab(id)!;
    t.editing = true;
    store.markDirty(id);
    const p = editTailWindow(store, id);
    await flush();
    expect(dialogs.current?.title).toBe('有还没另存的改动');
    dialogs.answer('cancel');
    expect(await p).toBe(false);
    expect(range()).toEqual([1, 4000]);
    const q = editTailWindow(store, id);
    await flush();
    dialogs.answer('discard');
    expect(await q).toBe(true);
    expect(range()).toEqual([TOTAL - 999, TOTAL]);
  });
});

describe('whole load', () => {
  it('asks from 64 MiB on; "取消" keeps the block, ok loads the text', async () => {
    await store.openPath('/mid.log');
    await flush();
    const id = store.activeId!;
    const first = openInEditor(store, id);
    await flush();
    expect(dialogs.current?.title).toBe('整份载入大文件？');
    expect(dialogs.current?.message.startsWith('「mid.log」有 70.0 MB。')).toBe(true);
    dialogs.answer('cancel');
    await first;
    expect(store.active?.window).not.toBeNull();
    const second = openInEditor(store, id);
    await flush();
    dialogs.answer('ok');
    await second;
    expect(store.active?.window).toBeNull();
    expect(editor.textOf(id)).toBe('whole text');
    expect(bridge.callsOf('open_file')).toEqual([{ path: '/mid.log', forceEditor: true }]);
    expect(store.notice?.text).toBe('已在编辑器中打开（大文件模式：关语法高亮）。改完用「另存为…」写到一个新文件（Ctrl+Shift+S）。');
  });
});

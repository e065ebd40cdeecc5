import { describe, expect, it, vi } from 'vitest';
import { blankRecord } from '../tabs/tab-store.svelte';
import type { TabRecord } from '../tabs/tab-record';
import type { Notice } from '../tabs/notice';
import { DialogRegistry, ImmersiveStore, MiniWindowStore, PanelFlags, SidePage } from './stores.svelte';
import { FileHashStore, FileInfoStore, GotoLineStore, KeywordCountStore, PrintStore, type ToolDeps } from './tool-dialogs.svelte';
import { createWorkspaceActions, type SurfaceDeps } from './workspace-actions';

function textTab(path: string | null, o: Partial<TabRecord> = {}): TabRecord {
  return { ...blankRecord('t1', path ? path.split('/').pop()! : '未命名'), path, editable: true, ...o };
}

function setup(tab: TabRecord | null, o: { recent?: string[]; dialog?: (string | null)[]; text?: string } = {}) {
  const notices: Notice[] = [];
  const tabs = {
    list: tab ? [tab] : [],
    get active() {
      return tab;
    },
    platform: 'linux',
    set notice(n: Notice) {
      notices.push(n);
    },
    markSaved: vi.fn((id: string, p: string) => {
      if (tab) tab.lastSavePath = p;
    }),
  };
  const settings = { current: { recentFiles: o.recent ?? [], alwaysOnTop: false, showLineNumbers: true, printFileName: true }, isDark: false, patch: vi.fn() };
  const api = {
    saveTextAs: vi.fn(async () => null),
    getWindowState: vi.fn(async () => ({ x: 10, y: 20, width: 1100, height: 720 })),
    setAlwaysOnTop: vi.fn(async () => null),
    snapWindowToCorner: vi.fn(async () => null),
    setWindowBounds: vi.fn(async () => null),
    openContainingFolder: vi.fn(), openWithDefaultApp: vi.fn(), fileAssocRegister: vi.fn(), fileAssocUnregister: vi.fn(),
  };
  const answers = [...(o.dialog ?? [])];
  const toolDeps = {} as ToolDeps;
  const deps = {
    tabs, settings, api,
    editor: { textOf: async () => o.text ?? 'edited', setLineNumbers: vi.fn() },
    ask: vi.fn(async () => 'overwrite'),
    saveDialog: vi.fn(async () => answers.shift() ?? null),
    chooseFolder: vi.fn(), languageLabel: (id: string) => id, highlightBlocked: () => null,
    print: vi.fn(async () => undefined),
    stores: {
      immersive: new ImmersiveStore(), side: new SidePage(), dialogs: new DialogRegistry(), mini: new MiniWindowStore(), panels: new PanelFlags(),
      fileInfo: new FileInfoStore(toolDeps), hash: new FileHashStore(toolDeps), gotoLine: new GotoLineStore(toolDeps),
      keyword: new KeywordCountStore(toolDeps), printSheet: new PrintStore(),
    },
  } as unknown as SurfaceDeps;
  return { actions: createWorkspaceActions(deps), notices, api, deps, settings };
}

describe('save as', () => {
  it.each([
    [null, '「另存为」只对文本标签有效'],
    [textTab('/d/a.txt'), '先开启编辑模式才能另存为'],
    [textTab('/d/a.txt', { editing: true, container: { path: '/d/z.zip' } as TabRecord['container'] }), '压缩包内的文件不能另存为 —— 需要修改请先解压。'],
  ])('refuses %#', async (tab, text) => {
    const s = setup(tab);
    await s.actions['file.saveAs']();
    expect(s.notices.at(-1)).toEqual({ kind: 'warn', text });
    expect(s.api.saveTextAs).not.toHaveBeenCalled();
  });

  it('writes a new file from the copy name and leaves the source', async () => {
    const tab = textTab('/d/notes.txt', { editing: true, encoding: 'gbk', lineEnding: 'crlf' });
    const s = setup(tab, { dialog: ['/d/new.txt'] });
    await s.actions['file.saveAs']();
    expect(s.deps.saveDialog).toHaveBeenCalledWith('/d/notes 副本.txt');
    expect(s.api.saveTextAs).toHaveBeenCalledWith('/d/new.txt', 'edited', 'gbk', 'crlf', '/d/notes.txt', false);
    expect(s.notices.at(-1)).toEqual({ kind: 'success', text: '已另存到「/d/new.txt」—— 原文件没有被改' });
    expect(tab.lastSavePath).toBe('/d/new.txt');
  });

  it.each([
    ['/d/notes.txt', '「/d/notes.txt」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。'],
    ['/d/old.txt', '「/d/old.txt」是你打开过的文档，不能拿它当另存目标 —— 换个名字吧。'],
  ])('refuses the target %s', async (target, text) => {
    const s = setup(textTab('/d/notes.txt', { editing: true }), { dialog: [target], recent: ['/d/old.txt'] });
    await s.actions['file.saveAs']();
    expect(s.notices.at(-1)).toEqual({ kind: 'error', text });
    expect(s.api.saveTextAs).not.toHaveBeenCalled();
  });

  it('shows the back end refusal of the source through a link as an error, never as saved', async () => {
    const s = setup(textTab('/d/notes.txt', { editing: true }), { dialog: ['/d/link.txt'] });
    s.api.saveTextAs.mockRejectedValueOnce({ message: '「/d/link.txt」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。' });
    await s.actions['file.saveAs']();
    expect(s.notices.at(-1)?.kind).toBe('error');
    expect(s.notices.at(-1)?.text).toContain('就是你正在编辑的原文件');
  });

  it('asks before overwriting an existing file', async () => {
    const s = setup(textTab('/d/notes.txt', { editing: true }), { dialog: ['/d/x.txt'] });
    s.api.saveTextAs.mockRejectedValueOnce({ message: '「/d/x.txt」已经存在了，换个名字或者确认覆盖。' });
    await s.actions['file.saveAs']();
    expect(s.deps.ask).toHaveBeenCalledWith(expect.objectContaining({ title: '文件已经存在', message: '「/d/x.txt」已经在了。要覆盖它吗？' }));
    expect(s.api.saveTextAs).toHaveBeenLastCalledWith('/d/x.txt', 'edited', 'utf8', 'lf', '/d/notes.txt', true);
    expect(s.notices.at(-1)?.kind).toBe('success');
  });
});

describe('other actions', () => {
  it('the corner mini-window saves the geometry, snaps 213x300 on top, and restores', async () => {
    const s = setup(null);
    await s.actions['window.mini']();
    expect(s.api.setAlwaysOnTop).toHaveBeenLastCalledWith(true);
    expect(s.api.snapWindowToCorner).toHaveBeenCalledWith(213, 300);
    await s.actions['window.mini']();
    expect(s.api.setAlwaysOnTop).toHaveBeenLastCalledWith(false);
    expect(s.api.setWindowBounds).toHaveBeenCalledWith(10, 20, 1100, 720);
  });

  it('the corner mini-window still snaps when the window state cannot be read', async () => {
    const s = setup(null);
    s.api.getWindowState.mockRejectedValueOnce('no');
    await s.actions['window.mini']();
    expect(s.api.snapWindowToCorner).toHaveBeenCalled();
    await s.actions['window.mini']();
    expect(s.api.setWindowBounds).not.toHaveBeenCalled();
  });

  it('printing a very large text asks first and prints nothing on 取消', async () => {
    const s = setup(textTab('/d/big.txt'), { text: 'x'.repeat(3_000_000) });
    (s.deps.ask as ReturnType<typeof vi.fn>).mockResolvedValueOnce('no');
    await s.actions['file.print']();
    expect(s.deps.ask).toHaveBeenCalledWith(expect.objectContaining({ title: '文档较大' }));
    expect(s.deps.print).not.toHaveBeenCalled();
  });

  it('line numbers on a .log tab that never chose switch on even with the setting on', () => {
    const tab = textTab('/d/app.log');
    const s = setup(tab);
    s.actions['edit.lineNumbers']();
    expect(tab.lineNumbers).toBe(true);
  });

  it('the dual pane is remembered on the tab and refused for windowed files', () => {
    const tab = textTab('/d/a.txt');
    const s = setup(tab);
    s.actions['edit.dual']();
    expect(tab.dual).toBe(true);
    tab.window = { lossy: false } as never;
    s.actions['edit.dual']();
    expect(s.notices.at(-1)).toEqual({ kind: 'warn', text: '大文件分块浏览模式不支持双屏' });
  });
});

function toolSetup(tab: TabRecord | null, text = 'aaaa') {
  const notices: Notice[] = [];
  const d: ToolDeps = {
    active: () => tab, tab: (id) => (tab?.id === id ? tab : undefined), notice: (n) => notices.push(n),
    fileInfo: vi.fn(async (p: string) => ({ path: p })), sha256: vi.fn(async () => 'AB'), fileStamp: vi.fn(async () => null),
    textOf: async () => text, selectionText: () => '', cursorLine: () => 3, gotoLine: (_id, line) => line <= 10, copy: async () => undefined,
    gotoWindow: vi.fn(async () => undefined),
  };
  return { d, notices };
}

describe('tool dialogs', () => {
  it.each(['window', 'probeView'] as const)('go to line on a large file (%s) opens the block holding the line', (kind) => {
    const tab = textTab('/d/big.log');
    if (kind === 'window') tab.window = { lossy: false } as never;
    else tab.probeView = true;
    const { d, notices } = toolSetup(tab);
    const g = new GotoLineStore(d);
    g.show();
    g.raw = '5000';
    g.confirm();
    expect(d.gotoWindow).toHaveBeenCalledWith(tab.id, 5000);
    expect([g.visible, notices]).toEqual([false, []]);
  });
  it('go to line keeps the dialog on a bad entry and jumps on a good one', () => {
    const { d, notices } = toolSetup(textTab('/d/a.txt'));
    const g = new GotoLineStore(d);
    g.show();
    expect(g.raw).toBe('3');
    g.raw = '0';
    g.confirm();
    expect([g.visible, g.error]).toEqual([true, '行号要从 1 起（没有第 0 行）']);
    g.raw = ' 12 ';
    g.confirm();
    expect(notices.at(-1)).toEqual({ kind: 'warn', text: '第 12 行超出了文档范围' });
    g.show();
    g.raw = '7';
    g.confirm();
    expect([g.visible, notices.at(-1)?.text]).toEqual([false, '已跳到第 7 行']);
  });

  it('keyword count says how often the word occurs', async () => {
    const { d } = toolSetup(textTab('/d/a.txt'));
    const k = new KeywordCountStore(d);
    k.show();
    await k.run();
    expect(k.error).toBe('先填一个要统计的词');
    k.keyword = 'aa';
    await k.run();
    expect([k.count, k.counted]).toEqual([2, { keyword: 'aa', scope: '当前文档' }]);
    k.wholeWord = true;
    await k.rerun();
    expect(k.count).toBe(0);
  });

  it('two quick file-information requests show only the second answer', async () => {
    const tab = textTab('/d/a.txt');
    const { d } = toolSetup(tab);
    let release!: () => void;
    (d.fileInfo as ReturnType<typeof vi.fn>).mockImplementationOnce(() => new Promise((r) => (release = () => r({ path: 'first' }))));
    const fi = new FileInfoStore(d);
    const first = fi.show();
    tab.path = '/d/b.txt';
    await fi.show();
    release();
    await first;
    expect(fi.data).toEqual({ path: '/d/b.txt' });
  });

  it('the hash is lower case, and a tab inside an archive is refused', async () => {
    const { d, notices } = toolSetup(textTab('/d/a.txt'));
    const h = new FileHashStore(d);
    await h.show();
    expect([h.digest, h.busy]).toEqual(['ab', false]);
    const z = toolSetup(textTab('/d/z.zip/a.txt', { container: { path: '/d/z.zip' } as TabRecord['container'] }));
    await new FileHashStore(z.d).show();
    expect(z.notices.at(-1)?.text).toBe('压缩包内的文件没有独立的磁盘文件，不能计算哈希 —— 需要请先解压。');
    expect(notices).toEqual([]);
  });
});

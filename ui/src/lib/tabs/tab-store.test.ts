import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VIEW_MEMORY_PREFIX } from '../reader/view-memory';
import { PageSettings, type SettingsEnv } from '../settings.svelte';
import { stubLocalStorage } from '../testing/memory-storage';
import { flush, installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import { PARK_MIN_CHARS, TabStore } from './tab-store.svelte';
import { normalizeMtime, pathKey, platformOf, readerEngineOf, type TextDocument } from './tab-record';

const env: SettingsEnv = {
  storage: () => null,
  matchMedia: () => null,
  root: () => null,
  log: () => undefined,
  refreshPreviewStyle: () => undefined,
};

function doc(id: string, over: Partial<TextDocument> = {}): TextDocument {
  return {
    id, path: `/w/${id}.txt`, title: `${id}.txt`, content: `text of ${id}`, encoding: 'utf8',
    encodingDetected: true, size: 10, tier: 'normal', mtime: 1700000000, lineCount: 1,
    lineEnding: 'lf', eolProfile: null, isBinary: false, decodedLosslessly: true, magic: null, ...over,
  };
}

let bridge: FakeBridge;
let store: TabStore;
let dialogs: DialogQueue;
let editor: PlainEditor;
let settings: PageSettings;
let n = 0;

beforeEach(() => {
  bridge = installFakeBridge({
    save_settings: (a: Record<string, unknown>) => a.settings,
    open_file: (a: Record<string, unknown>) => {
      const p = String(a.path);
      const id = p.split('/').pop()!.replace('.txt', '');
      return doc(id, { path: p });
    },
    drop_tab: null,
    sync_tab_content: null,
    take_tab_content: (a: Record<string, unknown>) => `parked ${a.tabId}`,
  });
  settings = new PageSettings(env);
  dialogs = new DialogQueue();
  editor = new PlainEditor();
  store = new TabStore({ settings, editor, dialogs, uuid: () => `u${++n}`, log: () => undefined });
  store.setPlatform('linux');
});
afterEach(removeFakeBridge);

async function open(...ids: string[]) {
  for (const id of ids) await store.openPath(`/w/${id}.txt`);
  await flush();
}

describe('small rules', () => {
  it.each([
    ['windows', 'windows'], ['Win32', 'windows'], ['darwin', 'macos'], ['mac', 'macos'], ['ios', 'macos'],
    ['linux', 'linux'], ['android', 'linux'], ['', 'other'], ['freebsd', 'other'],
  ])('platform %s → %s', (p, want) => expect(platformOf(p)).toBe(want));

  it.each([
    ['C:/A/B.txt', 'windows', 'c:\\a\\b.txt'],
    ['C:\\A\\', 'windows', 'c:\\a'],
    ['\\', 'windows', '\\'],
    ['/Home/A.txt', 'linux', '/Home/A.txt'],
  ] as const)('path key %s on %s', (p, plat, want) => expect(pathKey(p, plat)).toBe(want));

  it.each([[null, null], [1700000000, 1700000000000], [1700000000000, 1700000000000], [0, 0]])(
    'mtime %s → %s', (t, want) => expect(normalizeMtime(t)).toBe(want));

  it.each([['/a/b.PDF', 'pdf'], ['/a/b.txt', null], ['/a/b.cbz?x=1', 'comic'], ['/a/noext', null], ['/a/x.docx', 'office']])(
    'reader engine of %s', (p, want) => expect(readerEngineOf(p)).toBe(want));

  it('Linux uses lf and exact keys', () => {
    expect(store.defaultEol).toBe('lf');
  });
});

describe('opening', () => {
  it('a text opens with the reading layout its file last had', async () => {
    stubLocalStorage({ [VIEW_MEMORY_PREFIX + '/w/b.txt']: JSON.stringify({ v: 2, txtFormat: true }) });
    try {
      await open('a', 'b');
      expect(store.list.map((t) => t.novelFormat)).toEqual([false, true]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('opens texts in order, activates the last and fills the recent list', async () => {
    await open('a', 'b');
    expect(store.list.map((t) => t.title)).toEqual(['a.txt', 'b.txt']);
    expect(store.activeId).toBe('b');
    expect(store.list[0].mtime).toBe(1700000000000);
    expect(settings.current.recentFiles).toEqual(['/w/b.txt', '/w/a.txt']);
  });

  it('opens in the background without showing, except when nothing is shown yet', async () => {
    const shown: (string | null)[] = [];
    const show = editor.show.bind(editor);
    editor.show = (id: string | null) => {
      shown.push(id);
      show(id);
    };
    for (const [i, id] of ['a', 'b', 'c', 'd'].entries()) await store.openPath(`/w/${id}.txt`, { background: i < 3 });
    await flush();
    expect(store.list.map((t) => t.title)).toEqual(['a.txt', 'b.txt', 'c.txt', 'd.txt']);
    expect(shown).toEqual(['a', 'd']);
    expect(store.activeId).toBe('d');
    expect(settings.current.recentFiles).toEqual(['/w/d.txt', '/w/c.txt', '/w/b.txt', '/w/a.txt']);
  });

  it('an open path re-activates its tab and goes first in the recent list', async () => {
    await open('a', 'b');
    await store.openPath('/w/a.txt');
    await flush();
    expect(store.list).toHaveLength(2);
    expect(store.activeId).toBe('a');
    expect(settings.current.recentFiles[0]).toBe('/w/a.txt');
  });

  it('a failure becomes an error notice with the formatted text', async () => {
    bridge.answer('open_file', () => Promise.reject({ kind: 'io', message: '打不开', detail: '权限不够' }));
    await store.openPath('/w/x.txt');
    expect(store.notice).toEqual({ kind: 'error', text: '打不开（权限不够）' });
  });

  it('a binary file gets the notice with its action, whose failure is shown', async () => {
    bridge.answer('open_file', doc('bin', { isBinary: true, magic: { id: 'elf', label: 'ELF 程序', category: 'executable' } }));
    await store.openPath('/w/bin.txt');
    expect(store.notice?.text).toMatch(/^这是一个ELF 程序，已按只读打开/);
    expect(store.notice?.action?.label).toBe('用系统默认程序打开');
    await store.notice!.action!.run();
    expect(store.notice?.text).toBe('打开失败：Command open_with_default_app not found');
  });

  it('a reader path opens a reader tab without asking for a text', async () => {
    await store.openPath('/w/book.pdf');
    await flush();
    expect(store.active?.reader?.file.path).toBe('/w/book.pdf');
    expect(bridge.callsOf('open_file')).toEqual([]);
  });

  it('a remembered colour comes back', async () => {
    settings.current = { ...settings.current, tabColors: { '/w/a.txt': '#3fb950' } };
    await open('a');
    expect(store.list[0].color).toBe('#3fb950');
  });

  it('pushRecent keeps max(1, limit) entries', () => {
    settings.current = { ...settings.current, recentFilesLimit: 0, recentFiles: ['/x', '/y'] };
    store.pushRecent('/z');
    expect(settings.current.recentFiles).toEqual(['/z']);
  });

  it('pushRecent in a pop-out sends nothing', async () => {
    settings.detached = true;
    store.pushRecent('/z');
    store.clearRecent();
    await flush();
    expect(bridge.callsOf('save_settings')).toEqual([]);
  });
});

describe('parking', () => {
  function bigText(len: number) {
    const line = 'x'.repeat(999) + '\n';
    return line.repeat(Math.floor(len / 1000)) + 'y'.repeat(len % 1000);
  }
  it.each([
    [PARK_MIN_CHARS, false],
    [PARK_MIN_CHARS + 1, true],
  ])('switching away from a text of %i characters parks: %s', async (len, parks) => {
    bridge.answer('open_file', doc('big', { content: bigText(len) }));
    await store.openPath('/w/big.txt');
    bridge.answer('open_file', doc('small'));
    await store.openPath('/w/small.txt');
    await flush();
    await store.parked;
    expect(bridge.callsOf('sync_tab_content').length).toBe(parks ? 1 : 0);
    expect(editor.textOf('big') === null).toBe(parks);
    if (parks) {
      await store.activate('big');
      expect(bridge.callsOf('take_tab_content')).toEqual([{ tabId: 'big' }]);
    }
  });

  it('an edit between capture and answer keeps the editor state', async () => {
    let release!: () => void;
    bridge.answer('open_file', doc('big', { content: bigText(PARK_MIN_CHARS + 1) }));
    await store.openPath('/w/big.txt');
    bridge.answer('sync_tab_content', () => new Promise<void>((r) => (release = r)));
    bridge.answer('open_file', doc('small'));
    await store.openPath('/w/small.txt');
    await flush();
    store.markDirty('big');
    release();
    await store.parked;
    expect(editor.textOf('big')).not.toBeNull();
  });

  it('a failed park warns once and keeps the text', async () => {
    bridge.answer('sync_tab_content', () => Promise.reject('too big'));
    for (const id of ['p1', 'p2', 'p3']) {
      bridge.answer('open_file', doc(id, { content: bigText(PARK_MIN_CHARS + 1) }));
      await store.openPath(`/w/${id}.txt`);
      await flush();
    }
    await store.parked;
    expect(store.notice?.text).toBe('大文件无法回写后端（IPC 传不动），前端保留完整副本，占用会偏高');
    expect(editor.textOf('p1')).not.toBeNull();
  });
});

describe('closing', () => {
  it('three closed, one edited meanwhile: two close and one is reported', async () => {
    await open('a', 'b', 'c');
    const a = store.tab('a')!;
    a.editing = true;
    store.markDirty('a');
    const closing = store.closeBatch(['a', 'b', 'c']);
    await flush();
    expect(dialogs.current?.title).toBe('有还没另存的改动');
    expect(dialogs.current?.message.split('\n')[0]).toBe('「a.txt」里有还没另存的改动。');
    store.markDirty('b');
    dialogs.answer('discard');
    await closing;
    expect(store.list.map((t) => t.id)).toEqual(['b']);
    expect(store.notice).toEqual({ kind: 'error', text: '1 个文件未关闭（期间状态有变化），已保留标签' });
  });

  it('a refused discard closes nothing', async () => {
    await open('a');
    store.tab('a')!.editing = true;
    store.markDirty('a');
    const closing = store.close('a');
    await flush();
    dialogs.answer('cancel');
    await closing;
    expect(store.list).toHaveLength(1);
  });

  it('a closed tab hands itself and the tabs still open to the window links; a refused close does not', async () => {
    const closed: string[] = [];
    store = new TabStore({
      settings, editor, dialogs, uuid: () => `u${++n}`, log: () => undefined,
      links: { tabClosed: async (tab, rest) => void closed.push(`${tab.id} ${tab.path} | ${rest.map((t) => t.id).join(',')}`) },
    });
    await open('a', 'b', 'c');
    await store.closeBatch(['a', 'c']);
    expect(closed).toEqual(['a /w/a.txt | b,c', 'c /w/c.txt | b']);
    store.tab('b')!.editing = true;
    store.markDirty('b');
    const closing = store.close('b');
    await flush();
    dialogs.answer('cancel');
    await closing;
    expect(closed).toHaveLength(2);
  });

  it('closing the active last tab activates the one before; the only tab leaves none', async () => {
    await open('a', 'b');
    await store.close('b');
    expect(store.activeId).toBe('a');
    await store.close('a');
    expect(store.activeId).toBeNull();
    expect(store.probeOnly).toBe(false);
    expect(bridge.callsOf('drop_tab').map((x) => x.tabId)).toEqual(['b', 'a']);
  });

  it.each([
    ['closeLeft', 'c', ['c', 'd']],
    ['closeRight', 'b', ['a', 'b']],
    ['closeOthers', 'b', ['b']],
    ['closeAll', '', []],
  ] as const)('%s(%s)', async (op, id, left) => {
    await open('a', 'b', 'c', 'd');
    await (store[op] as (x: string) => Promise<void>)(id);
    expect(store.list.map((t) => t.id)).toEqual(left);
    if (op === 'closeOthers') expect(store.activeId).toBe('b');
  });

  it('neighbours', async () => {
    await open('a', 'b');
    expect(store.neighbours('a')).toEqual({ hasLeft: false, hasRight: true, hasOthers: true });
    expect(store.neighbours('zz')).toEqual({ hasLeft: false, hasRight: false, hasOthers: false });
  });
});

describe('order and colours', () => {
  it.each([
    [4, ['a', 'c', 'd', 'b']],
    [0, ['b', 'a', 'c', 'd']],
    [2, ['a', 'b', 'c', 'd']],
  ])('moving the second of four to drop index %i', async (drop, want) => {
    await open('a', 'b', 'c', 'd');
    store.moveTab('b', drop);
    expect(store.list.map((t) => t.id)).toEqual(want);
  });

  it('setColor writes tabColors and clearing deletes the entry', async () => {
    await open('a');
    await store.setColor('a', '#388bfd');
    expect(settings.current.tabColors).toEqual({ '/w/a.txt': '#388bfd' });
    await store.setColor('a', null);
    expect(settings.current.tabColors).toEqual({});
  });

  it('cycle wraps around', async () => {
    await open('a', 'b', 'c');
    store.cycle(1);
    await flush();
    expect(store.activeId).toBe('a');
    store.cycle(-1);
    await flush();
    expect(store.activeId).toBe('c');
  });
});

describe('edit mode', () => {
  it('a binary tab that is also locked reports the binary reason', async () => {
    bridge.answer('open_file', doc('bin', { isBinary: true }));
    await store.openPath('/w/bin.txt');
    store.tab('bin')!.readOnly = true;
    expect(await store.toggleEditing('bin')).toBe(false);
    expect(store.notice?.text).toMatch(/^二进制文件必须保持只读/);
    expect(store.notice?.kind).toBe('warn');
  });

  it('toggles, and leaving edit mode while dirty asks first', async () => {
    await open('a');
    expect(await store.toggleEditing('a')).toBe(true);
    store.markDirty('a');
    const off = store.toggleEditing('a');
    await flush();
    dialogs.answer('discard');
    expect(await off).toBe(false);
    expect(store.tab('a')!.isDirty).toBe(false);
  });

  it('a follower tab never becomes dirty', async () => {
    await open('a');
    store.tab('a')!.isFollower = true;
    store.markDirty('a');
    expect(store.tab('a')!.isDirty).toBe(false);
  });
});

describe('encodings and forced text', () => {
  it('setEncoding reloads, marks the choice as manual and says so', async () => {
    await open('a');
    bridge.answer('reload_file', doc('a', { encoding: 'gbk', content: '新' }));
    await store.setEncoding('a', 'utf8');
    expect(bridge.callsOf('reload_file')).toEqual([{ path: '/w/a.txt', encoding: 'utf8' }]);
    expect(store.tab('a')).toMatchObject({ encoding: 'utf8', encodingDetected: false, rev: 1 });
    expect(store.notice).toEqual({ kind: 'info', text: '已按 UTF-8 重新加载' });
    expect(editor.shownText).toBe('新');
  });

  it('a dirty tab answered 取消 stays unchanged', async () => {
    await open('a');
    store.markDirty('a');
    const p = store.setEncoding('a', 'gbk');
    await flush();
    dialogs.answer('cancel');
    await p;
    expect(bridge.callsOf('reload_file')).toEqual([]);
    expect(store.tab('a')!.encoding).toBe('utf8');
  });

  it('an edit during the reload keeps the content', async () => {
    await open('a');
    let release!: (v: unknown) => void;
    bridge.answer('reload_file', () => new Promise((r) => (release = r)));
    const p = store.setEncoding('a', 'gbk');
    await flush();
    store.markDirty('a');
    release(doc('a'));
    await p;
    expect(store.notice?.text).toBe('重读期间有新修改，已保留当前内容，请重试');
  });

  it('forceOpenAsText on a lossy binary switches to UTF-8', async () => {
    bridge.answer('open_file', doc('bin', { isBinary: true, decodedLosslessly: false, encoding: 'gbk' }));
    bridge.answer('mark_file_as_text', null);
    await store.openPath('/w/bin.txt');
    const p = store.forceOpenAsText('bin');
    await flush();
    expect(dialogs.current?.message).toContain('**UTF-8**');
    dialogs.answer('ok');
    await p;
    expect(store.tab('bin')).toMatchObject({ isBinary: false, forcedText: true, encoding: 'utf8', encodingDetected: false });
    expect(store.notice?.kind).toBe('info');
  });

  it('a failed mark stops with its notice', async () => {
    bridge.answer('open_file', doc('bin', { isBinary: true }));
    bridge.answer('mark_file_as_text', () => Promise.reject({ message: 'ro' }));
    await store.openPath('/w/bin.txt');
    const p = store.forceOpenAsText('bin');
    await flush();
    dialogs.answer('ok');
    await p;
    expect(store.notice?.text).toBe('标记失败：ro');
    expect(store.tab('bin')!.isBinary).toBe(true);
  });
});

describe('DialogQueue', () => {
  it('two requests at once show one after the other', async () => {
    const q = new DialogQueue();
    const a = q.ask({ title: 'A', message: '', buttons: [] });
    const b = q.ask({ title: 'B', message: '', buttons: [] });
    expect(q.current?.title).toBe('A');
    q.answer('x');
    expect(await a).toBe('x');
    expect(q.current?.title).toBe('B');
    let bDone = false;
    void b.then(() => (bDone = true));
    await flush();
    expect(bDone).toBe(false);
    q.answer('y');
    expect(await b).toBe('y');
    expect(q.current).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PageSettings, type SettingsEnv } from '../settings.svelte';
import { flush, installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import { openDropped, selectArchiveEntry } from './reader-tabs';
import { TabStore } from './tab-store.svelte';

const env: SettingsEnv = {
  storage: () => null, matchMedia: () => null, root: () => null, log: () => undefined, refreshPreviewStyle: () => undefined,
};

const opened = (path: string, engine: string, pages = 3) => ({
  docId: `d-${path}`,
  meta: {
    docId: `d-${path}`, engine, kind: 'bitmap', pages, title: '', hasToc: false, error: null,
    file: { path, name: path.split('/').pop(), ext: path.split('.').pop(), size: 1234, mtime: 99 },
  },
});

let bridge: FakeBridge;
let store: TabStore;
let editor: PlainEditor;
let n = 0;

beforeEach(() => {
  bridge = installFakeBridge({
    save_settings: (a: Record<string, unknown>) => a.settings,
    reader_open_document: (a: Record<string, unknown>) => {
      const f = a.file as { path: string; ext: string };
      return opened(f.path, f.ext === 'zip' ? 'archive' : f.ext === 'mp3' ? 'media' : 'pdf');
    },
    reader_archive_tree: [{ path: 'a.txt', name: 'a.txt', size: 3 }],
    path_is_dir: (a: Record<string, unknown>) => !String(a.path).includes('.'),
    drop_tab: null,
  });
  editor = new PlainEditor();
  store = new TabStore({ settings: new PageSettings(env), editor, dialogs: new DialogQueue(), uuid: () => `u${++n}`, log: () => undefined });
  store.setPlatform('linux');
});
afterEach(removeFakeBridge);

describe('opening reader tabs', () => {
  it('book.cbr is refused without a call to the back end', async () => {
    await store.openPath('/b/book.cbr');
    expect(bridge.callsOf('reader_open_document')).toEqual([]);
    const t = store.active!;
    expect(t.reader!.error).toEqual({
      kind: 'generic',
      title: '暂不支持 CBR 漫画包',
      message: 'CBR（RAR 系）漫画包暂不支持：请先解压成目录，或转成 CBZ / ZIP / 7Z 后再打开。',
    });
  });

  it('a PDF takes the record: file with size, flow scroll, read-only tab labelled PDF', async () => {
    await store.openPath('/b/x.pdf');
    const t = store.active!;
    expect(bridge.callsOf('reader_open_document')[0].file).toEqual({ path: '/b/x.pdf', name: 'x.pdf', ext: 'pdf', size: 0, mtime: 0 });
    expect(t.reader).toMatchObject({ docId: 'd-/b/x.pdf', engine: 'pdf', pages: 3, flow: 'scroll', page: 1 });
    expect(t.reader!.file).toMatchObject({ path: '/b/x.pdf', size: 1234, mtime: 99 });
    expect([t.readOnly, t.editable, t.langLabel, t.indentLabel, t.size]).toEqual([true, false, 'PDF', '—', 1234]);
    expect(store.deps.settings.current.recentFiles).toEqual(['/b/x.pdf']);
  });

  it('a failure keeps the error in the tab and tells', async () => {
    bridge.answer('reader_open_document', () => {
      throw { kind: 'generic', title: '无法打开该文件', message: 'PDF 结构损坏' };
    });
    await store.openPath('/b/garbage.pdf');
    expect(store.active!.reader!.error!.message).toBe('PDF 结构损坏');
    expect(store.notice).toEqual({ kind: 'error', text: '打开失败：PDF 结构损坏', tabId: store.activeId });
  });

  it('a failure that says what failed is not prefixed twice', async () => {
    bridge.answer('reader_open_document', () => {
      throw { kind: 'generic', title: '无法打开该文件', message: 'PDF 打开失败：文档有密码保护（错误码 4）' };
    });
    await store.openPath('/b/locked.pdf');
    expect(store.notice?.text).toBe('PDF 打开失败：文档有密码保护（错误码 4）');
  });

  it('an archive gets its record and its entries in the background', async () => {
    await store.openPath('/b/book.zip');
    await flush();
    const box = store.active!.container!;
    expect(box).toMatchObject({ path: '/b/book.zip', name: 'book.zip', loading: false, error: '', entry: null });
    expect(box.entries).toHaveLength(1);
    expect(store.active!.langLabel).toBe('归档');
  });
});

describe('archive entries', () => {
  async function archiveTab() {
    await store.openPath('/b/book.zip');
    await flush();
    return store.active!;
  }

  it('entry A then B with A answering last shows B', async () => {
    const tab = await archiveTab();
    const pending: Record<string, (v: unknown) => void> = {};
    bridge.answer('reader_open_entry', (a: Record<string, unknown>) =>
      new Promise((r) => (pending[String(a.entry)] = () => r(opened(String(a.entry), 'pdf', 7)))));
    const a = selectArchiveEntry(store, tab, 'A.pdf');
    const b = selectArchiveEntry(store, tab, 'B.pdf');
    await flush();
    pending['B.pdf'](null);
    await b;
    pending['A.pdf'](null);
    await a;
    expect(tab.container!.entry).toBe('B.pdf');
    expect(tab.reader!.file.path).toBe('/b/book.zip::B.pdf');
    expect(tab.reader!.virtual).toBe(true);
  });

  it.each([
    ['inner.zip', '压缩包内暂不支持打开该条目', '压缩包里还有压缩包：暂不支持嵌套浏览，请先解压一层。'],
    ['tool.exe', '压缩包内暂不支持打开该条目', '该条目类型不在支持范围内，请解压后用对应程序打开。'],
    ['c/x.cbr', '暂不支持打开 x.cbr', 'CBR（RAR 系）漫画包暂不支持：请先解压成目录，或转成 CBZ / ZIP / 7Z 后再打开。'],
  ])('%s is refused in the tab', async (entry, title, message) => {
    const tab = await archiveTab();
    await selectArchiveEntry(store, tab, entry);
    expect(tab.reader!.error).toEqual({ kind: 'generic', title, message });
    expect(bridge.callsOf('reader_open_entry')).toEqual([]);
  });

  it('a text entry turns the tab into read-only text and back', async () => {
    const tab = await archiveTab();
    bridge.answer('reader_archive_text', {
      id: 'x', path: '/b/book.zip::a.txt', title: 'a.txt', content: 'hello', encoding: 'utf8', encodingDetected: true,
      size: 5, tier: 'normal', mtime: 1, lineCount: 1, lineEnding: 'lf', eolProfile: null, isBinary: false,
      decodedLosslessly: true, magic: null,
    });
    await selectArchiveEntry(store, tab, 'a.txt');
    expect(tab.reader).toBeNull();
    expect([tab.editable, tab.readOnly, tab.editing]).toEqual([true, true, false]);
    expect(editor.textOf(tab.id)).toBe('hello');
    bridge.answer('reader_open_entry', opened('v.pdf', 'pdf'));
    await selectArchiveEntry(store, tab, 'docs/v.pdf');
    expect(tab.reader!.engine).toBe('pdf');
    expect(tab.editable).toBe(false);
  });

  it('a failed entry shows the error with the entry in its title', async () => {
    const tab = await archiveTab();
    bridge.answer('reader_open_entry', () => {
      throw 'bad entry';
    });
    await selectArchiveEntry(store, tab, 'docs/v.pdf');
    expect(tab.reader!.error).toEqual({ kind: 'generic', title: '无法打开压缩包内的 docs/v.pdf', message: 'bad entry' });
  });
});

describe('dropped paths', () => {
  it('two folders and three MP3 files: the first folder, a notice, one playlist tab', async () => {
    const folders: string[] = [];
    await openDropped(store, ['/m/one', '/m/a.mp3', '/m/two', '/m/b.mp3', '/m/c.mp3'], { openFolder: (p) => folders.push(p) });
    expect(folders).toEqual(['/m/one']);
    expect(store.notice?.text).toBe('拖进来 2 个文件夹，目录窗体一次只开一个 —— 已打开「one」，其余的在目录树里逐个看。');
    expect(store.list.map((t) => t.title)).toEqual(['播放列表 · 3 个文件']);
    expect(store.list[0].reader!.playlist.map((p) => p.name)).toEqual(['a.mp3', 'b.mp3', 'c.mp3']);
  });

  it.each([
    [['/o/a.pdf', '/o/b.mp3', '/o/c.pdf'], ['/o/a.pdf', '/o/b.mp3', '/o/c.pdf']],
    [['/o/a.pdf', '/o/b.mp3', '/o/c.pdf', '/o/d.mp4', '/o/e.pdf'], ['/o/a.pdf', '/o/b.mp3', '/o/c.pdf', '/o/e.pdf']],
  ])('files and media open in the given order: %j', async (paths, tabs) => {
    await openDropped(store, paths);
    expect(store.list.map((t) => t.path)).toEqual(tabs);
  });

  it('one path dropped twice opens one tab, and files open in the dropped order', async () => {
    await openDropped(store, ['/b/x.pdf', '/b/y.pdf', '/b/x.pdf']);
    expect(store.list.map((t) => t.path)).toEqual(['/b/x.pdf', '/b/y.pdf']);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PageSettings, type SettingsEnv } from '../settings.svelte';
import { flush, installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fake-bridge';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import {
  ACTIVE_KEY, collapseEntries, largeOpenMode, popOutRefusal, POPOUT_REFUSALS, recoveryCopyName, RECOVERED_TEXT, Session,
  type SessionEntry,
} from './session.svelte';
import { blankRecord, TabStore } from './tab-store.svelte';
import type { TabRecord, TextDocument } from './tab-record';

const env: SettingsEnv = {
  storage: () => null,
  matchMedia: () => null,
  root: () => null,
  log: () => undefined,
  refreshPreviewStyle: () => undefined,
};

function doc(path: string, over: Partial<TextDocument> = {}): TextDocument {
  const name = path.split('/').pop()!;
  return {
    id: `d-${name}`, path, title: name, content: `text of ${name}`, encoding: 'utf8', encodingDetected: true,
    size: 10, tier: 'normal', mtime: 1700000000, lineCount: 1, lineEnding: 'lf', eolProfile: null,
    isBinary: false, decodedLosslessly: true, magic: null, ...over,
  };
}

/** A clock the test moves by hand. */
class ManualTimers {
  now = 0;
  #next = 1;
  #due = new Map<number, { at: number; fn: () => void }>();
  set = (fn: () => void, ms: number) => {
    const id = this.#next++;
    this.#due.set(id, { at: this.now + ms, fn });
    return id;
  };
  clear = (t: unknown) => void this.#due.delete(t as number);
  advance(ms: number) {
    this.now += ms;
    for (const [id, d] of [...this.#due].sort((a, b) => a[1].at - b[1].at)) {
      if (d.at <= this.now && this.#due.delete(id)) d.fn();
    }
  }
}

let bridge: FakeBridge;
let tabs: TabStore;
let editor: PlainEditor;
let settings: PageSettings;
let timers: ManualTimers;
let session: Session;
let disk: Map<string, string>;
let present: Set<string>;

beforeEach(() => {
  disk = new Map();
  present = new Set();
  bridge = installFakeBridge({
    save_settings: (a: Record<string, unknown>) => a.settings,
    open_file: (a: Record<string, unknown>) => {
      const p = String(a.path);
      return doc(p, disk.has(p) ? { content: disk.get(p)! } : {});
    },
    drop_tab: null,
    sync_tab_content: null,
    session_write: null,
    autosave_info: { tmpDir: '/data/kestrolane-tmp-files', saveDir: '/data/kestrolane-save-files' },
    file_exists: (a: Record<string, unknown>) => present.has(String(a.path)),
    probe_path: (a: Record<string, unknown>) => ({ path: a.path, size: 10, tier: 'normal', lines: 1 }),
    file_stamp: (a: Record<string, unknown>) => ({ mtime: 1, size: (disk.get(String(a.path)) ?? '').length }),
    clip_export: (a: Record<string, unknown>) => void disk.set(String(a.path), String(a.content)),
  });
  settings = new PageSettings(env);
  editor = new PlainEditor();
  let n = 0;
  tabs = new TabStore({ settings, editor, dialogs: new DialogQueue(), uuid: () => `u${++n}`, log: () => undefined });
  tabs.setPlatform('linux');
  timers = new ManualTimers();
  session = new Session({
    tabs,
    textOf: async (id) => editor.textOf(id) ?? '',
    caret: () => ({ line: 3, column: 2 }),
    storage: () => null,
    timers,
  });
});
afterEach(removeFakeBridge);

const manifest = () => bridge.callsOf('session_write').at(-1)?.entries as SessionEntry[];
const entry = (path: string, over: Partial<SessionEntry> = {}): SessionEntry => ({
  path, title: path.split('/').pop()!, encoding: 'utf8', temp: false, ...over,
});

describe('the manifest', () => {
  it('collapses entries of one path: the last values at the first place', () => {
    expect(
      collapseEntries([entry('/a', { title: 'old' }), entry('/b'), entry('/a', { title: 'new', encoding: 'gbk' })], 'linux'),
    ).toEqual([entry('/a', { title: 'new', encoding: 'gbk' }), entry('/b')]);
  });

  it('a reader tab and a retained entry of one path give one entry', async () => {
    session.retained = [entry('/w/moby.epub', { title: 'kept' }), entry('/w/other.txt')];
    tabs.list.push({ ...blankRecord('r1', 'moby.epub'), path: '/w/moby.epub', reader: {} as TabRecord['reader'] });
    await session.persistSession();
    expect(manifest()).toEqual([entry('/w/moby.epub'), entry('/w/other.txt')]);
  });

  it('with restore off, the manifest read is written back unchanged', async () => {
    const read = [entry('/w/a.txt'), entry('/w/b.csv', { encoding: 'gbk' }), entry('/w/c.epub')];
    bridge.answer('session_read', { entries: read, present: true });
    const r = await session.restoreSession(false);
    expect(r).toEqual({ restored: 0, large: [], sessionPresent: true });
    expect(tabs.list).toHaveLength(0);
    await session.persistSession();
    expect(manifest()).toEqual(read);
  });

  it('a missing file is neither opened nor kept; an opened one is written back', async () => {
    present.add('/w/here.txt');
    bridge.answer('session_read', { entries: [entry('/w/gone.txt'), entry('/w/here.txt')], present: true });
    const r = await session.restoreSession(true);
    expect(r.restored).toBe(1);
    expect(bridge.callsOf('open_file').map((a) => a.path)).toEqual(['/w/here.txt']);
    await session.persistSession();
    expect(manifest()).toEqual([entry('/w/here.txt')]);
  });

  it('a large file with auto-open off waits for the question and is not opened', async () => {
    present.add('/w/big.log');
    bridge.answer('probe_path', { path: '/w/big.log', size: 300_000_000, tier: 'large', lines: null });
    bridge.answer('session_read', { entries: [entry('/w/big.log')], present: true });
    const r = await session.restoreSession(true);
    expect(r.large).toEqual([{ ...entry('/w/big.log'), size: 300_000_000 }]);
    expect(bridge.callsOf('open_file')).toHaveLength(0);
  });

  it('large-file mode off and tier large with auto-open on: the blocked notice', async () => {
    settings.current = { ...settings.current, largeFileMode: false, largeFileAutoOpen: true };
    present.add('/w/big.log');
    bridge.answer('probe_path', { path: '/w/big.log', size: 300_000_000, tier: 'large', lines: null });
    bridge.answer('session_read', { entries: [entry('/w/big.log')], present: true });
    const r = await session.restoreSession(true);
    expect(r.large).toEqual([]);
    expect(tabs.notice?.kind).toBe('error');
    expect(tabs.notice?.text).toContain('大文件模式已关闭');
  });

  it.each([
    ['normal', {}, true, 'normal'],
    ['large', { largeFileAutoOpen: false }, true, 'ask'],
    ['large', { largeFileAutoOpen: true, largeFileMode: true }, true, 'windowed'],
    ['large', { largeFileAutoOpen: true, largeFileMode: false }, true, 'blocked'],
    ['huge', { largeFileAutoOpen: true, largeFileMode: false }, true, 'windowed'],
    ['large', { largeFileMode: false }, false, 'blocked'],
  ] as const)('tier %s with %o (restoring %s) → %s', (tier, s, restoring, want) => {
    expect(largeOpenMode(tier, s, restoring)).toBe(want);
  });

  it('a failed write does not stop the next', async () => {
    let calls = 0;
    bridge.answer('session_write', () => {
      if (++calls === 1) throw { kind: 'io', message: '磁盘满了' };
      return null;
    });
    await expect(session.persistSession()).rejects.toBeTruthy();
    expect(tabs.notice?.text).toContain('会话清单保存失败');
    await session.persistSession();
    expect(calls).toBe(2);
  });

  it.each([
    ['random bytes', { entries: 'x\u0000\u00ff', present: false }],
    ['an empty list', { entries: [], present: true }],
    ['broken entries', { entries: [null, 3, { path: '' }, { title: 'no path' }], present: true }],
  ])('a manifest of %s starts empty, without a question', async (_, answer) => {
    bridge.answer('session_read', answer);
    const r = await session.restoreSession(true);
    expect(r.restored).toBe(0);
    expect(tabs.list).toHaveLength(0);
    await session.persistSession();
    expect(manifest()).toEqual([]);
  });
});

describe('start-up', () => {
  it('a launched tab picked while the manifest is read stays shown; otherwise the last launched one is', async () => {
    for (const pick of [true, false]) {
      tabs = new TabStore({ settings, editor: new PlainEditor(), dialogs: new DialogQueue(), uuid: () => `p${Math.random()}`, log: () => undefined });
      tabs.setPlatform('linux');
      session = new Session({ tabs, textOf: async () => '', caret: () => ({ line: 1, column: 1 }), storage: () => null, timers });
      await tabs.openPath('/w/a.md', { background: true });
      await tabs.openPath('/w/b.js');
      const a = tabs.list[0].id;
      const b = tabs.list[1].id;
      bridge.answer('session_read', async () => {
        if (pick) await tabs.activate(a);
        return { entries: [entry('/w/c.txt')], present: true };
      });
      present.add('/w/c.txt');
      await session.restoreAtStart({ restore: true, recent: [], launched: 2 });
      expect(tabs.activeId).toBe(pick ? a : b);
    }
  });
});

describe('the restore of a session with a tab that was shown', () => {
  // Texts, readers and a windowed log, the shown one in the middle: the shown tab comes to the
  // front once its own open has finished, no other tab is in front before it, and every file
  // is opened in the list's order.
  const paths = ['/w/a.txt', '/w/b.pdf', '/w/big.log', '/w/c.txt', '/w/d.epub', '/w/e.txt'];
  beforeEach(() => {
    for (const p of paths) present.add(p);
    bridge.answer('reader_open_document', (a: Record<string, unknown>) => {
      const f = a.file as { path: string; ext: string };
      return { docId: `d-${f.path}`, engine: f.ext === 'pdf' ? 'pdf' : 'epub', kind: f.ext, pages: 3, file: { path: f.path, name: f.path, ext: f.ext, size: 1, mtime: 1 } };
    });
    bridge.answer('probe_path', (a: Record<string, unknown>) =>
      String(a.path).endsWith('.log') ? { path: a.path, size: 300_000_000, tier: 'large', lines: null } : { path: a.path, size: 10, tier: 'normal', lines: 1 });
    bridge.answer('probe_window', (a: Record<string, unknown>) => ({
      window: {
        startLine: Number(a.startLine), lineCount: 1, totalLines: null, atEof: false, startByte: 0, endByte: 5,
        fileSize: 300_000_000, eol: 'lf', encoding: 'utf8', lossy: false, truncated: false,
      },
      text: 'line 1',
    }));
    settings.current = { ...settings.current, largeFileMode: true, largeFileAutoOpen: true };
    bridge.answer('session_read', { entries: paths.map((p) => entry(p)), present: true });
  });

  /** The paths that came to the front, in turn, and the number of tabs open at each. */
  function watchFront(): { path: string | null; open: number }[] {
    const seen: { path: string | null; open: number }[] = [];
    const activate = tabs.activate.bind(tabs);
    tabs.activate = async (id: string) => {
      if (tabs.activeId !== id) seen.push({ path: tabs.tab(id)?.path ?? null, open: tabs.list.length });
      await activate(id);
    };
    return seen;
  }
  const opened = () =>
    bridge.calls.filter((c) => ['open_file', 'reader_open_document', 'probe_window'].includes(c.cmd))
      .map((c) => String(c.args.path ?? (c.args.file as { path: string }).path))
      .filter((p, i, all) => all.indexOf(p) === i);

  it.each([
    ['a text', '/w/c.txt', 4],
    ['a reader', '/w/d.epub', 5],
    ['the windowed log', '/w/big.log', 3],
    ['the first file', '/w/a.txt', 1],
  ])('with %s shown last time, only it comes to the front, as soon as it has opened', async (_, shown, openAtFront) => {
    const storage = new Map([[ACTIVE_KEY, shown]]);
    session = new Session({
      tabs, textOf: async () => '', caret: () => ({ line: 1, column: 1 }), timers,
      storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v), removeItem: (k) => void storage.delete(k) }),
    });
    const seen = watchFront();
    await session.restoreAtStart({ restore: true, recent: [], launched: 0 });
    expect(seen).toEqual([{ path: shown, open: openAtFront }]);
    expect(tabs.active?.path).toBe(shown);
    expect(tabs.list.map((t) => t.path)).toEqual(paths);
    expect(opened()).toEqual(paths);
  });

  it('a tab the user picks while the restore runs stays in front', async () => {
    const storage = new Map([[ACTIVE_KEY, '/w/e.txt']]);
    session = new Session({
      tabs, textOf: async () => '', caret: () => ({ line: 1, column: 1 }), timers,
      storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v), removeItem: (k) => void storage.delete(k) }),
    });
    bridge.answer('reader_open_document', async (a: Record<string, unknown>) => {
      const f = a.file as { path: string; ext: string };
      // The person clicks the first tab while the PDF opens.
      if (f.ext === 'pdf') await tabs.activate(tabs.list[0].id);
      return { docId: `d-${f.path}`, engine: f.ext === 'pdf' ? 'pdf' : 'epub', kind: f.ext, pages: 3, file: { path: f.path, name: f.path, ext: f.ext, size: 1, mtime: 1 } };
    });
    await session.restoreAtStart({ restore: true, recent: [], launched: 0 });
    expect(tabs.list.map((t) => t.path)).toEqual(paths);
    expect(tabs.active?.path).toBe('/w/e.txt');
  });

  it('with no tab remembered, the first file that opens is shown and the rest stay behind', async () => {
    const seen = watchFront();
    await session.restoreAtStart({ restore: true, recent: [], launched: 0 });
    expect(seen).toEqual([{ path: '/w/a.txt', open: 1 }]);
    expect(tabs.list.map((t) => t.path)).toEqual(paths);
  });
});

describe('recovery copies', () => {
  it('names one copy per path', () => {
    const a = recoveryCopyName('/home/u/notes.txt');
    expect(a).toBe(recoveryCopyName('/home/u/notes.txt'));
    expect(a).not.toBe(recoveryCopyName('/home/v/notes.txt'));
    expect(a).toMatch(/^notes\.txt~[0-9a-f]{16}\.txt$/);
    expect(recoveryCopyName('/x/a b/../日志 (1).log')).toMatch(/^日志_1_\.log~[0-9a-f]{16}\.txt$/);
  });

  it('a dirty tab gets its copy a second after the last edit, and a temp entry beside it', async () => {
    await tabs.openPath('/w/a.txt');
    await session.recoveryDir();
    const t = tabs.list[0];
    t.editing = true;
    editor.setContent(t.id, 'typed');
    tabs.markDirty(t.id);
    session.trackTabs();
    timers.advance(500);
    editor.setContent(t.id, 'typed more');
    tabs.markDirty(t.id);
    session.trackTabs();
    timers.advance(900);
    await flush(30);
    expect(bridge.callsOf('clip_export')).toHaveLength(0);
    timers.advance(200);
    await session.copiesWritten;
    await flush(30);
    const copy = `/data/kestrolane-tmp-files/${recoveryCopyName('/w/a.txt')}`;
    expect(bridge.callsOf('clip_export')).toEqual([{ path: copy, content: 'typed more', overwrite: true }]);
    expect(manifest()).toEqual([
      entry('/w/a.txt'),
      { path: copy, title: 'a.txt', encoding: 'utf8', temp: true, recoverySource: '/w/a.txt' },
    ]);
    // The edits go: the copy is emptied and its entry leaves.
    t.isDirty = false;
    session.trackTabs();
    await session.copiesWritten;
    await flush(30);
    expect(disk.get(copy)).toBe('');
    expect(manifest()).toEqual([entry('/w/a.txt')]);
  });

  it('a tab left for another writes its copy at once; a read-only folder gives one notice', async () => {
    await tabs.openPath('/w/a.txt');
    await session.recoveryDir();
    const t = tabs.list[0];
    session.activeChanged(t.id);
    t.editing = true;
    editor.setContent(t.id, 'edited');
    tabs.markDirty(t.id);
    session.trackTabs();
    let refusals = 0;
    bridge.answer('clip_export', () => {
      refusals++;
      throw { kind: 'io', message: '只读文件系统' };
    });
    session.activeChanged('other');
    await session.copiesWritten;
    await flush(20);
    expect(refusals).toBe(1);
    expect(tabs.notice?.kind).toBe('error');
    expect(tabs.notice?.text).toContain('恢复副本写不进去');
    tabs.notice = null;
    editor.setContent(t.id, 'edited again');
    tabs.markDirty(t.id);
    session.trackTabs();
    timers.advance(1000);
    await session.copiesWritten;
    await flush(20);
    expect(refusals).toBe(2);
    expect(tabs.notice).toBeNull();
    expect(t.isDirty).toBe(true);
  });

  it('a copy brings the text back into its source tab; an empty copy is skipped', async () => {
    const copy = `/data/kestrolane-tmp-files/${recoveryCopyName('/w/a.txt')}`;
    const empty = `/data/kestrolane-tmp-files/${recoveryCopyName('/w/b.txt')}`;
    disk.set(copy, 'recovered text');
    disk.set(empty, '');
    present.add('/w/a.txt').add('/w/b.txt');
    bridge.answer('session_read', {
      entries: [
        entry('/w/a.txt'),
        { path: copy, title: 'a.txt', encoding: 'utf8', temp: true, recoverySource: '/w/a.txt' },
        entry('/w/b.txt'),
        { path: empty, title: 'b.txt', encoding: 'utf8', temp: true, recoverySource: '/w/b.txt' },
      ],
      present: true,
    });
    await session.restoreSession(true);
    const [a, b] = tabs.list;
    expect(editor.textOf(a.id)).toBe('recovered text');
    expect(a).toMatchObject({ editing: true, isDirty: true });
    expect(b).toMatchObject({ editing: false, isDirty: false });
    expect(editor.textOf(b.id)).toBe('text of b.txt');
    expect(bridge.callsOf('open_file').map((x) => x.path)).not.toContain(empty);
    expect(tabs.notice?.text).toBe(RECOVERED_TEXT(1));
  });

  it('with restore off only the recovered tabs open; an unregistered copy opens read-only', async () => {
    const copy = `/data/kestrolane-tmp-files/${recoveryCopyName('/w/a.txt')}`;
    const loose = '/data/kestrolane-tmp-files/draft.txt';
    disk.set(copy, 'recovered');
    disk.set(loose, 'a draft');
    present.add('/w/a.txt').add('/w/c.txt');
    bridge.answer('session_read', {
      entries: [
        entry('/w/c.txt'),
        entry('/w/a.txt'),
        { path: copy, title: 'a.txt', encoding: 'utf8', temp: true, recoverySource: '/w/a.txt' },
        { path: loose, title: '恢复副本 draft', encoding: 'utf8', temp: true, recoverySource: '未登记的本地草稿（请核对内容后另存为）' },
      ],
      present: true,
    });
    await session.restoreSession(false);
    expect(tabs.list.map((t) => t.title)).toEqual(['a.txt', '恢复副本 draft']);
    expect(tabs.list[1].readOnly).toBe(true);
  });
});

describe('pop-out hand-off', () => {
  it.each([
    [{ page: 'formats' as const }, POPOUT_REFUSALS.page],
    [{ reader: {} as TabRecord['reader'] }, POPOUT_REFUSALS.reader],
    [{ container: {} as TabRecord['container'] }, POPOUT_REFUSALS.archive],
    [{ tier: 'huge' }, POPOUT_REFUSALS.huge],
    [{ tier: 'large' }, null],
    [{}, null],
  ])('a tab with %o: %s', (over, want) => {
    expect(popOutRefusal({ ...blankRecord('t', 'x'), ...over })).toBe(want);
  });

  it('an edit while the window opens sends the newer text; the tab leaves; the file stays in the list', async () => {
    await tabs.openPath('/w/a.txt');
    const t = tabs.list[0];
    t.editing = true;
    bridge.answer('open_popout_window', () => {
      editor.setContent(t.id, 'newer');
      tabs.markDirty(t.id);
      return 'popout-da';
    });
    bridge.answer('replace_popout_payload', true);
    const label = await session.popOut(t);
    expect(label).toBe('popout-da');
    const sent = bridge.callsOf('open_popout_window')[0].payload as { tab: Record<string, unknown>; text: string };
    expect(sent.text).toBe('text of a.txt');
    expect(sent.tab).toMatchObject({ editing: true, cursorLine: 3, cursorColumn: 2, window: null });
    const replaced = bridge.callsOf('replace_popout_payload')[0];
    expect(replaced.label).toBe('popout-da');
    expect((replaced.payload as { text: string }).text).toBe('newer');
    expect(tabs.list).toHaveLength(0);
    expect(manifest().map((e) => e.path)).toContain('/w/a.txt');
    session.releasePopout('/w/a.txt');
    await flush();
    expect(manifest()).toEqual([]);
  });

  it('a second request while the first is in flight is refused', async () => {
    await tabs.openPath('/w/a.txt');
    let open!: (label: string) => void;
    bridge.answer('open_popout_window', () => new Promise((r) => (open = r)));
    const first = session.popOut(tabs.list[0]);
    await flush();
    expect(await session.popOut(tabs.list[0])).toBeNull();
    expect(tabs.notice).toEqual({ kind: 'warn', text: '这个标签正在弹出独立窗口，请等窗口打开' });
    open('popout-x');
    expect(await first).toBe('popout-x');
  });

  it('the pop-out takes the tab with its edit state and caret', async () => {
    let placed: [number, number] | null = null;
    const pop = new Session({
      tabs, textOf: async () => '', caret: () => ({ line: 1, column: 1 }), timers,
      placeCaret: (l, c) => (placed = [l, c]),
    });
    const t = await pop.adoptPopout({
      tab: {
        ...pop.payloadOf({ ...blankRecord('t9', 'a.txt'), path: '/w/a.txt', editable: true, readOnly: false, editing: true, isDirty: true },
          '', { line: 7, column: 4 }, 'editor').tab,
      },
      text: 'line\n'.repeat(10),
      role: 'editor',
    });
    expect(t).toMatchObject({ id: 't9', editing: true, isDirty: true, editable: true });
    expect(tabs.activeId).toBe('t9');
    expect(placed).toEqual([7, 4]);
  });

  it('a back end that drops the edit state: the page storage carries it across', async () => {
    const store = new Map<string, string>();
    const storage = () => ({
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    });
    const main = new Session({ tabs, textOf: async () => 'x', caret: () => ({ line: 1, column: 1 }), timers, storage });
    await tabs.openPath('/w/a.txt');
    const t = tabs.list[0];
    t.editing = true;
    t.lastSavePath = '/w/a (2).txt';
    let sent: { tab: Record<string, unknown>; text: string } | null = null;
    bridge.answer('open_popout_window', (a: Record<string, unknown>) => {
      sent = a.payload as typeof sent;
      return 'popout-x';
    });
    await main.popOut(t);
    // What the back end hands the pop-out: its 22 fields only.
    const { editing, lastSavePath, novelFormat, lineNumbers, ...kept } = sent!.tab;
    void [editing, lastSavePath, novelFormat, lineNumbers];
    const pop = new Session({ tabs, textOf: async () => '', caret: () => ({ line: 1, column: 1 }), timers, storage });
    const adopted = await pop.adoptPopout({ tab: kept as never, text: sent!.text, role: 'editor' });
    expect(adopted).toMatchObject({ editing: true, lastSavePath: '/w/a (2).txt' });
    expect(store.size).toBe(0);
  });
});

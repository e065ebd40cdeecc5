import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { stubLocalStorage } from '../testing/memory-storage';
import { buildArchiveTree, entrySize, visibleRows } from './archive-tree';
import { BookmarkStore, positionLabel } from './bookmarks';
import { registerFindProvider, findFunctions, findProvider } from './find-slot';
import { classify, entryKind, nextPlaylistIndex, refusalTitle } from './formats';
import { readerMenuItems } from './reader-context-menu';
import { panelWidth } from './nav-panel-layout';
import { boundedSet, currentTocIndex, keepRecent, lookahead, renderZoom, spreadPair, thumbWindow } from './pdf-layout';
import { rectsWithin } from './selection';
import { clampPage, defaultReaderState, fileRefOf, toReaderError } from './state';
import { cleanViewMemory, recall, remember, valuesOf, applyTo, VIEW_MEMORY_PREFIX } from './view-memory';
import { fitCycle, zoomStep } from './view-shell';
import { zoomPolicy, zoomReader } from './zoom-policy';
import { tlResourceUrl } from '../urls';
import { LayoutCache, nextColor, pruneLowest } from './pdf-annotations';
import { hostGoto, hostKeyAction, hostPageCount, hostStep } from './host';
import { registerStepper } from './stepper';
import { asksForSample, failureReport, failureSubline, failureTitle } from './failure-report';

afterEach(() => removeFakeBridge());

describe('file references and errors', () => {
  it.each([
    ['/a/b/Report.Final.PDF', 'Report.Final.PDF', 'pdf'],
    ['/a/noext', 'noext', ''],
    ['rel\\x.txt', 'rel\\x.txt', 'txt'],
    // a name that is not UTF-8 comes escaped and is shown with U+FFFD
    ['file:///d/r%E9sum%E9 100%25.pdf', 'r\uFFFDsum\uFFFD 100%.pdf', 'pdf'],
  ])('%s → name %s, ext %s', (p, name, ext) => expect(fileRefOf(p)).toEqual({ path: p, name, ext, size: 0, mtime: 0 }));

  it.each([
    [new Error(''), { kind: 'generic', title: '无法打开该文件', message: '未知错误' }],
    [{ kind: 'file-locked', title: 'x', message: 'y' }, { kind: 'file-locked', title: 'x', message: 'y' }],
    ['boom', { kind: 'generic', title: '无法打开该文件', message: 'boom' }],
    [{ code: 3 }, { kind: 'generic', title: '无法打开该文件', message: '{"code":3}' }],
    [null, { kind: 'generic', title: '无法打开该文件', message: '未知错误' }],
    [{ kind: 'other', title: 't', message: 'm' }, { kind: 'generic', title: '无法打开该文件', message: 'm' }],
  ])('toReaderError(%o)', (v, want) => expect(toReaderError(v)).toEqual(want));

  it('defaults of a new reader state', () => {
    const s = defaultReaderState('t1', '/x/a.pdf');
    expect(s).toMatchObject({ tabId: 't1', docId: '', engine: null, pages: 1, page: 1, zoom: 100, fit: 'width', flow: 'paged', rtl: true, slideInterval: 4, comicBg: 'dark' });
    expect(s.media).toEqual({ playing: false, failed: '', loop: false, loopAll: false, speed: 1, autoPlay: false });
    expect(s.epubTypo.paper).toBe('white');
  });

  it.each([
    [0, 50, 1],
    [2.6, 50, 3],
    [99, 50, 50],
    [Number.NaN, 50, 1],
    ['3', 50, 1],
  ])('clampPage(%s, %s) = %s', (p, n, want) => expect(clampPage(p, n)).toBe(want));

  it('resource path a/b#c.png is encoded segment by segment', () =>
    expect(tlResourceUrl('d1', '/a/b#c.png')).toBe('tl://localhost/doc/d1/res/a/b%23c.png'));
});

describe('view memory', () => {
  beforeEach(() => {
    stubLocalStorage();
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [{ v: 1, flow: 'paged' }, {}],
    [{ flow: 'paged' }, {}],
    [{ v: 2, flow: 'paged' }, { flow: 'paged' }],
    [{ v: 1, flow: 'scroll' }, { flow: 'scroll' }],
    [{ v: 3, fit: 'page' }, {}],
    [{ v: 2, zoom: 1000 }, { zoom: 400 }],
    [{ v: 2, rotate: 45, invert: true }, { invert: true }],
    [{ v: 2, fit: 'odd', comicBg: 'gray', gray: 'yes' }, { comicBg: 'gray' }],
    ['text', {}],
    [[1, 2], {}],
  ])('%o reads as %o', (stored, want) => expect(cleanViewMemory(stored)).toEqual(want));

  it('round trip through storage; unreadable JSON gives nothing', () => {
    remember('/x.pdf', { fit: 'manual', zoom: 130, invert: true });
    expect(JSON.parse(localStorage.getItem(VIEW_MEMORY_PREFIX + '/x.pdf')!)).toEqual({ v: 2, fit: 'manual', zoom: 130, invert: true });
    expect(recall('/x.pdf')).toEqual({ fit: 'manual', zoom: 130, invert: true });
    localStorage.setItem(VIEW_MEMORY_PREFIX + '/y.pdf', '{bad');
    expect(recall('/y.pdf')).toEqual({});
    expect(recall('')).toEqual({});
  });

  it('takes and applies only the fields of the engine', () => {
    const s = defaultReaderState('t', '/a.pdf');
    s.engine = 'pdf';
    s.invert = true;
    s.spread = true;
    expect(valuesOf(s)).toEqual({ fit: 'width', flow: 'paged', zoom: 100, invert: true });
    const img = defaultReaderState('t', '/a.png');
    img.engine = 'image';
    applyTo(img, { invert: true, rotate: 90, fit: 'page' });
    expect(img).toMatchObject({ invert: false, rotate: 90, fit: 'page' });
  });
});

describe('zoom', () => {
  it.each([
    ['pdf', 'width', 100, 1, 'manual', 110],
    ['pdf', 'width', 100, -1, 'manual', 90],
    ['pdf', 'manual', 395, 1, 'manual', 400],
    ['pdf', 'manual', 25, -1, 'manual', 25],
    ['epub', 'width', 100, 1, 'width', 110],
  ])('%s at fit %s zoom %s, step %s → %s %s', (engine, fit, zoom, dir, fit2, zoom2) => {
    const s = defaultReaderState('t', '/a');
    Object.assign(s, { engine, fit, zoom });
    expect(zoomReader(s, dir as 1 | -1)).toBeNull();
    expect([s.fit, s.zoom]).toEqual([fit2, zoom2]);
  });

  it.each([
    [null, true, null],
    [{ engine: null }, false, '正在打开文档…'],
    [{ engine: 'comic' }, false, '漫画视图不支持缩放（用「适宽 / 整页 / 原始」）'],
    [{ engine: 'media' }, false, '影音视图不支持缩放'],
    [{ engine: 'csv' }, false, '这个格式不支持缩放'],
  ])('policy of %o', (r, can, reason) => {
    const p = zoomPolicy(r as never);
    expect([p.canZoom, p.reason]).toEqual([can, reason]);
  });

  it.each([
    ['width', 100, 'manual', 110, 'manual', 90],
    ['manual', 400, 'manual', 400, 'manual', 390],
    ['manual', 25, 'manual', 35, 'manual', 25],
  ])('zoom step from %s %s', (fit, zoom, f1, z1, f2, z2) => {
    const a = { fit, zoom } as { fit: 'width' | 'manual'; zoom: number };
    const b = { ...a };
    zoomStep(a, 1);
    zoomStep(b, -1);
    expect([a.fit, a.zoom, b.fit, b.zoom]).toEqual([f1, z1, f2, z2]);
  });

  it.each([
    ['width', 100, 'manual', 100],
    ['manual', 100, 'manual', 125],
    ['manual', 150, 'width', 150],
    ['page', 100, 'width', 100],
  ])('fit cycle from %s %s', (fit, zoom, f, z) => {
    const s = { fit, zoom } as { fit: 'width' | 'page' | 'manual'; zoom: number };
    fitCycle(s);
    expect([s.fit, s.zoom]).toEqual([f, z]);
  });

  it.each([
    ['width', 900, 700, 140],
    ['width', 1920, 700, 300],
    ['width', 300, 700, 80],
    ['page', 1200, 1000, 100],
    ['page', 900, 700, 80],
    ['width', 0, 0, 140],
    ['manual', 900, 700, 130],
  ])('render zoom at fit %s on %s × %s is %s', (fit, w, h, z) =>
    expect(renderZoom(fit as 'width', 130, w, h)).toBe(z));
});

describe('page layout', () => {
  it.each([
    [1, 6, [1]],
    [2, 6, [2, 3]],
    [3, 6, [2, 3]],
    [5, 6, [4, 5]],
    [6, 6, [6]],
    [0, 1, [1]],
  ])('spread pair of page %s of %s', (p, n, pair) => expect(spreadPair(p, n)).toEqual(pair));

  it.each([
    [[], 3, 1, [1]],
    [[1, 2], 3, 3, [1, 2, 3]],
    [[1, 2, 3], 3, 4, [2, 3, 4]],
    [[1, 2, 3], 3, 1, [2, 3, 1]],
    [[5, 6, 7, 8], 2, 9, [8, 9]],
  ])('images kept of %j (at most %s) after %s comes near: %j', (pages, limit, p, want) =>
    expect(keepRecent(pages, limit, p)).toEqual(want));

  it('a bounded map drops its oldest entries, never the newest ones', () => {
    let m = new Map<number, string>();
    for (let p = 1; p <= 305; ++p) m = boundedSet(new Map(m), 300, p, `u${p}`);
    expect(m.size).toBe(300);
    expect([...m.keys()].slice(0, 2)).toEqual([6, 7]);
    expect(m.get(305)).toBe('u305');
    // an entry set again counts as new
    m = boundedSet(m, 300, 6, 'again');
    m = boundedSet(m, 300, 306, 'u306');
    expect(m.has(6)).toBe(true);
    expect(m.has(7)).toBe(false);
  });

  it.each([
    [1171, 5, 5905],
    [1171, 3, 3543],
    [100, 5, 800],
    [0, 5, 800],
    [Number.NaN, 5, 800],
  ])('slots of %s px asked for %s slots ahead: %s px beyond the view', (h, n, px) =>
    expect(lookahead(h, n)).toBe(px));

  it.each([
    [1, 50, [1, 12]],
    [20, 50, [16, 27]],
    [50, 50, [39, 50]],
    [2, 5, [1, 5]],
  ])('thumbnails around page %s of %s', (p, n, [a, b]) => {
    const w = thumbWindow(p, n);
    expect([w[0], w[w.length - 1], w.length]).toEqual([a, b, b - a + 1]);
  });

  it('current contents entry', () => {
    const toc = [{ page: 1 }, { page: 5 }, { page: 5 }, { page: 9 }];
    expect([currentTocIndex(toc, 1), currentTocIndex(toc, 6), currentTocIndex(toc, 100), currentTocIndex([{ page: 3 }], 1)]).toEqual([0, 2, 3, -1]);
  });

  it.each([
    [800, 1000, 240, 560],
    [800, 500, 240, 300],
    [800, 200, 240, 160],
    [Number.NaN, 1000, 240, 240],
    [300, 0, 240, 240],
    [300.6, 1000, 240, 301],
  ])('panel width %s in %s (fallback %s) → %s', (req, box, fb, w) => expect(panelWidth(req, box, fb)).toBe(w));
});

describe('formats', () => {
  it.each([
    ['/x/Scan.PDF?x=1', 'pdf', null],
    ['photo.heic', 'image', null],
    ['RAW/garbage.NEF', 'image', null],
    ['a.zip', 'archive', null],
    ['a.cbz', 'comic', null],
    ['x.drawio', 'diagram', null],
    ['notes.txt', undefined, undefined],
    ['noext', undefined, undefined],
  ])('%s → %s', (p, engine, refusal) => {
    const c = classify(p);
    expect(c?.engine).toBe(engine);
    expect(c?.refusal ?? undefined).toBe(refusal ?? undefined);
  });

  it.each([
    ['book.cbr', '暂不支持 CBR 漫画包', 'CBR（RAR 系）漫画包暂不支持：请先解压成目录，或转成 CBZ / ZIP / 7Z 后再打开。'],
    // A plain .rar is an archive, not a comic.
    ['backup.RAR', '暂不支持 RAR 压缩包', 'RAR 压缩包暂不支持：请先解压，或转成 ZIP / 7Z 后再打开。'],
    ['old.vsd', '暂不支持打开 .vsd 文件', 'Microsoft Visio 2007 及更早的私有二进制格式，Kestrolane 读不了。请在 Visio 里另存为 .vsdx，或导出成 PDF / SVG / PNG。'],
  ])('%s is refused', (p, title, message) => {
    const c = classify(p)!;
    expect([refusalTitle(c), c.refusal]).toEqual([title, message]);
  });

  it.each([
    ['docs/view.pdf', 'reader'],
    ['a.txt', 'text'],
    ['b/10.TXT', 'text'],
    ['inner.zip', 'unsupported'],
    ['tool.exe', 'unsupported'],
  ])('archive entry %s is %s', (e, k) => expect(entryKind(e)).toBe(k));

  it.each([
    [0, 0, false, null],
    [3, 1, false, 2],
    [3, 2, false, null],
    [3, 2, true, 0],
  ])('next of %s entries after %s (loop %s) is %s', (n, i, loop, want) => expect(nextPlaylistIndex(n, i, loop)).toBe(want));
});

describe('archive tree', () => {
  const entries = [
    { path: 'b/2.txt', name: '2.txt', size: 3 },
    { path: 'b/10.txt', name: '10.txt', size: 2048 },
    { path: 'a.txt', name: 'a.txt', size: 5 },
    { path: 'docs/view.pdf', name: 'view.pdf', size: 3 * 1024 * 1024 },
    { path: 'inner.zip', name: 'inner.zip', size: 1 },
    { path: 'x/y/z.txt', name: 'z.txt', size: 1 },
  ];
  it('folders first, numbers in number order, missing folders created', () => {
    const rows = visibleRows(buildArchiveTree(entries), new Map());
    expect(rows.map((r) => `${'  '.repeat(r.depth)}${r.node.name}`)).toEqual([
      'b', '  2.txt', '  10.txt', 'docs', '  view.pdf', 'x', '  y', '    z.txt', 'a.txt', 'inner.zip',
    ]);
    expect(rows.find((r) => r.node.name === 'y')!.node.path).toBe('x/y');
  });
  it('a closed folder hides its descendants and keeps their own states', () => {
    const tree = buildArchiveTree(entries);
    const closed = new Map<string, 'closed'>([['x/y', 'closed']]);
    expect(visibleRows(tree, closed).map((r) => r.node.name)).toContain('y');
    expect(visibleRows(tree, closed).map((r) => r.node.name)).not.toContain('z.txt');
    closed.set('x', 'closed');
    expect(visibleRows(tree, closed).map((r) => r.node.name)).not.toContain('y');
    closed.delete('x');
    expect(visibleRows(tree, closed).map((r) => r.node.name)).not.toContain('z.txt');
  });
  it.each([
    [1023, '1023 B'],
    [2048, '2.0 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
  ])('size %s is %s', (b, t) => expect(entrySize(b)).toBe(t));
});

describe('bookmarks', () => {
  it.each([
    [4, 'image', '第 4 张'],
    [4, 'epub', '第 4 章'],
    [4, 'comic', '第 4 页'],
    [0, 'pdf', '第 1 页'],
    [2.6, 'pdf', '第 3 页'],
  ])('label of %s for %s', (p, e, l) => expect(positionLabel(p, e)).toBe(l));

  it('an archive member never calls the bookmark commands', async () => {
    const fake = installFakeBridge({});
    const seen: unknown[] = [];
    const s = new BookmarkStore(() => '/a.zip::x.pdf', { onChange: (l) => seen.push(l) });
    await s.refresh();
    expect(await s.add(3, 'x')).toBeNull();
    expect(fake.calls).toEqual([]);
    expect(seen).toEqual([[]]);
  });

  it('adds at the nearest whole position, 1 for 0, then reloads', async () => {
    const fake = installFakeBridge({ reader_add_bookmark: (a: Record<string, unknown>) => ({ id: 'b', ...a }), reader_list_bookmarks: [] });
    const s = new BookmarkStore(() => '/a.pdf');
    await s.add(2.6, '第 3 页');
    await s.add(0, '第 1 页');
    expect(fake.callsOf('reader_add_bookmark').map((a) => a.position)).toEqual([3, 1]);
    expect(fake.callsOf('reader_list_bookmarks')).toHaveLength(2);
  });

  it('a failed remove keeps the list and tells', async () => {
    const fake = installFakeBridge({
      reader_list_bookmarks: [{ id: 'b1', path: '/a.pdf', position: 1, label: 'x', createdAt: 0 }],
      reader_remove_bookmark: () => {
        throw { kind: 'generic', title: 't', message: 'locked' };
      },
    });
    const notes: string[] = [];
    const s = new BookmarkStore(() => '/a.pdf', { notify: (t) => notes.push(t) });
    await s.refresh();
    await s.remove('b1');
    expect(notes).toEqual(['删除书签失败：locked']);
    expect(s.list()).toHaveLength(1);
    expect(fake.callsOf('reader_list_bookmarks')).toHaveLength(1);
  });
});

describe('reader menu and find slot', () => {
  const noop = () => undefined;
  it.each([
    [false, null, ['复制', '高亮', '-', '加书签', '搜索', '-', '页面信息'], ['复制', '高亮']],
    [true, 'x', ['复制', '-', '搜索', '-', '页面信息'], []],
  ])('virtual %s quote %s', (virtual, quote, labels, disabled) => {
    const items = readerMenuItems({ quote, virtual, copy: noop, highlight: noop, bookmark: noop, search: noop, showInfo: noop });
    expect(items.map((i) => (i.separator ? '-' : i.label))).toEqual(labels);
    expect(items.filter((i) => i.disabled).map((i) => i.label)).toEqual(disabled);
  });

  it('a provider empties the slot only while it holds it', () => {
    const a = { find: { open: vi.fn(), next: vi.fn(), prev: vi.fn() } };
    const b = { find: { open: vi.fn(), next: vi.fn(), prev: vi.fn() } };
    const offA = registerFindProvider(a);
    const offB = registerFindProvider(b);
    offA();
    expect(findProvider()).toBe(b);
    findFunctions()!.next();
    expect(b.find.next).toHaveBeenCalled();
    offB();
    expect(findFunctions()).toBeNull();
  });
});

describe('selection rectangles', () => {
  const box = { left: 100, top: 50, width: 200, height: 400 };
  it('two lines give two rectangles; slivers are dropped; pieces are cut to the box', () => {
    const rects = rectsWithin(
      [
        { left: 110, top: 60, width: 50, height: 20 },
        { left: 100, top: 90, width: 300, height: 20 },
        { left: 150, top: 95, width: 0.5, height: 20 },
        { left: 150, top: 95, width: 20, height: 0.2 },
      ],
      box,
    );
    expect(rects).toEqual([
      [0.05, 1 - 30 / 400, 0.25, 0.05],
      [0, 1 - 60 / 400, 1, 0.05],
    ]);
  });
});

describe('load-failure card texts', () => {
  const generic = { kind: 'generic' as const, title: '无法打开该文件', message: 'bad' };
  it.each([
    [generic, 'NEF', '图片损坏或无法识别'],
    [generic, ' .PNG ', '图片损坏或无法识别'],
    [generic, 'pdf', '文件损坏或无法识别'],
    [{ ...generic, title: '' }, 'pdf', '文件损坏或无法识别'],
    [{ ...generic, title: '暂不支持 CBR 漫画包' }, 'cbr', '暂不支持 CBR 漫画包'],
  ])('%o with ext %s is titled %s', (e, ext, title) =>
    expect(failureTitle(e, { path: '/x', name: 'x', ext, size: 0, mtime: 0 })).toBe(title));

  it.each([
    ['file-locked', '文件正被其它程序占用，关掉那个程序后可以重试。'],
    ['encrypted-archive', '这份文件带密码或 DRM 保护，本程序不存储、也不破解密钥。'],
    ['unsupported-layout', '这份文档的版式不在本程序的处理范围内。'],
    ['generic', '文件可能已损坏，或当前版本不支持该格式。'],
  ])('kind %s reads %s', (k, t) => expect(failureSubline(k)).toBe(t));

  it('a file this user may not read says so, not that it is damaged', () =>
    expect(failureSubline('generic', '没有读取权限')).toBe('当前用户没有读取这个文件的权限：请检查文件的权限设置后重试。'));

  // Missing files and intact files with nothing to show: headline and sub-line say what the
  // details say, never that the file is damaged.
  it.each([
    ['generic', '文件不存在', '文件不存在：/d/gone.pdf', '文件可能已被移动、改名或删除。', false],
    ['generic', '压缩包为空', '压缩包内没有文件', '压缩包可以读取，但里面没有文件。', true],
    ['generic', '没有可显示的图片', '压缩包内没有可显示的图片', '压缩包可以读取，但里面没有可显示的图片。', true],
    ['generic', '没有可显示的内容', 'docx 没有可显示的正文内容', '文档可以读取，但里面没有可显示的正文内容。', true],
    ['unsupported-layout', '暂不支持旧版 XMind 格式', 'xmind 缺少 content.json（旧版 XMind 格式暂不支持，请用新版另存）',
      '这份文档的版式不在本程序的处理范围内。', false],
  ] as const)('%s "%s" reads as such', (kind, title, message, sub, advice) => {
    const e = { kind, title, message };
    const file = { path: '/d/x', name: 'x', ext: 'docx', size: 0, mtime: 0 };
    expect(failureTitle(e, file)).toBe(title);
    expect(failureSubline(kind, title)).toBe(sub);
    expect(failureSubline(kind, title)).not.toContain('损坏');
    expect(asksForSample(e)).toBe(advice);
  });
  it('an inherited property name is no title of its own', () =>
    expect(failureSubline('generic', 'constructor')).toBe('文件可能已损坏，或当前版本不支持该格式。'));

  it('the report lists what is known, in order', () => {
    const file = { path: '/d/garbage.pdf', name: 'garbage.pdf', ext: 'pdf', size: 0, mtime: 0 };
    const now = new Date(2026, 0, 2, 3, 4, 5);
    expect(failureReport({ error: generic, file, size: 2048, version: '1.2.0', now })).toBe(
      '【Kestrolane 打开失败】\n版本：1.2.0\n时间：2026-01-02 03:04:05\n文件：/d/garbage.pdf\n大小：2.0 KB\n格式：pdf\n错误：文件损坏或无法识别\n详情：bad');
    expect(failureReport({ error: generic, file: null, size: 0, version: null, now }).split('\n')).toEqual([
      '【Kestrolane 打开失败】', '时间：2026-01-02 03:04:05', '错误：文件损坏或无法识别', '详情：bad']);
  });
});

describe('reader host paging', () => {
  it('an image tab with 12 folder images treats End as page 12', () => {
    const s = defaultReaderState('t', '/p/1.png');
    s.engine = 'image';
    s.folder = Array.from({ length: 12 }, (_, i) => fileRefOf(`/p/${i}.png`));
    hostGoto(s, hostPageCount(s));
    expect([s.page, s.folderIndex]).toEqual([12, 11]);
  });
  it.each([
    [{ key: 'PageDown', ctrlKey: false, metaKey: false }, { kind: 'step', delta: 1 }],
    [{ key: '0', ctrlKey: true, metaKey: false }, { kind: 'zoom', dir: 0 }],
    [{ key: '+', ctrlKey: false, metaKey: true }, { kind: 'zoom', dir: 1 }],
    [{ key: 'End', ctrlKey: false, metaKey: false }, { kind: 'goto', page: 'last' }],
    [{ key: 'a', ctrlKey: false, metaKey: false }, null],
  ])('%o → %o', (e, want) => expect(hostKeyAction(e)).toEqual(want));
  it('a view stepper takes the steps', () => {
    const s = defaultReaderState('t', '/a.pdf');
    s.pages = 9;
    const seen: number[] = [];
    const off = registerStepper((d) => seen.push(d));
    hostStep(s, 1);
    off();
    hostStep(s, 1);
    expect([seen, s.page]).toEqual([[1], 2]);
  });
});

describe('highlight colours and layer caches', () => {
  it.each([
    ['yellow', 'green'],
    ['purple', 'yellow'],
    ['crimson', 'green'],
    [null, 'green'],
  ])('after %s comes %s', (c, n) => expect(nextColor(c)).toBe(n));
  it('the layout cache drops empty lists and starts over past 64', () => {
    const c = new LayoutCache<number>();
    c.put('d', 1, []);
    expect(c.get('d', 1)).toBeUndefined();
    for (let p = 1; p <= 65; ++p) c.put('d', p, [p]);
    expect(c.size).toBe(65);
    c.put('d', 66, [66]);
    expect([c.size, c.get('d', 66)]).toEqual([1, [66]]);
  });
  it('continuous layers keep the highest 160 pages', () => {
    const m = new Map(Array.from({ length: 170 }, (_, i) => [i + 1, i] as [number, number]));
    const kept = pruneLowest(m, 160);
    expect([kept.size, Math.min(...kept.keys())]).toEqual([160, 11]);
  });
});

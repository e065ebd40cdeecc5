import { describe, expect, it } from 'vitest';
import { zoomPolicy } from '../reader/zoom-policy';
import { collapseSeparators, filterMenu, type MenuEntry } from './menu-filter';
import { rowSpec, type RowSpec } from './menu-rows';
import { buildMenus, lastComponent, type MenuContext, type MenuTab } from './menus';
import { scopeApplies, scopeInfo, type ScopeInfo } from './scope';

function textTab(path: string, o: Partial<MenuTab> = {}): MenuTab {
  return {
    path, reader: false, page: false, editable: true, editing: false, isBinary: false, windowed: false,
    encoding: 'utf8', novelFormat: false, novelPaper: false, dual: false, ...o,
  };
}

function context(tab: MenuTab | null, o: Partial<MenuContext> = {}): MenuContext {
  return {
    tab,
    settings: {
      recentFiles: [], searchHistory: [], wordWrap: true, showLineNumbers: true, syntaxHighlight: true,
      showLineBreak: false, showTab: false, spellCheck: false, showQuickToolbar: true, allowRemoteImages: false,
    },
    zoom: { policy: zoomPolicy(tab?.reader ? { engine: 'pdf' } : null), percent: 100 },
    languages: [{ id: 'md', label: 'Markdown' }],
    pluginLanguages: [],
    languageChoice: 'auto',
    highlightBlocked: null,
    lineNumbers: false,
    canFold: true,
    immersive: false,
    structureOpen: false,
    preview: { has: false, mode: 'off' },
    reader: { archiveExpanded: true, film: false, slideshow: false, thumbs: false },
    has: () => true,
    run: () => {},
    ...o,
  };
}

type Row = string;
/** A readable picture of a filtered menu: "-" separator, "#label" group, "label!" disabled, "label>" sub. */
function show(entries: readonly MenuEntry[]): Row[] {
  return entries.map((e) => {
    if (e.kind === 'separator') return '-';
    if (e.kind === 'group') return `#${e.label}`;
    if (e.kind === 'sub') return `${e.label}>[${show(e.items).join(',')}]`;
    return e.label + (e.disabled ? '!' : '');
  });
}

function menusFor(tab: MenuTab | null, mode: string, info: ScopeInfo | null, o: Partial<MenuContext> = {}) {
  return Object.fromEntries(
    buildMenus(context(tab, o)).map((m) => [m.label, show(filterMenu(m.entries, (s) => scopeApplies(s, info), mode))]),
  );
}

const kind = (path: string | null, reader = false, virtual = false) =>
  scopeInfo({ path, reader, virtual, container: virtual });

describe('menu filter and fold', () => {
  it('with no tab keeps the file entries that need none and disables the rest', () => {
    const m = menusFor(null, 'daily', null);
    expect(m['文件']).toEqual([
      '打开…', '打开文件夹…', '文件信息…', '最近>[（暂无最近文件）!]', '-', '打印…!', '-', '打开文件所在目录!',
      '用系统默认程序打开!', '关闭标签!', '关闭全部!', '-', '更多…>[按文本打开…!]',
    ]);
    // Actions outside their scope stay disabled, submenus outside it go.
    expect(m['编辑']).toEqual([
      '搜索!', '编辑模式!', '另存为…!', '搜索下一个!', '搜索上一个!', '跳转到行…!', '-', '全选!', '-', '取消全部高亮!',
    ]);
    expect(m['工具']).toEqual(['更多…>[计算文件哈希…!]']);
  });

  it.each([
    ['daily', 'a.txt', false],
    ['advanced', 'a.txt', false],
    ['custom', 'a.md', false],
    ['nonsense', 'a.csv', false],
    ['daily', 'b.pdf', true],
    ['advanced', 'c.cbz', true],
    ['daily', null, false],
  ])('mode %s, tab %s: no separator leads, trails or doubles', (mode, path, reader) => {
    const tab = path ? textTab(path, { reader }) : null;
    const m = menusFor(tab, mode, path ? kind(path, reader) : null);
    const walk = (rows: Row[]) => {
      expect(rows[0]).not.toBe('-');
      expect(rows[rows.length - 1]).not.toBe('-');
      rows.forEach((r, i) => expect(r === '-' && rows[i + 1] === '-').toBe(false));
    };
    for (const rows of Object.values(m)) walk(rows);
  });

  it('a PDF tab shows only the zoom group in the format menu', () => {
    const m = menusFor(textTab('/d/b.pdf', { reader: true }), 'advanced', kind('/d/b.pdf', true));
    expect(m['格式']).toEqual(['#缩放（跟随当前标签）', '放大（100%）', '缩小', '重置缩放（适宽）']);
  });

  it.each([
    ['重置缩放 at 100 %', textTab('/d/a.md'), {}, '格式', '重置缩放（100%）!'],
    ['重置缩放 at 110 %', textTab('/d/a.md'), { zoom: { policy: zoomPolicy(null), percent: 110 } }, '格式', '重置缩放（100%）'],
    ['展开/隐藏预览栏 without a preview', textTab('/d/a.txt'), {}, '查看', '预览>[双栏模式!,编辑模式,预览模式!,-,展开/隐藏预览栏!,-,允许加载远程图片]'],
    ['计算文件哈希… of an archive', textTab('/d/a.zip', { container: true }), {}, '工具', '计算文件哈希…!'],
    ['计算文件哈希… of a file', textTab('/d/a.md'), {}, '工具', '计算文件哈希…'],
  ])('an entry that could not act is disabled: %s', (_n, tab, o, menu, row) => {
    const m = menusFor(tab, 'advanced', tab ? kind(tab.path) : null, o as Partial<MenuContext>);
    expect(m[menu]).toContain(row);
  });

  it('the everyday mode folds the advanced entries, the advanced mode leaves them in place', () => {
    const tab = textTab('/d/a.md');
    const daily = menusFor(tab, 'daily', kind('/d/a.md'));
    const adv = menusFor(tab, 'advanced', kind('/d/a.md'));
    expect(daily['格式'].slice(-2)).toEqual(['-', '更多…>[显示换行符,显示 TAB]']);
    expect(daily['查看'].at(-1)).toMatch(/^更多…>\[折叠>/);
    expect(daily['工具']).toEqual(['更多…>[计算文件哈希…]']);
    expect(adv['工具']).toEqual(['计算文件哈希…']);
    expect(adv['文件']).toContain('按文本打开…!');
    expect(adv['格式']).toContain('显示换行符');
    expect(adv['查看'].some((r) => r.startsWith('折叠>'))).toBe(true);
    const more = filterMenu(buildMenus(context(tab))[0].entries, () => true, 'daily').at(-1);
    expect(more).toMatchObject({ kind: 'sub', label: '更多…', title: '高级功能（1 项）' });
  });

  it('the reading group shows only for the formats it serves', () => {
    const comic = menusFor(textTab('/d/c.cbz', { reader: true }), 'daily', kind('/d/c.cbz', true));
    expect(comic['查看'].slice(-5)).toEqual(['#阅读', '归档文件列表!', '胶片条!', '幻灯片', '缩略图']);
    expect(menusFor(textTab('/d/a.txt'), 'daily', kind('/d/a.txt'))['查看']).not.toContain('#阅读');
  });

  it('lists ten of fifteen recent files by their names', () => {
    const recent = Array.from({ length: 15 }, (_, i) => `/home/u/f${i}.txt`);
    const ctx = context(null);
    ctx.settings.recentFiles = recent;
    const sub = buildMenus(ctx)[0].entries[3];
    expect(sub.kind === 'sub' && show(sub.items)).toEqual([...recent.slice(0, 10).map((p) => lastComponent(p)), '-', '清除最近文件']);
    expect(lastComponent('/d/Q3 report.pdf\\holiday.jpg')).toBe('Q3 report.pdf\\holiday.jpg');
    expect(lastComponent('/')).toBe('/');
  });

  it('shows a recent name with its bidi controls visible and opens the path unchanged', () => {
    const ctx = context(null);
    const lying = '/home/u/invoice-\u202Egnp.txt';
    ctx.settings.recentFiles = [lying, '/home/u/Q3 report.pdf\\holiday.jpg'];
    const sub = buildMenus(ctx)[0].entries[3];
    const rows = sub.kind === 'sub' ? sub.items : [];
    expect(rows.slice(0, 2).map((e) => ('label' in e ? e.label : ''))).toEqual(['invoice-[U+202E]gnp.txt', 'Q3 report.pdf\\holiday.jpg']);
    expect(rows[0]).toMatchObject({ title: '/home/u/invoice-[U+202E]gnp.txt' });
    const ran: (string | undefined)[] = [];
    ctx.run = (_id, arg) => void ran.push(arg);
    const again = buildMenus(ctx)[0].entries[3];
    if (again.kind === 'sub' && again.items[0].kind === 'action') again.items[0].run();
    expect(ran).toEqual([lying]);
  });

  it('entries whose action does not exist yet are disabled', () => {
    const m = menusFor(null, 'daily', null, { has: (id) => id !== 'app.update' });
    expect(m['帮助']).toContain('更新 Kestrolane…!');
  });

  it('collapses separators', () => {
    const s: MenuEntry = { kind: 'separator' };
    const a: MenuEntry = { kind: 'action', label: 'a', run: () => {} };
    expect(show(collapseSeparators([s, a, s, s, a, s]))).toEqual(['a', '-', 'a']);
  });
});

describe('scopes', () => {
  it.each([
    ['a.txt', false, false, 'novelText', true],
    ['a.txt', false, true, 'novelText', false],
    ['a.md', false, false, 'novelText', false],
    ['a.csv', false, false, 'textOrSheetEditor', true],
    ['a.csv', false, false, 'textEditor', false],
    ['a.txt', false, true, 'writableTextEditor', false],
    ['a.pdf', true, false, 'searchable', true],
    ['a.cbz', true, false, 'searchable', false],
    ['a.cbz', true, false, 'picture', true],
    ['a.png', true, false, 'image', true],
    ['a.xlsx', true, false, 'textOrSheetEditor', false],
  ] as const)('%s reader=%s virtual=%s %s → %s', (path, reader, virtual, scope, want) => {
    expect(scopeApplies(scope, kind(path, reader, virtual))).toBe(want);
  });
});

describe('menu rows', () => {
  const run = () => {};
  it.each<[string, MenuEntry, RowSpec]>([
    ['separator', { kind: 'separator' }, { className: 'sep', attrs: [['role', 'separator']], parts: null }],
    ['group heading', { kind: 'group', label: '缩放', title: '跟随当前标签' }, { className: 'group', attrs: [['title', '跟随当前标签']], parts: '缩放' }],
    [
      'action with shortcut and id',
      { kind: 'action', label: '打开…', id: 'file.open', shortcut: 'Ctrl+O', run },
      { className: 'row', attrs: [['role', 'menuitem'], ['tabindex', '-1'], ['data-id', 'file.open'], ['data-i', '3']], parts: ['', '打开…', 'Ctrl+O'] },
    ],
    [
      'disabled action with a tooltip',
      { kind: 'action', label: '关闭标签', disabled: true, title: '没有标签', run },
      {
        className: 'row',
        attrs: [['role', 'menuitem'], ['aria-disabled', 'true'], ['tabindex', '-1'], ['title', '没有标签'], ['data-i', '3']],
        parts: ['', '关闭标签', ''],
      },
    ],
    [
      'ticked check',
      { kind: 'check', label: '自动换行', checked: true, run },
      { className: 'row', attrs: [['role', 'menuitemcheckbox'], ['aria-checked', 'true'], ['tabindex', '-1'], ['data-i', '3']], parts: ['✓', '自动换行', ''] },
    ],
    [
      'unticked check',
      { kind: 'check', label: '自动换行', checked: false, run },
      { className: 'row', attrs: [['role', 'menuitemcheckbox'], ['aria-checked', 'false'], ['tabindex', '-1'], ['data-i', '3']], parts: ['', '自动换行', ''] },
    ],
    [
      'submenu',
      { kind: 'sub', label: '更多…', title: '高级功能（1 项）', items: [] },
      {
        className: 'row',
        attrs: [['role', 'menuitem'], ['aria-haspopup', 'menu'], ['aria-expanded', 'false'], ['tabindex', '-1'], ['title', '高级功能（1 项）'], ['data-i', '3']],
        parts: ['', '更多…', '›'],
      },
    ],
  ])('%s', (_, entry, want) => {
    expect(rowSpec(entry, 3)).toEqual(want);
  });
});

describe('dead entries', () => {
  const walk = (entries: readonly MenuEntry[], out: MenuEntry[] = []): MenuEntry[] => {
    for (const e of entries) {
      out.push(e);
      if (e.kind === 'sub') walk(e.items, out);
    }
    return out;
  };
  it.each([
    ['no tab', null, null],
    ['a text tab', textTab('/a.txt'), kind('/a.txt')],
    ['a PDF', { ...textTab('/a.pdf'), reader: true, editable: false }, kind('/a.pdf', true)],
  ])('with %s every disabled entry says why', (_n, tab, info) => {
    const has = (id: string) => id !== 'view.structure' && !id.startsWith('preview.');
    for (const m of buildMenus(context(tab as MenuTab | null, { has }))) {
      for (const e of walk(filterMenu(m.entries, (s) => scopeApplies(s, info), 'advanced'))) {
        if ((e.kind === 'action' || e.kind === 'check' || e.kind === 'sub') && e.disabled) {
          expect(e.title, `${m.label} → ${e.label}`).toBeTruthy();
        }
      }
    }
  });
  it('an entry the tab cannot use is disabled with the reason', () => {
    const all = buildMenus(context(textTab('/a.txt'))).flatMap((m) => walk(m.entries));
    const split = all.find((e) => e.kind === 'check' && e.label === '双栏模式');
    expect(split).toMatchObject({ disabled: true, title: '当前标签用不了这一项' });
    const paper = all.find((e) => e.kind === 'check' && e.label === '纸面阅读');
    expect(paper).toMatchObject({ disabled: false });
    const wrap = all.find((e) => e.kind === 'check' && e.label === '自动换行');
    expect(wrap).toMatchObject({ disabled: false });
  });
});

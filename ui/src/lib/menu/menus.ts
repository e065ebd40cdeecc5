// The content of the six menus of the menu bar, built from the active tab, the settings and the
// page's panel states; each entry runs a workspace action by id.
import { ENCODINGS, shownName } from '../format';
import { shortcutKeys } from '../shortcuts';
import type { ZoomPolicy } from '../reader/zoom-policy';
import { HIGHLIGHT_COLORS, HIGHLIGHT_LABELS } from '../../editor/palette';
import { SEPARATOR, type MenuEntry } from './menu-filter';
import type { Scope } from './scope';
import { missingReason } from './pending';

export interface MenuTab {
  path: string | null;
  reader: boolean;
  page: boolean;
  editable: boolean;
  editing: boolean;
  isBinary: boolean;
  windowed: boolean;
  encoding: string;
  novelFormat: boolean;
  novelPaper: boolean;
  dual: boolean;
  /** Belongs to an archive (the archive itself or one of its entries). */
  container?: boolean;
}

export interface MenuContext {
  tab: MenuTab | null;
  settings: {
    recentFiles: readonly string[];
    searchHistory: readonly string[];
    wordWrap: boolean;
    showLineNumbers: boolean;
    syntaxHighlight: boolean;
    showLineBreak: boolean;
    showTab: boolean;
    spellCheck: boolean;
    showQuickToolbar: boolean;
    allowRemoteImages: boolean;
  };
  zoom: { policy: ZoomPolicy; percent: number };
  languages: readonly { id: string; label: string }[];
  pluginLanguages: readonly { id: string; label: string }[];
  /** "auto", "plain" or a language id. */
  languageChoice: string;
  /** Why highlighting cannot change for the tab, or null. */
  highlightBlocked: string | null;
  lineNumbers: boolean;
  canFold: boolean;
  immersive: boolean;
  structureOpen: boolean;
  preview: { has: boolean; mode: string };
  reader: { archiveExpanded: boolean; film: boolean; slideshow: boolean; thumbs: boolean };
  /** Whether an action exists; entries whose action does not exist yet show disabled. */
  has: (id: string) => boolean;
  run: (id: string, arg?: string) => void;
}

export interface TopMenu {
  label: string;
  entries: MenuEntry[];
}

/** The last component of a path (split at "/" only: on Linux "\" is part of a name), the whole
 * path when that is empty. */
export function lastComponent(path: string): string {
  return path.split('/').pop() || path;
}

export const RECENT_MENU_SIZE = 10;

export function buildMenus(c: MenuContext): TopMenu[] {
  const tab = c.tab;
  const noTab = !tab;
  const noPath = !tab?.path;
  const act = (
    label: string,
    id: string,
    o: { scope?: Scope; disabled?: boolean; title?: string; shortcut?: string; arg?: string; entryId?: string } = {},
  ): MenuEntry => {
    const missing = missingReason(id, c.has);
    const disabled = !!o.disabled || !!missing;
    return {
      kind: 'action',
      label,
      id: o.entryId ?? id,
      scope: o.scope,
      title: missing ?? o.title ?? (disabled ? (noTab ? '先打开一个文件' : '当前标签用不了这一项') : undefined),
      shortcut: o.shortcut,
      disabled,
      run: () => c.run(id, o.arg),
    };
  };
  const check = (
    label: string,
    id: string,
    checked: boolean,
    o: { scope?: Scope; disabled?: boolean; title?: string; shortcut?: string; arg?: string; entryId?: string } = {},
  ): MenuEntry => ({ ...(act(label, id, o) as object), kind: 'check', checked } as MenuEntry);

  const recent: MenuEntry[] =
    c.settings.recentFiles.length === 0
      ? [{ kind: 'action', label: '（暂无最近文件）', disabled: true, title: '还没有打开过文件', run: () => {} }]
      : [
          ...c.settings.recentFiles
            .slice(0, RECENT_MENU_SIZE)
            .map((p) => act(shownName(lastComponent(p)), 'recent.open', { arg: p, title: shownName(p) })),
          SEPARATOR,
          act('清除最近文件', 'recent.clear'),
        ];

  const file: MenuEntry[] = [
    act('打开…', 'file.open', { shortcut: shortcutKeys('file.open') }),
    act('打开文件夹…', 'file.openDir'),
    // Offered with no tab too: it then says to open a file first.
    act('文件信息…', 'file.info'),
    { kind: 'sub', label: '最近', items: recent },
    SEPARATOR,
    act('打印…', 'file.print', {
      scope: 'textOrSheetEditor',
      shortcut: shortcutKeys('file.print'),
      disabled: noTab || !tab.editable,
      title: '打印当前文件的纯文本正文（阅读视图的内容没有纯文本，打不了）',
    }),
    SEPARATOR,
    act('打开文件所在目录', 'file.openContainingFolder', { disabled: noPath }),
    act('用系统默认程序打开', 'file.openWithDefault', {
      disabled: noPath,
      title: '用这个文件关联的程序打开它（图片用看图软件、压缩包用解压软件…）',
    }),
    act('按文本打开…', 'file.forceText', {
      disabled: !tab?.isBinary,
      title: '这个文件被判成了二进制（可能是误判）。强行按文本处理',
    }),
    SEPARATOR,
    act('关闭标签', 'tab.close', { shortcut: shortcutKeys('tab.close'), disabled: noTab }),
    act('关闭全部', 'tab.closeAll', { disabled: noTab }),
  ];

  const history: MenuEntry[] =
    c.settings.searchHistory.length === 0
      ? [{ kind: 'action', label: '（还没有记录）', disabled: true, title: '还没有查找记录', run: () => {} }]
      : [
          ...c.settings.searchHistory.map((t) => act(t, 'find.useTerm', { arg: t, title: t })),
          SEPARATOR,
          act('清除查找历史', 'find.clearHistory'),
        ];

  const edit: MenuEntry[] = [
    act('搜索', 'find.open', { scope: 'searchable', shortcut: shortcutKeys('find.open') }),
    check('编辑模式', 'edit.editMode', !!tab?.editing && !tab.page, {
      scope: 'writableTextOrSheetEditor',
      title: '开启后可以改这个标签的内容；改动只能「另存为新文件」，原文件不会被改',
    }),
    act('另存为…', 'file.saveAs', {
      scope: 'writableTextOrSheetEditor',
      shortcut: shortcutKeys('file.saveAs'),
      disabled: !tab?.editing,
      title: '把编辑后的内容写到一个新文件（原文件不会被改）',
    }),
    act('搜索下一个', 'find.next', { scope: 'searchable', shortcut: shortcutKeys('find.next') }),
    act('搜索上一个', 'find.prev', { scope: 'searchable', shortcut: shortcutKeys('find.prev') }),
    act('跳转到行…', 'find.gotoLine', { scope: 'textOrSheetEditor', shortcut: shortcutKeys('find.gotoLine') }),
    { kind: 'sub', label: '查找历史', scope: 'textOrSheetEditor', items: history },
    SEPARATOR,
    act('全选', 'edit.selectAll', { scope: 'textOrSheetEditor', shortcut: shortcutKeys('edit.selectAll') }),
    SEPARATOR,
    {
      kind: 'sub',
      label: '文本工具',
      scope: 'writableTextOrSheetEditor',
      items: [act('关键字计数…', 'tools.keywordCount', { disabled: noTab })],
    },
    SEPARATOR,
    {
      kind: 'sub',
      label: '高亮标记',
      scope: 'writableTextEditor',
      items: HIGHLIGHT_COLORS.map((col) => act(HIGHLIGHT_LABELS[col], `text.highlight.${col}`, { disabled: noTab })),
    },
    act('取消全部高亮', 'text.clearHighlights', { scope: 'writableTextEditor' }),
  ];

  const z = c.zoom;
  const zoomIn = z.policy.source === 'none' ? '放大' : `放大（${z.percent}%）`;
  const zoomTitle = !z.policy.canZoom
    ? (z.policy.reason ?? '当前视图不支持缩放')
    : z.policy.source === 'file'
      ? '放大**当前这个文件**的缩放（按文件记住）'
      : '放大**全局**缩放（对所有文本文件生效）';
  const [resetLabel, resetTitle] =
    z.policy.reset === 'fitWidth'
      ? ['重置缩放（适宽）', '回到「适宽」：页面按窗口大小铺满']
      : z.policy.reset === 'zoom100'
        ? ['重置缩放（100%）', '缩放回到 100%']
        : ['重置缩放', z.policy.reason ?? '当前视图不支持缩放'];
  // Already at 100 %: resetting would change nothing.
  const atReset = z.policy.reset === 'zoom100' && z.percent === 100;
  const textTab = !!tab && !tab.reader && !tab.page;
  const langChecks: MenuEntry[] = [
    check('自动（按文件类型）', 'format.language', c.languageChoice === 'auto', { arg: 'auto' }),
    SEPARATOR,
    ...c.languages.map((l) => check(l.label, 'format.language', c.languageChoice === l.id, { arg: l.id })),
    ...(c.pluginLanguages.length
      ? [SEPARATOR, ...c.pluginLanguages.map((l) => check(l.label, 'format.language', c.languageChoice === l.id, { arg: l.id }))]
      : []),
    SEPARATOR,
    check('纯文本（不高亮）', 'format.language', c.languageChoice === 'plain', { arg: 'plain' }),
  ];
  const format: MenuEntry[] = [
    { kind: 'group', label: '缩放（跟随当前标签）', title: '文本标签改全局缩放；PDF / 图片 / EPUB 改这个文件自己的缩放（按文件记住）' },
    act(zoomIn, 'view.zoomIn', { shortcut: shortcutKeys('view.zoomIn'), disabled: !z.policy.canZoom, title: zoomTitle }),
    act('缩小', 'view.zoomOut', { shortcut: shortcutKeys('view.zoomOut'), disabled: !z.policy.canZoom, title: zoomTitle }),
    act(resetLabel, 'view.zoomReset', {
      shortcut: shortcutKeys('view.zoomReset'),
      disabled: z.policy.reset === 'none' || atReset,
      title: atReset ? '缩放已经是 100%' : resetTitle,
    }),
    SEPARATOR,
    { kind: 'group', label: '当前文件（只影响这一个文件）', title: '这一组里的设置只对当前打开的文件生效' },
    {
      kind: 'sub',
      label: '编码',
      scope: 'writableTextOrSheetEditor',
      disabled: !textTab,
      title: textTab ? undefined : noTab ? '先打开一个文件' : '只对文本标签有效',
      items: ENCODINGS.map((e) =>
        check(e.name, 'format.encoding', !!tab && tab.encoding.toLowerCase() === e.id, { arg: e.id, disabled: !textTab }),
      ),
    },
    SEPARATOR,
    {
      kind: 'sub',
      label: '高亮语法',
      scope: 'textEditor',
      disabled: noTab || !!c.highlightBlocked,
      title: c.highlightBlocked ?? (noTab ? '先打开一个文件' : undefined),
      items: langChecks,
    },
    check('阅读排版', 'edit.novelFormat', !!tab?.novelFormat, {
      scope: 'writableTextOrSheetEditor',
      disabled: noTab,
      title: '段首缩进两字符、章节标题居中加粗、衬线字体、加大行距、内容栏限宽居中（只影响显示，不改文件）',
    }),
    check('纸面阅读', 'edit.novelPaper', !!tab?.novelPaper, {
      scope: 'novelText',
      disabled: noTab,
      title: '把小说排成一张纸一页地读：章目录带页码，页码分章内页与全书页两层（只影响显示，不改文件）',
    }),
    act('排版参数…', 'edit.typoParams', {
      scope: 'novelText',
      disabled: noTab,
      title: '调整当前小说的字体 / 字号 / 行距 / 段首缩进（与小说纸面共用同一套，只影响显示）',
    }),
    check('行号', 'edit.lineNumbers', !!tab && !tab.reader && c.lineNumbers, {
      scope: 'textOrSheetEditor',
      disabled: noTab,
      title: '切换当前标签的行号显示（按文件记住；默认：普通文本隐藏，其余跟随全局设置）',
    }),
    check('双屏', 'edit.dual', !!tab?.dual, {
      scope: 'textOrSheetEditor',
      disabled: noTab || tab.windowed,
      title: '左右两栏接续阅读：右栏接着左栏读（按文件记住；大文件分块模式不可用）',
    }),
    SEPARATOR,
    { kind: 'group', label: '全局默认（对所有文件生效）', title: '这一组是应用级的默认设置，新开的文件也按它来' },
    check('自动换行', 'setting.wordWrap', c.settings.wordWrap, { scope: 'textOrSheetEditor' }),
    check('显示行号', 'setting.showLineNumbers', c.settings.showLineNumbers, { scope: 'textOrSheetEditor' }),
    check('语法高亮', 'setting.syntaxHighlight', c.settings.syntaxHighlight, { scope: 'textEditor' }),
    check('显示换行符', 'setting.showLineBreak', c.settings.showLineBreak, { scope: 'textEditor', entryId: 'format.showLineBreak' }),
    check('显示 TAB', 'setting.showTab', c.settings.showTab, { scope: 'textEditor', entryId: 'format.showTab' }),
    check('英文拼写检查', 'setting.spellCheck', c.settings.spellCheck, { scope: 'textOrSheetEditor' }),
  ];

  const noPreview = !c.preview.has;
  const noFold = !c.canFold;
  const view: MenuEntry[] = [
    check('显示图标工具栏', 'setting.showQuickToolbar', c.settings.showQuickToolbar, { title: '菜单栏下面那一行图标（打开 / 高亮…）' }),
    check('显示目录结构', 'view.structure', c.structureOpen, {
      scope: 'textEditor',
      title: '编辑器左侧显示当前文件的层次结构（XML 等）',
    }),
    check('专注阅读', 'view.immersive', c.immersive, {
      shortcut: shortcutKeys('view.immersive'),
      title: '只留正文：藏掉菜单栏 / 工具条 / 标签栏 / 状态栏与左侧面板（Esc 退出）',
    }),
    SEPARATOR,
    act('我的摘录…', 'view.clips', { title: '看自己的标注 / 批注 / 摘录 / 笔记，并导出（不写回原文件）' }),
    {
      kind: 'sub',
      label: '预览',
      scope: 'textOrSheetEditor',
      items: [
        check('双栏模式', 'preview.mode', c.preview.mode === 'split', { arg: 'split', disabled: noPreview }),
        check('编辑模式', 'preview.mode', c.preview.mode === 'off', { arg: 'off' }),
        check('预览模式', 'preview.mode', c.preview.mode === 'preview', { arg: 'preview', disabled: noPreview }),
        SEPARATOR,
        act('展开/隐藏预览栏', 'preview.toggle', { disabled: noPreview, title: noPreview ? '这类文件没有预览' : undefined }),
        SEPARATOR,
        check('允许加载远程图片', 'setting.allowRemoteImages', c.settings.allowRemoteImages, {
          title: '预览里的网络图片（https://…）。默认关 —— 关着时程序不联网',
        }),
      ],
    },
    {
      kind: 'sub',
      label: '折叠',
      id: 'format.fold',
      scope: 'textOrSheetEditor',
      items: [
        act('折叠当前块', 'view.fold', { shortcut: shortcutKeys('view.fold'), disabled: noFold, title: '把光标所在的块折起来（Ctrl+Shift+[）' }),
        act('展开当前块', 'view.unfold', { shortcut: shortcutKeys('view.unfold'), disabled: noFold, title: '展开光标所在的折起来部分（Ctrl+Shift+]）' }),
        SEPARATOR,
        act('折叠全部', 'view.foldAll', { disabled: noFold, title: '把当前文档里所有顶层块折起来' }),
        act('展开全部', 'view.unfoldAll', { disabled: noFold, title: '展开当前文档里所有折起来的部分' }),
      ],
    },
    { kind: 'group', label: '阅读', title: '按当前阅读格式成立的显示开关（换格式自动收放）' },
    check('归档文件列表', 'archive.sidebar', c.reader.archiveExpanded, { scope: 'archive', title: '左侧的压缩包文件列表（收起后变成一条窄边）' }),
    check('胶片条', 'image.film', c.reader.film, { scope: 'image', title: '图片底部显示同目录其它图片的缩略条' }),
    check('幻灯片', 'image.slideshow', c.reader.slideshow, { scope: 'picture', title: '自动前进播放图片 / 漫画' }),
    check('缩略图', 'comic.thumbs', c.reader.thumbs, { scope: 'comic', title: '漫画右侧的缩略图索引' }),
  ];

  const tools: MenuEntry[] = [
    act('计算文件哈希…', 'tools.hash', {
      disabled: noPath || !!tab?.container,
      title: tab?.container ? '压缩包里的文件没有独立的磁盘文件，不能计算哈希' : '算当前文件在磁盘上的 SHA-256',
    }),
  ];

  const help: MenuEntry[] = [
    act('帮助…', 'app.help', { shortcut: shortcutKeys('app.help') }),
    act('支持的文件格式…', 'app.formats'),
    act('更新日志…', 'app.changelog'),
    act('更新 Kestrolane…', 'app.update', { title: '检查新版本（程序只有这里会联网；自动检查可在面板里关掉）' }),
    act('关于 Kestrolane', 'app.about'),
  ];

  return [
    { label: '文件', entries: file },
    { label: '编辑', entries: edit },
    { label: '格式', entries: format },
    { label: '查看', entries: view },
    { label: '工具', entries: tools },
    { label: '帮助', entries: help },
  ];
}

// The workspace actions behind the menus, the quick toolbar and the shortcuts: each checks that
// it applies to the active tab, acts through the tab store, the editor or the back end, and says
// what happened in a notice.
import type { Action } from '../actions';
import { formatCommandError } from '../commands';
import { formatSize } from '../format';
import { MODE_LABELS } from '../languages';
import { isPlainTextPath } from '../menu/scope';
import type { PageSettings, Settings } from '../settings.svelte';
import { pathKey, type TabRecord } from '../tabs/tab-record';
import type { TabStore } from '../tabs/tab-store.svelte';
import type { DialogRequest } from '../tabs/dialog-queue.svelte';
import { copyName } from '../text-tools';
import type { DialogRegistry, ImmersiveStore, MiniWindowStore, PanelFlags, SidePage, WindowGeometry } from './stores.svelte';
import {
  PRINT_CLEAR_MS, PRINT_CONFIRM_CHARS, type FileHashStore, type FileInfoStore, type GotoLineStore, type KeywordCountStore, type PrintStore,
} from './tool-dialogs.svelte';

/** What the actions need of the editor (the page's one editor registry). */
export interface ActionEditor {
  textOf(tab: string): Promise<string>;
  selectAll(): void;
  foldAll(): boolean;
  unfoldAll(): boolean;
  canFold(tab?: string | null): boolean;
  setLineNumbers(flag: boolean): void;
  setNovelFormat(flag: boolean): void;
  setLanguage(tab: string, mode: string): void;
  useSearchTerm(term: string): void;
  stepSearch(dir: 1 | -1): boolean;
  copySelection(): boolean;
}

export interface ActionApi {
  openContainingFolder(path: string): Promise<unknown>;
  openWithDefaultApp(path: string): Promise<unknown>;
  saveTextAs(path: string, content: string, encoding: string, eol: string, sourcePath: string, overwrite: boolean): Promise<unknown>;
  getWindowState(): Promise<unknown>;
  setAlwaysOnTop(on: boolean): Promise<unknown>;
  snapWindowToCorner(width: number, height: number): Promise<unknown>;
  setWindowBounds(x: number | null, y: number | null, width: number, height: number): Promise<unknown>;
  fileAssocRegister(): Promise<unknown>;
  fileAssocUnregister(): Promise<unknown>;
}

export interface SurfaceDeps {
  tabs: TabStore;
  settings: PageSettings;
  editor: ActionEditor;
  api: ActionApi;
  ask: (r: DialogRequest) => Promise<string>;
  saveDialog: (defaultPath: string) => Promise<string | null>;
  chooseFolder: () => Promise<void>;
  languageLabel: (id: string) => string;
  highlightBlocked: (tab: TabRecord) => string | null;
  /** Runs the browser's print after the print sheet has been laid out. */
  print: () => Promise<void>;
  stores: {
    immersive: ImmersiveStore;
    side: SidePage;
    dialogs: DialogRegistry;
    mini: MiniWindowStore;
    panels: PanelFlags;
    fileInfo: FileInfoStore;
    hash: FileHashStore;
    gotoLine: GotoLineStore;
    keyword: KeywordCountStore;
    printSheet: PrintStore;
  };
}

/** The corner mini-window's size in logical pixels. */
export const MINI_WIDTH = 213;
export const MINI_HEIGHT = 300;

/** The effective line numbers of a text tab: its own choice, else hidden for plain text. */
export function effectiveLineNumbers(tab: TabRecord, showLineNumbers: boolean): boolean {
  if (typeof tab.lineNumbers === 'boolean') return tab.lineNumbers;
  return isPlainTextPath(tab.path) ? false : showLineNumbers;
}

const SETTING_SWITCHES = [
  'wordWrap', 'showLineNumbers', 'showQuickToolbar', 'syntaxHighlight', 'allowRemoteImages', 'showLineBreak', 'showTab', 'spellCheck',
] as const;

export function createWorkspaceActions(d: SurfaceDeps): Record<string, Action> {
  const { tabs, settings, editor, api, stores } = d;
  const say = (kind: 'info' | 'success' | 'warn' | 'error', text: string) => {
    tabs.notice = { kind, text };
  };
  const active = () => tabs.active;
  /** A text tab (not a reader and not a page tab), or null after the warning. */
  const textTab = (warning: string) => {
    const t = active();
    if (!t || t.reader || t.page) {
      say('warn', warning);
      return null;
    }
    return t;
  };
  const patch = (p: Partial<Settings>) => settings.patch(p);

  async function saveAs(): Promise<void> {
    const t = active();
    if (!t || t.reader || t.page) return say('warn', '「另存为」只对文本标签有效');
    if (t.container) return say('warn', '压缩包内的文件不能另存为 —— 需要修改请先解压。');
    if (!t.editing) return say('warn', '先开启编辑模式才能另存为');
    if (!t.path) return say('error', '这个标签没有对应的原文件。');
    const source = t.path;
    let text: string;
    try {
      text = await editor.textOf(t.id);
    } catch (e) {
      return say('error', formatCommandError(e));
    }
    let target: string | null;
    try {
      target = await d.saveDialog(t.lastSavePath ?? copyName(source));
    } catch (e) {
      return say('error', formatCommandError(e));
    }
    if (!target) return;
    const key = (p: string) => pathKey(p, tabs.platform);
    const taken = new Set([source, ...tabs.list.map((x) => x.path ?? ''), ...settings.current.recentFiles].filter(Boolean).map(key));
    if (taken.has(key(target))) {
      return say(
        'error',
        target === source
          ? `「${target}」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。`
          : `「${target}」是你打开过的文档，不能拿它当另存目标 —— 换个名字吧。`,
      );
    }
    const write = (overwrite: boolean) => api.saveTextAs(target!, text, t.encoding, t.lineEnding, source, overwrite);
    try {
      await write(false);
    } catch (e) {
      const msg = formatCommandError(e);
      if (!msg.includes('已经存在')) return say('error', msg);
      const answer = await d.ask({
        title: '文件已经存在',
        message: `「${target}」已经在了。要覆盖它吗？`,
        buttons: [
          { label: '覆盖', value: 'overwrite', kind: 'danger' },
          { label: '取消', value: 'cancel' },
        ],
      });
      if (answer !== 'overwrite') return;
      try {
        await write(true);
      } catch (e2) {
        return say('error', formatCommandError(e2));
      }
    }
    tabs.markSaved(t.id, target);
    say('success', `已另存到「${target}」—— 原文件没有被改`);
  }

  async function print(): Promise<void> {
    const t = active();
    if (!t) return say('warn', '先打开一个文件再打印');
    if (t.reader) return say('warn', '阅读视图的内容打印不了（PDF / 图片 / 漫画 是渲染出来的，没有纯文本正文）');
    if (!t.editable || t.window) return say('warn', '大文件为只读分块浏览模式，无法打印（需要编辑请用「整份载入」）');
    let text: string;
    try {
      text = await editor.textOf(t.id);
    } catch (e) {
      return say('error', '读取内容失败，无法打印：' + formatCommandError(e));
    }
    if (text.length > PRINT_CONFIRM_CHARS) {
      const answer = await d.ask({
        title: '文档较大',
        message: `这份文档有 ${formatSize(text.length)}，打印需要把它整份渲染成分页内容，可能要等一会儿。\n要继续打印吗？`,
        buttons: [
          { label: '继续打印', value: 'yes', kind: 'primary' },
          { label: '取消', value: 'no' },
        ],
      });
      if (answer !== 'yes') return;
    }
    const sheet = stores.printSheet;
    sheet.title = settings.current.printFileName && t.path ? (t.container?.entry ?? t.title) : '';
    sheet.text = text;
    sheet.ready = true;
    await d.print();
    setTimeout(() => {
      sheet.ready = false;
      sheet.text = '';
      sheet.title = '';
    }, PRINT_CLEAR_MS);
  }

  async function miniWindow(): Promise<void> {
    const m = stores.mini;
    if (!m.on) {
      let pre: WindowGeometry | null = null;
      try {
        const s = (await api.getWindowState()) as Partial<WindowGeometry> | null;
        if (s && [s.x, s.y, s.width, s.height].every((v) => typeof v === 'number')) pre = s as WindowGeometry;
      } catch {
        pre = null;
      }
      m.pre = pre;
      m.on = true;
      await api.setAlwaysOnTop(true).catch(() => undefined);
      await api.snapWindowToCorner(MINI_WIDTH, MINI_HEIGHT).catch(() => undefined);
    } else {
      m.on = false;
      await api.setAlwaysOnTop(!!settings.current.alwaysOnTop).catch(() => undefined);
      const p = m.pre;
      m.pre = null;
      if (p) await api.setWindowBounds(p.x, p.y, p.width, p.height).catch(() => undefined);
    }
  }

  const withPath = (warning: string, lead: string, run: (p: string) => Promise<unknown>) => async () => {
    const p = active()?.path;
    if (!p) return say('warn', warning);
    try {
      await run(p);
    } catch (e) {
      say('error', lead + formatCommandError(e));
    }
  };

  const readerFlag = (engines: string[], flip: (r: NonNullable<TabRecord['reader']>) => void) => () => {
    const r = active()?.reader;
    if (r && r.engine && engines.includes(r.engine)) flip(r);
  };

  const actions: Record<string, Action> = {
    'file.openDir': () => d.chooseFolder(),
    'file.info': () => stores.fileInfo.show(),
    'tools.hash': () => stores.hash.show(),
    'recent.open': (p) => tabs.openPath(String(p)),
    'recent.clear': () => tabs.clearRecent(),
    'file.print': print,
    'file.saveAs': saveAs,
    'file.openContainingFolder': withPath('这个标签还没存到磁盘，没有所在目录', '打不开所在目录：', (p) => api.openContainingFolder(p)),
    'file.openWithDefault': withPath('这个标签还没存到磁盘，没有文件可打开', '打不开：', (p) => api.openWithDefaultApp(p)),
    'file.forceText': () => {
      const t = active();
      if (!t || !t.isBinary) return say('info', '这个文件本来就不是按二进制处理的');
      return tabs.forceOpenAsText(t.id);
    },
    'file.assocRegister': async () => {
      try {
        const s = (await api.fileAssocRegister()) as { extensions?: unknown[] } | null;
        const n = Array.isArray(s?.extensions) ? s.extensions.length : 0;
        say('success', `已登记文件关联（${n} 种后缀）—— 右键菜单「打开方式」里现在有「Kestrolane」`);
        return;
      } catch (e) {
        say('error', formatCommandError(e));
      }
    },
    'file.assocUnregister': async () => {
      try {
        await api.fileAssocUnregister();
        say('success', '已取消文件关联登记');
      } catch (e) {
        say('error', formatCommandError(e));
      }
    },
    'tab.closeAll': () => tabs.closeAll(),
    'edit.editMode': async () => {
      const t = textTab('编辑模式只对文本标签有效');
      if (!t) return;
      const was = t.editing;
      const now = await tabs.toggleEditing(t.id);
      if (!was && !now) return;
      say('info', now ? '已进入编辑模式 —— 改动只能「另存为新文件」，原文件不会被改' : '已退出编辑模式（回到只读）');
    },
    'find.gotoLine': () => stores.gotoLine.show(),
    'tools.keywordCount': () => stores.keyword.show(),
    'find.useTerm': (term) => editor.useSearchTerm(String(term)),
    'find.clearHistory': async () => {
      await patch({ searchHistory: [] });
      say('success', '已清空查找历史');
    },
    'edit.selectAll': () => editor.selectAll(),
    'edit.copySelection': () => void editor.copySelection(),
    'format.encoding': (enc) => {
      const t = active();
      if (t && !t.reader && !t.page) return tabs.setEncoding(t.id, String(enc));
    },
    'format.language': (mode) => {
      const t = active();
      if (!t) return say('warn', '先打开一个文档再设置语法高亮');
      const blocked = d.highlightBlocked(t);
      if (blocked) return say('warn', blocked);
      const m = String(mode);
      editor.setLanguage(t.id, m);
      const label = m === 'auto' ? MODE_LABELS.auto : m === 'plain' ? MODE_LABELS.plain : d.languageLabel(m);
      say('success', '语法高亮已设为 ' + label);
    },
    'edit.novelFormat': () => {
      const t = textTab('阅读排版只对文本标签有效');
      if (!t) return;
      t.novelFormat = !t.novelFormat;
      editor.setNovelFormat(t.novelFormat);
      say('info', t.novelFormat ? '已开启阅读排版（只影响显示，不改文件）' : '已关闭阅读排版');
    },
    'edit.novelPaper': () => {
      const t = textTab('纸面阅读只对文本标签有效');
      if (!t) return;
      if (!isPlainTextPath(t.path)) return say('warn', '纸面阅读只对 txt / text / log 这类纯文本有效');
      t.novelPaper = !t.novelPaper;
      if (t.novelPaper) t.novelPaperPage = 1;
      say('info', t.novelPaper ? '已开启纸面阅读（只影响显示，不改文件）' : '已关闭纸面阅读，回到原文视图');
    },
    'edit.typoParams': () => {
      const t = textTab('排版参数只对文本标签有效');
      if (!t) return;
      if (!isPlainTextPath(t.path)) return say('warn', '排版参数只对 txt / text / log 这类纯文本有效');
      stores.panels.typography = !stores.panels.typography;
    },
    'edit.lineNumbers': () => {
      const t = textTab('行号只对编辑器标签有效');
      if (!t) return;
      t.lineNumbers = !effectiveLineNumbers(t, !!settings.current.showLineNumbers);
      editor.setLineNumbers(t.lineNumbers);
      say('info', t.lineNumbers ? '已开启行号（只影响显示，不改文件）' : '已关闭行号');
    },
    'edit.dual': () => {
      const t = textTab('双屏只对文本标签有效');
      if (!t) return;
      if (t.window) return say('warn', '大文件分块浏览模式不支持双屏');
      t.dual = !t.dual;
      say('info', t.dual ? '已开启双屏：左右两栏连排读同一文件，一次看约两屏内容（只影响显示，不改文件）' : '已关闭双屏');
    },
    'view.immersive': () => stores.immersive.toggle(),
    'view.structure': () => {
      stores.panels.structure = !stores.panels.structure;
    },
    'view.foldAll': () => {
      if (!editor.foldAll()) say('info', '当前文档没有可折叠的块');
    },
    'view.unfoldAll': () => {
      if (!editor.unfoldAll()) say('info', '当前文档没有折起来的部分');
    },
    'archive.sidebar': () => {
      const c = active()?.container;
      if (c) c.collapsed = !c.collapsed;
    },
    'image.film': readerFlag(['image'], (r) => (r.film = !r.film)),
    'image.slideshow': readerFlag(['image', 'comic'], (r) => (r.slideshow = !r.slideshow)),
    'comic.thumbs': readerFlag(['comic'], (r) => (r.comicThumbs = !r.comicThumbs)),
    'setting.theme': () => patch({ theme: settings.isDark ? 'light' : 'dark' }),
    'window.mini': miniWindow,
    'app.help': () => stores.dialogs.openHelp('guide'),
    'app.about': () => stores.dialogs.openAbout(),
    'app.settings': () => stores.dialogs.openSettings(),
    'app.update': () => stores.dialogs.openUpdate(),
    'app.formats': () => tabs.openFormatsPage(),
    'view.reading': () => stores.side.toggle('reading'),
    'view.clips': () => stores.side.toggle('clips'),
    'app.changelog': () => tabs.openChangelogPage(),
  };
  for (const k of SETTING_SWITCHES) {
    actions[`setting.${k}`] = () => patch({ [k]: !settings.current[k] } as Partial<Settings>);
  }
  return actions;
}

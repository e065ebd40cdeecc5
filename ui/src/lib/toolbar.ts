// The quick toolbar's catalogue: 23 icons with their scopes, the interface modes that choose
// among them, and the customising rule that writes the hidden icons.
import { scopeInfo, type ScopeInfo, type TabClass, type TabKind } from './menu/scope';

type Flag = 'editor' | 'novel' | 'searchable' | 'archive' | 'image' | 'comic' | 'picture' | 'writable';

interface IconScope {
  classes: 'all' | readonly TabClass[];
  flags: readonly Flag[];
}

const TS: readonly TabClass[] = ['text', 'sheet'];
const T: readonly TabClass[] = ['text'];
const R: readonly TabClass[] = ['reader'];
const SCOPES: Record<string, IconScope> = {
  A: { classes: 'all', flags: [] },
  B: { classes: TS, flags: ['editor'] },
  C: { classes: T, flags: ['editor'] },
  D: { classes: T, flags: ['editor', 'writable'] },
  E: { classes: TS, flags: ['editor', 'writable'] },
  F: { classes: TS, flags: ['editor', 'novel'] },
  G: { classes: 'all', flags: ['archive'] },
  H: { classes: R, flags: ['image'] },
  I: { classes: R, flags: ['comic'] },
  J: { classes: R, flags: ['picture'] },
  K: { classes: 'all', flags: ['searchable'] },
};

export interface ToolbarIcon {
  id: string;
  label: string;
  group: string;
  scope: keyof typeof SCOPES;
}

const icon = (id: string, label: string, group: string, scope: keyof typeof SCOPES): ToolbarIcon => ({ id, label, group, scope });

export const TOOLBAR_ICONS: readonly ToolbarIcon[] = [
  icon('file.open', '打开文件', '文件', 'A'),
  icon('file.openDir', '打开文件夹', '文件', 'A'),
  icon('file.info', '文件信息', '文件', 'A'),
  icon('edit.find', '搜索', '编辑', 'K'),
  icon('edit.findHistory', '查找历史', '编辑', 'B'),
  icon('edit.language', '语法高亮', '编辑', 'C'),
  icon('edit.wordWrap', '自动换行', '编辑', 'B'),
  icon('edit.editMode', '编辑模式', '编辑', 'E'),
  icon('edit.highlight', '高亮标记', '标记', 'D'),
  icon('edit.clearHighlights', '取消全部高亮', '标记', 'D'),
  icon('edit.lineNumbers', '行号', '显示', 'B'),
  icon('edit.dual', '双屏', '显示', 'B'),
  icon('edit.novelFormat', '阅读排版', '显示', 'E'),
  icon('edit.novelPaper', '纸面阅读', '显示', 'F'),
  icon('edit.typoParams', '排版参数', '显示', 'F'),
  icon('view.immersive', '专注阅读', '显示', 'A'),
  icon('view.structure', '显示目录结构', '显示', 'C'),
  icon('edit.showLineBreak', '显示换行符', '显示', 'C'),
  icon('edit.showTab', '显示 TAB', '显示', 'C'),
  icon('archive.sidebar', '归档文件列表', '阅读', 'G'),
  icon('image.film', '胶片条', '阅读', 'H'),
  icon('image.slideshow', '幻灯片', '阅读', 'J'),
  icon('comic.thumbs', '缩略图', '阅读', 'I'),
];

export const DAILY_ICONS: ReadonlySet<string> = new Set([
  'file.open', 'file.openDir', 'edit.find', 'edit.wordWrap', 'edit.highlight', 'edit.lineNumbers', 'edit.novelFormat',
  'view.structure', 'archive.sidebar', 'image.film', 'image.slideshow', 'comic.thumbs', 'file.info',
]);

export const FIXED_ICONS: ReadonlySet<string> = new Set(['file.open', 'file.openDir']);

/** Left to right: the five clusters; the last stands at the right end. */
export const TOOLBAR_CLUSTERS: readonly (readonly string[])[] = [
  ['file.open', 'file.openDir'],
  ['edit.find', 'edit.findHistory', 'edit.highlight', 'edit.clearHighlights', 'edit.language', 'edit.wordWrap', 'edit.editMode'],
  ['edit.lineNumbers', 'edit.dual', 'edit.novelFormat', 'edit.novelPaper', 'edit.typoParams', 'view.structure', 'edit.showLineBreak', 'edit.showTab'],
  ['archive.sidebar', 'image.film', 'image.slideshow', 'comic.thumbs'],
  ['file.info', 'view.immersive'],
];

export type UiMode = 'daily' | 'advanced' | 'custom';

export function uiMode(mode: unknown): UiMode {
  return mode === 'advanced' || mode === 'custom' ? mode : 'daily';
}

export function passesMode(id: string, mode: unknown, hidden: readonly string[]): boolean {
  const m = uiMode(mode);
  if (m === 'advanced') return true;
  if (m === 'daily') return DAILY_ICONS.has(id);
  return FIXED_ICONS.has(id) || !hidden.includes(id);
}

/** The scope facts of the active tab; with no tab those of a text tab without a path. */
export function toolbarScopeInfo(tab: TabKind | null): ScopeInfo {
  return scopeInfo(tab ?? { path: null, reader: false, virtual: false, container: false });
}

export function passesScope(id: string, info: ScopeInfo): boolean {
  const ic = TOOLBAR_ICONS.find((i) => i.id === id);
  if (!ic) return false;
  const s = SCOPES[ic.scope];
  if (s.classes !== 'all' && !s.classes.includes(info.cls)) return false;
  return s.flags.every((f) => {
    switch (f) {
      case 'image':
      case 'comic':
        return info.engine === f;
      case 'picture':
        return info.engine === 'image' || info.engine === 'comic';
      default:
        return info[f];
    }
  });
}

/** The icons that show for a tab, in catalogue order. */
export function visibleIcons(info: ScopeInfo, mode: unknown, hidden: readonly string[]): string[] {
  return TOOLBAR_ICONS.filter((i) => passesMode(i.id, mode, hidden) && passesScope(i.id, info)).map((i) => i.id);
}

export interface ToolbarCluster {
  ids: string[];
  separatorBefore: boolean;
  right: boolean;
}

/**
 * The visible icons by cluster. A separator stands between two neighbouring clusters that both
 * show an icon, and before the right-end cluster when any other cluster shows one.
 */
export function toolbarLayout(visible: readonly string[]): ToolbarCluster[] {
  const shown = new Set(visible);
  const parts = TOOLBAR_CLUSTERS.map((c) => c.filter((id) => shown.has(id)));
  const last = parts.length - 1;
  const anyLeft = parts.slice(0, last).some((p) => p.length > 0);
  const out: ToolbarCluster[] = [];
  parts.forEach((ids, i) => {
    if (ids.length === 0) return;
    const separatorBefore = i === last ? anyLeft : i > 0 && parts[i - 1].length > 0;
    out.push({ ids, separatorBefore, right: i === last });
  });
  return out;
}

/** The icons the current mode shows regardless of the tab (the customising menu's base). */
export function iconsInMode(mode: unknown, hidden: readonly string[]): string[] {
  return TOOLBAR_ICONS.map((i) => i.id).filter((id) => passesMode(id, mode, hidden));
}

/** Ticking or unticking one icon: the new hidden list, with the mode becoming "custom". */
export function customiseIcon(id: string, show: boolean, mode: unknown, hidden: readonly string[]) {
  const shown = new Set(iconsInMode(mode, hidden));
  if (show) shown.add(id);
  else if (!FIXED_ICONS.has(id)) shown.delete(id);
  const hiddenToolbarIcons = TOOLBAR_ICONS.map((i) => i.id).filter((x) => !shown.has(x));
  return { mode: 'custom' as const, hiddenToolbarIcons };
}

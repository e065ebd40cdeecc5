// The one table of keyboard shortcuts, their dispatch, the boss key and the page-wide rule
// for the browser's own context menu.

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat?: boolean;
  target?: unknown;
  isComposing?: boolean;
  preventDefault(): void;
}

export interface ShortcutGroup {
  id: string;
  label: string;
  order: number;
}

export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  { id: 'file', label: '文件', order: 0 },
  { id: 'edit', label: '编辑', order: 1 },
  { id: 'find', label: '搜索', order: 2 },
  { id: 'tab', label: '标签页', order: 3 },
  { id: 'view', label: '视图', order: 4 },
  { id: 'fold', label: '折叠', order: 5 },
  { id: 'app', label: '应用', order: 7 },
];

export interface Shortcut {
  id: string;
  keys: string;
  group: string;
  label: string;
  level: 'app' | 'editor';
  matches?: (e: KeyLike) => boolean;
}

const ctrl = (e: KeyLike) => e.ctrlKey || e.metaKey;

/**
 * The Tab key, with or without Shift. X turns Shift+Tab into the key ISO_Left_Tab, which the web
 * view reports with the key name "Unidentified" and the key code "Tab".
 */
export function isTabKey(e: Pick<KeyLike, 'key' | 'code'>): boolean {
  return e.key === 'Tab' || (e.code === 'Tab' && (e.key === 'Unidentified' || e.key === 'ISO_Left_Tab'));
}

const key = (e: KeyLike) => e.key.toLowerCase();

export const SHORTCUTS: readonly Shortcut[] = [
  { id: 'find.next', keys: 'F3', group: 'find', label: '搜索下一个', level: 'app', matches: (e) => e.key === 'F3' && !e.shiftKey },
  { id: 'find.prev', keys: 'Shift+F3', group: 'find', label: '搜索上一个', level: 'app', matches: (e) => e.key === 'F3' && e.shiftKey },
  { id: 'tab.cycle', keys: 'Ctrl+Tab', group: 'tab', label: '循环切换标签', level: 'app', matches: (e) => e.ctrlKey && isTabKey(e) && !e.shiftKey },
  { id: 'tab.cycleBack', keys: 'Ctrl+Shift+Tab', group: 'tab', label: '反向循环切换标签', level: 'app', matches: (e) => e.ctrlKey && isTabKey(e) && e.shiftKey },
  { id: 'tab.goto', keys: 'Ctrl+1…9', group: 'tab', label: '跳到第 N 个标签', level: 'app', matches: (e) => e.ctrlKey && !e.metaKey && /^[1-9]$/.test(e.key) },
  { id: 'file.open', keys: 'Ctrl+O', group: 'file', label: '打开文件', level: 'app', matches: (e) => ctrl(e) && key(e) === 'o' },
  { id: 'file.print', keys: 'Ctrl+P', group: 'file', label: '打印…', level: 'app', matches: (e) => ctrl(e) && key(e) === 'p' },
  { id: 'file.saveAs', keys: 'Ctrl+Shift+S', group: 'file', label: '另存为…', level: 'app', matches: (e) => ctrl(e) && e.shiftKey && key(e) === 's' },
  { id: 'tab.close', keys: 'Ctrl+W', group: 'file', label: '关闭当前标签', level: 'app', matches: (e) => ctrl(e) && key(e) === 'w' },
  { id: 'find.open', keys: 'Ctrl+F', group: 'find', label: '搜索', level: 'app', matches: (e) => ctrl(e) && key(e) === 'f' },
  { id: 'find.gotoLine', keys: 'Ctrl+G', group: 'find', label: '跳转到行', level: 'app', matches: (e) => ctrl(e) && key(e) === 'g' },
  { id: 'view.zoomIn', keys: 'Ctrl+Plus', group: 'view', label: '放大', level: 'app', matches: (e) => ctrl(e) && (e.key === '=' || e.key === '+') },
  { id: 'view.zoomOut', keys: 'Ctrl+-', group: 'view', label: '缩小', level: 'app', matches: (e) => ctrl(e) && e.key === '-' },
  { id: 'view.zoomReset', keys: 'Ctrl+0', group: 'view', label: '重置缩放', level: 'app', matches: (e) => ctrl(e) && e.key === '0' },
  { id: 'view.immersive', keys: 'F11', group: 'view', label: '专注阅读（Esc 退出）', level: 'app', matches: (e) => e.key === 'F11' && !e.ctrlKey && !e.metaKey && !e.altKey },
  { id: 'view.fold', keys: 'Ctrl+Shift+[', group: 'fold', label: '折叠当前块', level: 'app', matches: (e) => ctrl(e) && e.shiftKey && !e.altKey && e.code === 'BracketLeft' },
  { id: 'view.unfold', keys: 'Ctrl+Shift+]', group: 'fold', label: '展开当前块', level: 'app', matches: (e) => ctrl(e) && e.shiftKey && !e.altKey && e.code === 'BracketRight' },
  { id: 'app.settings', keys: 'Ctrl+,', group: 'app', label: '打开设置面板', level: 'app', matches: (e) => ctrl(e) && e.key === ',' },
  { id: 'app.help', keys: 'F1', group: 'app', label: '打开帮助', level: 'app', matches: (e) => e.key === 'F1' },
  { id: 'edit.selectAll', keys: 'Ctrl+A', group: 'edit', label: '全选', level: 'editor' },
];

export function shortcutKeys(id: string): string {
  return SHORTCUTS.find((s) => s.id === id)?.keys ?? '';
}

export function shortcutGroups(): { group: ShortcutGroup; shortcuts: Shortcut[] }[] {
  return [...SHORTCUT_GROUPS]
    .sort((a, b) => a.order - b.order)
    .map((group) => ({ group, shortcuts: SHORTCUTS.filter((s) => s.group === group.id) }))
    .filter((g) => g.shortcuts.length > 0);
}

/** The first shortcut whose predicate accepts the event, among `allowed` when given. */
export function matchShortcut(e: KeyLike, allowed?: ReadonlySet<string>): Shortcut | null {
  for (const s of SHORTCUTS) {
    if (!s.matches || (allowed && !allowed.has(s.id))) continue;
    if (s.matches(e)) return s;
  }
  return null;
}

/** Runs the action of the first matching shortcut; true when one ran. */
export function dispatchShortcut(
  e: KeyLike,
  actions: Readonly<Record<string, ((e: KeyLike) => void) | undefined>>,
  allowed?: ReadonlySet<string>,
): boolean {
  const s = matchShortcut(e, allowed);
  if (!s) return false;
  e.preventDefault();
  actions[s.id]?.(e);
  return true;
}

export interface BossKeyConfig {
  enabled: boolean;
  key: string;
  times: number;
}

export function normalizeKeyName(k: string): string {
  const l = k.toLowerCase();
  if (l === ' ' || l === 'space' || l === 'spacebar') return 'Space';
  if (l === 'control') return 'Control';
  if (l === 'alt') return 'Alt';
  if (l === 'shift') return 'Shift';
  return l;
}

function isEditable(target: unknown): boolean {
  const t = target as { isContentEditable?: boolean; tagName?: string } | null;
  if (!t) return false;
  if (t.isContentEditable) return true;
  const tag = (t.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

/** A key-down handler that runs `action` when the configured key is pressed often enough. */
export function createBossKeyHandler(
  config: () => BossKeyConfig,
  action: () => void,
  now: () => number = () => performance.now(),
): (e: KeyLike) => void {
  let count = 0;
  let last = -Infinity;
  return (e) => {
    const c = config();
    if (!c.enabled || e.repeat) return;
    const want = normalizeKeyName(c.key);
    if (normalizeKeyName(e.key) !== want) return;
    if (want === 'Space' && isEditable(e.target)) return;
    const t = now();
    count = t - last > 600 ? 1 : count + 1;
    last = t;
    if (count >= Math.max(1, c.times)) {
      count = 0;
      e.preventDefault();
      action();
    }
  };
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'password', 'email', 'url', 'tel', 'number']);

/** Whether the browser's own menu may show for a context-menu event on `target`. */
export function keepsBrowserMenu(target: unknown): boolean {
  const t = target as { tagName?: string; getAttribute?: (n: string) => string | null } | null;
  const tag = (t?.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  const type = (t?.getAttribute?.('type') ?? 'text').toLowerCase();
  return TEXT_INPUT_TYPES.has(type);
}

/** Suppresses the browser's context menu except in text fields; returns the remover. */
export function suppressPageContextMenu(win: Window = window): () => void {
  const handler = (e: MouseEvent) => {
    if (e.defaultPrevented || keepsBrowserMenu(e.target)) return;
    e.preventDefault();
  };
  win.addEventListener('contextmenu', handler);
  return () => win.removeEventListener('contextmenu', handler);
}

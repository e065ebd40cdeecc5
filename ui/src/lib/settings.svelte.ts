// The page's reactive copy of the back end's settings: load, merge-and-save, and the values
// derived from them (darkness, colour scheme, zoom arithmetic, the theme applied to the page).
import { refreshAllPreviewStyles } from './preview/frame-host';
import { AppApi } from './commands';
import { emit, invoke } from './bridge';

export type Settings = Record<string, unknown> & typeof DEFAULT_SETTINGS;

export const DEFAULT_SETTINGS = {
  theme: 'light' as string,
  fontFamily: "Consolas, 'Microsoft YaHei UI', 'PingFang SC', monospace",
  fontSize: 14,
  lineHeight: 1.5,
  wordWrap: true,
  showLineNumbers: true,
  syntaxHighlight: true,
  alwaysOnTop: false,
  recentFiles: [] as string[],
  restoreLastFiles: true,
  window: { x: null as number | null, y: null as number | null, width: 1100, height: 720, maximized: false },
  searchTerm: '',
  searchCaseSensitive: false,
  searchWholeWord: false,
  searchRegexp: false,
  searchPanelWidth: 320,
  opsPanelWidth: 300,
  navPanelWidth: null as number | null,
  dirTreeRatio: 0.5,
  searchReplaceVisible: false,
  searchResultsCollapsed: false,
  searchHistory: [] as string[],
  previewModes: {} as Record<string, unknown>,
  tabColors: {} as Record<string, string>,
  previewRatio: 0.5,
  allowRemoteImages: false,
  guideShown: false,
  showLineBreak: false,
  showTab: false,
  deleteEmptyLinesBlank: true,
  deleteEmptyLinesSpaces: false,
  deleteEmptyLinesTabs: false,
  deleteEmptyLinesMixed: false,
  showQuickToolbar: true,
  colorScheme: 'default' as string,
  mode: 'daily',
  configVersion: 2,
  advanced: false,
  hiddenToolbarIcons: [] as string[],
  printFileName: true,
  spellCheck: true,
  zoom: 100,
  largeFileMode: true,
  largeFileAutoOpen: false,
  largeFileMaxBytes: 16777216,
  largeFileMaxLines: 200000,
  batchIgnoredDirs: ['.git', 'node_modules', 'target', '.svn', 'dist'],
  batchOptions: {
    targetEncoding: 'utf8',
    backup: true,
    regex: false,
    caseSensitive: false,
    wholeWord: false,
    maxFiles: 2000,
    maxHits: 2000,
  },
  newFileEncoding: null as string | null,
  newFileLineEnding: null as string | null,
  languageOverrides: {} as Record<string, string>,
  searchCrossFile: false,
  searchHitsLimit: 2000,
  recentFilesLimit: 20,
  searchHistoryLimit: 10,
  ttsRate: 100,
  autoUpdate: true,
  bossKeyEnabled: false,
  bossKeyKey: 'Control',
  bossKeyTimes: 2,
  snapBarEnabled: false,
  snapBarEdge: 'left',
  snapBarX: null as number | null,
  snapBarY: null as number | null,
};

export function defaultSettings(): Settings {
  return structuredClone(DEFAULT_SETTINGS) as Settings;
}

export interface ColorScheme {
  id: string;
  label: string;
  dark: boolean | null;
  editorBg: string | null;
  gutterBg: string | null;
}

export const COLOR_SCHEMES: readonly ColorScheme[] = [
  { id: 'default', label: '跟随主题', dark: null, editorBg: null, gutterBg: null },
  { id: 'bean', label: '豆沙绿 · 护眼', dark: false, editorBg: '#cde8d2', gutterBg: '#b7d5be' },
  { id: 'paper', label: '暖纸 · 羊皮纸', dark: false, editorBg: '#f6eedd', gutterBg: '#e8dabf' },
  { id: 'nightBlue', label: '墨蓝夜 · 深色', dark: true, editorBg: '#151b26', gutterBg: '#0c111a' },
  { id: 'graphite', label: '石墨灰 · 中性', dark: false, editorBg: '#f4f4f5', gutterBg: '#e3e3e6' },
  { id: 'sakura', label: '粉樱 · 温柔', dark: false, editorBg: '#fbeef2', gutterBg: '#f2d8e2' },
  { id: 'lavender', label: '紫韵 · 浅色', dark: false, editorBg: '#f3effb', gutterBg: '#e4dbf0' },
];

/** The scheme of an id; an id outside the table is the default scheme. */
export function schemeOf(id: unknown): ColorScheme {
  return COLOR_SCHEMES.find((s) => s.id === id) ?? COLOR_SCHEMES[0];
}

// Zoom arithmetic, in percent.
export function normalizeZoom(zoom: unknown): number {
  if (typeof zoom !== 'number' || !Number.isFinite(zoom)) return 100;
  return Math.min(400, Math.max(25, Math.round(zoom)));
}
export function stepZoom(zoom: unknown, direction: 1 | -1): number {
  return normalizeZoom(normalizeZoom(zoom) + direction * 10);
}
export function scaledSize(size: number, zoom: unknown): number {
  return Math.round(((size * normalizeZoom(zoom)) / 100) * 10) / 10;
}
export function zoomLabel(zoom: unknown): string {
  return `${normalizeZoom(zoom)}%`;
}

export const THEME_STORAGE_KEY = 'kestrolane-theme';

/** The event that carries the main window's changes of the shared settings to its pop-outs. */
export const SHARED_SETTINGS_EVENT = 'sm://settings-shared';
/** Settings a pop-out takes over from the main window as they change: how its views look. */
const SHARED_SETTINGS: Record<string, 'string' | 'number' | 'boolean'> = {
  theme: 'string',
  colorScheme: 'string',
  fontSize: 'number',
  allowRemoteImages: 'boolean',
};

/** What the store needs from the page around it; tests pass their own. */
export interface SettingsEnv {
  storage(): Storage | null;
  matchMedia(query: string): MediaQueryList | null;
  root(): HTMLElement | null;
  log(...args: unknown[]): void;
  /** Re-applies the preview style sheet to open preview frames. */
  refreshPreviewStyle(): void;
  /** Sends changed shared settings to the other windows. */
  share?(values: Partial<Settings>): void;
}

const browserEnv: SettingsEnv = {
  storage: () => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
  matchMedia: (q) => (typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(q) : null),
  root: () => (typeof document === 'undefined' ? null : document.documentElement),
  log: (...args) => console.warn(...args),
  refreshPreviewStyle: () => refreshAllPreviewStyles(),
  share: (values) => void emit(SHARED_SETTINGS_EVENT, values).catch(() => undefined),
};

export class PageSettings {
  current = $state<Settings>(defaultSettings());
  appDir = $state<{ dir: string; writable: boolean; fallback: boolean } | null>(null);
  webview2 = $state<{ available: boolean; version: string } | null>(null);
  loaded = $state(false);
  ready = $state(false);
  detached = $state(false);
  systemPrefersDark = $state(false);
  #persistSeq = 0;
  #env: SettingsEnv;

  constructor(env: SettingsEnv = browserEnv) {
    this.#env = env;
  }

  get isDark(): boolean {
    const scheme = schemeOf(this.current.colorScheme);
    if (scheme.dark !== null) return scheme.dark;
    if (!this.loaded) {
      const remembered = this.rememberedTheme();
      if (remembered !== null) return remembered;
    }
    if (this.current.theme === 'system') return this.systemPrefersDark;
    return this.current.theme === 'dark';
  }

  get effectiveFontSize(): number {
    return scaledSize(this.current.fontSize, this.current.zoom);
  }

  async load(): Promise<void> {
    try {
      this.current = (await AppApi.loadSettings()) as Settings;
    } catch {
      this.current = defaultSettings();
    }
    this.loaded = true;
    this.#env.refreshPreviewStyle();
    this.#watchSystemTheme();
    try {
      this.appDir = (await AppApi.getAppDir()) as PageSettings['appDir'];
    } catch {
      this.appDir = null;
    }
    try {
      this.webview2 = (await AppApi.getWebview2Info()) as PageSettings['webview2'];
    } catch {
      this.webview2 = null;
    }
    this.ready = true;
  }

  async patch(partial: Partial<Settings>): Promise<void> {
    const old = this.current as Record<string, unknown>;
    this.#merge(partial);
    if (this.detached) return;
    const shared: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(partial)) if (Object.hasOwn(SHARED_SETTINGS, k) && v !== old[k]) shared[k] = v;
    if (Object.keys(shared).length) this.#env.share?.(shared as Partial<Settings>);
    await this.persist();
  }

  /** A pop-out takes the main window's changed shared settings (values of the wrong type are ignored). */
  adoptShared(values: unknown): void {
    if (!this.detached || !values || typeof values !== 'object') return;
    const take: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(values as Record<string, unknown>)) {
      if (Object.hasOwn(SHARED_SETTINGS, k) && typeof v === SHARED_SETTINGS[k]) take[k] = v;
    }
    if (Object.keys(take).length) this.#merge(take as Partial<Settings>);
  }

  /** Takes the values in; open preview frames follow a changed font size. */
  #merge(values: Partial<Settings>): void {
    const before = this.effectiveFontSize;
    this.current = { ...this.current, ...values } as Settings;
    if (this.effectiveFontSize !== before) this.#env.refreshPreviewStyle();
  }

  /** Saves the whole settings; only the newest request's reply is merged. A pop-out never saves. */
  async persist(): Promise<void> {
    // A pop-out window's copy is its own: writing it would put stale values over the main
    // window's settings.
    if (this.detached) return;
    const seq = ++this.#persistSeq;
    try {
      const reply = (await AppApi.saveSettings($state.snapshot(this.current))) as Partial<Settings>;
      if (seq === this.#persistSeq && reply && typeof reply === 'object') {
        this.current = { ...this.current, ...reply } as Settings;
      }
    } catch (e) {
      // The values stay; the next successful save writes them.
      this.#env.log('[Kestrolane] 设置保存失败', e);
    }
  }

  applySnapBarPlacement(p: { edge: string; x: number | null; y: number | null }): void {
    this.current = { ...this.current, snapBarEdge: p.edge, snapBarX: p.x, snapBarY: p.y };
  }

  rememberedTheme(): boolean | null {
    try {
      const v = this.#env.storage()?.getItem(THEME_STORAGE_KEY);
      return v === 'dark' ? true : v === 'light' ? false : null;
    } catch {
      return null;
    }
  }

  /** Sets the page's theme attributes and the window's native theme. */
  applyTheme(dark: boolean, force: boolean, scheme = 'default'): void {
    if (!force && this.rememberedTheme() === null) return;
    const theme = dark ? 'dark' : 'light';
    const root = this.#env.root();
    if (root) {
      root.setAttribute('data-theme', theme);
      if (scheme === 'default') root.removeAttribute('data-scheme');
      else root.setAttribute('data-scheme', scheme);
    }
    try {
      this.#env.storage()?.setItem(THEME_STORAGE_KEY, theme);
    } catch {
      // no local storage: the theme is simply not remembered
    }
    void invoke('plugin:window|set_theme', { theme }).catch(() => undefined);
  }

  #watching = false;
  #watchSystemTheme(): void {
    if (this.#watching) return;
    const mq = this.#env.matchMedia('(prefers-color-scheme: dark)');
    if (!mq) return;
    this.#watching = true;
    this.systemPrefersDark = mq.matches;
    mq.addEventListener?.('change', (e) => (this.systemPrefersDark = e.matches));
  }
}

export const pageSettings = new PageSettings();

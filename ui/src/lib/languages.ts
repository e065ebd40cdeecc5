// The languages the editor knows: seven built-ins backed by CodeMirror language packages (loaded
// when first needed) and the languages syntax plug-ins add at run time; path resolution with the
// user's per-extension overrides, labels, and the editor extensions of a language.
import type { Extension } from '@codemirror/state';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { codeFolding, foldGutter, foldService, indentUnit } from '@codemirror/language';

/** A fold rule of a plug-in: a fold service for the editor. */
export interface FoldRule {
  kind: 'rule';
  service: (state: EditorState, lineStart: number, lineEnd: number) => { from: number; to: number } | null;
}

export interface LanguageEntry {
  id: string;
  label: string;
  extensions: string[];
  highlight: 'syntax' | { valid: boolean; extension: Extension }[];
  fold: 'syntax' | FoldRule | null;
  structure: unknown | null;
  origin: 'builtin' | 'user';
  load?: () => Promise<Extension>;
  version?: string;
  description?: string;
}

const builtin = (id: string, label: string, extensions: string[], load: () => Promise<Extension>): LanguageEntry => ({
  id, label, extensions, highlight: 'syntax', fold: 'syntax', structure: null, origin: 'builtin', load,
});

export const BUILTIN_LANGUAGES: readonly LanguageEntry[] = [
  builtin('md', 'Markdown', ['md', 'markdown'], async () => (await import('@codemirror/lang-markdown')).markdown()),
  builtin('html', 'HTML', ['html', 'htm'], async () => (await import('@codemirror/lang-html')).html()),
  builtin('css', 'CSS', ['css'], async () => (await import('@codemirror/lang-css')).css()),
  builtin('js', 'JavaScript', ['js', 'mjs', 'cjs', 'jsx', 'ts', 'tsx'], async () =>
    (await import('@codemirror/lang-javascript')).javascript(),
  ),
  builtin('java', 'Java', ['java'], async () => (await import('@codemirror/lang-java')).java()),
  builtin('py', 'Python', ['py', 'pyw'], async () => (await import('@codemirror/lang-python')).python()),
  builtin('sql', 'SQL', ['sql'], async () => (await import('@codemirror/lang-sql')).sql()),
];

export const MODE_LABELS = { auto: '自动（按文件类型）', plain: '纯文本（不高亮）' } as const;
export const PLAIN_LABEL = '纯文本';

export class LanguageRegistry {
  #plugins = new Map<string, LanguageEntry>();
  #log: (...a: unknown[]) => void;
  /** The pause before the second try of a failed package load (twice that before the third). */
  retryMs = 400;

  constructor(log: (...a: unknown[]) => void = console.warn) {
    this.#log = log;
  }

  register(lang: LanguageEntry): void {
    this.#plugins.delete(lang.id);
    this.#plugins.set(lang.id, { ...lang, origin: 'user' });
  }
  unregister(id: string): void {
    this.#plugins.delete(id);
  }
  clearPlugins(): void {
    this.#plugins.clear();
  }
  all(): LanguageEntry[] {
    return [...BUILTIN_LANGUAGES, ...this.#plugins.values()];
  }
  plugins(): LanguageEntry[] {
    return [...this.#plugins.values()];
  }
  get(id: string | null | undefined): LanguageEntry | null {
    if (!id) return null;
    return this.#plugins.get(id) ?? BUILTIN_LANGUAGES.find((l) => l.id === id) ?? null;
  }
  ids(): string[] {
    return [...new Set(this.all().map((l) => l.id))];
  }

  /** Extension → language id; the first language that lists an extension keeps it. */
  extensionMap(): Map<string, string> {
    const map = new Map<string, string>();
    for (const lang of this.all()) {
      for (const raw of lang.extensions) {
        const ext = raw.trim().toLowerCase();
        if (ext && !map.has(ext)) map.set(ext, lang.id);
      }
    }
    return map;
  }

  resolveLanguage(path: string | null | undefined, overrides: Record<string, string> = {}): string | null {
    if (!path) return null;
    const lower = path.toLowerCase();
    const name = lower.slice(lower.lastIndexOf('/') + 1);
    const dot = name.lastIndexOf('.');
    if (dot < 0 || dot === name.length - 1) return null;
    const ext = name.slice(dot + 1);
    const forced = overrides[ext];
    if (forced && this.get(forced)) return forced;
    return this.extensionMap().get(ext) ?? null;
  }

  normaliseOverrides(map: unknown): Record<string, string> {
    const out: Record<string, string> = {};
    if (!map || typeof map !== 'object') return out;
    for (const [k, v] of Object.entries(map as Record<string, unknown>)) {
      const key = k.trim().toLowerCase().replace(/^\./, '');
      const value = typeof v === 'string' ? v.trim().toLowerCase() : '';
      if (key && value && this.get(value)) out[key] = value;
    }
    return out;
  }

  /** The effective language of a tab from its mode: auto → by path, plain → none, else the id. */
  effective(mode: string | undefined, resolved: string | null): string | null {
    if (!mode || mode === 'auto') return resolved;
    if (mode === 'plain') return null;
    return mode;
  }

  languageLabel(id: string | null | undefined): string {
    return this.get(id)?.label ?? PLAIN_LABEL;
  }
  foldSetting(id: string | null | undefined): LanguageEntry['fold'] {
    return this.get(id)?.fold ?? null;
  }
  foldRule(id: string | null | undefined): FoldRule | null {
    const f = this.foldSetting(id);
    return f && f !== 'syntax' ? f : null;
  }
  structureOf(id: string | null | undefined): unknown | null {
    return this.get(id)?.structure ?? null;
  }

  /** The editor extensions of a language, or null when it has none or its package fails to load. */
  async loadLanguage(id: string): Promise<Extension | null> {
    const lang = this.get(id);
    if (!lang) return null;
    const parts: Extension[] = [];
    if (Array.isArray(lang.highlight)) {
      const valid = lang.highlight.filter((r) => r.valid);
      if (valid.length) parts.push(valid.map((r) => r.extension));
    }
    if (lang.load) {
      // A package is a chunk fetched on first use: on a busy machine one fetch may fail, and the
      // tabs of that language would stay plain for the whole run. Two more tries, a moment apart.
      let loaded: Extension | null = null;
      for (let attempt = 0; attempt < 3 && !loaded; attempt++) {
        if (attempt) await new Promise((r) => setTimeout(r, this.retryMs * attempt));
        try {
          loaded = await lang.load();
        } catch {
          // tried again below
        }
      }
      if (!loaded) {
        this.#log(`[Kestrolane] 语言包加载失败: ${id}`);
        return null;
      }
      parts.push(loaded);
    }
    return parts.length ? parts : null;
  }

  /** Code folding with the fold gutter, plus the plug-in's fold service for a rule. */
  foldExtensions(id: string | null | undefined): Extension {
    const rule = this.foldRule(id);
    const parts: Extension[] = [
      codeFolding(),
      foldGutter({
        markerDOM: (open) => {
          const el = document.createElement('span');
          el.className = 'sm-fold-marker';
          el.textContent = open ? '▾' : '▸';
          return el;
        },
      }),
    ];
    if (rule) parts.push(foldService.of(rule.service));
    return parts;
  }
}

export function indentUnitLabel(unit: string | null | undefined): string {
  if (unit === null || unit === undefined || unit === '') return '空格 4';
  if (unit === '\t') return 'Tab';
  return `空格 ${unit.length}`;
}

export const readOnlyExtensions: Extension = [EditorState.readOnly.of(true), EditorView.editable.of(false)];
export const tabIndentUnit: Extension = indentUnit.of('\t');

export const languages = new LanguageRegistry();

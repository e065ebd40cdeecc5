// The small rules of the settings dialog: reading a number field (units first, then the stored
// integer), the per-extension language overrides, the large-file units, the ignored-folder list,
// the font values and the association status line.

export type Bounds = Record<string, number | [number, number]>;

/**
 * The stored value of a number field, or null when the text is empty or not a number (the box
 * then shows the stored value again). `scale` converts the shown unit to the stored one before
 * anything is cut; `decimals` keeps that many decimals of the stored value (0: an integer).
 */
export function parseNumberField(text: string, scale = 1, decimals = 0): number | null {
  const t = String(text ?? '').trim();
  if (!t) return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  const stored = n * scale;
  const f = 10 ** decimals;
  return decimals > 0 ? Math.round(stored * f) / f : Math.trunc(stored);
}

export const MB = 1_048_576;
export const WAN = 10_000;

/** Bytes shown as MB with two decimals. */
export const bytesToMb = (bytes: number): number => Math.round((bytes / MB) * 100) / 100;
/** Lines shown in units of 10,000 with one decimal. */
export const linesToWan = (lines: number): number => Math.round((lines / WAN) * 10) / 10;
/** MB typed → stored bytes. */
export const mbToBytes = (mb: number): number => Math.round(mb * MB);
/** 万 typed → stored lines. */
export const wanToLines = (wan: number): number => Math.round(wan * WAN);

/** A bound pair of the configuration bounds, or null when absent. */
export function boundOf(bounds: Bounds | null, key: string): [number, number] | null {
  const b = bounds?.[key];
  return Array.isArray(b) && b.length === 2 && b.every((x) => typeof x === 'number') ? [b[0], b[1]] : null;
}

/**
 * The overrides text: lines (or ";"-separated pieces) of "extension = language" (":" and "："
 * also separate); "#" starts a comment line; later lines win; unknown languages are dropped.
 */
export function parseLanguageOverrides(text: string, known: (id: string) => boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of String(text ?? '').split(/[\n;]/)) {
    const piece = raw.trim();
    if (!piece || piece.startsWith('#')) continue;
    const m = /^(\S+?)\s*[=:：]\s*(\S+)$/.exec(piece);
    if (!m) continue;
    const ext = m[1].toLowerCase().replace(/^\./, '');
    const lang = m[2].toLowerCase();
    if (!ext || /[=:：]/.test(ext) || /[=:：]/.test(lang)) continue;
    if (!known(lang)) continue;
    delete out[ext];
    out[ext] = lang;
  }
  return out;
}

/** The overrides as the text area shows them, one "ext = lang" a line. */
export function formatLanguageOverrides(map: Record<string, string> | null | undefined): string {
  return Object.entries(map ?? {})
    .map(([k, v]) => `${k} = ${v}`)
    .join('\n');
}

/** The ignored-folder text split at line feeds, commas and semicolons. */
export function splitIgnoredDirs(text: string): string[] {
  return String(text ?? '')
    .split(/[\n,;，；]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

/** Fallbacks after an installed family: CJK first, then the monospace default. */
export const FONT_FALLBACK = ", 'Noto Sans CJK SC', 'DejaVu Sans Mono', 'Microsoft YaHei UI', 'PingFang SC', monospace";

export const DEFAULT_FONT = "Consolas, 'Microsoft YaHei UI', 'PingFang SC', monospace";

export interface FontPreset {
  label: string;
  value: string;
}

export const FONT_PRESETS: readonly FontPreset[] = [
  { label: '系统等宽', value: DEFAULT_FONT },
  { label: '系统无衬线', value: "'Segoe UI', 'Microsoft YaHei UI', 'Noto Sans CJK SC', 'DejaVu Sans', sans-serif" },
  { label: 'Cascadia Mono', value: "'Cascadia Mono', Consolas, 'Noto Sans CJK SC', 'DejaVu Sans Mono', monospace" },
  { label: '宋体', value: "'SimSun', 'NSimSun', 'Noto Serif CJK SC', serif" },
];

/** A family name as a CSS string in single quotes (backslashes and quotes escaped). */
export function quoteFamily(family: string): string {
  return `'${family.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
}

/** The stored value of an installed family: the family, then the fallbacks. */
export function fontValue(family: string): string {
  return quoteFamily(family) + FONT_FALLBACK;
}

/** The first family of a CSS font list, without its quotes (escapes undone). */
export function firstFamily(value: string): string {
  const v = String(value ?? '').trim();
  if (!v) return '';
  const q = v[0];
  if (q === "'" || q === '"') {
    let out = '';
    for (let i = 1; i < v.length; i++) {
      const c = v[i];
      if (c === '\\' && i + 1 < v.length) {
        out += v[++i];
        continue;
      }
      if (c === q) break;
      out += c;
    }
    return out;
  }
  return v.split(',')[0].trim();
}

/** The name the font button shows: the preset's label, the first family, or the value. */
export function fontDisplayName(value: string): string {
  const preset = FONT_PRESETS.find((p) => p.value === value);
  if (preset) return preset.label;
  return firstFamily(value) || value;
}

export interface FontItem {
  label: string;
  value: string;
  group: 'preset' | 'system';
  current?: boolean;
}

/**
 * The picker's items for a query: the matching presets, then the matching installed families;
 * a current value that none of them lists comes first among the installed ones when it matches.
 */
export function filterFonts(query: string, installed: readonly string[], current: string): { presets: FontItem[]; system: FontItem[] } {
  const q = query.trim().toLowerCase();
  // A preset matches by its label or its own family, not by the fallbacks every preset carries.
  const presets: FontItem[] = FONT_PRESETS.filter(
    (p) => !q || p.label.toLowerCase().includes(q) || firstFamily(p.value).toLowerCase().includes(q),
  ).map(
    (p) => ({ label: p.label, value: p.value, group: 'preset' }),
  );
  const system: FontItem[] = installed
    .filter((f) => !q || f.toLowerCase().includes(q))
    .map((f) => ({ label: f, value: fontValue(f), group: 'system' }));
  // The current value, when no item above holds it, comes first so it can be seen and kept; not
  // while a query leaves it out (Enter then picks what was typed for).
  const listed = [...presets, ...system].some((i) => i.value === current);
  const name = firstFamily(current) || '自定义';
  if (!listed && current && (!q || name.toLowerCase().includes(q))) {
    system.unshift({ label: `${name}（当前设置）`, value: current, group: 'system', current: true });
  }
  return { presets, system };
}

export interface AssocStatus {
  registered?: boolean;
  pathMatches?: boolean;
  extensions?: unknown[];
}

/** The status line of the association section. */
export function assocStatusText(s: AssocStatus | null | undefined, loading: boolean): string {
  if (loading) return '读取中…';
  if (!s) return '取不到登记状态';
  if (s.registered && s.pathMatches) return `已登记（${Array.isArray(s.extensions) ? s.extensions.length : 0} 种后缀）`;
  if (s.registered) return '已登记，但程序位置变了 —— 需要重新登记';
  return '未登记';
}

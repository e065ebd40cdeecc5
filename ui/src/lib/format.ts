// Small formatting functions shared by the frame's views.

/** Display names of the text encodings, in menu order. */
export const ENCODINGS: readonly { id: string; name: string }[] = [
  { id: 'utf8', name: 'UTF-8' },
  { id: 'utf8bom', name: 'UTF-8 BOM' },
  { id: 'utf16le', name: 'UTF-16 LE' },
  { id: 'utf16be', name: 'UTF-16 BE' },
  { id: 'gbk', name: 'GBK' },
  { id: 'ansi', name: 'ANSI' },
  { id: 'shiftjis', name: 'Shift_JIS' },
  { id: 'euckr', name: 'EUC-KR' },
  { id: 'big5', name: 'Big5' },
  { id: 'windows1252', name: 'Windows-1252' },
];

export function encodingName(id: string): string {
  return ENCODINGS.find((e) => e.id === id)?.name ?? id;
}

/** Bytes in 1024-based units: one decimal below 100, whole numbers from 100 and for bytes. */
export function formatSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = Math.max(0, bytes || 0);
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  if (i === 0) return `${Math.round(v)} B`;
  return `${v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}

/** The last non-empty component when split at "/", else the whole text. On Linux "\" is an
 * ordinary character of a name ("Q3 report.pdf\holiday.jpg" is one name). A path whose
 * name is not UTF-8 comes from the back end escaped ("file://…%FF…"): its name is shown with
 * U+FFFD for the bytes that are not UTF-8. */
export function baseName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  const last = parts.length ? parts[parts.length - 1] : path;
  return path.startsWith('file://') ? unescapeName(last) : last;
}

function unescapeName(name: string): string {
  const bytes: number[] = [];
  const utf8 = new TextEncoder();
  for (let i = 0; i < name.length; ) {
    if (name[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(name.slice(i + 1, i + 3))) {
      bytes.push(parseInt(name.slice(i + 1, i + 3), 16));
      i += 3;
      continue;
    }
    const ch = String.fromCodePoint(name.codePointAt(i)!);
    bytes.push(...utf8.encode(ch));
    i += ch.length;
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

export function clampPercent(x: number): number {
  const r = Math.round(Number.isFinite(x) ? x : 0);
  return Math.min(100, Math.max(0, r));
}

export function relativeTime(ms: number | null | undefined, now = Date.now()): string {
  if (!ms) return '';
  const m = Math.floor((now - ms) / 60000);
  if (m < 1) return '刚刚';
  if (m < 60) return `${m} 分钟前`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} 小时前`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d} 天前`;
  return new Date(ms).toLocaleDateString();
}

export function hoursText(h: number): string {
  return h > 0 ? `${h.toFixed(1)} 小时` : '—';
}

export function pickRecentTexts(recent: readonly string[], exclude: readonly string[], n: number): string[] {
  const skip = new Set(exclude);
  const out: string[] = [];
  for (const p of recent) {
    if (out.length >= n) break;
    if (skip.has(p)) continue;
    skip.add(p);
    out.push(p);
  }
  return out;
}

/** Escapes &, < and > and turns **text** runs (no asterisk or line break inside) bold. */
export function markupMessage(message: string): string {
  const escaped = message.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return escaped.replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>');
}

export interface EolProfile {
  dominant: string;
  counts: { lf: number; crlf: number; cr: number };
  minority: { line: number; kind: string }[];
  mixed: boolean;
}

export function eolName(e: string): string {
  return e === 'crlf' ? 'CRLF' : e === 'cr' ? 'CR' : 'LF';
}

/** "混排：3 CRLF + 2 LF（第 7 行是 LF）" for a file with mixed line endings. */
export function eolMixText(p: EolProfile): string {
  const parts: string[] = [];
  if (p.counts.crlf) parts.push(`${p.counts.crlf} CRLF`);
  if (p.counts.lf) parts.push(`${p.counts.lf} LF`);
  if (p.counts.cr) parts.push(`${p.counts.cr} CR`);
  const first = p.minority[0];
  return `混排：${parts.join(' + ')}${first ? `（第 ${first.line} 行是 ${eolName(first.kind)}）` : ''}`;
}

// Embeddings, overrides (U+202A-U+202E) and isolates (U+2066-U+2069): in a name they can make
// "invoice-\u202Egnp.txt" read as "invoice-txt.png".
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/**
 * A file name or path as shown to the user (tab titles, menus, cards, tooltips, notices): each
 * bidi control becomes a visible "[U+202E]", so a name cannot disguise its extension. Only the
 * shown text changes: the path itself is never altered. Where it is shown in markup, the element
 * isolates it too (`unicode-bidi: isolate`), so right-to-left letters in a name do not reorder
 * the text around it.
 */
export function shownName(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase()}]`);
}

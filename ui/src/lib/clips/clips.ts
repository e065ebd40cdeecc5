// Everything the user marked while reading, as one list: normalising the reading store's
// annotations and excerpts, the filters, the labels, and the three export formats.
import type { Annotation, Excerpt } from '../reader/types';

export type ClipKind = 'highlight' | 'annot' | 'quote' | 'note';

export interface Clip {
  id: string;
  kind: ClipKind;
  path: string | null;
  engine: string | null;
  position: number;
  quote: string;
  body: string;
  title: string;
  color: string;
  createdAt: number;
}

export const KIND_ORDER: readonly ClipKind[] = ['highlight', 'annot', 'quote', 'note'];
export const KIND_LABELS: Record<ClipKind, string> = { highlight: '高亮', annot: '批注', quote: '摘录', note: '笔记' };
export const PAGE_SIZE = 300;

export function fromAnnotation(a: Annotation): Clip {
  const note = (a.note ?? '').trim() ? String(a.note) : '';
  return {
    id: a.id, kind: note ? 'annot' : 'highlight', path: a.path ?? null, engine: a.engine ?? null, position: a.position ?? 0,
    quote: a.quote ?? '', body: note, title: '', color: a.color ?? '', createdAt: a.createdAt ?? 0,
  };
}

export function fromExcerpt(e: Excerpt): Clip {
  return {
    id: e.id, kind: e.kind === 'note' ? 'note' : 'quote', path: e.path ?? null, engine: e.engine ?? null, position: e.position ?? 0,
    quote: e.quote ?? '', body: e.body ?? '', title: e.title ?? '', color: e.color ?? '', createdAt: e.createdAt ?? 0,
  };
}

/** Both lists as clips, newest first. */
export function allClips(annotations: readonly Annotation[], excerpts: readonly Excerpt[]): Clip[] {
  return [...annotations.map(fromAnnotation), ...excerpts.map(fromExcerpt)].sort((a, b) => b.createdAt - a.createdAt);
}

export function sourceName(path: string | null | undefined): string {
  if (!path) return '';
  return path.split('/').pop() ?? '';
}

export function positionLabel(c: Pick<Clip, 'position' | 'engine'>): string {
  if (!(c.position >= 1)) return '';
  const unit = c.engine === 'text' ? '行' : c.engine === 'epub' ? '章' : '页';
  return `第 ${c.position} ${unit}`;
}

export function sourceLabel(c: Clip): string {
  return labelWith(sourceName(c.path), c);
}

/** The source label of a clip whose file name is known already. */
function labelWith(name: string, c: Clip): string {
  const pos = positionLabel(c);
  return [name, pos].filter(Boolean).join(' · ') || '（未指定来源）';
}

const two = (n: number) => String(n).padStart(2, '0');
export function dateText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
export function timeText(ms: number): string {
  const d = new Date(ms);
  return `${dateText(ms)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface ClipFilter {
  kind: 'all' | ClipKind;
  file: string;
  search: string;
}

export function filterClips(clips: readonly Clip[], f: ClipFilter): Clip[] {
  const q = f.search.trim().toLowerCase();
  if (f.kind === 'all' && !f.file && !q) return clips.slice();
  return clips.filter((c) => {
    if (f.kind !== 'all' && c.kind !== f.kind) return false;
    if (f.file && sourceName(c.path) !== f.file) return false;
    if (q && ![c.quote, c.body, c.title, sourceName(c.path)].join('\n').toLowerCase().includes(q)) return false;
    return true;
  });
}

/** The distinct source names, in the clips' order. */
export function fileNames(clips: readonly Clip[]): string[] {
  return [...new Set(clips.map((c) => sourceName(c.path)).filter(Boolean))];
}

export type ExportFormat = 'txt' | 'md' | 'html';

export const EXPORT_FILTERS: Record<ExportFormat, { name: string; extensions: string[] }> = {
  txt: { name: '纯文本（.txt）', extensions: ['txt'] },
  md: { name: 'Markdown（.md）', extensions: ['md'] },
  html: { name: '网页（.html）', extensions: ['html'] },
};

/** "摘录-YYYYMMDD-HHMM.ext" in local time. */
export function exportFileName(format: ExportFormat, now = new Date()): string {
  const d = now;
  return `摘录-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.${format}`;
}

/**
 * `timeText` and `sourceName` for many clips at once: clips share files and are often made in
 * the same minute, so each distinct minute and path is worked out once.
 */
export function textCache() {
  const times = new Map<number, string>();
  const names = new Map<string, string>();
  return {
    time(ms: number): string {
      // Local minutes start on whole minutes of the epoch wherever the offset is whole minutes.
      const key = Math.floor(ms / 60000);
      let t = times.get(key);
      if (t === undefined) times.set(key, (t = timeText(ms)));
      return t;
    },
    name(path: string | null): string {
      if (!path) return '';
      let n = names.get(path);
      if (n === undefined) names.set(path, (n = sourceName(path)));
      return n;
    },
    label(c: Clip): string {
      return labelWith(this.name(c.path), c);
    },
  };
}

/** The plain-text layout, built in one pass (an export can hold thousands of clips). */
export function exportText(clips: readonly Clip[]): string {
  // Every line ends with a line feed; the last one is dropped at the end (lines joined by LF).
  const rule = '\n' + '-'.repeat(40) + '\n\n';
  const cache = textCache();
  let out = '我的摘录\n' + '='.repeat(40) + '\n\n';
  for (const c of clips) {
    out += `${c.title || cache.label(c)} | ${KIND_LABELS[c.kind]} | ${cache.time(c.createdAt)}\n\n`;
    if (c.quote) out += c.quote + '\n';
    if (c.body) out += `\n    我的笔记：${c.body}\n`;
    out += rule;
  }
  return out.slice(0, -1);
}

function groups(clips: readonly Clip[]): [string, Clip[]][] {
  const map = new Map<string, Clip[]>();
  const cache = textCache();
  for (const c of clips) {
    const k = cache.name(c.path) || '未指定来源';
    const list = map.get(k);
    if (list) list.push(c);
    else map.set(k, [c]);
  }
  return [...map.entries()];
}

export function exportMarkdown(clips: readonly Clip[]): string {
  const out = ['# 我的摘录', ''];
  for (const [source, list] of groups(clips)) {
    out.push(`## ${source}`, '');
    for (const c of list) {
      const head = c.title || [KIND_LABELS[c.kind], positionLabel(c), dateText(c.createdAt)].filter(Boolean).join(' · ');
      out.push(`### ${head}`, '');
      if (c.quote) out.push(c.quote.split('\n').map((l) => `> ${l}`).join('\n'), '');
      if (c.body) out.push(c.body, '');
    }
  }
  return out.join('\n');
}

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const HTML_STYLE = [
  'body{font-family:system-ui,-apple-system,"Microsoft YaHei",sans-serif;max-width:760px;margin:32px auto;padding:0 20px;line-height:1.7;color:#222}',
  'h1{font-size:20px}',
  'h2{font-size:16px;margin-top:28px;border-bottom:1px solid #ddd;padding-bottom:6px}',
  'h3{font-size:14px;margin:14px 0 4px}',
  '.meta{font-size:12px;color:#888}',
  'blockquote{border-left:3px solid #f0c36d;background:#fdf6e3;margin:0;padding:6px 12px}',
  '.note{color:#444}',
  'article{margin-bottom:18px}',
].join('\n');

export function exportHtml(clips: readonly Clip[]): string {
  const out = [
    '<!DOCTYPE html>',
    '<html lang="zh-CN">',
    '<head>',
    '<meta charset="utf-8">',
    '<title>我的摘录</title>',
    `<style>\n${HTML_STYLE}\n</style>`,
    '</head>',
    '<body>',
    '<h1>我的摘录</h1>',
  ];
  const cache = textCache();
  for (const [source, list] of groups(clips)) {
    out.push('<section>', `<h2>${escapeHtml(source)}</h2>`);
    for (const c of list) {
      out.push('<article>');
      if (c.title) out.push(`<h3>${escapeHtml(c.title)}</h3>`);
      const meta = [KIND_LABELS[c.kind], positionLabel(c), cache.time(c.createdAt)].filter(Boolean).join(' · ');
      out.push(`<p class="meta">${escapeHtml(meta)}</p>`);
      if (c.quote) out.push(`<blockquote>${escapeHtml(c.quote)}</blockquote>`);
      if (c.body) out.push(`<p class="note">${escapeHtml(c.body)}</p>`);
      out.push('</article>');
    }
    out.push('</section>');
  }
  out.push('</body>', '</html>', '');
  return out.join('\n');
}

export function buildExport(format: ExportFormat, clips: readonly Clip[]): string {
  return format === 'txt' ? exportText(clips) : format === 'md' ? exportMarkdown(clips) : exportHtml(clips);
}

/** Whether two lists of store records hold the same records with the same values, in order. */
export function sameRecords(a: readonly object[], b: readonly object[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i] as Record<string, unknown>;
    const y = b[i] as Record<string, unknown>;
    const kx = Object.keys(x);
    if (kx.length !== Object.keys(y).length) return false;
    for (const k of kx) {
      const u = x[k], v = y[k];
      if (u === v) continue;
      if (typeof u !== 'object' || typeof v !== 'object' || u === null || v === null) return false;
      if (JSON.stringify(u) !== JSON.stringify(v)) return false;
    }
  }
  return true;
}

/** Paths compared as the platform names files: exactly on Linux, case- and slash-folded on Windows. */
export function samePath(a: string, b: string, platform: string): boolean {
  if (platform !== 'windows') return a === b;
  const norm = (p: string) => p.replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

// A book chapter as the reader shows it: its HTML made script-free and self-contained (no
// remote references, its own content-security policy, a base address, the reader style sheet),
// the fonts and papers of reflowed reading, the stored EPUB typography and chapter paths.
import { EPUB_TYPOGRAPHY, normaliseTypography, type FontId, type PaperId, type Typography } from './typography';

// ---- fonts and papers -----------------------------------------------------------------------

export const FONT_STACKS: Readonly<Record<FontId, string>> = {
  sans: '-apple-system, "Segoe UI", "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC", sans-serif',
  serif: '"Noto Serif CJK SC", "Noto Serif SC", "Source Han Serif SC", "Songti SC", SimSun, serif',
  kai: '"AR PL UKai CN", "KaiTi", "STKaiti", "KaiTi SC", "FangSong", serif',
};
export const CODE_STACK = '"Cascadia Mono", Consolas, "DejaVu Sans Mono", monospace';

export const FONTS: readonly { id: FontId; label: string }[] = [
  { id: 'sans', label: '黑体' },
  { id: 'serif', label: '宋体' },
  { id: 'kai', label: '楷体' },
];

export interface Paper {
  id: PaperId;
  label: string;
  bg: string;
  fg: string;
  link: string;
  codeBg: string;
  mark: string;
  markActive: string;
  selection: string;
}

export const PAPERS: readonly Paper[] = [
  { id: 'white', label: '白', bg: '#ffffff', fg: '#22262c', link: '#2f6fed', codeBg: '#f4f6f8', mark: '#ffe27a', markActive: '#ffb02e', selection: '#cfe0ff' },
  { id: 'cream', label: '米黄', bg: '#f7f1e3', fg: '#2f281f', link: '#8a5a1f', codeBg: '#efe6d2', mark: '#e8c96a', markActive: '#d8a52e', selection: '#e3d3b0' },
  { id: 'green', label: '护眼绿', bg: '#e6f0e2', fg: '#1f2a22', link: '#2c6b45', codeBg: '#dbe8d6', mark: '#cfe08a', markActive: '#a9c14e', selection: '#c8dcc0' },
  { id: 'night', label: '夜间', bg: '#1a1c1f', fg: '#d7d9dc', link: '#7fb0ff', codeBg: '#24272b', mark: '#8a6d1f', markActive: '#b08a26', selection: '#33415c' },
];

export function paperOf(id: unknown): Paper {
  return PAPERS.find((p) => p.id === id) ?? PAPERS[0];
}

/** The text CSS variables of a typography record (the novel view). */
export function typographyCssVars(t: Typography): string {
  return [
    `--tl-font: ${FONT_STACKS[t.font] ?? FONT_STACKS.serif}`,
    `--tl-size: ${t.size}px`,
    `--tl-line: ${t.line}`,
    `--tl-para-gap: ${t.paraGap}em`,
    `--tl-indent: ${t.indent ? '2em' : '0'}`,
  ].join('; ');
}

// ---- the stored EPUB typography -------------------------------------------------------------

export const EPUB_TYPO_KEY = 'tl.reader.epub.typo';

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** The global EPUB typography default, or none (missing, unreadable or another version). */
export function readStoredTypography(s: Storage | null = storage()): Typography | null {
  if (!s) return null;
  let raw: string | null;
  try {
    raw = s.getItem(EPUB_TYPO_KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const ver = (v as { v?: unknown }).v;
  if (typeof ver === 'number' && ver !== 1) return null;
  return normaliseTypography(v, EPUB_TYPOGRAPHY);
}

export function writeStoredTypography(t: Typography, s: Storage | null = storage()): void {
  if (!s) return;
  try {
    s.setItem(EPUB_TYPO_KEY, JSON.stringify({ v: 1, ...normaliseTypography(t, EPUB_TYPOGRAPHY) }));
  } catch {
    // a full or refused storage keeps only the tab's own typography
  }
}

// ---- policy and style sheet -----------------------------------------------------------------

/** The origin of an address; scheme and host for an opaque one; empty when it cannot be parsed. */
export function originOf(url: string): string {
  try {
    const u = new URL(url);
    if (u.origin && u.origin !== 'null') return u.origin;
    return u.host ? `${u.protocol}//${u.host}` : '';
  } catch {
    return '';
  }
}

export function chapterPolicy(baseUrl: string): string {
  const o = originOf(baseUrl);
  const src = (s: string) => (o ? `${o} ${s}` : s).trim();
  return [
    "default-src 'none'",
    `img-src ${src('data: blob:')}`,
    `style-src ${src("'unsafe-inline'")}`,
    `font-src ${src('data:')}`,
    `media-src ${o || "'none'"}`,
    "script-src 'none'",
    "frame-src 'none'",
    "connect-src 'none'",
    `base-uri ${o || "'none'"}`,
    "form-action 'none'",
  ].join('; ');
}

const ANN_COLORS: [string, string][] = [
  ['yellow', 'rgba(255, 214, 64, 0.55)'],
  ['green', 'rgba(112, 200, 120, 0.5)'],
  ['blue', 'rgba(96, 156, 240, 0.45)'],
  ['pink', 'rgba(246, 122, 182, 0.5)'],
  ['purple', 'rgba(198, 168, 240, 0.5)'],
];

export function readerScale(zoom: number): number {
  const z = Number.isFinite(zoom) ? zoom / 100 : 1;
  return Math.min(4, Math.max(0.3, z));
}

// Two columns are read as pages: the columns are as high as the frame and run on to the right,
// two to a page. The gap between the columns is also the page's margin (half of it each side),
// so that a page is exactly the frame's width and page n starts at n × width; the frame itself
// does not scroll by the wheel, the view turns its pages.
const COLUMN_PAGES = [
  'html{height:100%;overflow:hidden}',
  'body{--tl-col-gap:max(3em,56px);box-sizing:border-box;height:100%;max-width:none;' +
    'width:calc(100vw - var(--tl-col-gap));margin:0 calc(var(--tl-col-gap) / 2);padding:28px 0 40px;' +
    'column-count:2;column-gap:var(--tl-col-gap);column-fill:auto}',
  'img,svg,video,canvas{max-height:calc(100vh - 76px) !important;object-fit:contain}',
  'img,svg,video,canvas,figure,table,pre{break-inside:avoid}',
];

export function readerStyleSheet(zoom: number, typo: Typography, flowing = false): string {
  const p = paperOf(typo.paper);
  const size = (typo.size * readerScale(zoom)).toFixed(2);
  const gap = typo.paraGap.toFixed(2);
  const li = (typo.paraGap * 0.5).toFixed(2);
  const stack = FONT_STACKS[typo.font] ?? FONT_STACKS.serif;
  const rules = [
    // The CJK faces draw curly quotes full width, which opens a gap inside English words
    // ("Transcriber’ s"): outside Chinese, Japanese and Korean text the quotes come from a
    // Latin face of the same kind.
    `@font-face{font-family:"tl-quotes";src:local("${typo.font === 'sans' ? 'DejaVu Sans' : 'DejaVu Serif'}");unicode-range:U+2018-2019,U+201C-201D}`,
    `html{background:${p.bg};color-scheme:${p.id === 'night' ? 'dark' : 'light'}}`,
    `body{margin:0 auto;padding:28px 34px 48px;max-width:${typo.dual ? '74em' : '44em'};` +
      `font-family:"tl-quotes",${stack};font-size:${size}px;` +
      `line-height:${typo.line.toFixed(1)};color:${p.fg};background:${p.bg};` +
      'word-break:break-word;overflow-wrap:anywhere;-webkit-font-smoothing:antialiased' +
      (typo.dual ? ';column-count:2;column-gap:3em' : '') + '}',
    ...(typo.dual && !flowing ? COLUMN_PAGES : []),
    'body *{max-width:100%}',
    `:lang(zh) body,body:lang(zh),:lang(ja) body,body:lang(ja),:lang(ko) body,body:lang(ko){font-family:${stack}}`,
    // the chosen face reaches running text even where the book names one for bare paragraphs
    'body p,body li,body blockquote,body dd,body dt,body td,body th,body figcaption{font-family:inherit}',
    'img,svg,video,canvas{max-width:100% !important;height:auto !important}',
    `pre,code,kbd,samp{font-family:${CODE_STACK}}`,
    `pre{overflow-x:auto;padding:10px 12px;border-radius:6px;background:${p.codeBg}}`,
    'table{max-width:100%;border-collapse:collapse;display:block;overflow-x:auto}',
    'h1,h2,h3,h4,h5,h6{line-height:1.35;margin:1.4em 0 0.6em}',
    'h1{font-size:1.55em}h2{font-size:1.3em}h3{font-size:1.12em}',
    `p{margin-bottom:${gap}em;text-indent:${typo.indent ? '2em' : '0'}}`,
    `li{margin-bottom:${li}em}`,
    `a{color:${p.link}}`,
    'blockquote{margin:0.8em 0;padding:0.1em 0 0.1em 0.9em;border-left:3px solid currentColor;opacity:0.82}',
    `::selection{background:${p.selection}}`,
    `mark.tl-find{background:${p.mark};color:inherit}`,
    `mark.tl-find.tl-find-active{background:${p.markActive}}`,
    'mark.tl-ann{color:inherit;cursor:pointer;border-radius:2px}',
    ...ANN_COLORS.map(([c, rgba]) => `mark.tl-ann.c-${c}{background:${rgba}}`),
  ];
  return rules.join('\n');
}

// ---- preparing a chapter --------------------------------------------------------------------

const DROPPED = 'script, iframe, frame, frameset, object, embed, applet, portal, base[href]';
const URL_ATTRS = new Set(['src', 'href', 'poster', 'background', 'lowsrc', 'dynsrc', 'action', 'formaction', 'data', 'ping', 'manifest', 'codebase', 'longdesc']);
const SRCSET_ATTRS = new Set(['srcset', 'imagesrcset']);

/**
 * Whether an address leads away from the book: read as a browser reads it (leading blanks and
 * control characters dropped, tabs and line breaks inside ignored), against the chapter's base.
 */
export function pointsAway(value: string, baseUrl: string): boolean {
  const v = value.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '');
  if (/^[/\\]{2}/.test(v)) return true;
  let u: URL;
  try {
    u = new URL(v, baseUrl || 'tl://localhost/');
  } catch {
    return /^[a-z][a-z0-9+.-]*:/i.test(v) && !/^(data|blob|mailto|tel|javascript|vbscript):/i.test(v);
  }
  return !['tl:', 'data:', 'blob:', 'mailto:', 'tel:', 'javascript:', 'vbscript:', 'about:'].includes(u.protocol);
}

function cleanSrcset(value: string, baseUrl: string): { value: string; dropped: number } {
  const entries = value.split(/,(?=\s|[^\s,]*(?:\s|$))/).map((e) => e.trim()).filter(Boolean);
  let dropped = 0;
  const kept = entries.filter((e) => {
    const url = e.split(/\s+/)[0] ?? '';
    const away = pointsAway(url, baseUrl);
    if (away) dropped++;
    return !away;
  });
  return { value: kept.join(', '), dropped };
}

export interface PreparedChapter {
  html: string;
  removed: number;
}

export interface PrepareOptions {
  /** Parse as XHTML first (the chapter's name or type says so); HTML when that parse fails. */
  xhtml?: boolean;
  /** Two columns balanced down the chapter (the continuous layout) instead of frame-wide pages. */
  flowing?: boolean;
}

/** Whether a chapter is XHTML by its path or its served type. */
export function isXhtmlChapter(href: string, contentType = ''): boolean {
  return /\.(xhtml|xht|xml)$/i.test(href.split(/[?#]/)[0]) || /application\/xhtml\+xml/i.test(contentType);
}

function parseChapter(html: string, xhtml: boolean): Document {
  const parser = new DOMParser();
  if (xhtml) {
    const x = parser.parseFromString(html, 'application/xhtml+xml');
    const failed = !x.documentElement || x.getElementsByTagName('parsererror').length > 0 ||
      x.documentElement.namespaceURI !== 'http://www.w3.org/1999/xhtml';
    if (!failed) {
      // Moved into an HTML document so that it is written out as HTML (`<title/>` would
      // otherwise open an element that swallows the chapter in the frame).
      const doc = document.implementation.createHTMLDocument('');
      const root = doc.importNode(x.documentElement, true);
      doc.removeChild(doc.documentElement);
      doc.appendChild(root);
      return doc;
    }
  }
  return parser.parseFromString(html, 'text/html');
}

export function prepareChapter(html: string, baseUrl: string, zoom: number, typo: Typography, o: PrepareOptions = {}): PreparedChapter {
  const doc = parseChapter(html, !!o.xhtml);
  let removed = 0;
  for (const el of Array.from(doc.querySelectorAll(DROPPED))) {
    el.remove();
    removed++;
  }
  for (const el of Array.from(doc.querySelectorAll('meta[http-equiv]'))) {
    const kind = (el.getAttribute('http-equiv') ?? '').trim().toLowerCase();
    if (kind === 'content-security-policy') el.remove();
    else if (kind === 'refresh' || kind === 'set-cookie' || kind === 'link') {
      el.remove();
      removed++;
    }
  }
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) {
      const name = a.localName.toLowerCase();
      if (name.startsWith('on') || name === 'srcdoc') {
        el.removeAttributeNode(a);
        removed++;
      } else if (name === 'autoplay') {
        // a book's sound or film plays when the reader presses its play button, not by itself
        el.removeAttributeNode(a);
      } else if (URL_ATTRS.has(name) && pointsAway(a.value, baseUrl)) {
        el.removeAttributeNode(a);
        removed++;
      } else if (SRCSET_ATTRS.has(name)) {
        const c = cleanSrcset(a.value, baseUrl);
        removed += c.dropped;
        if (!c.value) el.removeAttributeNode(a);
        else if (c.dropped) a.value = c.value;
      }
    }
  }
  let head = doc.head;
  if (!head) {
    head = doc.createElement('head');
    doc.documentElement.insertBefore(head, doc.documentElement.firstChild);
  }
  const charset = doc.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  const csp = doc.createElement('meta');
  csp.setAttribute('http-equiv', 'Content-Security-Policy');
  csp.setAttribute('content', chapterPolicy(baseUrl));
  const base = doc.createElement('base');
  base.setAttribute('href', baseUrl);
  head.insertBefore(base, head.firstChild);
  head.insertBefore(csp, base);
  head.insertBefore(charset, csp);
  const style = doc.createElement('style');
  style.id = 'tl-reader-style';
  style.textContent = readerStyleSheet(zoom, typo, !!o.flowing);
  head.appendChild(style);
  return { html: '<!doctype html>' + doc.documentElement.outerHTML, removed };
}

// ---- chapter paths and links ----------------------------------------------------------------

/** The folder part of a path, up to and including its last "/" (empty without one). */
export function dirOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i >= 0 ? path.slice(0, i + 1) : '';
}

function decode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

/** A link target without its fragment, URI-decoded (the raw text when that fails). */
export function linkPath(href: string): string {
  const i = href.indexOf('#');
  return decode(i >= 0 ? href.slice(0, i) : href);
}

/** Links that never act: empty ones and the script and data schemes. */
export function linkBlocked(href: string | null | undefined): boolean {
  const v = (href ?? '').replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '');
  return v === '' || /^(javascript|data|vbscript):/i.test(v);
}

/** Links to the web or to mail and phone: nothing to do inside a book. */
export function linkExternal(href: string): boolean {
  const v = href.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '');
  return /^(https?:|mailto:|tel:|ftp:)/i.test(v) || /^[/\\]{2}/.test(v);
}

/** A link inside the book, resolved against the chapter it is in: book path and fragment. */
export function resolveLink(chapterHref: string, href: string): { path: string; fragment: string } {
  const hash = href.indexOf('#');
  const fragment = hash >= 0 ? decode(href.slice(hash + 1)) : '';
  const rel = linkPath(href);
  const parts = rel.startsWith('/') ? [] : dirOf(chapterHref).split('/').filter(Boolean);
  for (const seg of rel.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') parts.pop();
    else parts.push(seg);
  }
  return { path: linkPath(parts.join('/')), fragment };
}

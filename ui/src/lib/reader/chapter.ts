// A book chapter as the reader shows it: its HTML made script-free and self-contained (no
// remote references, its own content-security policy, a base address, the reader style sheet),
// the fonts and papers of reflowed reading, the stored EPUB typography and chapter paths.
import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';
import { EPUB_TYPOGRAPHY, normaliseTypography, type FontId, type PaperId, type Typography } from './typography';
import { hasInternalSubset, svgDataUrlWithoutUses } from '../preview/svg-uses';

// ---- fonts and papers -----------------------------------------------------------------------

export const FONT_STACKS: Readonly<Record<FontId, string>> = {
  sans: '-apple-system, "Segoe UI", "Microsoft YaHei", "DejaVu Sans", "Noto Sans CJK SC", "Noto Sans SC", sans-serif',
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

/** A chapter longer than this many characters is not shown (parsing it would hold the window). */
export const CHAPTER_MAX_CHARS = 8_000_000;
/** A chapter with more start tags than this is not shown. */
export const CHAPTER_MAX_ELEMENTS = 100_000;

/** A chapter the reader will not show; the message says why. */
export class ChapterRefused extends Error {}

const DROPPED_TAGS = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal']);
const URL_ATTRS = new Set(['src', 'href', 'poster', 'background', 'lowsrc', 'dynsrc', 'action', 'formaction', 'data', 'ping', 'manifest', 'codebase', 'longdesc']);
const SRCSET_ATTRS = new Set(['srcset', 'imagesrcset']);

/** The address of the book a chapter base belongs to ("tl://localhost/doc/<id>/"), or empty. */
function bookPrefix(baseUrl: string): string {
  return /^tl:\/\/[^/]*\/doc\/[^/]+\//i.exec(baseUrl)?.[0] ?? '';
}

/**
 * Whether an address leads away from the book: read as a browser reads it (leading blanks and
 * control characters dropped, tabs and line breaks inside ignored), against the chapter's base.
 * A reader address of another document leads away too.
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
  if (u.protocol === 'tl:') {
    const own = bookPrefix(baseUrl);
    return own !== '' && !u.href.startsWith(own);
  }
  return !['data:', 'blob:', 'mailto:', 'tel:', 'javascript:', 'vbscript:', 'about:'].includes(u.protocol);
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

// ---- budgets and declarations -----------------------------------------------------------------

/** Start tags in a text, counted up to one past the limit. */
function countTags(text: string, limit: number): number {
  const re = /<[A-Za-z]/g;
  let n = 0;
  while (re.exec(text) && n <= limit) n++;
  return n;
}

/** Why a chapter's text is not shown, decided before any parser sees it; null when it may be. */
export function chapterRefusal(text: string): string | null {
  if (text.length > CHAPTER_MAX_CHARS) {
    return `章节过大（${(text.length / 1e6).toFixed(1)} 百万字符，上限 ${CHAPTER_MAX_CHARS / 1e6} 百万），未显示`;
  }
  if (hasInternalSubset(text)) return '章节含有内部文档类型声明（实体定义），未显示';
  if (countTags(text, CHAPTER_MAX_ELEMENTS) > CHAPTER_MAX_ELEMENTS) return `章节元素过多（超过 ${CHAPTER_MAX_ELEMENTS} 个），未显示`;
  return null;
}

// ---- book styles ------------------------------------------------------------------------------

// Lengths of book styles are held to what a page can use: beyond these a value only makes the
// layout or the painting of the chapter endless (a ten-million-pixel font, a 500 px blur).
const PX_PER: Readonly<Record<string, number>> = {
  px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 37.8, mm: 3.78, q: 0.945,
  em: 16, rem: 16, ex: 8, ch: 8, lh: 24, rlh: 24, vw: 10, vh: 10, vmin: 10, vmax: 10, vi: 10, vb: 10,
};
const LENGTH_LIMIT_PX: readonly [RegExp, number][] = [
  [/^font(-size)?$/, 240],
  [/^(-webkit-)?(filter|backdrop-filter)$/, 32],
  [/^(box-shadow|text-shadow|-webkit-box-shadow)$/, 64],
  [/^(letter-spacing|word-spacing|text-indent|-webkit-text-stroke(-width)?|outline(-width|-offset)?)$/, 400],
];
const GENERIC_LIMIT_PX = 20_000;
/** Plain numbers: how many columns, how far a transform scales, a line's height, a zoom. */
const NUMBER_LIMIT: readonly [RegExp, number][] = [
  [/^(columns|column-count|-webkit-column-count|-webkit-columns)$/, 8],
  [/^(transform|scale|zoom|line-height)$/, 10],
  [/^font$/, 1000],
];
const NUMBER = /([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(%|[a-z]+)?/gi;

function clampValue(prop: string, value: string): string {
  const lengthPx = LENGTH_LIMIT_PX.find(([re]) => re.test(prop))?.[1] ?? GENERIC_LIMIT_PX;
  const plain = NUMBER_LIMIT.find(([re]) => re.test(prop))?.[1] ?? (/\b(calc|min|max|clamp)\(/i.test(value) ? 100 : Infinity);
  // addresses and quoted text are left as they are
  return value.split(/(url\([^)]*\)|"[^"]*"|'[^']*')/i).map((part, i) => (i % 2 ? part : clampNumbers(part, prop, lengthPx, plain))).join('');
}

function clampNumbers(value: string, prop: string, lengthPx: number, plain: number): string {
  return value.replace(NUMBER, (all, num: string, unit: string | undefined, at: number) => {
    // digits that end a name or a colour (h1, col2, #100000) are not numbers
    if (at > 0 && /[\w#-]/.test(value[at - 1]) && !/[+-]/.test(num[0])) return all;
    const n = Number(num);
    if (!Number.isFinite(n)) return '0';
    let limit: number;
    if (unit === undefined) limit = plain;
    else if (unit === '%') limit = lengthPx / (prop.startsWith('font') ? 0.16 : 10);
    else {
      const per = PX_PER[unit.toLowerCase()];
      if (per === undefined) return all;
      limit = lengthPx / per;
    }
    if (Math.abs(n) <= limit) return all;
    const held = Math.round(limit * 100) / 100;
    return `${n < 0 ? -held : held}${unit ?? ''}`;
  });
}

/** Book style text with its lengths and counts held within what a page can lay out and paint. */
export function clampBookCss(css: string): string {
  return css.replace(/([-a-z\\]+)(\s*:\s*)([^;{}]*)/gi, (all, prop: string, colon: string, value: string) => {
    // an escaped property name could hide which property it is: the declaration is dropped
    if (prop.includes('\\')) return '';
    return prop + colon + clampValue(prop.toLowerCase(), value);
  });
}

/** Style text that can never close its element: every "<" becomes the CSS escape of it. */
function inertStyleText(css: string): string {
  return css.replace(/</g, '\\3c ');
}

/** At most this many style sheets of a chapter are read into it, each at most this long. */
export const CHAPTER_MAX_SHEETS = 16;
export const SHEET_MAX_CHARS = 2_000_000;

/**
 * The style sheets a chapter's text links to, as written in their href (found before parsing,
 * so that they can be fetched and held within bounds like the chapter's own styles).
 */
export function linkedSheets(text: string): string[] {
  const out: string[] = [];
  const re = /<link\b[^>]*>/gi;
  for (let m = re.exec(text); m && out.length < CHAPTER_MAX_SHEETS; m = re.exec(text)) {
    const tag = m[0];
    // an alternate sheet is off unless chosen: it stays a link
    if (!/\brel\s*=\s*(["']?)[^"'>]*\bstylesheet\b/i.test(tag) || /\balternate\b/i.test(tag)) continue;
    const href = /\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
    const v = href?.[1] ?? href?.[2] ?? href?.[3];
    if (v && !out.includes(v)) out.push(v);
  }
  return out;
}

/** Style sheet text moved into the chapter: its addresses made absolute against the sheet's own. */
function absoluteCssUrls(css: string, sheetUrl: string): string {
  const abs = (u: string) => {
    try {
      return new URL(u, sheetUrl).href;
    } catch {
      return u;
    }
  };
  return css
    .replace(/url\(\s*(["']?)([^"')]*)\1\s*\)/gi, (_a, q: string, u: string) => `url(${q}${abs(u.trim())}${q})`)
    .replace(/@import\s+(["'])([^"']*)\1/gi, (_a, q: string, u: string) => `@import ${q}${abs(u)}${q}`);
}

// ---- cleaning ---------------------------------------------------------------------------------

export interface PreparedChapter {
  html: string;
  removed: number;
}

export interface PrepareOptions {
  /** Parse as XHTML first (the chapter's name or type says so); HTML when that parse fails. */
  xhtml?: boolean;
  /** Two columns balanced down the chapter (the continuous layout) instead of frame-wide pages. */
  flowing?: boolean;
  /** The text of linked style sheets by their href as written: they are read into the chapter. */
  sheets?: ReadonlyMap<string, string>;
}

/** Whether a chapter is XHTML by its path or its served type. */
export function isXhtmlChapter(href: string, contentType = ''): boolean {
  return /\.(xhtml|xht|xml)$/i.test(href.split(/[?#]/)[0]) || /application\/xhtml\+xml/i.test(contentType);
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const XML_NS = 'http://www.w3.org/XML/1998/namespace';
/** Elements whose text HTML writes out as it is; from an XML tree that text could be markup. */
const RAW_TEXT = new Set(['script', 'xmp', 'iframe', 'noembed', 'noframes', 'plaintext', 'noscript']);

/**
 * An XHTML chapter as HTML text, or null when it is not well-formed XHTML. The tree is moved into
 * an HTML document so that it is written out as HTML (`<title/>` would otherwise open an element
 * that swallows the chapter); what HTML writes out unescaped is made inert first: character data
 * becomes text, instructions and comments go, style text is escaped and elements whose text is
 * written raw are dropped.
 */
function xhtmlAsHtml(text: string, count: { removed: number }): string | null {
  const x = new DOMParser().parseFromString(text, 'application/xhtml+xml');
  const root = x.documentElement;
  if (!root || x.getElementsByTagName('parsererror').length > 0 || root.namespaceURI !== XHTML_NS) return null;
  const show = NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_PROCESSING_INSTRUCTION | NodeFilter.SHOW_CDATA_SECTION;
  const walker = x.createTreeWalker(root, show);
  const nodes: Node[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  const styles: Element[] = [];
  for (const n of nodes) {
    if (n.nodeType === Node.CDATA_SECTION_NODE) n.parentNode?.replaceChild(x.createTextNode((n as CharacterData).data), n);
    else if (n.nodeType !== Node.ELEMENT_NODE) n.parentNode?.removeChild(n);
    else {
      const el = n as Element;
      const name = el.localName.toLowerCase();
      if (RAW_TEXT.has(name)) {
        if (DROPPED_TAGS.has(name)) count.removed++;
        el.parentNode?.removeChild(el);
      } else if (name === 'style') styles.push(el);
      else if (!el.hasAttribute('lang') && el.hasAttributeNS(XML_NS, 'lang')) el.setAttribute('lang', el.getAttributeNS(XML_NS, 'lang') ?? '');
    }
  }
  for (const s of styles) s.textContent = inertStyleText(s.textContent ?? '');
  const doc = document.implementation.createHTMLDocument('');
  const html = doc.importNode(root, true) as Element;
  doc.removeChild(doc.documentElement);
  doc.appendChild(html);
  return html.outerHTML;
}

const CHAPTER_CONFIG: Config = Object.freeze({
  WHOLE_DOCUMENT: true,
  RETURN_DOM: true,
  KEEP_CONTENT: true,
  ADD_TAGS: ['link', 'title'],
  // elements whose text a scripted frame and an inert parser read differently, and what a book
  // page has no use for
  FORBID_TAGS: ['noscript', 'xmp', 'noembed', 'noframes', 'plaintext', 'template', 'meta', 'base'],
  // the reader's own scheme is a book address; where each address leads is checked by the hook
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|tel|tl|blob):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
});

interface ChapterPurifier {
  purify: DOMPurify;
  /** The chapter being cleaned: its base and the count of what was taken out. */
  run: { base: string; removed: number };
}
let purifier: ChapterPurifier | null = null;

function chapterPurifier(): ChapterPurifier {
  if (purifier && purifier.purify.isSupported) return purifier;
  const purify = createDOMPurify(window);
  const run = { base: '', removed: 0 };
  purify.addHook('uponSanitizeElement', (node, data) => {
    const tag = data.tagName;
    const el = node as Element;
    if (DROPPED_TAGS.has(tag) || (tag === 'base' && el.hasAttribute?.('href'))) run.removed++;
    else if (tag === 'meta') {
      const kind = (el.getAttribute?.('http-equiv') ?? '').trim().toLowerCase();
      if (kind === 'refresh' || kind === 'set-cookie' || kind === 'link') run.removed++;
    }
  });
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName.toLowerCase();
    const local = name.slice(name.indexOf(':') + 1);
    const el = node as Element;
    if (name.startsWith('on') || name === 'srcdoc') {
      data.keepAttr = false;
      run.removed++;
    } else if (name === 'autoplay') {
      // a book's sound or film plays when the reader presses its play button, not by itself
      data.keepAttr = false;
    } else if (name === 'style') {
      data.attrValue = clampBookCss(data.attrValue);
    } else if (URL_ATTRS.has(local)) {
      // an SVG picture carried in the address: its `<use>` elements taken out, or not shown
      const svg = svgDataUrlWithoutUses(data.attrValue);
      if (svg === null) {
        data.keepAttr = false;
        run.removed++;
        return;
      }
      data.attrValue = svg;
      if (pointsAway(data.attrValue, run.base)) {
        data.keepAttr = false;
        run.removed++;
      } else if (el.localName === 'link' && !/(^|\s)stylesheet(\s|$)/i.test(el.getAttribute('rel') ?? '')) {
        // a link element serves the chapter only as its style sheet
        data.keepAttr = false;
      }
    } else if (SRCSET_ATTRS.has(local)) {
      const c = cleanSrcset(data.attrValue, run.base);
      run.removed += c.dropped;
      if (!c.value) data.keepAttr = false;
      else data.attrValue = c.value;
    }
  });
  purify.setConfig(CHAPTER_CONFIG);
  purifier = { purify, run };
  return purifier;
}

/** Elements in document order, each with its parent's place, namespace, name and attributes. */
function shape(root: Element): string[] {
  const out: string[] = [];
  const place = new Map<Element, number>();
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
  for (let n: Node | null = root; n; n = walker.nextNode()) {
    const el = n as Element;
    place.set(el, out.length);
    const parent = el === root ? -1 : (place.get(el.parentElement as Element) ?? -2);
    const attrs = Array.from(el.attributes, (a) => `${a.name}=${a.value}`).sort().join('\u0001');
    out.push(`${parent}\u0002${el.namespaceURI}\u0002${el.localName}\u0002${attrs}`);
  }
  return out;
}

function sameShape(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((s, i) => s === b[i]);
}

/**
 * A chapter made ready for its frame: refused before parsing when it is over the budgets or
 * declares entities; parsed (as XHTML when it says so), cleaned as the HTML the frame will read,
 * given its policy (first in the head), base and the reader style sheet, written out and parsed
 * once more: a document that reads back any different is refused.
 */
export function prepareChapter(text: string, baseUrl: string, zoom: number, typo: Typography, o: PrepareOptions = {}): PreparedChapter {
  const refusal = chapterRefusal(text);
  if (refusal) throw new ChapterRefused(refusal);
  const p = chapterPurifier();
  p.run.base = baseUrl;
  p.run.removed = 0;
  const xhtml = o.xhtml ? xhtmlAsHtml(text, p.run) : null;
  const root = p.purify.sanitize(xhtml ?? text, CHAPTER_CONFIG) as unknown as Element;
  const removed = p.run.removed;
  if (!root || root.localName !== 'html') throw new ChapterRefused('章节无法整理为可显示的文档，未显示');
  const doc = root.ownerDocument;
  let head = root.querySelector(':scope > head');
  if (!head) head = root.insertBefore(doc.createElement('head'), root.firstChild);
  if (!root.querySelector(':scope > body')) root.appendChild(doc.createElement('body'));
  // linked sheets fetched beforehand take their place as style elements, held like the others
  for (const link of Array.from(root.querySelectorAll('link[href]'))) {
    const href = link.getAttribute('href') ?? '';
    const css = o.sheets?.get(href);
    if (css === undefined || css.length > SHEET_MAX_CHARS || !/^\s*stylesheet\s*$/i.test(link.getAttribute('rel') ?? '')) continue;
    const style = doc.createElement('style');
    const media = link.getAttribute('media');
    if (media) style.setAttribute('media', media);
    style.textContent = absoluteCssUrls(css, new URL(href, baseUrl).href);
    link.replaceWith(style);
  }
  for (const s of Array.from(root.querySelectorAll('style'))) s.textContent = inertStyleText(clampBookCss(s.textContent ?? ''));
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
  const html = '<!doctype html>' + root.outerHTML;
  const again = new DOMParser().parseFromString(html, 'text/html');
  const first = again.head?.firstElementChild;
  if (!sameShape(shape(root), shape(again.documentElement)) || first?.getAttribute('charset') !== 'utf-8' ||
    first.nextElementSibling?.getAttribute('http-equiv') !== 'Content-Security-Policy') {
    throw new ChapterRefused('章节清理后结构不一致，未显示');
  }
  return { html, removed };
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

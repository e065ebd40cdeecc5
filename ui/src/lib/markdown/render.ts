// Markdown to the HTML of the preview, and the outline of its headings. Every block element
// carries the 1-based source line it starts on (data-line) so that editor and preview can
// scroll in step. Raw HTML in the text is shown as text, never as markup. Images go through
// the caller's hook, which decides where (and whether) an image may be loaded from.
import { GFM, parser as baseParser } from '@lezer/markdown';
import type { SyntaxNode } from '@lezer/common';

export interface OutlineEntry {
  id: string;
  level: number;
  text: string;
  line: number;
}

export type ImageDecision = undefined | null | void | { src: string } | { blocked: true; note?: string };

export interface RenderOptions {
  imageUrl?: (url: string) => ImageDecision;
}

export const DEFAULT_BLOCKED_NOTE = '远程图片已按「默认不联网」屏蔽';

// Nesting deeper than this is written as its escaped source: the walk stays shallow whatever
// the text holds (ten thousand nested quotes, lists or brackets).
const MAX_DEPTH = 48;

const parser = baseParser.configure(GFM);

const MARKS = new Set([
  'HeaderMark', 'CodeMark', 'LinkMark', 'QuoteMark', 'EmphasisMark', 'StrikethroughMark', 'TaskMarker',
  'TableDelimiter', 'ListMark',
]);

export function escapeText(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function escapeAttr(s: string): string {
  return escapeText(s).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** Removes one leading "[" and one trailing "]", trims, folds white space, lower-cases. */
export function normalizeRefLabel(label: string): string {
  let s = label;
  if (s.startsWith('[')) s = s.slice(1);
  if (s.endsWith(']')) s = s.slice(0, -1);
  return s.trim().replace(/\s+/g, ' ').toLowerCase();
}

/** The alignment of each column from a table's delimiter row. */
export function parseAlignments(row: string): string[] {
  return row
    .split('|')
    .map((c) => c.trim())
    .filter((c) => c !== '')
    .map((c) => {
      const l = c.startsWith(':');
      const r = c.endsWith(':');
      if (l && r && c.length > 1) return 'center';
      if (r) return 'right';
      if (l) return 'left';
      return '';
    });
}

/** Removes surrounding "<" and ">" from a URL written in angle brackets. */
export function stripAngleBrackets(url: string): string {
  return url.length >= 2 && url.startsWith('<') && url.endsWith('>') ? url.slice(1, -1) : url;
}

const ENTITY = /^&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});$/;

function lineStarts(src: string): number[] {
  const starts = [0];
  for (let i = src.indexOf('\n'); i !== -1; i = src.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function children(node: SyntaxNode): SyntaxNode[] {
  const out: SyntaxNode[] = [];
  for (let c = node.firstChild; c; c = c.nextSibling) out.push(c);
  return out;
}

class Renderer {
  readonly src: string;
  readonly starts: number[];
  readonly refs = new Map<string, string>();
  readonly outline: OutlineEntry[] = [];
  readonly opts: RenderOptions;
  readonly wantOutline: boolean;

  constructor(src: string, opts: RenderOptions, wantOutline: boolean) {
    this.src = src;
    this.starts = lineStarts(src);
    this.opts = opts;
    this.wantOutline = wantOutline;
  }

  lineOf(pos: number): number {
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= pos) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  }

  text(from: number, to: number): string {
    return this.src.slice(from, to);
  }

  dl(node: SyntaxNode): string {
    return ` data-line="${this.lineOf(node.from)}"`;
  }

  collectRefs(top: SyntaxNode): void {
    // Definitions sit at block level, inside quotes and list items too; walked without recursion.
    const stack: SyntaxNode[] = [top];
    while (stack.length) {
      const n = stack.pop()!;
      if (n.name === 'LinkReference') {
        const label = n.getChild('LinkLabel');
        const url = n.getChild('URL');
        if (label && url) {
          const key = normalizeRefLabel(this.text(label.from, label.to));
          if (key && !this.refs.has(key)) this.refs.set(key, stripAngleBrackets(this.text(url.from, url.to)));
        }
        continue;
      }
      if (n.name === 'Document' || n.name === 'Blockquote' || n.name === 'BulletList' || n.name === 'OrderedList' || n.name === 'ListItem') {
        const kids = children(n);
        for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
      }
    }
  }

  // ---- blocks ----------------------------------------------------------------------------

  blocks(nodes: SyntaxNode[], depth: number, inListItem: boolean): string {
    let out = '';
    for (const n of nodes) out += this.block(n, depth, inListItem);
    return out;
  }

  block(n: SyntaxNode, depth: number, inListItem = false): string {
    const name = n.name;
    if (MARKS.has(name)) return '';
    if (depth > MAX_DEPTH) return `<p class="sm-raw"${this.dl(n)}>${escapeText(this.text(n.from, n.to))}</p>`;
    const d = depth + 1;
    switch (name) {
      case 'Paragraph': {
        const inner = this.inline(n, n.from, n.to, d);
        return inListItem ? inner : `<p${this.dl(n)}>${inner}</p>`;
      }
      case 'ATXHeading1': case 'ATXHeading2': case 'ATXHeading3':
      case 'ATXHeading4': case 'ATXHeading5': case 'ATXHeading6':
      case 'SetextHeading1': case 'SetextHeading2':
        return this.heading(n, d);
      case 'BulletList':
        return `<ul${this.dl(n)}>${this.blocks(children(n), d, false)}</ul>`;
      case 'OrderedList':
        return `<ol${this.dl(n)}>${this.blocks(children(n), d, false)}</ol>`;
      case 'ListItem':
        return `<li${this.dl(n)}>${this.blocks(children(n), d, true)}</li>`;
      case 'Task': {
        const marker = n.getChild('TaskMarker');
        const ticked = !!marker && /\[[xX]\]/.test(this.text(marker.from, marker.to));
        const from = marker ? marker.to : n.from;
        const inner = this.inline(n, from, n.to, d).replace(/^[ \t]+/, '');
        return `<span class="sm-task"><input type="checkbox" disabled${ticked ? ' checked' : ''}> ${inner}</span>`;
      }
      case 'Blockquote':
        return `<blockquote${this.dl(n)}>${this.blocks(children(n), d, false)}</blockquote>`;
      case 'FencedCode': {
        const info = n.getChild('CodeInfo');
        const lang = info ? this.text(info.from, info.to).trim().split(/\s+/)[0] : '';
        const body = n.getChild('CodeText');
        return this.code(n, lang, body ? this.text(body.from, body.to) : '');
      }
      case 'CodeBlock': {
        const pieces = n.getChildren('CodeText').map((c) => this.text(c.from, c.to).replace(/\n$/, ''));
        return this.code(n, '', pieces.join('\n'));
      }
      case 'HorizontalRule':
        return `<hr${this.dl(n)}>`;
      case 'Table':
        return this.table(n, d);
      case 'LinkReference':
        return '';
      case 'HTMLBlock': case 'CommentBlock': case 'ProcessingInstructionBlock':
        // Markup in the text is shown as the text it is.
        return `<p class="sm-raw"${this.dl(n)}>${escapeText(this.text(n.from, n.to))}</p>`;
      default: {
        const kids = children(n);
        return kids.length ? this.blocks(kids, d, inListItem) : escapeText(this.text(n.from, n.to));
      }
    }
  }

  heading(n: SyntaxNode, depth: number): string {
    const setext = n.name.startsWith('Setext');
    const level = Number(n.name.slice(-1));
    const marks = n.getChildren('HeaderMark');
    let from = n.from;
    let to = n.to;
    if (setext) {
      if (marks.length) to = marks[marks.length - 1].from;
    } else {
      if (marks.length && marks[0].from === n.from) from = marks[0].to;
      const last = marks[marks.length - 1];
      if (marks.length > 1 && last.to === n.to) to = last.from;
    }
    const html = this.inline(n, from, to, depth, true).trim();
    if (this.wantOutline) {
      this.outline.push({ id: String(this.lineOf(n.from)), level, text: outlineText(html), line: this.lineOf(n.from) });
    }
    return `<h${level}${this.dl(n)}>${html}</h${level}>`;
  }

  code(n: SyntaxNode, lang: string, text: string): string {
    let count = 0;
    if (text !== '') {
      count = text.split('\n').length;
      if (text.endsWith('\n')) count -= 1;
    }
    let gutter = '';
    for (let i = 1; i <= count; i++) gutter += `<span>${i}</span>`;
    const langAttr = lang ? ` data-lang="${escapeAttr(lang)}"` : '';
    const bar = lang ? `<div class="sm-code-bar"><span class="sm-code-lang">${escapeText(lang)}</span></div>` : '';
    const cls = lang ? ` class="language-${escapeAttr(lang)}"` : '';
    return (
      `<div class="sm-code"${langAttr}${this.dl(n)}>${bar}<div class="sm-code-body">` +
      `<div class="sm-code-gutter" aria-hidden="true">${gutter}</div>` +
      `<pre class="sm-code-pre"><code${cls}>${escapeText(text)}</code></pre></div></div>`
    );
  }

  table(n: SyntaxNode, depth: number): string {
    let aligns: string[] = [];
    for (const c of children(n)) {
      if (c.name === 'TableDelimiter') aligns = parseAlignments(this.text(c.from, c.to));
    }
    const row = (r: SyntaxNode, tag: 'th' | 'td') => {
      let out = '<tr>';
      let i = 0;
      for (const cell of r.getChildren('TableCell')) {
        const a = aligns[i++];
        out += `<${tag}${a ? ` style="text-align:${a}"` : ''}>${this.inline(cell, cell.from, cell.to, depth)}</${tag}>`;
      }
      return out + '</tr>';
    };
    let head = '';
    let body = '';
    for (const c of children(n)) {
      if (c.name === 'TableHeader') head += row(c, 'th');
      else if (c.name === 'TableRow') body += row(c, 'td');
    }
    return `<table${this.dl(n)}><thead>${head}</thead><tbody>${body}</tbody></table>`;
  }

  // ---- inline ----------------------------------------------------------------------------

  /** The inline content of `parent` between `from` and `to`. */
  inline(parent: SyntaxNode, from: number, to: number, depth: number, trimHeading = false): string {
    void trimHeading;
    if (depth > MAX_DEPTH) return escapeText(this.text(from, to));
    let out = '';
    let pos = from;
    let dropSpace = false;
    for (let c = parent.firstChild; c; c = c.nextSibling) {
      if (c.to <= from) continue;
      if (c.from >= to) break;
      if (c.from > pos) out += this.plain(pos, c.from, dropSpace);
      dropSpace = false;
      if (c.name === 'QuoteMark') dropSpace = true;
      out += this.inlineNode(c, depth + 1);
      pos = Math.max(pos, c.to);
    }
    if (pos < to) out += this.plain(pos, to, dropSpace);
    return out;
  }

  plain(from: number, to: number, dropSpace: boolean): string {
    let s = this.text(from, to);
    if (dropSpace && (s[0] === ' ' || s[0] === '\t')) s = s.slice(1);
    return escapeText(s);
  }

  inlineNode(n: SyntaxNode, depth: number): string {
    if (MARKS.has(n.name)) return '';
    if (depth > MAX_DEPTH) return escapeText(this.text(n.from, n.to));
    switch (n.name) {
      case 'Emphasis':
        return `<em>${this.inline(n, n.from, n.to, depth)}</em>`;
      case 'StrongEmphasis':
        return `<strong>${this.inline(n, n.from, n.to, depth)}</strong>`;
      case 'Strikethrough':
        return `<del>${this.inline(n, n.from, n.to, depth)}</del>`;
      case 'InlineCode': {
        const marks = n.getChildren('CodeMark');
        const from = marks.length ? marks[0].to : n.from;
        const to = marks.length > 1 ? marks[marks.length - 1].from : n.to;
        return `<code>${escapeText(this.text(from, to))}</code>`;
      }
      case 'Escape':
        return escapeText(this.text(n.from + 1, n.to));
      case 'Entity': {
        const s = this.text(n.from, n.to);
        return ENTITY.test(s) ? s : escapeText(s);
      }
      case 'HardBreak':
        return '<br>';
      case 'Link':
        return this.link(n, depth, false);
      case 'Image':
        return this.link(n, depth, true);
      case 'Autolink': {
        const u = n.getChild('URL');
        const url = u ? this.text(u.from, u.to) : stripAngleBrackets(this.text(n.from, n.to));
        return anchor(url, escapeText(url));
      }
      case 'URL': {
        const url = this.text(n.from, n.to);
        return anchor(url, escapeText(url));
      }
      default:
        return escapeText(this.text(n.from, n.to));
    }
  }

  /** A link or an image: its target from its own URL or a reference definition. */
  link(n: SyntaxNode, depth: number, image: boolean): string {
    const marks = n.getChildren('LinkMark');
    const open = marks[0];
    const close = marks.find((m, i) => i > 0 && this.text(m.from, m.to) === ']');
    const urlNode = n.getChild('URL');
    const labelNode = n.getChild('LinkLabel');
    const textFrom = open ? open.to : n.from;
    const textTo = close ? close.from : n.to;
    let url: string | null = null;
    let linkText = { from: textFrom, to: textTo };
    if (urlNode) {
      url = stripAngleBrackets(this.text(urlNode.from, urlNode.to));
    } else if (labelNode) {
      let label = this.text(labelNode.from, labelNode.to);
      if (normalizeRefLabel(label) === '') label = this.text(textFrom, textTo);
      url = this.refs.get(normalizeRefLabel(label)) ?? null;
    }
    if (url === null) return escapeText(this.text(n.from, n.to));
    if (image) {
      const alt = this.text(linkText.from, linkText.to).trim();
      const decision = this.opts.imageUrl?.(url);
      if (decision && 'blocked' in decision && decision.blocked) {
        const note = decision.note || DEFAULT_BLOCKED_NOTE;
        // a picture carried in the reference itself is not spelled out
        if (/^\s*data:/i.test(url)) return `<span class="sm-img-blocked">${escapeText(note)}</span>`;
        return `<span class="sm-img-blocked" title="${escapeAttr(url)}">${escapeText(note)}：${escapeText(url)}</span>`;
      }
      const src = decision && 'src' in decision ? decision.src : url;
      return `<img src="${escapeAttr(src)}" alt="${escapeAttr(alt)}" loading="lazy">`;
    }
    linkText = { from: textFrom, to: textTo };
    return anchor(url, this.inline(n, linkText.from, linkText.to, depth));
  }
}

function anchor(url: string, inner: string): string {
  return `<a href="${escapeAttr(url)}" target="_blank" rel="noreferrer noopener">${inner}</a>`;
}

function outlineText(html: string): string {
  return html
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .trim();
}

function run(source: string, options: RenderOptions, wantOutline: boolean): { blocks: string[]; outline: OutlineEntry[] } {
  const r = new Renderer(source, options, wantOutline);
  let tree;
  try {
    tree = parser.parse(source);
  } catch {
    // A text the parser cannot take (nesting beyond its own stack) is shown as plain lines.
    return { blocks: [fallback(source)], outline: [] };
  }
  const top = tree.topNode;
  r.collectRefs(top);
  const blocks: string[] = [];
  for (let c = top.firstChild; c; c = c.nextSibling) blocks.push(r.block(c, 0));
  return { blocks, outline: r.outline };
}

function fallback(source: string): string {
  return `<p class="sm-raw" data-line="1">${escapeText(source)}</p>`;
}

export function renderMarkdown(source: string, options: RenderOptions = {}): string {
  return run(source, options, false).blocks.join('');
}

export function renderMarkdownWithOutline(source: string, options: RenderOptions = {}): { html: string; outline: OutlineEntry[] } {
  const r = run(source, options, true);
  return { html: r.blocks.join(''), outline: r.outline };
}

/**
 * The HTML of each top-level block in order (their concatenation is `renderMarkdown`'s result),
 * so that a shown preview can replace only the blocks an edit changed.
 */
export function renderMarkdownBlocks(source: string, options: RenderOptions = {}, wantOutline = false): { blocks: string[]; outline: OutlineEntry[] } {
  return run(source, options, wantOutline);
}

export function extractOutline(source: string): OutlineEntry[] {
  return run(source, {}, true).outline;
}

// A novel's text as the paper view lays it out: chapter headings and paragraphs (blocks), the
// chapters with their first block, and the arithmetic of pages, chapters and reading position.
import { lineClass } from './chapters';

export const MAX_BLOCKS = 12_000;
// A text with more characters than this is laid out only up to here, so that a huge run (or a
// binary file named .txt) never holds the page's layout for long.
export const MAX_LAYOUT_CHARS = 4_000_000;

export interface NovelBlock {
  kind: 'chapter' | 'para';
  text: string;
  indent: boolean;
  /** The chapter it belongs to (1-based), 0 before the first heading. */
  chapter: number;
  /** 1-based source line of its first line. */
  line: number;
}

export interface NovelChapter {
  index: number;
  title: string;
  line: number;
  blockStart: number;
}

export interface NovelLayout {
  blocks: NovelBlock[];
  chapters: NovelChapter[];
  truncated: boolean;
}

export function buildBlocks(text: string): NovelLayout {
  const blocks: NovelBlock[] = [];
  const chapters: NovelChapter[] = [];
  let truncated = false;
  let open: NovelBlock | null = null;
  let openLines: string[] = [];
  let prevBlank = true;
  let chars = 0;
  const close = () => {
    if (open) open.text = openLines.join('\n');
    open = null;
    openLines = [];
  };
  const lines = text.split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    chars += line.length + 1;
    if (chars > MAX_LAYOUT_CHARS) {
      truncated = true;
      break;
    }
    const cls = lineClass(line);
    if (cls === 'blank') {
      close();
      prevBlank = true;
      continue;
    }
    if (cls === 'chapter') {
      close();
      if (blocks.length >= MAX_BLOCKS) {
        truncated = true;
        break;
      }
      const title = line.trim();
      chapters.push({ index: chapters.length + 1, title, line: i + 1, blockStart: blocks.length });
      blocks.push({ kind: 'chapter', text: title, indent: false, chapter: chapters.length, line: i + 1 });
    } else if (open) {
      openLines.push(line);
    } else {
      if (blocks.length >= MAX_BLOCKS) {
        truncated = true;
        break;
      }
      open = { kind: 'para', text: '', indent: cls === 'para' && prevBlank, chapter: chapters.length, line: i + 1 };
      openLines = [line];
      blocks.push(open);
    }
    prevBlank = false;
  }
  close();
  return { blocks, chapters, truncated };
}

/** Whether a block is a heading that repeats the heading just before it (it stays on that page). */
function repeatsHeading(blocks: NovelBlock[], i: number): boolean {
  const b = blocks[i];
  const prev = blocks[i - 1];
  return b.kind === 'chapter' && !!prev && prev.kind === 'chapter' && prev.text === b.text;
}

/** Blocks of the first part the paper lays out (the first page waits for it): 20-60 ms of layout. */
export const PART_BLOCKS = 200;
/** Blocks of each later part, laid out while the first pages are read: 100-300 ms each. */
export const LATER_PART_BLOCKS = 600;

/** A run of blocks [from, to) laid out on its own. */
export interface BlockPart {
  from: number;
  to: number;
}

/**
 * The blocks cut into parts the paper lays out one at a time. Every chapter heading (but one
 * repeating the heading before it) starts a new page, so a page never holds two parts and the
 * pages of a part follow those of the parts before it, the same as one flow of every block. A
 * part takes whole chapters until it holds `first` blocks (the first part) or `later` blocks (the
 * others); a longer chapter is a part of its own.
 */
export function splitParts(blocks: NovelBlock[], first = PART_BLOCKS, later = LATER_PART_BLOCKS): BlockPart[] {
  const parts: BlockPart[] = [];
  let from = 0;
  for (let i = 1; i < blocks.length; i++) {
    if (i - from >= (parts.length ? later : first) && blocks[i].kind === 'chapter' && !repeatsHeading(blocks, i)) {
      parts.push({ from, to: i });
      from = i;
    }
  }
  if (blocks.length) parts.push({ from, to: blocks.length });
  return parts;
}

const ESC: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const escapeHtml = (t: string): string => t.replace(/[&<>"]/g, (c) => ESC[c]);

/**
 * The blocks as the markup of the paper's flow, every text escaped: chapters as second-level
 * headings ("np-chapter tl-page", `data-chapter`), paragraphs as "np-para" (plus "indent");
 * `data-b` numbers the blocks for measuring. A heading written twice in a row gets "repeat".
 * One string for thousands of blocks: the page takes it in one parse instead of one node at a time.
 * `from` and `to` write one part of the blocks, numbered as in the whole.
 */
export function blocksHtml(blocks: NovelBlock[], from = 0, to = blocks.length): string {
  const out: string[] = [];
  for (let i = Math.max(0, from); i < Math.min(to, blocks.length); i++) {
    const b = blocks[i];
    const text = escapeHtml(b.text);
    if (b.kind === 'chapter') {
      const repeat = repeatsHeading(blocks, i) ? ' repeat' : '';
      out.push(`<h2 class="np-chapter tl-page${repeat}" data-chapter="${b.chapter}" data-b="${i}">${text}</h2>`);
    } else {
      out.push(`<p class="np-para${b.indent ? ' indent' : ''}" data-b="${i}">${text}</p>`);
    }
  }
  return out.join('');
}

export interface ChapterPlace {
  /** 1-based chapter, 0 before the first. */
  chapter: number;
  pageInChapter: number;
  pagesInChapter: number;
  name: string;
}

/** Where a page is among the chapters, given each chapter's first page (null while unknown). */
export function chapterPlace(page: number, count: number, chapters: NovelChapter[], firstPages: (number | null)[]): ChapterPlace {
  let c = 0;
  for (let i = 0; i < chapters.length; i++) {
    const p = firstPages[i];
    if (p !== null && p !== undefined && p <= page) c = i + 1;
  }
  if (c === 0) return { chapter: 0, pageInChapter: page, pagesInChapter: count, name: '卷首' };
  const first = firstPages[c - 1]!;
  const nextFirst = c < chapters.length ? firstPages[c] : null;
  const end = nextFirst !== null && nextFirst !== undefined ? nextFirst - 1 : count;
  return { chapter: c, pageInChapter: page - first + 1, pagesInChapter: Math.max(1, end - first + 1), name: chapters[c - 1].title };
}

/** The chapter position text of the bar. */
export function chapterPositionText(place: ChapterPlace, count: number, pending = false): string {
  return place.chapter === 0
    ? `卷首 · 共 ${pending ? '…' : count} 页`
    : `第 ${place.chapter} 章 · 本章第 ${place.pageInChapter} / ${place.pagesInChapter} 页`;
}

/** The page of the last block starting at or before a source line (null without one). */
export function pageOfLine(blocks: NovelBlock[], blockPages: number[], line: number): number | null {
  let page: number | null = null;
  for (let i = 0; i < blocks.length && blocks[i].line <= line; i++) page = blockPages[i] ?? page;
  return page;
}

/** The source line shown on a page (the line of the last block starting on or before it). */
export function lineOfPage(blocks: NovelBlock[], blockPages: number[], page: number): number | null {
  let line: number | null = null;
  for (let i = 0; i < blocks.length; i++) {
    const p = blockPages[i];
    if (p === undefined || p > page) break;
    line = blocks[i].line;
  }
  return line;
}

/** The share of a line in the text's last block line, in whole percent 0..100. */
export function linePercent(line: number, lastLine: number): number {
  if (!(lastLine > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((line / lastLine) * 100)));
}

export interface Press {
  x: number;
  y: number;
  t: number;
}

/** A pointer that went up within 600 ms and 8 px of where it went down. */
export function isTap(down: Press, up: Press): boolean {
  return up.t - down.t <= 600 && Math.abs(up.x - down.x) <= 8 && Math.abs(up.y - down.y) <= 8;
}

/** Which third of the stage a tap hit: -1 left (previous), 1 right (next), 0 the middle. */
export function tapZone(x: number, left: number, width: number): -1 | 0 | 1 {
  if (!(width > 0)) return 0;
  const f = (x - left) / width;
  return f < 1 / 3 ? -1 : f > 2 / 3 ? 1 : 0;
}

export const WHEEL_PAUSE_MS = 220;

/** Turns wheel events into page steps: at most one per 220 ms since the last turning one. */
export class WheelTurner {
  #last = -Infinity;
  /** The step of an event (0: leave it to the page). */
  step(deltaY: number, ctrl: boolean, now: number): { handled: boolean; step: -1 | 0 | 1 } {
    if (ctrl || !deltaY) return { handled: false, step: 0 };
    if (now - this.#last < WHEEL_PAUSE_MS) return { handled: true, step: 0 };
    this.#last = now;
    return { handled: true, step: deltaY > 0 ? 1 : -1 };
  }
}

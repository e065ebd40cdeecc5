// Chapters of plain-text novels: heading numerals, the heading patterns of Chinese web novels and
// English books, the chapter outline of a text, whether a text reads as a novel, and the class of
// one line for the editor's reading layout.

const NUM = '[0-9０-９零一二三四五六七八九十百千两]';

const VOLUME_RES: readonly RegExp[] = [
  new RegExp(`^第${NUM}{1,12}\\s*[部卷篇册辑]`, 'i'),
  new RegExp(`^卷${NUM}{1,12}`, 'i'),
  /^[上中下]\s*卷/i,
  /^(?:part|book|volume|vol)(?:\.\s*|\s+)\d+/i,
];
const CHAPTER_A = new RegExp(`^第(${NUM}{1,12})\\s*[章回节话幕]`, 'i');
const CHAPTER_B = /^chapter\s+(\d+)(?:\s*[:：.、\-—]\s*.*)?/i;
const CHAPTER_C = new RegExp(`^(?:序章|楔子|前言|引子|序言|序篇|序曲|尾声|终章|终篇|后记|完结篇|番外篇?(?:\\s*第${NUM}{1,12})?)`, 'i');

/** Lines that start with an English heading word and a number are headings even with a full stop. */
const NUMBERED_EN = /^(?:chapter|part|book|volume|vol)\.?\s*\d/i;
const SENTENCE = /[。…；.]/;
const SEPARATOR = '[\\s\\u3000。！？；…—·:：、.．"“”‘’「」『』()（）]';
const HEAD_START = '(?=[第卷上中下序楔前引尾终后完番cCpPbBvV])';
/** A separator followed by a character an embedded heading can start with. */
const EMBED_AT = new RegExp(SEPARATOR + HEAD_START, 'g');

/** Kinds of UTF-16 code units: a heading can start at a `HEAD` unit that follows a `SEP` one. */
const HEAD = 1;
const SEP = 2;
/** Whitespace and line terminators as `\s` knows them. */
const SPACES = '\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff';
const KIND = ((): Uint8Array => {
  const kind = new Uint8Array(0x10000);
  for (const ch of '第卷上中下序楔前引尾终后完番cCpPbBvV') kind[ch.charCodeAt(0)] |= HEAD;
  for (const ch of SPACES + '。！？；…—·:：、.．"“”‘’「」『』()（）') kind[ch.charCodeAt(0)] |= SEP;
  return kind;
})();

/** The first place from `from` on where a heading can start: a heading character at the text's
 *  start or after a separator; -1 when there is none. */
export function nextHead(src: string, from: number): number {
  const n = src.length;
  for (let i = from; i < n; i++) {
    if ((KIND[src.charCodeAt(i)] & HEAD) !== 0 && (i === 0 || (KIND[src.charCodeAt(i - 1)] & SEP) !== 0)) return i;
  }
  return -1;
}

const NON_BLANK = /\S/g;

/** Whether src[from, to) holds anything but whitespace. */
function hasText(src: string, from: number, to: number): boolean {
  if (from >= to) return false;
  NON_BLANK.lastIndex = from;
  const m = NON_BLANK.exec(src);
  return m !== null && m.index < to;
}
const TRAILING = /[\s「」『』"'()（）]+$/;

export const MAX_SCAN_CHARS = 5_000_000;
export const MAX_NODES = 3000;
const MAX_LINE = 2000;
const MAX_HEADING = 60;
const MAX_REST = 30;

const DIGITS: Record<string, number> = {
  零: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9,
};
const UNITS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 };

/** The value of a heading numeral (ASCII, full-width or Chinese digits), or null. */
export function parseNumeral(text: string): number | null {
  if (!text) return null;
  let total = 0;
  let section = 0;
  let digit = 0;
  for (const ch of text) {
    const code = ch.charCodeAt(0);
    const ascii = code >= 0xff10 && code <= 0xff19 ? code - 0xff10 : code >= 48 && code <= 57 ? code - 48 : -1;
    if (ascii >= 0) {
      digit = digit * 10 + ascii;
    } else if (ch in DIGITS) {
      digit = DIGITS[ch];
    } else if (ch in UNITS) {
      section += (digit || 1) * UNITS[ch];
      digit = 0;
    } else if (ch === '万') {
      total += (section + digit) * 10000;
      section = 0;
      digit = 0;
    } else {
      return null;
    }
  }
  return total + section + digit;
}

export interface ChapterHead {
  /** length of the heading part at the start of the text */
  len: number;
  num: number | null;
}

/** The chapter heading at the start of a text, or null. */
export function chapterOf(text: string): ChapterHead | null {
  let m = CHAPTER_A.exec(text);
  if (m) return { len: m[0].length, num: parseNumeral(m[1]) };
  m = CHAPTER_B.exec(text);
  if (m) return { len: m[0].length, num: Number(m[1]) };
  m = CHAPTER_C.exec(text);
  if (m) return { len: m[0].length, num: null };
  return null;
}

/** The length of the volume heading at the start of a text, or 0. */
function volumeLen(text: string): number {
  for (const re of VOLUME_RES) {
    const m = re.exec(text);
    if (m) return m[0].length;
  }
  return 0;
}

function isHeadingCandidate(trimmed: string): boolean {
  return trimmed.length <= MAX_HEADING && (NUMBERED_EN.test(trimmed) || !SENTENCE.test(trimmed));
}

export interface OutlineNode {
  id: string;
  name: string;
  level: number;
  line: number;
  endLine: number;
  kind: 'section';
}

export interface ChapterScan {
  nodes: OutlineNode[];
  truncated: boolean;
}

interface Open {
  node: OutlineNode;
  children: number;
}

const cleanName = (s: string): string => s.replace(TRAILING, '');
const shortClean = (s: string): boolean => s.trim().length <= MAX_REST && !SENTENCE.test(s);

/** The volume and chapter outline of a novel's text. */
export function scanChapters(text: string): ChapterScan {
  return scan(text, Infinity, nextHead);
}

/** The outline with another search for the places where a heading can start (`nextHead`'s contract). */
export function scanChaptersWith(text: string, next: (src: string, from: number) => number): ChapterScan {
  return scan(text, Infinity, next);
}

/** The outline, stopping early once `enoughChapters` chapter nodes exist. */
function scan(text: string, enoughChapters: number, next: (src: string, from: number) => number): ChapterScan {
  let truncated = text.length > MAX_SCAN_CHARS;
  const src = truncated ? text.slice(0, MAX_SCAN_CHARS) : text;
  const nodes: OutlineNode[] = [];
  const open: Open[] = [];
  let topCount = 0;
  let volumeSeen = false;
  let volumeName: string | null = null;
  let lastNum: number | null = null;
  let prevChapter = false;
  /** where the last line that held a chapter heading ends; -1 after a volume line */
  let lastChapterEnd = -1;
  let lineEnd = 0;
  let lineNo = 0;
  let full = false;
  let chapters = 0;

  const add = (name: string, level: number): boolean => {
    if (nodes.length >= MAX_NODES) {
      full = true;
      return false;
    }
    while (open.length > level) {
      const o = open.pop()!;
      o.node.endLine = Math.max(o.node.line, lineNo - 1);
    }
    const parent = level > 0 ? open[level - 1] : undefined;
    const id = parent ? `${parent.node.id}/${parent.children++}` : String(topCount++);
    const node: OutlineNode = { id, name, level: parent ? level : 0, line: lineNo, endLine: lineNo, kind: 'section' };
    nodes.push(node);
    open.push({ node, children: 0 });
    return true;
  };
  const chapterLevel = () => (volumeSeen && open.length > 0 ? 1 : 0);
  const addVolume = (name: string, always: boolean) => {
    if (always || name !== volumeName) add(name, 0);
    volumeName = name;
    volumeSeen = true;
  };
  const addChapter = (name: string, num: number | null) => {
    if ((num === null || num !== lastNum || !prevChapter) && add(name, chapterLevel()) && ++chapters >= enoughChapters) full = true;
    lastNum = num;
    lastChapterEnd = lineEnd;
  };

  /** A heading at the start of a heading line; false when the line holds none. */
  const atStart = (t: string): boolean => {
    const vl = volumeLen(t);
    if (vl > 0) {
      const rest = t.slice(vl).trimStart();
      const ch = rest ? chapterOf(rest) : null;
      if (ch) {
        addVolume(t.slice(0, vl).trim(), false);
        addChapter(rest, ch.num);
      } else {
        addVolume(t, true);
        lastChapterEnd = -1;
      }
      return true;
    }
    const ch = chapterOf(t);
    if (!ch) return false;
    addChapter(t, ch.num);
    return true;
  };

  /** A heading after a separator inside the line; false when there is none. */
  const embedded = (t: string): boolean => {
    // the rest after a heading is at most 60 characters: only the line's tail can hold one
    EMBED_AT.lastIndex = Math.max(0, t.length - MAX_HEADING - 1);
    for (let m = EMBED_AT.exec(t); m; m = EMBED_AT.exec(t)) {
      const i = m.index + 1;
      EMBED_AT.lastIndex = i;
      const rest = t.slice(i);
      const vl = volumeLen(rest);
      if (vl > 0) {
        const after = rest.slice(vl).trimStart();
        const ch = after ? chapterOf(after) : null;
        if (ch && shortClean(after.slice(ch.len))) {
          addVolume(cleanName(rest.slice(0, vl)), false);
          addChapter(cleanName(after), ch.num);
          return true;
        }
        // a volume named inside prose only counts when nothing sentence-like follows it
        if (shortClean(rest.slice(vl))) {
          addVolume(cleanName(rest), true);
          lastChapterEnd = -1;
          return true;
        }
        continue;
      }
      const ch = chapterOf(rest);
      if (ch && shortClean(rest.slice(ch.len))) {
        addChapter(cleanName(rest), ch.num);
        return true;
      }
    }
    return false;
  };

  // Only lines where a heading can start are looked at: a line holding one of the heading
  // characters at its start or after a separator (line breaks and blanks are separators). A plain
  // loop over the code units with a table finds them; the engine's expressions test every position
  // of a character class several times slower. Lines are counted as far as the found ones.
  let counted = 0;
  const countTo = (at: number) => {
    for (let i = src.indexOf('\n', counted); i >= 0 && i < at; i = src.indexOf('\n', i + 1)) lineNo++;
    counted = at;
  };
  lineNo = 1;
  const n = src.length;
  for (let at = next(src, 0); at >= 0 && !full; at = next(src, at + 1)) {
    const ls = src.lastIndexOf('\n', at - 1) + 1;
    let le = src.indexOf('\n', at);
    if (le < 0) le = n;
    // on from the line's end: its break is a separator for a heading at the next line's start
    at = le;
    if (le - ls > MAX_LINE) continue;
    countTo(ls);
    // a chapter repeats the previous one only when no text line stands between them
    prevChapter = lastChapterEnd >= 0 && !hasText(src, lastChapterEnd, ls);
    lineEnd = le;
    let line = src.slice(ls, le);
    if (line.endsWith('\r')) line = line.slice(0, -1);
    const t = line.trim();
    if (!(isHeadingCandidate(t) && atStart(t)) && !full) embedded(t);
  }
  if (full) {
    countTo(counted);
  } else {
    countTo(src.length);
    if (src.endsWith('\n') && lineNo > 1) lineNo--;
  }
  if (full) truncated = true;
  for (const o of open) o.node.endLine = Math.max(o.node.line, lineNo);
  return { nodes, truncated };
}

/** The chapter pattern at the start of a trimmed text. */
export function isChapterHeading(text: string): boolean {
  return chapterOf(text) !== null;
}

/** At least three chapter headings in the text's outline. */
export function looksLikeNovel(text: string): boolean {
  let n = 0;
  for (const node of scan(text, 3, nextHead).nodes) {
    if (chapterOf(node.name.trim()) && ++n >= 3) return true;
  }
  return false;
}

export type LineClass = 'blank' | 'chapter' | 'indented' | 'para';

/** How the reading layout shows one line. */
export function lineClass(line: string): LineClass {
  const t = line.trim();
  if (!t) return 'blank';
  if (isHeadingCandidate(t) && (chapterOf(t) || volumeLen(t) > 0)) return 'chapter';
  const c = line.charCodeAt(0);
  if (c === 32 || c === 9 || c === 0x3000) return 'indented';
  return 'para';
}

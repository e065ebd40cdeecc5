// Chapters of plain-text novels: heading numerals, the heading patterns of Chinese web novels and
// English books, the chapter outline of a text, whether a text reads as a novel, and the class of
// one line for the editor's reading layout.

const NUM = '[0-9０-９零一二三四五六七八九十百千两]';

// Volume headings: "第" with one to twelve numerals, blanks and one of 部卷篇册辑 (read by
// `afterNumbered`), and these. Chapter headings: "第" with the numerals, blanks and one of 章回节话幕
// (read the same way), and CHAPTER_B and CHAPTER_C.
const VOLUME_JUAN = new RegExp(`^卷${NUM}{1,12}`, 'i');
const VOLUME_PART = /^[上中下]\s*卷/i;
const VOLUME_EN = /^(?:part|book|volume|vol)(?:\.\s*|\s+)\d+/i;
const CHAPTER_B = /^chapter\s+(\d+)(?:\s*[:：.、\-—]\s*.*)?/i;
const CHAPTER_C = new RegExp(`^(?:序章|楔子|前言|引子|序言|序篇|序曲|尾声|终章|终篇|后记|完结篇|番外篇?(?:\\s*第${NUM}{1,12})?)`, 'i');

/** Lines that start with an English heading word and a number are headings even with a full stop. */
const NUMBERED_EN = /^(?:chapter|part|book|volume|vol)\.?\s*\d/i;
const SENTENCE = /[。…；.]/;
const SEPARATOR = '[\\s\\u3000。！？；…—·:：、.．"“”‘’「」『』()（）]';
const HEAD_START = '(?=[第卷上中下序楔前引尾终后完番cCpPbBvV])';
/** A separator followed by a character an embedded heading can start with. */
const EMBED_AT = new RegExp(SEPARATOR + HEAD_START, 'g');

/** Kinds of UTF-16 code units: a heading can start at a `HEAD` unit that follows a `SEP` one;
 *  `BREAK` is the line feed (counted on the way), `BLANK` what `\s` matches, `NUMERAL` a heading
 *  numeral's digit, `CHAPTER_MARK` and `VOLUME_MARK` what ends "第…章" and "第…卷", `STOP` what
 *  ends a sentence. */
const HEAD = 1;
const SEP = 2;
const BREAK = 4;
const BLANK = 8;
const NUMERAL = 16;
const CHAPTER_MARK = 32;
const VOLUME_MARK = 64;
const STOP = 128;
/** Whitespace and line terminators as `\s` knows them. */
const SPACES = '\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff';
const KIND = ((): Uint8Array => {
  const kind = new Uint8Array(0x10000);
  for (const ch of '第卷上中下序楔前引尾终后完番cCpPbBvV') kind[ch.charCodeAt(0)] |= HEAD;
  for (const ch of SPACES + '。！？；…—·:：、.．"“”‘’「」『』()（）') kind[ch.charCodeAt(0)] |= SEP;
  for (const ch of SPACES) kind[ch.charCodeAt(0)] |= BLANK;
  kind[10] |= BREAK;
  for (const ch of '0123456789０１２３４５６７８９零一二三四五六七八九十百千两') kind[ch.charCodeAt(0)] |= NUMERAL;
  for (const ch of '章回节话幕') kind[ch.charCodeAt(0)] |= CHAPTER_MARK;
  for (const ch of '部卷篇册辑') kind[ch.charCodeAt(0)] |= VOLUME_MARK;
  for (const ch of '。…；.') kind[ch.charCodeAt(0)] |= STOP;
  return kind;
})();

/** Line feeds passed by the last call of `nextHead`: in [from, the place found), or to the end. */
let breaksPassed = 0;

/** The first place from `from` on where a heading can start: a heading character at the text's
 *  start or after a separator; -1 when there is none. */
export function nextHead(src: string, from: number): number {
  const n = src.length;
  let breaks = 0;
  let i = Math.max(0, from);
  let prev = i === 0 ? SEP : i < n ? KIND[src.charCodeAt(i - 1)] : 0;
  // four units a step: most runs of four hold neither a heading character nor a line feed, and
  // are passed with one test
  for (; i + 3 < n; i += 4) {
    const a = KIND[src.charCodeAt(i)];
    const b = KIND[src.charCodeAt(i + 1)];
    const c = KIND[src.charCodeAt(i + 2)];
    const d = KIND[src.charCodeAt(i + 3)];
    if (((a | b | c | d) & (HEAD | BREAK)) !== 0) {
      if ((a & HEAD) !== 0 && (prev & SEP) !== 0) {
        breaksPassed = breaks;
        return i;
      }
      breaks += (a & BREAK) >> 2;
      if ((b & HEAD) !== 0 && (a & SEP) !== 0) {
        breaksPassed = breaks;
        return i + 1;
      }
      breaks += (b & BREAK) >> 2;
      if ((c & HEAD) !== 0 && (b & SEP) !== 0) {
        breaksPassed = breaks;
        return i + 2;
      }
      breaks += (c & BREAK) >> 2;
      if ((d & HEAD) !== 0 && (c & SEP) !== 0) {
        breaksPassed = breaks;
        return i + 3;
      }
      breaks += (d & BREAK) >> 2;
    }
    prev = d;
  }
  for (; i < n; i++) {
    const a = KIND[src.charCodeAt(i)];
    if ((a & HEAD) !== 0 && (prev & SEP) !== 0) {
      breaksPassed = breaks;
      return i;
    }
    breaks += (a & BREAK) >> 2;
    prev = a;
  }
  breaksPassed = breaks;
  return -1;
}

/** Whether src[from, to) holds anything but whitespace. */
function hasText(src: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if ((KIND[src.charCodeAt(i)] & BLANK) === 0) return true;
  return false;
}
const TRAILING = /[\s「」『』"'()（）]+$/;

export const MAX_SCAN_CHARS = 5_000_000;
export const MAX_NODES = 3000;
const MAX_LINE = 2000;
const MAX_HEADING = 60;
const MAX_REST = 30;

/** Values of the Chinese digits and units by code unit. */
const DIGITS = new Map<number, number>(
  [...'零一二两三四五六七八九'].map((ch, i) => [ch.charCodeAt(0), [0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9][i]]),
);
const UNITS = new Map<number, number>([...'十百千'].map((ch, i) => [ch.charCodeAt(0), 10 ** (i + 1)]));
const TEN_THOUSAND = 0x4e07; // 万

/** The value of a heading numeral (ASCII, full-width or Chinese digits), or null. */
export function parseNumeral(text: string): number | null {
  if (!text) return null;
  let total = 0;
  let section = 0;
  let digit = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    const ascii = code >= 0xff10 && code <= 0xff19 ? code - 0xff10 : code >= 48 && code <= 57 ? code - 48 : -1;
    let v: number | undefined;
    if (ascii >= 0) {
      digit = digit * 10 + ascii;
    } else if ((v = DIGITS.get(code)) !== undefined) {
      digit = v;
    } else if ((v = UNITS.get(code)) !== undefined) {
      section += (digit || 1) * v;
      digit = 0;
    } else if (code === TEN_THOUSAND) {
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
  // each pattern starts with its own characters: only the one the text starts with can match
  const c = text.charCodeAt(0);
  if (c === 0x7b2c /* 第 */) {
    const at = afterNumbered(text);
    return at >= 0 && (KIND[text.charCodeAt(at)] & CHAPTER_MARK) !== 0 ? { len: at + 1, num: parseNumeral(text.slice(1, numeralEnd)) } : null;
  }
  if ((c | 0x20) === 0x63 /* c */) {
    const m = CHAPTER_B.exec(text);
    return m ? { len: m[0].length, num: Number(m[1]) } : null;
  }
  if ((KIND[c] & HEAD) === 0) return null;
  const m = CHAPTER_C.exec(text);
  return m ? { len: m[0].length, num: null } : null;
}

/** Where "第", one to twelve numerals and any blanks at the start of a text end (the place of the
 *  character that names the kind: "章", "卷", ...), or -1; the numerals end at `numeralEnd`. The
 *  same as the start of `CHAPTER_A` and of the first volume pattern, read without an expression. */
let numeralEnd = 0;
function afterNumbered(text: string): number {
  const n = text.length;
  let i = 1;
  while (i < n && (KIND[text.charCodeAt(i)] & NUMERAL) !== 0) i++;
  if (i === 1 || i > 13) return -1;
  numeralEnd = i;
  while (i < n && (KIND[text.charCodeAt(i)] & BLANK) !== 0) i++;
  return i < n ? i : -1;
}

/** The length of the volume heading at the start of a text, or 0. */
export function volumeLen(text: string): number {
  const c = text.charCodeAt(0);
  if (c === 0x7b2c /* 第 */) {
    const at = afterNumbered(text);
    return at >= 0 && (KIND[text.charCodeAt(at)] & VOLUME_MARK) !== 0 ? at + 1 : 0;
  }
  const re =
    c === 0x5377 /* 卷 */ ? VOLUME_JUAN
    : c === 0x4e0a || c === 0x4e2d || c === 0x4e0b /* 上中下 */ ? VOLUME_PART
    : (KIND[c] & HEAD) !== 0 && c < 0x80 ? VOLUME_EN
    : null;
  const m = re ? re.exec(text) : null;
  return m ? m[0].length : 0;
}

/** Whether a text holds a character that ends a sentence (`SENTENCE`). */
function hasStop(text: string): boolean {
  for (let i = 0; i < text.length; i++) if ((KIND[text.charCodeAt(i)] & STOP) !== 0) return true;
  return false;
}

function isHeadingCandidate(trimmed: string): boolean {
  return trimmed.length <= MAX_HEADING && (!hasStop(trimmed) || NUMBERED_EN.test(trimmed));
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

/** The outline with another search for the places where a heading can start (`nextHead`'s
 *  contract; the line feeds it passes are counted here). */
export function scanChaptersWith(text: string, next: (src: string, from: number) => number): ChapterScan {
  return scan(text, Infinity, (src, from) => {
    const at = next(src, from);
    const end = at < 0 ? src.length : at;
    let breaks = 0;
    for (let i = src.indexOf('\n', from); i >= 0 && i < end; i = src.indexOf('\n', i + 1)) breaks++;
    breaksPassed = breaks;
    return at;
  });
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
  // loop over the code units with a table finds them and counts the line feeds it passes; the
  // engine's expressions test every position of a character class several times slower.
  lineNo = 1;
  const n = src.length;
  let at = next(src, 0);
  lineNo += breaksPassed;
  while (at >= 0) {
    const ls = src.lastIndexOf('\n', at - 1) + 1;
    let le = src.indexOf('\n', at);
    if (le < 0) le = n;
    if (le - ls <= MAX_LINE) {
      // a chapter repeats the previous one only when no text line stands between them
      prevChapter = lastChapterEnd >= 0 && !hasText(src, lastChapterEnd, ls);
      lineEnd = le;
      let ts = ls;
      let te = le;
      while (ts < te && (KIND[src.charCodeAt(ts)] & BLANK) !== 0) ts++;
      while (te > ts && (KIND[src.charCodeAt(te - 1)] & BLANK) !== 0) te--;
      const t = src.slice(ts, te);
      if (!(isHeadingCandidate(t) && atStart(t)) && !full) embedded(t);
      if (full) break;
    }
    // on from the line's end: its break is a separator for a heading at the next line's start
    at = next(src, le + 1);
    lineNo += breaksPassed + (le < n ? 1 : 0);
  }
  if (!full) {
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

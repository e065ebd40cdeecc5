// The chapter scanner finds the places where a heading can start with a table loop over the code
// units. The expression it replaced is kept here as the reference: both searches must give the
// same outline, node for node, on generated texts, random texts and a real novel. The heading
// patterns are tried by their first character, and "第…章" and "第…卷" are read without an
// expression: the expressions are kept here too, and both readings must agree.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { chapterOf, nextHead, parseNumeral, scanChapters, scanChaptersWith, volumeLen } from './chapters';

const SEPARATOR = '[\\s\\u3000。！？；…—·:：、.．"“”‘’「」『』()（）]';
const HEAD_CHARS = '[第卷上中下序楔前引尾终后完番cCpPbBvV]';
const CANDIDATE = new RegExp(`(?:^[ \\t\\u3000\\u00a0]*|${SEPARATOR})(?=${HEAD_CHARS})`, 'gm');

/** The expression search: a heading character at a line's start (after blanks) or after a separator. */
function expressionNext(src: string, from: number): number {
  CANDIDATE.lastIndex = from;
  const m = CANDIDATE.exec(src);
  return m ? m.index + m[0].length : -1;
}

describe('places where a heading can start', () => {
  it('the code unit table agrees with the expressions for every unit', () => {
    const sep = new RegExp(`^${SEPARATOR}$`);
    const head = new RegExp(`^${HEAD_CHARS}$`);
    const wrong: string[] = [];
    for (let c = 0; c < 0x10000; c++) {
      const ch = String.fromCharCode(c);
      if ((nextHead(ch + '第', 1) === 1) !== sep.test(ch)) wrong.push(`separator ${c.toString(16)}`);
      if ((nextHead('。' + ch, 1) === 1) !== head.test(ch)) wrong.push(`heading ${c.toString(16)}`);
    }
    expect(wrong).toEqual([]);
  });

  it.each<[string, string, number, number]>([
    ['the text start', '第一章', 0, 0],
    ['after a line break', 'a\n第一章', 0, 2],
    ['after an indent', 'a\n\u3000\u3000第一章', 0, 4],
    ['after a full stop', '他走了。第二章', 0, 4],
    ['not inside a word', '次第一章', 0, -1],
    ['not before from', '第一章\n第二章', 1, 4],
    ['none', 'abc', 0, -1],
  ])('%s', (_name, text, from, want) => expect(nextHead(text, from)).toBe(want));
});

const NUM = '[0-9０-９零一二三四五六七八九十百千两]';
const VOLUME_RES = [
  new RegExp(`^第${NUM}{1,12}\\s*[部卷篇册辑]`, 'i'),
  new RegExp(`^卷${NUM}{1,12}`, 'i'),
  /^[上中下]\s*卷/i,
  /^(?:part|book|volume|vol)(?:\.\s*|\s+)\d+/i,
];
const CHAPTER_RES = [
  new RegExp(`^第(${NUM}{1,12})\\s*[章回节话幕]`, 'i'),
  /^chapter\s+(\d+)(?:\s*[:：.、\-—]\s*.*)?/i,
  new RegExp(`^(?:序章|楔子|前言|引子|序言|序篇|序曲|尾声|终章|终篇|后记|完结篇|番外篇?(?:\\s*第${NUM}{1,12})?)`, 'i'),
];

/** Every expression tried in turn. */
function expressionHeads(text: string): [number, { len: number; num: number | null } | null] {
  let volume = 0;
  for (const re of VOLUME_RES) {
    const m = re.exec(text);
    if (m) { volume = m[0].length; break; }
  }
  const nums = [(s: string) => parseNumeral(s), (s: string) => Number(s), () => null];
  for (let k = 0; k < CHAPTER_RES.length; k++) {
    const m = CHAPTER_RES[k].exec(text);
    if (m) return [volume, { len: m[0].length, num: nums[k](m[1]) }];
  }
  return [volume, null];
}

describe('heading patterns', () => {
  it('read by their first character and by hand agree with every expression tried', () => {
    let seed = 3;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    const pick = (s: string | string[]) => s[rnd(s.length)];
    const starts = ['第', '第', '第', '卷', '上', '中', '下', 'Part', 'BOOK', 'vol.', 'Volume', 'chapter', 'CHAPTER', 'c', '序', '序章', '番外篇', '尾声', '后记', '完结篇', 'x', ''];
    const nums = '0123456789０１２３４５６７８９零一二三四五六七八九十百千两万x';
    const blanks = ['', ' ', '\u3000', '\t ', '\u2028', '\ufeff', ' \n'];
    const wrong: string[] = [];
    for (let k = 0; k < 30000; k++) {
      let t = pick(starts);
      for (let j = rnd(15); j > 0; j--) t += pick(nums);
      t += pick(blanks) + pick('章回节话幕部卷篇册辑x。:') + pick(['', ' 名字', '。', ' a.b', ': x']);
      const [volume, chapter] = expressionHeads(t);
      if (volumeLen(t) !== volume || JSON.stringify(chapterOf(t)) !== JSON.stringify(chapter)) wrong.push(t);
    }
    expect(wrong).toEqual([]);
  });

  it.each<[string, number, { len: number; num: number | null } | null]>([
    ['第十二章 名', 0, { len: 4, num: 12 }],
    ['第 一章', 0, null],
    ['twelve numerals: 第一二三四五六七八九十百千章', 0, { len: 14, num: 1190 }],
    ['thirteen numerals: 第一二三四五六七八九十百千两章', 0, null],
    ['第３\u3000\u3000卷', 5, null],
    ['第五百回', 0, { len: 4, num: 500 }],
    ['第', 0, null],
    ['第二', 0, null],
  ])('%s', (name, volume, chapter) => {
    const text = name.replace(/^.*: /, '');
    expect(volumeLen(text)).toBe(volume);
    expect(chapterOf(text)).toEqual(chapter);
    expect(expressionHeads(text)).toEqual([volume, chapter]);
  });
});

const vol = (v: number, chapters: number, body: string) =>
  [`第${v}卷 卷名`, ...Array.from({ length: chapters }, (_, c) => `第${c + 1}章 章名${c + 1}\n${body}`)].join('\n');

/** Seeded random texts built from heading pieces, separators, line breaks and prose. */
function randomTexts(count: number, maxPieces: number, seed: number): string[] {
  const pieces = [
    '第', '一', '十', '3', '章', '卷', '部', '上', '中', '下', '序章', '楔子', '番外', '后记', '尾声', 'Chapter ', 'chapter 4: x',
    'Part 2', 'Vol.', 'book ', 'c', 'V', ' ', '\u3000', '\t', '\n', '\n', '\r\n', '\r', '\u2028', '。', '，', '“', '”', '「', '」',
    '：', '.', '…', '字', '的', 'x', ' 章名', '\ufeff', '\u00a0', '\u0085',
  ];
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  return Array.from({ length: count }, () => {
    let t = '';
    for (let n = 1 + Math.floor(rnd() * maxPieces); n > 0; n--) t += rnd() < 0.01 ? 'x'.repeat(700) : pieces[Math.floor(rnd() * pieces.length)];
    return t;
  });
}

const para = '天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。\n\n';
const same = (text: string) => expect(scanChaptersWith(text, expressionNext)).toEqual(scanChapters(text));

describe('both searches give the same outline', () => {
  it.each<[string, string]>([
    ['volumes and chapters', [vol(1, 20, para), vol(2, 30, para)].join('\n')],
    ['line feeds with carriage returns', vol(1, 12, '正文。\n\n').replace(/\n/g, '\r\n')],
    ['indented, embedded and repeated headings', '\u3000\u3000第一章 开始\n正文 第五章 夜行」\n第五章 夜行\n第五章 夜行\n他说：第二章 我们走吧。\n  上卷 第三章 远方\n序章\n番外篇 第二\n'],
    ['English chapters', Array.from({ length: 40 }, (_, i) => `Chapter ${i + 1}: Name\n\nIt began. Part of it. ${'Volume 3 '.repeat(i % 3)}\n`).join('')],
    ['prose full of heading characters', ('“上午他说，下午再来。”「后来」中间的前面，完了。第一次。\n').repeat(300)],
    ['a long line and a text without a final line feed', '第一章 ' + 'x'.repeat(2001) + '\n第二章 b\n正文。\n第三章 c'],
    ['3,000 chapters and more', Array.from({ length: 3100 }, (_, i) => `第${i + 1}章 章名\n${para}`).join('')],
  ])('%s', (_name, text) => same(text));

  it('on random texts', () => {
    for (const text of [...randomTexts(3000, 60, 7), ...randomTexts(60, 3000, 11)]) same(text);
  });

  it('past the scan limit', () => {
    const body = para.repeat(Math.ceil(3300 / para.length));
    same(Array.from({ length: 1600 }, (_, i) => `第${i + 1}章 章名${i + 1}\n\n${body}`).join(''));
  });

  // Moby-Dick from the corpus of real files, its chapters as text lines.
  const moby = path.resolve(__dirname, '../../../../../shared/corpus/epub/moby-dick.epub');
  it.skipIf(!existsSync(moby))('on a real novel', () => {
    const text = epubText(readFileSync(moby))
      .replace(/<(?:p|h\d|div|br)\b[^>]*>/g, '\n')
      .replace(/<[^>]+>/g, '');
    const r = scanChapters(text);
    expect(r.nodes.length).toBeGreaterThan(130);
    same(text);
  });
});

/** The XHTML files of an EPUB (a zip), joined in their stored order. */
function epubText(zip: Buffer): string {
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLen = zip.readUInt16LE(at + 28);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLen);
    const local = zip.readUInt32LE(at + 42);
    at += 46 + nameLen + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
    if (!name.endsWith('.xhtml')) continue;
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(data, data + size);
    out.push((method === 8 ? inflateRawSync(raw) : raw).toString('utf8'));
  }
  return out.join('');
}

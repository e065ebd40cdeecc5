import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubLocalStorage } from '../testing/memory-storage';
import {
  chapterOf, lineClass, looksLikeNovel, normalisePaper, paperGeometry, parseNumeral, readNovelPaper, scanChapters, writeNovelPaper,
  NOVEL_PAPER_KEY,
} from './index';

describe('heading numerals', () => {
  it.each([
    ['三百二十一', 321],
    ['十二', 12],
    ['两万三千', 23000],
    ['一千零八', 1008],
    ['十', 10],
    ['12', 12],
    ['１２', 12],
    ['零', 0],
    ['', null],
    ['十a', null],
  ])('%s → %s', (text, want) => expect(parseNumeral(text)).toBe(want));
});

describe('chapter headings', () => {
  it.each([
    ['第一章 开始', { len: 3, num: 1 }],
    ['第 ３ 回', null],
    ['第３回 雨', { len: 3, num: 3 }],
    ['Chapter 12: The Start', { len: 21, num: 12 }],
    ['chapter 7', { len: 9, num: 7 }],
    ['楔子', { len: 2, num: null }],
    ['番外篇 第二', { len: 6, num: null }],
    ['他说：第二章', null],
  ])('%s', (text, want) => expect(chapterOf(text)).toEqual(want));
});

const lines = (...ls: string[]) => ls.join('\n');
const brief = (text: string) => scanChapters(text).nodes.map((n) => [n.id, n.name, n.level, n.line, n.endLine]);

describe('chapter outline', () => {
  it.each<[string, string, unknown[]]>([
    ['a volume holds its chapters', lines('第一卷 风起', '第一章 开始', '正文。', '第二章 风', '正文。'), [
      ['0', '第一卷 风起', 0, 1, 5], ['0/0', '第一章 开始', 1, 2, 3], ['0/1', '第二章 风', 1, 4, 5],
    ]],
    ['a repeated heading right after itself is one node', lines('第3章 雨', '第3章 雨', '雨下了。'), [['0', '第3章 雨', 0, 1, 3]]],
    ['the same heading after a text line is a second node', lines('第3章 雨', '雨下了。', '第3章 雨'), [
      ['0', '第3章 雨', 0, 1, 2], ['1', '第3章 雨', 0, 3, 3],
    ]],
    ['an English chapter', lines('Chapter 12: The Start', 'It began.'), [['0', 'Chapter 12: The Start', 0, 1, 2]]],
    ['a heading inside a sentence is no heading', lines('他说：第二章 我们走吧。'), []],
    ['an embedded heading with a short clean rest', lines('正文 第五章 夜行」', '走。'), [['0', '第五章 夜行', 0, 1, 2]]],
    ['volume and chapter on one line', lines('第一卷 第一章 开始', '第二章 后来'), [
      ['0', '第一卷', 0, 1, 2], ['0/0', '第一章 开始', 1, 1, 1], ['0/1', '第二章 后来', 1, 2, 2],
    ]],
    ['a long line is never a heading', lines('第一章 ' + 'x'.repeat(2001)), []],
    ['a volume in prose is no volume', lines('我们看了 第三部电影，很好看。'), []],
  ])('%s', (_name, text, want) => expect(brief(text)).toEqual(want));

  it('3,001 headings stop at 3,000 nodes, truncated', () => {
    const text = Array.from({ length: 3001 }, (_, i) => `第${i + 1}章 章名\n正文。`).join('\n');
    const r = scanChapters(text);
    expect(r.nodes.length).toBe(3000);
    expect(r.truncated).toBe(true);
    expect(scanChapters(text.split('\n').slice(0, 400).join('\n')).truncated).toBe(false);
  });

  it('an empty text has no nodes', () => expect(scanChapters('')).toEqual({ nodes: [], truncated: false }));

  it.each([
    [lines('第一章 a', 'x', '第二章 b', 'y', '第三章 c'), true],
    [lines('第一卷', '第二卷', '第三卷', '第一章'), false],
    [lines('plain', 'text'), false],
  ])('looksLikeNovel %#', (text, want) => expect(looksLikeNovel(text)).toBe(want));
});

describe('reading-layout line classes', () => {
  it.each([
    ['', 'blank'],
    ['   ', 'blank'],
    ['第一章 开始', 'chapter'],
    ['  第二卷 远方', 'chapter'],
    ['Chapter 3. Home.', 'chapter'],
    ['第一章 开始。他走了。', 'para'],
    ['　　他走了。', 'indented'],
    ['\t他走了。', 'indented'],
    ['他走了。', 'para'],
  ])('%j is %s', (line, want) => expect(lineClass(line)).toBe(want));
});

describe('novel paper', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, unknown, unknown]>([
    ['not an object gives the defaults', 'x', { size: 'a5', marginMm: 18 }],
    ['b5 with a 5 mm margin gets 8 mm', { size: 'b5', marginMm: 5 }, { size: 'b5', marginMm: 8 }],
    ['an unknown size is a5, a wide margin 40', { size: 'c9', marginMm: 55.555 }, { size: 'a5', marginMm: 40 }],
    ['margins round to hundredths', { size: 'a4', marginMm: 12.3456 }, { size: 'a4', marginMm: 12.35 }],
    ['a margin that is not a number is 18', { size: 'k32', marginMm: 'wide' }, { size: 'k32', marginMm: 18 }],
  ])('%s', (_name, value, want) => expect(normalisePaper(value)).toMatchObject(want as object));

  it('older flat keys: palette stands for the paper, appearance wins when present', () => {
    expect(normalisePaper({ palette: 'night', font: 'kai' }).appearance).toMatchObject({ paper: 'night', font: 'kai', size: 16 });
    expect(normalisePaper({ paper: 'cream', palette: 'night' }).appearance.paper).toBe('cream');
    expect(normalisePaper({ palette: 'night', appearance: { size: 30 } }).appearance).toMatchObject({ paper: 'white', size: 24 });
  });

  it('geometry in points, negative margins as 0, unknown sizes as a5', () => {
    expect(paperGeometry({ size: 'a5', marginMm: 18 })).toEqual({ widthPt: 419.53, heightPt: 595.28, marginPt: [51.02, 51.02, 51.02, 51.02] });
    expect(paperGeometry({ size: 'zz', marginMm: -3 })).toEqual({ widthPt: 419.53, heightPt: 595.28, marginPt: [0, 0, 0, 0] });
    expect(paperGeometry({ size: 'a4', marginMm: 22 }).widthPt).toBe(595.28);
  });

  it('stored under tl.novel.paper.v1, read back normalised, unreadable gives the defaults', () => {
    const store = stubLocalStorage();
    expect(readNovelPaper().size).toBe('a5');
    writeNovelPaper({ size: 'b5', marginMm: 5 });
    expect(JSON.parse(store.get(NOVEL_PAPER_KEY)!)).toMatchObject({ size: 'b5', marginMm: 8 });
    expect(readNovelPaper()).toMatchObject({ size: 'b5', marginMm: 8 });
    store.set(NOVEL_PAPER_KEY, '{oops');
    expect(readNovelPaper()).toMatchObject({ size: 'a5', marginMm: 18 });
  });
});

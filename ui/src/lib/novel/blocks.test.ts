import { describe, expect, it } from 'vitest';
import {
  blocksHtml, buildBlocks, chapterPlace, chapterPositionText, isTap, lineOfPage, linePercent, MAX_BLOCKS, pageOfLine, splitParts, tapZone,
  WheelTurner,
} from './blocks';

describe('novel blocks', () => {
  it('splits chapters and paragraphs, indenting a paragraph after a blank line', () => {
    const text = '序\n\n第一章 开始\n他来了。\n又走了。\n\n  缩进的一行\n  又一行\r\n第二章 雨\r\n雨下着。';
    const { blocks, chapters, truncated } = buildBlocks(text);
    expect(truncated).toBe(false);
    expect(blocks.map((b) => [b.kind, b.text, b.indent, b.chapter, b.line])).toEqual([
      ['para', '序', true, 0, 1],
      ['chapter', '第一章 开始', false, 1, 3],
      ['para', '他来了。\n又走了。', false, 1, 4],
      ['para', '  缩进的一行\n  又一行', false, 1, 7],
      ['chapter', '第二章 雨', false, 2, 9],
      ['para', '雨下着。', false, 2, 10],
    ]);
    expect(chapters).toEqual([
      { index: 1, title: '第一章 开始', line: 3, blockStart: 1 },
      { index: 2, title: '第二章 雨', line: 9, blockStart: 4 },
    ]);
  });

  it('stops at 12,000 blocks', () => {
    const { blocks, truncated } = buildBlocks(Array.from({ length: 13_000 }, (_, i) => `段落${i}`).join('\n\n'));
    expect(blocks.length).toBe(MAX_BLOCKS);
    expect(truncated).toBe(true);
  });

  it('writes the blocks as escaped markup', () => {
    const { blocks } = buildBlocks('第一章 <b>\n第一章 <b>\n\n"a" & <script>x</script>');
    expect(blocksHtml(blocks)).toBe(
      '<h2 class="np-chapter tl-page" data-chapter="1" data-b="0">第一章 &lt;b&gt;</h2>' +
        '<h2 class="np-chapter tl-page repeat" data-chapter="2" data-b="1">第一章 &lt;b&gt;</h2>' +
        '<p class="np-para indent" data-b="2">&quot;a&quot; &amp; &lt;script&gt;x&lt;/script&gt;</p>',
    );
  });

  it('writes one part of the blocks numbered as in the whole', () => {
    const { blocks } = buildBlocks('x\n\n第一章 a\n\n第一章 a\n\ny');
    expect(blocksHtml(blocks, 2, 4)).toBe(
      '<h2 class="np-chapter tl-page repeat" data-chapter="2" data-b="2">第一章 a</h2><p class="np-para indent" data-b="3">y</p>',
    );
  });

  // chapters of three blocks (heading, two paragraphs); "r" repeats the heading before it
  const book = (spec: string) =>
    buildBlocks(
      spec
        .split('')
        .map((c, i) => (c === 'c' ? `第${i + 1}章 t${i}` : c === 'r' ? `第${i}章 t${i - 1}` : `p${i}`))
        .join('\n\n'),
    ).blocks;
  it.each([
    ['', 3, []],
    ['pp', 3, [[0, 2]]],
    ['cppcppcpp', 3, [[0, 3], [3, 6], [6, 9]]],
    ['cppcppcpp', 4, [[0, 6], [6, 9]]],
    ['ppppcpcp', 2, [[0, 4], [4, 6], [6, 8]]],
    ['cpcrpcp', 2, [[0, 2], [2, 5], [5, 7]]],
    ['cpppppppcp', 3, [[0, 8], [8, 10]]],
  ])('cuts %j into parts of at least %i blocks at page-starting headings', (spec, size, want) => {
    const blocks = book(spec);
    const parts = splitParts(blocks, size, size);
    expect(parts.map((p) => [p.from, p.to])).toEqual(want);
    for (const p of parts.slice(1)) expect(blocksHtml(blocks, p.from, p.from + 1)).toMatch(/^<h2 class="np-chapter tl-page"/);
  });

  it('makes the first part small and the later ones larger', () => {
    expect(splitParts(book('cpcpcpcpcpcpcp'), 2, 6).map((p) => [p.from, p.to])).toEqual([[0, 2], [2, 8], [8, 14]]);
  });

  it('places pages among chapters', () => {
    const chapters = buildBlocks('第一章 a\nx\n第二章 b\ny').chapters;
    expect(chapterPlace(1, 9, chapters, [2, 5])).toEqual({ chapter: 0, pageInChapter: 1, pagesInChapter: 9, name: '卷首' });
    const p = chapterPlace(3, 9, chapters, [2, 5]);
    expect(p).toEqual({ chapter: 1, pageInChapter: 2, pagesInChapter: 3, name: '第一章 a' });
    expect(chapterPositionText(p, 9)).toBe('第 1 章 · 本章第 2 / 3 页');
    expect(chapterPlace(9, 9, chapters, [2, 5]).pagesInChapter).toBe(5);
    expect(chapterPositionText(chapterPlace(1, 4, [], []), 4)).toBe('卷首 · 共 4 页');
    expect(chapterPositionText(chapterPlace(1, 4, [], []), 4, true)).toBe('卷首 · 共 … 页');
  });

  it('pairs source lines with pages', () => {
    const { blocks } = buildBlocks('第一章 a\n\nx\n\ny\n\nz');
    const pages = [1, 1, 2, 3];
    expect(blocks.map((b) => b.line)).toEqual([1, 3, 5, 7]);
    expect(pageOfLine(blocks, pages, 6)).toBe(2);
    expect(pageOfLine(blocks, pages, 0)).toBe(null);
    expect(lineOfPage(blocks, pages, 2)).toBe(5);
    expect(pageOfLine(blocks, pages, lineOfPage(blocks, pages, 3)!)).toBe(3);
    expect(linePercent(5, 7)).toBe(71);
    expect(linePercent(5, 0)).toBe(0);
  });

  it.each([
    [{ x: 0, y: 0, t: 0 }, { x: 8, y: -8, t: 600 }, true],
    [{ x: 0, y: 0, t: 0 }, { x: 9, y: 0, t: 10 }, false],
    [{ x: 0, y: 0, t: 0 }, { x: 0, y: 0, t: 601 }, false],
  ])('tap %j → %j: %s', (d, u, want) => expect(isTap(d, u)).toBe(want));

  it('taps by thirds', () => {
    expect([10, 50, 95].map((x) => tapZone(x, 0, 100))).toEqual([-1, 0, 1]);
  });

  it('a burst of ten wheel events within 200 ms turns one page', () => {
    const w = new WheelTurner();
    const steps = Array.from({ length: 10 }, (_, i) => w.step(40, false, 1000 + i * 20).step);
    expect(steps.filter((s) => s !== 0)).toEqual([1]);
    expect(w.step(-40, false, 1500).step).toBe(-1);
    expect(w.step(40, true, 2000)).toEqual({ handled: false, step: 0 });
    expect(w.step(0, false, 3000).handled).toBe(false);
  });
});

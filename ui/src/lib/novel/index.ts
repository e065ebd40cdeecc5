// Plain-text novels: chapter outline, novel detection, reading-layout line classes and the paper.
export {
  chapterOf, isChapterHeading, isPlainTextName, lineClass, looksLikeNovel, parseNumeral, scanChapters,
  MAX_NODES, MAX_SCAN_CHARS,
  type ChapterHead, type ChapterScan, type LineClass, type OutlineNode,
} from './chapters';
export {
  defaultNovelPaper, normalisePaper, novelPaperColours, paperGeometry, paperSizeOf, readNovelPaper, writeNovelPaper,
  MARGIN_MAX_MM, MARGIN_MIN_MM, NOVEL_PAPER_KEY, NOVEL_PAPER_SIZES,
  type NovelPaperSettings, type NovelPaperSize, type NovelPaperSizeId,
} from './paper';

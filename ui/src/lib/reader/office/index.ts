export { officeSanitizer, pageSanitizer, cleanStyle, isReaderUrl, type OfficeSanitizer } from './sanitize';
export { officePlainText } from './plain-text';
export { stepFontScale, fontSizeOf, FONT_SCALE_MIN, FONT_SCALE_MAX, FONT_SCALE_RESET } from './font-scale';
export { SlideGrowth } from './growth';
export { collectOutline, outlineSelector, activeByTop, type OutlineItem } from './outline';
export { restoredPage } from './position';
export { firstPartCut, markFirstPart, FIRST_PART_PAGES, PART_CUT_CLASS } from './first-part';
export { growLargeGrids, splitLargeGrids, LARGE_GRID_CELLS, LARGE_GRID_CLASS } from './sheet-grid';

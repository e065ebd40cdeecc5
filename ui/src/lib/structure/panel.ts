// What the structure panel shows for the active tab: which scanner applies (the language's rule,
// else the chapter outline of a plain text), the scan of the editor's text with the tab's line
// offset, and the texts for the cases without a tree.
import { MAX_SCAN_CHARS, scanChapters } from '../novel/chapters';
import type { TreeItem } from '../tree';
import { scannerFor } from './scanner-for';
import type { StructureScanner } from './types';

export const STRUCTURE_DELAY_MS = 250;
export const NO_TAB_TEXT = '没有打开的文件';
export const OUTSIDE_EDITOR_TEXT = '这个文件太大，只读浏览模式下看不出结构';
export const NO_SCANNER_TEXT = '当前语法没有结构信息（装了带结构的插件才有）';
export const TOO_BIG_NOTICE = '文件太大，树只显示了前面一部分';

/** The chapter outline of novels and other plain texts. */
export const chapterScanner: StructureScanner = {
  scan: (text) => scanChapters(text),
  maxChars: MAX_SCAN_CHARS,
  emptyText: '这个文件里没有章节',
};

const PLAIN = new Set(['txt', 'log', 'text']);

/** The extension of a path's last component, cut at "?" and "#", lower-cased ('' for none). */
export function extensionOf(path: string | null | undefined): string {
  if (!path) return '';
  const name = (path.split('/').pop() ?? '').split(/[?#]/)[0];
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The scanner for a tab: its language's structure rule, else chapters for txt, log and text. */
export function scannerForTab(structure: unknown, path: string | null | undefined): StructureScanner | null {
  return scannerFor(structure) ?? (PLAIN.has(extensionOf(path)) ? chapterScanner : null);
}

export interface PanelTab {
  path: string | null;
  outsideEditor: boolean;
  /** the `structure` value of the tab's effective language */
  structure: unknown;
  lineOffset: number;
  textLength: number;
  textPrefix: (n: number) => string;
}

export interface PanelView {
  items: TreeItem[];
  notice: string;
  emptyText: string;
}

/** The tree, notice and empty text of the active tab (null: no tab). */
export function structureView(tab: PanelTab | null): PanelView {
  if (!tab) return { items: [], notice: '', emptyText: NO_TAB_TEXT };
  if (tab.outsideEditor) return { items: [], notice: '', emptyText: OUTSIDE_EDITOR_TEXT };
  const scanner = scannerForTab(tab.structure, tab.path);
  if (!scanner) return { items: [], notice: '', emptyText: NO_SCANNER_TEXT };
  const r = scanner.scan(tab.textPrefix(Math.min(tab.textLength, scanner.maxChars)));
  const off = tab.lineOffset;
  const items = r.nodes.map((n) => {
    const it: TreeItem = { id: n.id, level: n.level, text: n.name, line: n.line + off, endLine: n.endLine + off };
    if (n.value !== undefined) it.value = n.value;
    if (n.kind !== undefined) it.kind = n.kind;
    return it;
  });
  const notice = tab.textLength > scanner.maxChars || r.truncated ? TOO_BIG_NOTICE : '';
  return { items, notice, emptyText: scanner.emptyText };
}

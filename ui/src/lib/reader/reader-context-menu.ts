// The items of a reader view's right-button menu.
import type { MenuItem } from '../context-menu.svelte';

export interface ReaderMenuInput {
  quote: string | null;
  virtual: boolean;
  copy: () => void;
  highlight: () => void;
  bookmark: () => void;
  search: (quote: string | null) => void;
  showInfo: () => void;
}

const SEP: MenuItem = { separator: true };

export function readerMenuItems(i: ReaderMenuInput): MenuItem[] {
  const noQuote = !i.quote;
  const copy: MenuItem = { label: '复制', disabled: noQuote, run: i.copy };
  const search: MenuItem = { label: '搜索', shortcut: 'Ctrl+F', run: () => i.search(i.quote || null) };
  const info: MenuItem = { label: '页面信息', run: i.showInfo };
  if (i.virtual) return [copy, SEP, search, SEP, info];
  return [
    copy,
    { label: '高亮', disabled: noQuote, run: i.highlight },
    SEP,
    { label: '加书签', run: i.bookmark },
    search,
    SEP,
    info,
  ];
}

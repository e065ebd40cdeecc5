// Why a menu entry or toolbar button cannot act: the window offers no action for it, or its
// scope does not fit the active tab.
import type { Scope } from './scope';

/** Why an entry cannot act in this window; null when it can. */
export function missingReason(id: string, has: (id: string) => boolean): string | null {
  return has(id) ? null : '这个窗口里用不了这一项';
}

const SCOPE_TEXT: Record<Scope, string> = {
  any: '当前用不了这一项',
  textOrSheetEditor: '只对文本或表格标签有效',
  textEditor: '只对文本标签有效',
  writableTextEditor: '只对可编辑的文本标签有效',
  writableTextOrSheetEditor: '只对可编辑的文本或表格标签有效',
  novelText: '只对 txt / text / log 这类纯文本有效',
  searchable: '当前标签不能搜索',
  archive: '只对压缩包有效',
  image: '只对图片有效',
  comic: '只对漫画有效',
  picture: '只对图片或漫画有效',
};

/** The tooltip of an entry disabled because its scope does not fit the active tab. */
export function scopeTitle(scope: Scope | undefined): string {
  return SCOPE_TEXT[scope ?? 'any'];
}

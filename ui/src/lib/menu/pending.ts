// Menu entries and toolbar buttons whose view is not in the program yet: they show disabled,
// and their tooltip says what is missing, instead of looking live and doing nothing.
import type { Scope } from './scope';

export const PENDING: Readonly<Record<string, string>> = {
  'panel.fileList': '文件列表面板还没接入，暂时不能用',
  'panel.directory': '目录窗体还没接入，暂时不能用',
};

/** Toolbar buttons that stay disabled although the menu entry of the same action works. */
export const PENDING_TOOLBAR: Readonly<Record<string, string>> = {};

/** Why an entry cannot act: its view is pending, or it has no action at all; null when it can. */
export function missingReason(id: string, has: (id: string) => boolean): string | null {
  if (PENDING[id]) return PENDING[id];
  if (!has(id)) return '这一项还没接入，暂时不能用';
  return null;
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

// What the load-failure card says about a document that could not be shown, and the report it
// copies.
import { formatSize } from '../format';
import { IMAGE_EXTENSIONS } from './formats';
import type { FileRef, ReaderError } from './types';

const GENERIC_TITLE = '无法打开该文件';
/** The back end's title for a path that names no file. */
const NOT_FOUND_TITLE = '文件不存在';
/**
 * The sub-lines of the back end's titles for files that are not damaged (unreadable for this
 * user, missing, or intact but holding nothing to show): the kind's sub-line would call them
 * damaged.
 */
const TITLE_SUBLINES: Record<string, string> = {
  没有读取权限: '当前用户没有读取这个文件的权限：请检查文件的权限设置后重试。',
  [NOT_FOUND_TITLE]: '文件可能已被移动、改名或删除。',
  压缩包为空: '压缩包可以读取，但里面没有文件。',
  没有可显示的图片: '压缩包可以读取，但里面没有可显示的图片。',
  没有可显示的内容: '文档可以读取，但里面没有可显示的正文内容。',
};

function cleanExt(ext: string | null | undefined): string {
  return (ext ?? '').trim().toLowerCase().replace(/^\./, '');
}

export function isImageExt(ext: string | null | undefined): boolean {
  return IMAGE_EXTENSIONS.includes(cleanExt(ext));
}

export function failureTitle(error: ReaderError, file: FileRef | null): string {
  if (error.title && error.title !== GENERIC_TITLE) return error.title;
  return isImageExt(file?.ext) ? '图片损坏或无法识别' : '文件损坏或无法识别';
}

export function failureSubline(kind: string, title?: string): string {
  if (title && Object.hasOwn(TITLE_SUBLINES, title)) return TITLE_SUBLINES[title];
  switch (kind) {
    case 'file-locked':
      return '文件正被其它程序占用，关掉那个程序后可以重试。';
    case 'encrypted-archive':
      return '这份文件带密码或 DRM 保护，本程序不存储、也不破解密钥。';
    case 'unsupported-layout':
      return '这份文档的版式不在本程序的处理范围内。';
    default:
      return '文件可能已损坏，或当前版本不支持该格式。';
  }
}

/** Whether the card invites the user to send the file in: not for a file that is not there. */
export function asksForSample(error: ReaderError): boolean {
  return error.kind === 'generic' && error.title !== NOT_FOUND_TITLE;
}

const two = (n: number) => String(n).padStart(2, '0');

export function reportTime(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function failureReport(o: {
  error: ReaderError;
  file: FileRef | null;
  size: number;
  version: string | null;
  now: Date;
}): string {
  const lines = ['【Kestrolane 打开失败】'];
  if (o.version) lines.push(`版本：${o.version}`);
  lines.push(`时间：${reportTime(o.now)}`);
  if (o.file?.path) lines.push(`文件：${o.file.path}`);
  if (o.size > 0) lines.push(`大小：${formatSize(o.size)}`);
  const ext = cleanExt(o.file?.ext);
  if (ext) lines.push(`格式：${ext}`);
  lines.push(`错误：${failureTitle(o.error, o.file)}`);
  lines.push(`详情：${o.error.message}`);
  return lines.join('\n');
}

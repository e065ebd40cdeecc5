// The reader record of a tab, the file reference of a path and the reader error record.
import { baseName } from '../format';
import { EPUB_TYPOGRAPHY, type Typography } from './typography';
import type { FileRef, ReaderError, ReaderErrorKind } from './types';

export type Fit = 'width' | 'page' | 'manual';
export type Flow = 'paged' | 'scroll';

export interface PlaylistEntry {
  path: string;
  name: string;
  ext: string;
}

export interface MediaState {
  playing: boolean;
  failed: string;
  loop: boolean;
  loopAll: boolean;
  speed: number;
  autoPlay: boolean;
}

export interface ReaderTabState {
  tabId: string;
  docId: string;
  engine: string | null;
  kind: string | null;
  pages: number;
  virtual: boolean;
  paper?: unknown;
  paperSource?: string;
  page: number;
  zoom: number;
  fit: Fit;
  flow: Flow;
  hasToc: boolean;
  error: ReaderError | null;
  file: FileRef;
  rtl: boolean;
  spread: boolean;
  folder: FileRef[];
  folderIndex: number;
  rotate: number;
  gray: boolean;
  invert: boolean;
  film: boolean;
  dual: boolean;
  slideshow: boolean;
  slideInterval: number;
  comicBg: 'dark' | 'gray' | 'light';
  comicThumbs: boolean;
  epubTypo: Typography;
  epubFrac: number;
  playlist: PlaylistEntry[];
  playlistIndex: number;
  media: MediaState;
  chapters: unknown[];
  /** A text entry of an archive shown in the editor (no reader view). */
  title?: string;
}

/** name = last "/" component (shown with U+FFFD when the path came escaped because its bytes are
 * not UTF-8); ext = after its last dot, lower case; size and mtime unknown. */
export function fileRefOf(path: string): FileRef {
  const name = path.startsWith('file://') ? baseName(path) : (path.split('/').pop() ?? path);
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return { path, name, ext, size: 0, mtime: 0 };
}

export function defaultReaderState(tabId: string, path: string): ReaderTabState {
  return {
    tabId, docId: '', engine: null, kind: null, pages: 1, virtual: false, page: 1, zoom: 100,
    fit: 'width', flow: 'paged', hasToc: false, error: null, file: fileRefOf(path), rtl: true,
    spread: false, folder: [], folderIndex: 0, rotate: 0, gray: false, invert: false, film: false,
    dual: false, slideshow: false, slideInterval: 4, comicBg: 'dark', comicThumbs: false,
    epubTypo: { ...EPUB_TYPOGRAPHY }, epubFrac: 0, playlist: [], playlistIndex: 0,
    media: { playing: false, failed: '', loop: false, loopAll: false, speed: 1, autoPlay: false },
    chapters: [],
  };
}

const KINDS: ReaderErrorKind[] = ['generic', 'file-locked', 'encrypted-archive', 'unsupported-layout'];

export function isReaderError(v: unknown): v is ReaderError {
  if (v === null || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return typeof r.title === 'string' && typeof r.message === 'string' && KINDS.includes(r.kind as ReaderErrorKind);
}

export function toReaderError(v: unknown, title = '无法打开该文件'): ReaderError {
  if (isReaderError(v)) return v;
  let message: string;
  if (v instanceof Error) message = v.message;
  else if (typeof v === 'string') message = v;
  else if (v === null || v === undefined) message = '';
  else if (typeof v === 'object' && typeof (v as { message?: unknown }).message === 'string')
    message = (v as { message: string }).message;
  else {
    try {
      message = JSON.stringify(v) ?? '';
    } catch {
      message = String(v);
    }
  }
  return { kind: 'generic', title, message: message || '未知错误' };
}

/** The page count a paged view steps through. */
export function pageCount(state: Pick<ReaderTabState, 'pages'>): number {
  return Math.max(1, Number.isFinite(state.pages) ? Math.floor(state.pages) : 1);
}

/** p rounded and clamped to 1..count; a non-number or 0 counts as 1. */
export function clampPage(p: unknown, count: number): number {
  const n = typeof p === 'number' && Number.isFinite(p) ? Math.round(p) : 1;
  return Math.min(Math.max(1, count), Math.max(1, n || 1));
}

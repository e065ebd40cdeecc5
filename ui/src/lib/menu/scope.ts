// Which kind of tab is active, and whether a menu entry's or a toolbar icon's scope applies to it.
import { classify } from '../reader/formats';

export type TabClass = 'text' | 'sheet' | 'office' | 'reader';

export type Scope =
  | 'any'
  | 'textOrSheetEditor'
  | 'textEditor'
  | 'writableTextEditor'
  | 'writableTextOrSheetEditor'
  | 'novelText'
  | 'searchable'
  | 'archive'
  | 'image'
  | 'comic'
  | 'picture';

/** What the scope rules need to know of a tab. */
export interface TabKind {
  path: string | null;
  reader: boolean;
  /** Inside an archive (its text comes from the archive, not from a file on disk). */
  virtual: boolean;
  /** Belongs to an archive at all (the archive itself or one of its entries). */
  container: boolean;
}

export interface ScopeInfo {
  cls: TabClass;
  editor: boolean;
  novel: boolean;
  searchable: boolean;
  archive: boolean;
  writable: boolean;
  engine: string | null;
}

const SHEET = new Set(['csv', 'tsv', 'xlsx', 'xls', 'xlsb', 'xlsm', 'ods']);
const OFFICE = new Set(['docx', 'doc', 'pptx', 'ppt', 'xmind']);
const PLAIN = new Set(['txt', 'text', 'log']);

/** The extension of a path's file name in lower case; a leading dot does not start one. */
export function extensionOf(path: string | null): string {
  if (!path) return '';
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** A path whose extension is txt, text or log. */
export function isPlainTextPath(path: string | null): boolean {
  return PLAIN.has(extensionOf(path));
}

export function scopeInfo(k: TabKind): ScopeInfo {
  const ext = extensionOf(k.path);
  const engine = k.path ? (classify(k.path)?.engine ?? null) : null;
  const cls: TabClass = SHEET.has(ext) ? 'sheet' : OFFICE.has(ext) ? 'office' : k.reader ? 'reader' : 'text';
  return {
    cls,
    engine,
    editor: engine === null,
    novel: !k.virtual && PLAIN.has(ext),
    searchable: engine === null || engine === 'pdf' || engine === 'epub' || engine === 'diagram',
    archive: k.container,
    writable: !k.virtual,
  };
}

const TEXT_SHEET: readonly TabClass[] = ['text', 'sheet'];

/** Whether `scope` holds for a tab; `info` null (no active tab) admits only "any". */
export function scopeApplies(scope: Scope, info: ScopeInfo | null): boolean {
  if (scope === 'any') return true;
  if (!info) return false;
  const textOrSheet = TEXT_SHEET.includes(info.cls);
  switch (scope) {
    case 'textOrSheetEditor':
      return textOrSheet && info.editor;
    case 'textEditor':
      return info.cls === 'text' && info.editor;
    case 'writableTextEditor':
      return info.cls === 'text' && info.editor && info.writable;
    case 'writableTextOrSheetEditor':
      return textOrSheet && info.editor && info.writable;
    case 'novelText':
      return textOrSheet && info.editor && info.novel;
    case 'searchable':
      return info.searchable;
    case 'archive':
      return info.archive;
    case 'image':
      return info.cls === 'reader' && info.engine === 'image';
    case 'comic':
      return info.cls === 'reader' && info.engine === 'comic';
    case 'picture':
      return info.cls === 'reader' && (info.engine === 'image' || info.engine === 'comic');
  }
}

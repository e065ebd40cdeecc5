// The record of one tab and the small rules around it: path keys, platform names, modification
// times, and which paths the reader opens.
import type { EolProfile } from '../format';
import type { ArchiveRecord } from '../reader/archive-record';
import { classify } from '../reader/formats';
import type { ReaderTabState } from '../reader/state';
import type { EditWindow } from '../large/window-math';

export interface MagicRecord {
  id: string;
  label: string;
  category: string;
}

export interface TabRecord {
  id: string;
  path: string | null;
  tempPath: string | null;
  page?: 'formats' | 'changelog';
  reader?: ReaderTabState | null;
  container?: ArchiveRecord | null;
  title: string;
  novelFormat: boolean;
  novelPaper: boolean;
  novelPaperPage: number;
  lineNumbers?: boolean;
  /** The dual pane: a second read-only view continuing the text to the right. */
  dual?: boolean;
  encoding: string;
  encodingDetected: boolean;
  lineEnding: string;
  eolProfile: EolProfile | null;
  eolMode: 'uniform' | 'keep';
  tier: string;
  editable: boolean;
  readOnly: boolean;
  editing: boolean;
  lastSavePath: string | null;
  isBinary: boolean;
  lossless: boolean;
  forcedText: boolean;
  fileType: MagicRecord | null;
  size: number;
  isDirty: boolean;
  isFollower?: boolean;
  mtime: number | null;
  lineCount: number;
  langLabel: string;
  indentLabel: string;
  canFold: boolean;
  canHighlight: boolean;
  highlightReason: string | null;
  highlightPartialKinds: string[];
  window: EditWindow | null;
  probeView: boolean;
  color: string | null;
  rev: number;
}

/** A tab with nothing open yet: the fields every kind of tab starts from. */
export function blankRecord(id: string, title: string): TabRecord {
  return {
    id, path: null, tempPath: null, title, novelFormat: false, novelPaper: false, novelPaperPage: 1,
    encoding: 'utf8', encodingDetected: true, lineEnding: 'lf', eolProfile: null, eolMode: 'uniform',
    tier: 'normal', editable: false, readOnly: true, editing: false, lastSavePath: null,
    isBinary: false, lossless: true, forcedText: false, fileType: null, size: 0, isDirty: false,
    mtime: null, lineCount: 0, langLabel: '纯文本', indentLabel: '空格 4', canFold: false,
    canHighlight: true, highlightReason: null, highlightPartialKinds: [], window: null,
    probeView: false, color: null, rev: 0,
  };
}

/** The text document `open_file` and `reload_file` answer. */
export interface TextDocument {
  id: string;
  path: string;
  title: string;
  content: string | null;
  encoding: string;
  encodingDetected: boolean;
  size: number;
  tier: string;
  isDirty?: boolean;
  mtime: number | null;
  lineCount: number;
  lineEnding: string;
  eolProfile: EolProfile | null;
  isBinary: boolean;
  decodedLosslessly: boolean;
  magic: MagicRecord | null;
}

export type Platform = 'windows' | 'macos' | 'linux' | 'other';

export function platformOf(p: string | null | undefined): Platform {
  const s = (p ?? '').toLowerCase();
  if (s.startsWith('win')) return 'windows';
  if (s === 'mac' || s === 'darwin' || s === 'ios' || s.startsWith('mac')) return 'macos';
  if (s === 'linux' || s === 'android') return 'linux';
  return 'other';
}

/** The key two paths are compared by: exact on Linux and macOS, folded on Windows. */
export function pathKey(path: string, platform: Platform): string {
  if (platform !== 'windows') return path;
  let k = path.replace(/\//g, '\\');
  if (k.length > 1) k = k.replace(/\\+$/, '') || k;
  return k.toLowerCase();
}

/** Seconds below 1e11 become milliseconds; null stays null. */
export function normalizeMtime(t: number | null | undefined): number | null {
  if (t === null || t === undefined) return null;
  if (t > 0 && t < 100_000_000_000) return t * 1000;
  return t;
}

/** The reader engine of a path by its extension, or null for a text path. */
export function readerEngineOf(path: string): string | null {
  return classify(path)?.engine ?? null;
}

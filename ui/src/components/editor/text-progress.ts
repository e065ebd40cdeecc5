// The reading position of plain-text files: which tabs keep one and what is stored.
import type { TabRecord } from '../../lib/tabs/tab-record';
import type { ProgressFile } from '../../lib/reading';
import { isPlainTextPath } from '../../lib/tabs/display-flags';

/** The file a text tab's position is stored for, or null when it keeps none. */
export function progressKey(tab: TabRecord | null | undefined): ProgressFile | null {
  if (!tab || tab.reader || tab.page || !tab.path || tab.container || tab.mtime === null) return null;
  if (!isPlainTextPath(tab.path)) return null;
  return { path: tab.path, size: tab.size, mtime: tab.mtime };
}

/** The first visible line (0 below 1) and its share of the line count in whole percent. */
export function textPosition(line: number, lineCount: number): { position: number; percent: number } {
  const position = line >= 1 ? Math.floor(line) : 0;
  const percent = lineCount > 0 && Number.isFinite(lineCount) ? Math.min(100, Math.max(0, Math.round((position / lineCount) * 100))) : 0;
  return { position, percent };
}

/** The delays after activation at which a restored line is scrolled to again while layout settles. */
export const RESTORE_DELAYS_MS = [0, 120, 400, 900];

// What a text tab shows that is not the text: reading layout, line numbers and the dual pane.
// They change only the display and are remembered per file in the view memory, so a file opens
// again the way it was last looked at.
import { looksLikeNovel } from '../novel/chapters';
import type { ViewMemory } from '../reader/view-memory';
import type { TabRecord } from './tab-record';

const PLAIN = new Set(['txt', 'text', 'log']);

/** A path whose file name has the extension txt, text or log (any case), after its first character. */
export function isPlainTextPath(path: string | null | undefined): boolean {
  if (!path) return false;
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 && PLAIN.has(name.slice(dot + 1).toLowerCase());
}

/** The flags of a text tab that the view memory keeps. */
export type DisplayFlagsTab = Pick<TabRecord, 'path' | 'novelFormat' | 'lineNumbers' | 'dual'>;

/**
 * The reading layout a newly opened text starts with: the remembered one, else on for a plain text
 * (txt, text, log) that reads as a novel (at least three chapter headings).
 */
export function initialNovelFormat(memory: ViewMemory, path: string | null = null, content = ''): boolean {
  if (typeof memory.txtFormat === 'boolean') return memory.txtFormat;
  return isPlainTextPath(path) && looksLikeNovel(content);
}

/**
 * Line numbers as shown: the tab's own choice, else the file's remembered choice, else hidden for
 * plain texts (txt, text, log) and the `showLineNumbers` setting for everything else.
 */
export function effectiveLineNumbers(tab: DisplayFlagsTab, memory: ViewMemory, showLineNumbers: boolean): boolean {
  if (typeof tab.lineNumbers === 'boolean') return tab.lineNumbers;
  if (typeof memory.lineNumbers === 'boolean') return memory.lineNumbers;
  return isPlainTextPath(tab.path) ? false : showLineNumbers;
}

/** The dual pane as shown: the tab's own choice, else the file's remembered one, else off. */
export function effectiveDual(tab: DisplayFlagsTab, memory: ViewMemory): boolean {
  if (typeof tab.dual === 'boolean') return tab.dual;
  return memory.dual === true;
}

/**
 * The view memory of a file after the tab's flags went into it, or null when nothing differs.
 * The reading layout is kept once it differs from the one the file opened with (or when the file
 * already has one remembered); line numbers and the dual pane once the tab has chosen them.
 */
export function rememberedFlags(tab: DisplayFlagsTab, memory: ViewMemory, openedWith: boolean): ViewMemory | null {
  const next: ViewMemory = { ...memory };
  if (typeof memory.txtFormat === 'boolean' || !!tab.novelFormat !== openedWith) next.txtFormat = !!tab.novelFormat;
  if (typeof tab.lineNumbers === 'boolean') next.lineNumbers = tab.lineNumbers;
  if (typeof tab.dual === 'boolean') next.dual = tab.dual;
  const same = next.txtFormat === memory.txtFormat && next.lineNumbers === memory.lineNumbers && next.dual === memory.dual;
  return same ? null : next;
}

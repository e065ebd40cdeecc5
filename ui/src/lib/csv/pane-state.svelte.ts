// What the CSV branch of the preview pane shares: the tabs the user sent to the whole-file
// view, whether the active tab streams (the view toolbar shows it), and the refresh counter.
import { SvelteSet } from 'svelte/reactivity';

/** Texts longer than this get no in-memory table ("8M 字符"). */
export const TABLE_TEXT_LIMIT = 8_388_608;
/** Longer documents wait longer after an edit before the table is parsed again. */
export const SLOW_PARSE_LENGTH = 1_000_000;
export const PARSE_DELAY_MS = 250;
export const SLOW_PARSE_DELAY_MS = 900;

export const csvPane = $state({
  /** The whole-file view is in use for the active tab. */
  streaming: false,
  /** Bumped by the refresh button: the table is parsed again, the whole-file view reopens. */
  refresh: 0,
});

/** Tabs whose user asked for the disk whole-file view. */
export const wholeFileMarks = new SvelteSet<string>();

export interface CsvModeInput {
  path: string | null;
  inArchive: boolean;
  tier: string;
  marked: boolean;
  docLength: number;
}

/** The whole-file view serves a CSV tab with a path outside archives that is over the normal
 *  tier, marked by the user, or longer than the table's limit. */
export function useWholeFile(t: CsvModeInput): boolean {
  if (!t.path || t.inArchive) return false;
  return t.tier !== 'normal' || t.marked || t.docLength > TABLE_TEXT_LIMIT;
}

/** When to parse: at once for another path or the same revision, else after the typing pause. */
export function parseDelay(path: string | null, rev: number, last: { path: string | null; rev: number }, docLength: number): number {
  if (path !== last.path || rev === last.rev) return 0;
  return docLength > SLOW_PARSE_LENGTH ? SLOW_PARSE_DELAY_MS : PARSE_DELAY_MS;
}

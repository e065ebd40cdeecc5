// What read-aloud reads: each tab that can be read registers a source under its tab id.

export interface ReadAloudSource {
  /** The text on screen now (null when there is none). */
  current(): string | null;
  /** Moves on to the next screenful; false when there is none. */
  next(): boolean | Promise<boolean>;
}

const sources = new Map<string, ReadAloudSource>();

/** Registers a source for a tab, or removes the tab's source when none is given. */
export function registerReadAloudSource(tabId: string, source: ReadAloudSource | null): void {
  if (source) sources.set(tabId, source);
  else sources.delete(tabId);
}

export function readAloudSource(tabId: string | null | undefined): ReadAloudSource | null {
  if (!tabId) return null;
  return sources.get(tabId) ?? null;
}

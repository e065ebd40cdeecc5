// Paths as the reader pages see them: names split at "/" only, and the keys of archive entries
// ("archive::entry").

/** "::" after the first character with both sides non-empty. */
export function splitEntryKey(key: string): { archive: string; entry: string } | null {
  const at = key.indexOf('::', 1);
  if (at < 1) return null;
  const archive = key.slice(0, at);
  const entry = key.slice(at + 2);
  if (!archive || !entry) return null;
  return { archive, entry };
}

export function isEntryKey(key: string): boolean {
  return splitEntryKey(key) !== null;
}

export function entryKey(archive: string, entry: string): string {
  return `${archive}::${entry}`;
}

// A row as one line of tab-separated values for pasting into a spreadsheet.

/** Values joined by tabs; a value holding a tab, CR, LF or double quote is quoted, inner quotes doubled. */
export function rowAsTsv(values: readonly string[]): string {
  return values.map((v) => (/[\t\r\n"]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v)).join('\t');
}

// Small text operations of the dialogs: keyword counting, the go-to-line entry and the copy name
// a "save as" starts from.

const WORD = /[\p{L}\p{N}\p{M}_]/u;

function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && WORD.test(ch);
}

/** The character (whole, outside the basic plane too) that ends just before `i`. */
function charBefore(s: string, i: number): string | undefined {
  if (i <= 0) return undefined;
  const lo = s.charCodeAt(i - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && i >= 2) {
    const hi = s.charCodeAt(i - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return s.slice(i - 2, i);
  }
  return s[i - 1];
}

function charAt(s: string, i: number): string | undefined {
  if (i >= s.length) return undefined;
  const cp = s.codePointAt(i);
  return cp === undefined ? undefined : String.fromCodePoint(cp);
}

/** Non-overlapping occurrences of `keyword` in `text`; whole words when asked. */
export function countKeyword(text: string, keyword: string, caseSensitive: boolean, wholeWord: boolean): number {
  if (!text || !keyword) return 0;
  const hay = caseSensitive ? text : text.toLowerCase();
  const needle = caseSensitive ? keyword : keyword.toLowerCase();
  let count = 0;
  let from = 0;
  for (;;) {
    const p = hay.indexOf(needle, from);
    if (p < 0) return count;
    const e = p + needle.length;
    if (!wholeWord || (!isWordChar(charBefore(hay, p)) && !isWordChar(charAt(hay, e)))) count++;
    from = e;
  }
}

/** A typed line number: the line, or the error text the dialog shows. */
export function parseLineNumber(raw: string): { line: number } | { error: string } {
  const t = raw.trim();
  if (!/^\d+$/.test(t)) return { error: '请输入行号（正整数），比如 128' };
  const n = Number(t);
  if (!Number.isSafeInteger(n) || n < 1) return { error: '行号要从 1 起（没有第 0 行）' };
  return { line: n };
}

/** notes.txt → "notes 副本.txt" in the same folder; a name without an extension gets " 副本" appended. */
export function copyName(path: string): string {
  const sep = path.includes('\\') ? '\\' : '/';
  const cut = path.lastIndexOf(sep);
  const folder = path.slice(0, cut + 1);
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${folder}${name} 副本`;
  return `${folder}${name.slice(0, dot)} 副本${name.slice(dot)}`;
}

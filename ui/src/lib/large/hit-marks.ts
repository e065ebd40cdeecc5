// Marks in a search hit's preview. The back end sends the start column of each match (up to
// 256), counted in characters of the whole line, and a preview of the line's first characters;
// a mark covers the match's length from each start, in code points, and starts past the
// preview are skipped.

export interface HitSegment {
  text: string;
  mark: boolean;
}

/** The length in code points of the match starting at code point `start` of `chars`. */
function matchLength(chars: string[], start: number, pattern: string, isRegex: boolean, caseSensitive: boolean): number {
  if (!isRegex) return Math.max(1, Array.from(pattern).length);
  try {
    const re = new RegExp(pattern, caseSensitive ? 'uy' : 'iuy');
    const rest = chars.slice(start).join('');
    re.lastIndex = 0;
    const m = re.exec(rest);
    return m && m[0].length > 0 ? Array.from(m[0]).length : 1;
  } catch {
    return 1;
  }
}

export function hitSegments(
  preview: string,
  columns: readonly number[],
  pattern: string,
  isRegex = false,
  caseSensitive = true,
): HitSegment[] {
  const chars = Array.from(preview);
  const marked = new Array<boolean>(chars.length).fill(false);
  for (const c of columns) {
    if (!Number.isInteger(c) || c < 0 || c >= chars.length) continue;
    const len = matchLength(chars, c, pattern, isRegex, caseSensitive);
    for (let i = c; i < Math.min(chars.length, c + len); i++) marked[i] = true;
  }
  const out: HitSegment[] = [];
  for (let i = 0; i < chars.length; i++) {
    const last = out[out.length - 1];
    if (last && last.mark === marked[i]) last.text += chars[i];
    else out.push({ text: chars[i], mark: marked[i] });
  }
  return out;
}

/** Row labels of a tail chunk: global numbers when known, else "尾 -N" counting from the end. */
export function tailRowLabels(startLine: number, count: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < count; i++) out.push(startLine > 0 ? String(startLine + i) : `尾 -${count - i}`);
  return out;
}

/** Puts the segments into `node` as text and `<mark>` elements, in place of what it held. */
export function fillMarked(node: HTMLElement, segments: readonly HitSegment[]): void {
  const doc = node.ownerDocument;
  const parts = segments.map((s) => {
    if (!s.mark) return doc.createTextNode(s.text);
    const mark = doc.createElement('mark');
    mark.textContent = s.text;
    return mark;
  });
  node.replaceChildren(...parts);
}

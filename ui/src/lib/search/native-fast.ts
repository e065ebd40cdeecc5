// The editor's own query semantics, answered at native string speed where that gives exactly the
// editor's matches. The editor's cursors walk its document a code point at a time (literals, each
// one put through NFKD and, without case sensitivity, lower case) or a line at a time (regular
// expressions); over a 12 MiB text that costs a second or more. When every character of the text
// normalises to exactly one code unit, the normalised text lines up with the text, and a native
// expression of one class per needle unit (the characters that normalise to it) finds the same
// non-overlapping matches. A regular expression is run line by line as the editor runs it, over
// plain string slices. Anything else returns null and the caller uses the editor's cursor.

/** A match; each matcher hands out one object again and again, so read it before the next call. */
export interface FastMatch {
  from: number;
  to: number;
}

/** The text the editor's document would hold: every line break as "\n". */
export function flatText(text: string): string {
  return text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
}

// Per mode, from one pass over the basic plane: for each code unit, the code units that normalise
// to it alone, and the code units that normalise to several units, each listed under every unit it
// normalises to.
interface Fold {
  sources: Map<number, number[]>;
  spread: Map<number, number[]>;
}
const folds: Record<'sensitive' | 'folded', Fold | null> = { sensitive: null, folded: null };

function normaliser(caseSensitive: boolean): (s: string) => string {
  return caseSensitive ? (s) => s.normalize('NFKD') : (s) => s.normalize('NFKD').toLowerCase();
}

const hex = (c: number) => `\\u${c.toString(16).padStart(4, '0')}`;

function add(map: Map<number, number[]>, key: number, c: number): void {
  const list = map.get(key);
  if (!list) map.set(key, [c]);
  else if (list[list.length - 1] !== c) list.push(c);
}

function foldFor(caseSensitive: boolean): Fold {
  const key = caseSensitive ? 'sensitive' : 'folded';
  const known = folds[key];
  if (known) return known;
  const norm = normaliser(caseSensitive);
  const fold: Fold = { sources: new Map(), spread: new Map() };
  for (let c = 0; c < 0x10000; c++) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    const n = norm(String.fromCharCode(c));
    if (n.length === 1) add(fold.sources, n.charCodeAt(0), c);
    else for (let i = 0; i < n.length; i++) add(fold.spread, n.charCodeAt(i), c);
  }
  folds[key] = fold;
  return fold;
}

/** Builds both modes' tables ahead of a first literal search (a worker started ahead calls it). */
export function warmFolds(): void {
  foldFor(false);
  foldFor(true);
}

/** The literal matches the editor would find, in order; null when only its cursor can tell. */
export function fastLiteral(flat: string, query: string, caseSensitive: boolean): (() => FastMatch | null) | null {
  // The editor normalises the query as one string and the text a code point at a time.
  const needle = normaliser(caseSensitive)(query);
  if (!needle) return null;
  const fold = foldFor(caseSensitive);
  // A character that normalises to several units can take part in a match when one of them is a
  // unit of the needle (a match may start or end inside it); so can a character outside the basic
  // plane. With none of those in the text, a match is a run of characters each normalising to
  // the needle's unit at its place.
  const risky = new Set<number>();
  for (let i = 0; i < needle.length; i++) for (const c of fold.spread.get(needle.charCodeAt(i)) ?? []) risky.add(c);
  const riskyClass = `[\\ud800-\\udfff${[...risky].map(hex).join('')}]`;
  if (new RegExp(riskyClass).test(flat)) return null;
  let source = '';
  for (let i = 0; i < needle.length; i++) {
    const from = fold.sources.get(needle.charCodeAt(i)) ?? [];
    source += from.length === 1 ? hex(from[0]) : `[${from.map(hex).join('')}]`;
  }
  const re = new RegExp(source, 'g');
  const out: FastMatch = { from: 0, to: 0 };
  return () => {
    const m = re.exec(flat);
    if (!m) return null;
    out.from = m.index;
    out.to = m.index + needle.length;
    return out;
  };
}

// Patterns the editor runs across lines itself (its own test, word for word).
const MULTILINE = /\\[sWDnr]|\n|\r|\[\^/;

/**
 * The regular-expression matches the editor would find, in order; null for the patterns it runs
 * across lines. Line by line like the editor's cursor, over slices of the flat text instead of the
 * editor's document tree; each line is its own call, so a runaway pattern can still be stopped
 * between lines.
 */
export function fastRegex(flat: string, source: string, caseSensitive: boolean): (() => FastMatch | null) | null {
  if (MULTILINE.test(source)) return null;
  let re: RegExp;
  try {
    re = new RegExp(source, caseSensitive ? 'gmu' : 'gmui');
  } catch {
    return null;
  }
  const to = flat.length;
  let lineStart = 0;
  let line = '';
  const readLine = () => {
    const nl = flat.indexOf('\n', lineStart);
    line = flat.slice(lineStart, nl < 0 ? to : nl);
  };
  const nextLine = () => {
    lineStart += line.length + 1;
    if (lineStart > to) line = '';
    else readLine();
  };
  readLine();
  let matchPos = 0;
  let lastTo = -1;
  const out: FastMatch = { from: 0, to: 0 };
  return () => {
    for (let off = matchPos - lineStart; ; ) {
      re.lastIndex = off;
      const m = matchPos <= to ? re.exec(line) : null;
      if (m) {
        const from = lineStart + m.index;
        const end = from + m[0].length;
        matchPos = charEnd(flat, end + (from === end ? 1 : 0));
        if (from === lineStart + line.length) nextLine();
        // An empty match right where the previous one ended is not a new match.
        if (from < end || from > lastTo) {
          lastTo = end;
          out.from = from;
          out.to = end;
          return out;
        }
        off = matchPos - lineStart;
      } else if (lineStart + line.length < to) {
        nextLine();
        off = 0;
      } else {
        return null;
      }
    }
  };
}

/** A position moved past the low halves of surrogate pairs, as the editor's cursor moves it. */
function charEnd(text: string, pos: number): number {
  while (pos < text.length) {
    const c = text.charCodeAt(pos);
    if (c < 0xdc00 || c >= 0xe000) break;
    pos++;
  }
  return pos;
}

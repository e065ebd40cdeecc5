import { SearchQuery } from '@codemirror/search';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { fastLiteral, fastRegex, flatText, type FastMatch } from './native-fast';

/** What the editor's own cursor finds. */
function editorMatches(text: string, search: string, regexp: boolean, caseSensitive: boolean): FastMatch[] {
  const q = new SearchQuery({ search, regexp, caseSensitive, literal: true });
  const c = q.getCursor(EditorState.create({ doc: text }));
  const out: FastMatch[] = [];
  for (let r = c.next(); !r.done; r = c.next()) out.push({ from: r.value.from, to: r.value.to });
  return out;
}

function all(next: (() => FastMatch | null) | null): FastMatch[] | null {
  if (!next) return null;
  const out: FastMatch[] = [];
  for (let m = next(); m; m = next()) out.push({ from: m.from, to: m.to });
  return out;
}

// A seeded generator, so a failure names a case that can be run again.
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const PIECES = ['a', 'b', 'A', 'B', 'ab', 'Ab', ' ', '\n', '\r\n', '\r', '天', '地', '，', 'ｆｉ', 'ﬁ', 'é', 'e\u0301', 'Σ', 'σ', 'ς', 'İ', 'i', 'x1', '2024', '😀', '\u2028', '.', '_'];
const LITERALS = ['a', 'ab', 'AB', 'b a', 'fi', 'ｆ', '天地', ',', 'é', 'σ', 'ΟΣ', 'i', '😀', 'a\nb', '2024'];
const PATTERNS = ['\\x61', '\\p{L}+', '(a)\\1', '\\u{1F600}', 'a+', 'a*', 'b?', '^a', 'a$', '^', '$', '\\bab\\b', '[a-c]+', '.', '.*', '(?=b)', '(?<=a)b', 'x\\d', '\\d{2}', 'ab|b', '\\w+', 'é|e', '天.', '(?:)', 'a|', '[0-9a-z]{2,}'];

describe('the fast answers to the editor\'s queries', () => {
  it('line breaks become "\\n" as in the editor\'s document', () => {
    expect(flatText('a\r\nb\rc\n')).toBe('a\nb\nc\n');
    expect(flatText('plain')).toBe('plain');
  });

  it('gives up where the editor would match differently: expansions, surrogates, line-crossing patterns', () => {
    expect(fastLiteral('straße İ', 'i', false)).toBeNull(); // İ lower-cases to two units
    expect(fastLiteral('a😀', 'a', true)).toBeNull();
    for (const p of ['a\\sb', '[^a]', 'a\\nb', '\\W', '\\D']) expect(fastRegex('abc', p, true)).toBeNull();
  });

  it('finds exactly what the editor finds, on random texts, literals and expressions', () => {
    const rand = rng(20261215);
    let answered = 0;
    for (let round = 0; round < 250; round++) {
      const parts: string[] = [];
      const n = 1 + Math.floor(rand() * 40);
      for (let i = 0; i < n; i++) parts.push(PIECES[Math.floor(rand() * PIECES.length)]);
      const text = parts.join('');
      const flat = flatText(text);
      const caseSensitive = rand() < 0.5;
      for (const lit of LITERALS) {
        const fast = all(fastLiteral(flat, lit, caseSensitive));
        if (!fast) continue;
        answered++;
        expect(fast, `literal ${JSON.stringify(lit)} cs=${caseSensitive} in ${JSON.stringify(text)}`).toEqual(editorMatches(text, lit, false, caseSensitive));
      }
      for (const pat of PATTERNS) {
        const fast = all(fastRegex(flat, pat, caseSensitive));
        if (!fast) continue;
        answered++;
        expect(fast, `pattern ${JSON.stringify(pat)} cs=${caseSensitive} in ${JSON.stringify(text)}`).toEqual(editorMatches(text, pat, true, caseSensitive));
      }
    }
    // most cases take the fast way, so the comparison means something
    expect(answered).toBeGreaterThan(2500);
  }, 60_000);
});

// Fold rules of syntax plug-ins: by indent, by brackets, by a start and an end pattern, or by
// Markdown-style headings. Every search is bounded in lines and characters.
import type { Text } from '@codemirror/state';

export type FoldRule =
  | { type: 'indent' }
  | { type: 'heading' }
  | { type: 'bracket'; open: string; close: string }
  | { type: 'pair'; start: RegExp; end: RegExp };

export const FOLD_LINES = 2000;
export const BRACKET_CHARS = 20000;
export const LINE_LIMIT = 2000;

export function parseFoldRule(fold: unknown): { rule: FoldRule | null; error: string | null } {
  if (fold === undefined || fold === null) return { rule: null, error: null };
  if (typeof fold !== 'object' || Array.isArray(fold)) return { rule: null, error: 'fold 必须是一个对象' };
  const f = fold as Record<string, unknown>;
  switch (f.type) {
    case 'indent':
    case 'heading':
      return { rule: { type: f.type }, error: null };
    case 'bracket':
      if (typeof f.open !== 'string' || !f.open || typeof f.close !== 'string' || !f.close)
        return { rule: null, error: 'bracket 规则需要 open 和 close' };
      return { rule: { type: 'bracket', open: f.open, close: f.close }, error: null };
    case 'pair': {
      if (typeof f.start !== 'string' || !f.start || typeof f.end !== 'string' || !f.end)
        return { rule: null, error: 'pair 规则需要 start 和 end' };
      try {
        return { rule: { type: 'pair', start: new RegExp(f.start), end: new RegExp(f.end) }, error: null };
      } catch (e) {
        return { rule: null, error: `pair 规则的正则编不过：${(e as Error).message}` };
      }
    }
    default:
      return { rule: null, error: `不认得的折叠规则类型：${String(f.type)}` };
  }
}

/** Leading whitespace width: a space counts 1, a tab 4. */
export function indentOf(line: string): number {
  let n = 0;
  for (const c of line) {
    if (c === ' ') n += 1;
    else if (c === '\t') n += 4;
    else break;
  }
  return n;
}

const blank = (s: string) => s.trim() === '';
const headingLevel = (s: string) => {
  const m = /^(#{1,6})\s/.exec(s);
  return m ? m[1].length : 0;
};

/** The last line of the block that starts at line `n` (1-based), or null. */
function blockEnd(doc: Text, rule: FoldRule, n: number): number | null {
  const text = doc.line(n).text;
  const last = Math.min(doc.lines, n + FOLD_LINES);
  switch (rule.type) {
    case 'indent': {
      if (blank(text)) return null;
      const base = indentOf(text);
      let end: number | null = null;
      for (let i = n + 1; i <= last; i++) {
        const t = doc.line(i).text;
        if (blank(t)) continue;
        if (indentOf(t) > base) end = i;
        else break;
      }
      return end;
    }
    case 'bracket': {
      const line = doc.line(n);
      const col = [...text].findIndex((c) => rule.open.includes(c));
      if (col < 0) return null;
      const from = line.from + text.slice(0, col).length;
      const chunk = doc.sliceString(from, Math.min(doc.length, from + BRACKET_CHARS));
      let depth = 0;
      for (let i = 0; i < chunk.length; i++) {
        const c = chunk[i];
        if (rule.open.includes(c)) depth++;
        else if (rule.close.includes(c)) {
          depth--;
          if (depth === 0) {
            const at = doc.lineAt(from + i).number;
            return at > n ? at : null;
          }
        }
      }
      return null;
    }
    case 'pair': {
      if (text.length > LINE_LIMIT || !rule.start.test(text)) return null;
      for (let i = n + 1; i <= last; i++) {
        const t = doc.line(i).text;
        if (t.length > LINE_LIMIT) continue;
        if (rule.end.test(t)) return i - 1 > n ? i - 1 : null;
      }
      return doc.lines > n ? doc.lines : null;
    }
    case 'heading': {
      const level = headingLevel(text);
      if (!level) return null;
      for (let i = n + 1; i <= last; i++) {
        const l = headingLevel(doc.line(i).text);
        if (l && l <= level) return i - 1 > n ? i - 1 : null;
      }
      return doc.lines > n ? doc.lines : null;
    }
  }
}

/** The fold that starts on the line at `lineStart`: from that line's end to its block's end. */
export function foldRangeAt(doc: Text, rule: FoldRule, lineStart: number): { from: number; to: number } | null {
  const line = doc.lineAt(lineStart);
  if (line.from !== lineStart) return null;
  const end = blockEnd(doc, rule, line.number);
  if (end === null || end <= line.number) return null;
  return { from: line.to, to: doc.line(end).to };
}

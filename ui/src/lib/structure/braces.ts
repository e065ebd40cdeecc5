// Rule-driven outline by brackets: each opening bracket of the rule's pairs opens a node named by
// its line, nested in the brackets around it. Strings and comments are blanked first so their
// brackets never count; a closing bracket of the wrong kind is ignored.
import { Budget, clip, MAX_LINE } from './budget';
import { compile, type RuleObject } from './rule';
import type { ScanOptions, StructureNode, StructureScan } from './types';

/** Longest node name taken from a line longer than the matching limit. */
const LONG_LINE_NAME = 120;

/**
 * The text with every one-line quoted string ("", '', ``, backslash escapes honoured), every //
 * comment and every block comment replaced by spaces, line feeds kept: positions and line numbers
 * stay the same. A quote without its partner on the same line is left as it is.
 */
export function blankStringsAndComments(src: string): string {
  if (!/["'`/]/.test(src)) return src;
  const out: string[] = [];
  let from = 0;
  const n = src.length;
  const blank = (a: number, b: number) => {
    out.push(src.slice(from, a));
    out.push(src.slice(a, b).replace(/[^\n]/g, ' '));
    from = b;
  };
  let i = 0;
  while (i < n) {
    const c = src.charCodeAt(i);
    if (c === 34 || c === 39 || c === 96) {
      let j = i + 1;
      while (j < n) {
        const d = src.charCodeAt(j);
        if (d === 10) break;
        if (d === 92) j += 2;
        else if (d === c) break;
        else j++;
      }
      if (j < n && src.charCodeAt(j) === c) {
        blank(i, j + 1);
        i = j + 1;
      } else {
        i++;
      }
    } else if (c === 47 && src.charCodeAt(i + 1) === 47) {
      let j = src.indexOf('\n', i);
      if (j < 0) j = n;
      blank(i, j);
      i = j;
    } else if (c === 47 && src.charCodeAt(i + 1) === 42) {
      const close = src.indexOf('*/', i + 2);
      const j = close < 0 ? n : close + 2;
      blank(i, j);
      i = j;
    } else {
      i++;
    }
  }
  out.push(src.slice(from));
  return out.join('');
}

/** Each line of at most the matching limit with every match of `skip` replaced by spaces. */
function blankSkipped(src: string, skip: RegExp): string {
  return src
    .split('\n')
    .map((line) => {
      if (line.length > MAX_LINE) return line;
      skip.lastIndex = 0;
      return line.replace(skip, (m) => ' '.repeat(m.length));
    })
    .join('\n');
}

interface Open {
  close: string;
  node: StructureNode;
  children: number;
}

export function scanBraces(text: string, rule: RuleObject, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const nodes: StructureNode[] = [];
  const pairs = (rule as { pairs?: unknown }).pairs;
  const closeOf = new Map<string, string>();
  const openOf = new Map<string, string>();
  if (Array.isArray(pairs)) {
    for (const p of pairs) {
      if (typeof p !== 'string' || p.length !== 2) continue;
      closeOf.set(p[0], p[1]);
      openOf.set(p[1], p[0]);
    }
  }
  if (closeOf.size === 0) return { nodes, truncated: cut };
  const label = compile((rule as { label?: unknown }).label);
  const skip = compile((rule as { skip?: unknown }).skip, 'g');
  let walk = blankStringsAndComments(src);
  if (skip) walk = blankSkipped(walk, skip);

  const budget = new Budget(nodes, opts.now);
  const stack: Open[] = [];
  let truncated = cut;
  let top = 0;
  let line = 1;
  let lineStart = 0;

  let rawStart = -1;
  let raw = '';
  const nameFor = (bracket: string): string => {
    if (rawStart !== lineStart) {
      let end = src.indexOf('\n', lineStart);
      if (end < 0) end = src.length;
      raw = src.slice(lineStart, end);
      rawStart = lineStart;
    }
    if (raw.length > MAX_LINE) return raw.slice(0, LONG_LINE_NAME).trim() || bracket;
    const m = label?.exec(raw);
    if (m) {
      const picked = (m[1] !== undefined ? m[1] : m[0]).trim();
      if (picked) return picked;
    }
    let t = raw.trim();
    if (t.endsWith(bracket)) t = t.slice(0, -bracket.length).trimEnd();
    return t || bracket;
  };

  const n = walk.length;
  for (let i = 0; i < n; i++) {
    if (budget.spent()) {
      truncated = true;
      break;
    }
    const ch = walk[i];
    if (ch === '\n') {
      line++;
      lineStart = i + 1;
    } else if (closeOf.has(ch)) {
      const parent = stack[stack.length - 1];
      const node: StructureNode = {
        id: parent ? `${parent.node.id}/${parent.children++}` : String(top++), name: nameFor(ch), level: stack.length, line, endLine: line,
      };
      nodes.push(node);
      stack.push({ close: closeOf.get(ch)!, node, children: 0 });
    } else if (openOf.has(ch)) {
      const inner = stack[stack.length - 1];
      if (inner && inner.close === ch) {
        inner.node.endLine = line;
        stack.pop();
      }
    }
  }
  // the last line, not counting the empty one after a final line feed
  const last = !truncated && line > 1 && src.endsWith('\n') ? line - 1 : line;
  for (const o of stack) o.node.endLine = Math.max(o.node.line, last);
  return { nodes, truncated };
}

// A forgiving one-pass outline of JSON: keys, array elements and their kinds, never failing on
// malformed text. Strings never span lines.
import { Budget, clip, MAX_NODES } from './budget';
import type { ScanOptions, StructureNode, StructureScan } from './types';

interface Container {
  kind: 'object' | 'array';
  id: string;
  childCount: number;
  node: StructureNode;
}

interface PendingKey {
  name: string | null;
  line: number;
}

const HEX = /^[0-9a-fA-F]{4}$/;
const ESCAPES: Record<string, string> = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f' };

/** The text inside a quoted token (quotes excluded), unescaped. */
export function decodeJsonString(inner: string): string {
  if (!inner.includes('\\')) return inner;
  let out = '';
  for (let i = 0; i < inner.length; i++) {
    const ch = inner[i];
    if (ch !== '\\') {
      out += ch;
      continue;
    }
    if (i + 1 >= inner.length) break; // a trailing lone backslash is dropped
    const e = inner[++i];
    if (e === 'u' && HEX.test(inner.slice(i + 1, i + 5))) {
      out += String.fromCharCode(parseInt(inner.slice(i + 1, i + 5), 16));
      i += 4;
    } else {
      out += ESCAPES[e] ?? e;
    }
  }
  return out;
}

const isSpace = (c: number) => c === 32 || c === 9 || c === 13 || c === 10;
const isDigit = (c: number) => c >= 48 && c <= 57;
const isNumberChar = (c: number) => isDigit(c) || c === 46 || c === 69 || c === 101 || c === 43 || c === 45;
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

export function scanJson(text: string, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const nodes: StructureNode[] = [];
  const budget = new Budget(nodes, opts.now);
  const stack: Container[] = [];
  let pending: PendingKey | null = null;
  let top = 0;
  let line = 1;
  let truncated = cut;
  const n = src.length;

  const create = (name: string, at: number, endLine: number, kind?: string, value?: string): StructureNode => {
    const parent = stack[stack.length - 1];
    const id = parent ? `${parent.id}/${parent.childCount++}` : String(top++);
    const node: StructureNode = { id, name, level: stack.length, line: at, endLine };
    if (kind !== undefined) node.kind = kind;
    if (value !== undefined) node.value = value;
    nodes.push(node);
    return node;
  };
  const emit = (kind: string, value: string) => {
    const parent = stack[stack.length - 1];
    if (pending) {
      create(pending.name ?? '', pending.line, line, kind, value);
      pending = null;
    } else if (parent?.kind === 'array') {
      create(`[${parent.childCount}]`, line, line, kind, value);
    }
  };

  let i = 0;
  while (i < n) {
    if (budget.spent()) {
      truncated = true;
      break;
    }
    const c = src.charCodeAt(i);
    if (isSpace(c)) {
      if (c === 10) line++;
      i++;
    } else if (c === 34) {
      // a string: up to the next unescaped quote or the end of the line
      let j = i + 1;
      let closed = false;
      while (j < n) {
        const d = src.charCodeAt(j);
        if (d === 92) {
          if (src.charCodeAt(j + 1) === 10) {
            j++;
            break;
          }
          j += 2;
        } else if (d === 34) {
          closed = true;
          break;
        } else if (d === 10) break;
        else j++;
      }
      if (j > n) j = n;
      const raw = src.slice(i, closed ? j + 1 : j);
      const next = closed ? j + 1 : j;
      const parent = stack[stack.length - 1];
      let k = next;
      if (parent?.kind === 'object') while (k < n && isSpace(src.charCodeAt(k))) k++;
      if (parent?.kind === 'object' && src.charCodeAt(k) === 58) {
        pending = { name: decodeJsonString(raw.slice(1, closed ? -1 : undefined)), line };
      } else {
        emit('string', raw);
      }
      i = next;
    } else if (c === 123 || c === 91) {
      const kind = c === 123 ? 'object' : 'array';
      const parent = stack[stack.length - 1];
      if (!parent) {
        const node = create('$', line, line, kind);
        stack.push({ kind, id: node.id, childCount: 0, node });
      } else {
        if (!pending && parent.kind === 'array') pending = { name: null, line };
        if (pending) {
          const name = pending.name ?? `[${parent.childCount}]`;
          const node = create(name, pending.line, pending.line, kind);
          pending = null;
          stack.push({ kind, id: node.id, childCount: 0, node });
        }
      }
      i++;
    } else if (c === 125 || c === 93) {
      const closed = stack.pop();
      if (closed) closed.node.endLine = line;
      pending = null;
      i++;
    } else if (c === 45 || isDigit(c)) {
      let j = i + 1;
      while (j < n && isNumberChar(src.charCodeAt(j))) j++;
      emit('number', src.slice(i, j));
      i = j;
    } else if (c === 116 || c === 102 || c === 110) {
      let j = i + 1;
      while (j < n && isLetter(src.charCodeAt(j))) j++;
      const word = src.slice(i, j);
      emit(word === 'null' ? 'null' : 'boolean', word);
      i = j;
    } else {
      i++;
    }
  }
  if (pending !== null) {
    const p: PendingKey = pending;
    if (nodes.length < MAX_NODES) create(p.name ?? '', p.line, p.line);
  }
  return { nodes, truncated };
}

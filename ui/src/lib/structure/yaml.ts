// A forgiving line-by-line outline of YAML: mappings, sequences and scalars by indentation, with
// block scalars spanning their lines. Flow collections and plain continuation lines are passed over.
import { Budget, clip, indentWidth } from './budget';
import type { ScanOptions, StructureNode, StructureScan } from './types';

interface Frame {
  indent: number;
  id: string;
  childCount: number;
  seqCount: number;
  node: StructureNode | null;
}

const BLOCK_SCALAR = /^[|>][0-9]*[-+]?$/;

/** The first ':' outside quotes followed by the end, a space or a tab; -1 when none. */
export function keyColon(text: string): number {
  let quote = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (quote === '"' && ch === '\\') i++;
      else if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === ':') {
      const next = text[i + 1];
      if (next === undefined || next === ' ' || next === '\t') return i;
    }
  }
  return -1;
}

/** The text before a comment: a '#' outside quotes at the start or after a space or tab. */
export function withoutComment(text: string): string {
  let quote = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (quote === '"' && ch === '\\') i++;
      else if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === '#' && (i === 0 || text[i - 1] === ' ' || text[i - 1] === '\t')) {
      return text.slice(0, i);
    }
  }
  return text;
}

function unquote(key: string): string {
  const k = key.trim();
  if (k.length >= 2 && (k[0] === '"' || k[0] === "'") && k[k.length - 1] === k[0]) return k.slice(1, -1);
  return k;
}

export function scanYaml(text: string, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const nodes: StructureNode[] = [];
  const budget = new Budget(nodes, opts.now);
  const stack: Frame[] = [{ indent: -1, id: '', childCount: 0, seqCount: 0, node: null }];
  let truncated = cut;
  let lineNo = 0;
  let block: { indent: number; node: StructureNode } | null = null;

  const topFrame = () => stack[stack.length - 1];
  const create = (name: string, parentKind: string, kind: string, value?: string): StructureNode => {
    const f = topFrame();
    const first = f.childCount === 0;
    const id = f.node ? `${f.id}/${f.childCount++}` : String(f.childCount++);
    const node: StructureNode = { id, name, level: stack.length - 1, line: lineNo, endLine: lineNo, kind };
    if (value !== undefined) node.value = value;
    if (first && f.node) f.node.kind = parentKind;
    nodes.push(node);
    return node;
  };
  const push = (indent: number, node: StructureNode) => stack.push({ indent, id: node.id, childCount: 0, seqCount: 0, node });
  const closeTo = (h: number, endAt = lineNo - 1) => {
    while (stack.length > 1 && topFrame().indent >= h) {
      const f = stack.pop()!;
      f.node!.endLine = Math.max(f.node!.line, endAt);
    }
  };
  const endBlock = (endAt = lineNo - 1) => {
    if (block) block.node.endLine = Math.max(block.node.line, endAt);
    block = null;
  };
  /** A key node from `text` holding a key colon at `colon`; returns the node and whether it opens a frame. */
  const keyNode = (text: string, colon: number, h: number): { node: StructureNode; opens: boolean } => {
    const value = withoutComment(text.slice(colon + 1)).trim();
    const name = unquote(text.slice(0, colon));
    if (value === '') return { node: create(name, 'map', 'map'), opens: true };
    if (BLOCK_SCALAR.test(value)) {
      const node = create(name, 'map', 'scalar');
      block = { indent: h, node };
      return { node, opens: false };
    }
    return { node: create(name, 'map', 'scalar', value), opens: false };
  };

  const lines = src.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  for (const raw of lines) {
    if (budget.spent()) {
      truncated = true;
      break;
    }
    lineNo++;
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const trimmed = line.trim();
    if (trimmed === '' || trimmed.startsWith('#')) continue;
    if (trimmed === '---' || trimmed === '...') {
      closeTo(-1);
      endBlock();
      continue;
    }
    const h = indentWidth(line);
    if (block) {
      if (h > block.indent) continue;
      endBlock();
    }
    const rest = line.replace(/^[ \t]+/, '');
    if (rest[0] === '-' && (rest.length === 1 || rest[1] === ' ' || rest[1] === '\t')) {
      const after = rest.slice(1);
      const content = after.replace(/^[ \t]+/, '');
      if (content.startsWith('#')) continue;
      closeTo(h);
      const f = topFrame();
      const item = create(`[${f.seqCount++}]`, 'seq', 'scalar');
      const contentCol = h + 1 + indentWidth(after);
      if (content === '') {
        push(h, item);
      } else if (BLOCK_SCALAR.test(content)) {
        block = { indent: h, node: item };
      } else if (content[0] === '{' || content[0] === '[') {
        // a flow collection: the item stays a bare scalar
      } else {
        const colon = keyColon(content);
        if (colon >= 0) {
          push(contentCol - 1, item);
          const { node, opens } = keyNode(content, colon, h);
          if (opens) push(contentCol, node);
        } else {
          item.value = content;
        }
      }
      continue;
    }
    if (rest[0] === '{' || rest[0] === '[') continue;
    const colon = keyColon(rest);
    if (colon < 0) continue;
    closeTo(h);
    const { node, opens } = keyNode(rest, colon, h);
    if (opens) push(h, node);
  }
  const last = lineNo;
  closeTo(-1, last);
  endBlock(last);
  return { nodes, truncated };
}

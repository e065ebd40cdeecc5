// A forgiving one-pass outline of XML: elements with their nesting and short text values.
// Comments, CDATA, processing instructions and declarations give nothing; a closing tag closes
// every element opened inside its element; nothing here fails on malformed markup.
import { Budget, clip } from './budget';
import type { ScanOptions, StructureNode, StructureScan } from './types';

interface OpenElement {
  name: string;
  id: string;
  childCount: number;
  node: StructureNode;
}

/** Where a tag ends: the first '>' outside quoted attribute values and square brackets, or -1. */
function tagEnd(src: string, from: number): number {
  let quote = 0;
  let depth = 0;
  for (let i = from; i < src.length; i++) {
    const c = src.charCodeAt(i);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === 91) depth++;
    else if (c === 93) depth = Math.max(0, depth - 1);
    else if (c === 62 && depth === 0) return i;
  }
  return -1;
}

const NAME_STOP = new Set([32, 9, 13, 10, 62, 47, 61]);

function nameAt(src: string, from: number): string {
  let j = from;
  while (j < src.length && !NAME_STOP.has(src.charCodeAt(j))) j++;
  return src.slice(from, j);
}

const isBlank = (c: number) => c === 32 || c === 9 || c === 13 || c === 10;

export function scanXml(text: string, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const nodes: StructureNode[] = [];
  const budget = new Budget(nodes, opts.now);
  const stack: OpenElement[] = [];
  let top = 0;
  let line = 1;
  let pos = 0;
  let truncated = cut;
  const n = src.length;

  /** Moves to `to`, counting the line feeds passed. */
  const moveTo = (to: number) => {
    const end = Math.min(to, n);
    for (let i = pos; i < end; i++) if (src.charCodeAt(i) === 10) line++;
    pos = end;
  };
  const skipPast = (marker: string, from: number) => {
    const at = src.indexOf(marker, from);
    moveTo(at < 0 ? n : at + marker.length);
  };

  while (pos < n) {
    if (budget.spent()) {
      truncated = true;
      break;
    }
    const lt = src.indexOf('<', pos);
    if (lt < 0) break;
    moveTo(lt);
    if (src.startsWith('<!--', pos)) {
      skipPast('-->', pos + 4);
    } else if (src.startsWith('<![CDATA[', pos)) {
      skipPast(']]>', pos + 9);
    } else if (src.startsWith('<?', pos)) {
      skipPast('?>', pos + 2);
    } else if (src.startsWith('<!', pos)) {
      const end = tagEnd(src, pos + 2);
      moveTo(end < 0 ? n : end + 1);
    } else if (src.startsWith('</', pos)) {
      const name = nameAt(src, pos + 2);
      for (let k = stack.length - 1; k >= 0; k--) {
        if (stack[k].name !== name) continue;
        for (let m = k; m < stack.length; m++) stack[m].node.endLine = line;
        stack.length = k;
        break;
      }
      const end = tagEnd(src, pos + 2);
      moveTo(end < 0 ? n : end + 1);
    } else {
      const name = nameAt(src, pos + 1);
      if (!name) {
        moveTo(pos + 1);
        continue;
      }
      const end = tagEnd(src, pos + 1);
      const last = end < 0 ? n : end;
      let b = last - 1;
      while (b > pos && isBlank(src.charCodeAt(b))) b--;
      const selfClosing = src.charCodeAt(b) === 47;
      let value: string | undefined;
      if (end >= 0) {
        let t = end + 1;
        while (t < n && isBlank(src.charCodeAt(t))) t++;
        if (t < n && src.charCodeAt(t) !== 60) {
          const next = src.indexOf('<', t);
          const v = src.slice(t, next < 0 ? n : next).trim().replace(/\r?\n/g, '\\n');
          if (v) value = v;
        }
      }
      const parent = stack[stack.length - 1];
      const id = parent ? `${parent.id}/${parent.childCount++}` : String(top++);
      const node: StructureNode = { id, name, level: stack.length, line, endLine: line, kind: value !== undefined ? 'text' : 'element' };
      if (value !== undefined) node.value = value;
      nodes.push(node);
      if (!selfClosing) stack.push({ name, id, childCount: 0, node });
      moveTo(end < 0 ? n : end + 1);
    }
  }
  return { nodes, truncated };
}

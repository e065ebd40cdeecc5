// Rule-driven outline by indentation: every entry line nests under the nearest entry above it
// that is indented less (a tab counts four spaces).
import { Budget, clip, eachLine, indentWidth, MAX_LINE } from './budget';
import { compile, nameAndValue, type RuleObject } from './rule';
import type { ScanOptions, StructureNode, StructureScan } from './types';

interface Frame {
  width: number;
  node: StructureNode;
  children: number;
}

export function scanIndent(text: string, rule: RuleObject, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const entry = compile((rule as { entry?: unknown }).entry);
  const nodes: StructureNode[] = [];
  if (!entry) return { nodes, truncated: cut };
  const budget = new Budget(nodes, opts.now);
  const stack: Frame[] = [];
  let truncated = cut;
  let top = 0;
  let scanned = 0;

  eachLine(src, (line, no) => {
    if (budget.spent()) {
      truncated = true;
      return false;
    }
    scanned = no;
    if (line.length > MAX_LINE) return;
    const m = entry.exec(line);
    if (!m) return;
    const width = indentWidth(line);
    while (stack.length && stack[stack.length - 1].width >= width) {
      const f = stack.pop()!;
      f.node.endLine = Math.max(f.node.line, no - 1);
    }
    const parent = stack[stack.length - 1];
    const { name, value } = nameAndValue(m, line);
    const node: StructureNode = {
      id: parent ? `${parent.node.id}/${parent.children++}` : String(top++), name, level: stack.length, line: no, endLine: no,
    };
    if (value !== undefined) node.value = value;
    nodes.push(node);
    stack.push({ width, node, children: 0 });
  });
  for (const f of stack) f.node.endLine = Math.max(f.node.line, scanned);
  return { nodes, truncated };
}

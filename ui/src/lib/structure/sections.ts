// Rule-driven outline by sections: a head line opens a top-level section, entry lines below it
// become its children (an INI file's sections and keys).
import { Budget, clip, eachLine, MAX_LINE } from './budget';
import { compile, nameAndValue, type RuleObject } from './rule';
import type { ScanOptions, StructureNode, StructureScan } from './types';

export function scanSections(text: string, rule: RuleObject, opts: ScanOptions = {}): StructureScan {
  const { src, cut } = clip(text);
  const section = compile((rule as { section?: unknown }).section);
  const entry = compile((rule as { entry?: unknown }).entry);
  const nodes: StructureNode[] = [];
  if (!section) return { nodes, truncated: cut };
  const budget = new Budget(nodes, opts.now);
  let truncated = cut;
  let top = 0;
  let current: { node: StructureNode; children: number } | null = null;
  let scanned = 0;

  eachLine(src, (line, no) => {
    if (budget.spent()) {
      truncated = true;
      return false;
    }
    scanned = no;
    if (line.length > MAX_LINE) return;
    const s = section.exec(line);
    if (s) {
      if (current) current.node.endLine = Math.max(current.node.line, no - 1);
      const node: StructureNode = { id: String(top++), name: s[1] !== undefined ? s[1].trim() : line.trim(), level: 0, line: no, endLine: no };
      nodes.push(node);
      current = { node, children: 0 };
      return;
    }
    const e = entry?.exec(line);
    if (!e) return;
    const { name, value } = nameAndValue(e, line);
    const node: StructureNode = current
      ? { id: `${current.node.id}/${current.children++}`, name, level: 1, line: no, endLine: no }
      : { id: String(top++), name, level: 0, line: no, endLine: no };
    if (value !== undefined) node.value = value;
    nodes.push(node);
  });
  const open = current as { node: StructureNode } | null;
  if (open) open.node.endLine = Math.max(open.node.line, scanned);
  return { nodes, truncated };
}

// The fold range at the caret: the language's own range of the caret line, else the innermost
// syntax node around the caret that folds; and the folded range on the caret's line.
import { foldable, foldedRanges, foldNodeProp, syntaxTree } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';
import type { SyntaxNode } from '@lezer/common';

export function foldRangeAt(s: EditorState): { from: number; to: number } | null {
  const head = s.selection.main.head;
  const line = s.doc.lineAt(head);
  const own = foldable(s, line.from, line.to);
  if (own) return own;
  for (let node: SyntaxNode | null = syntaxTree(s).resolveInner(head, 0); node; node = node.parent) {
    const prop: ((n: SyntaxNode, st: EditorState) => { from: number; to: number } | null) | undefined =
      node.type.prop(foldNodeProp);
    const r = prop?.(node, s);
    if (r && r.from <= head && head <= r.to && r.to > r.from) return r;
  }
  return null;
}
export function foldedAtCaret(s: EditorState): { from: number; to: number } | null {
  const line = s.doc.lineAt(s.selection.main.head);
  let hit: { from: number; to: number } | null = null;
  foldedRanges(s).between(line.from, line.to, (from, to) => {
    hit = { from, to };
    return false;
  });
  return hit;
}

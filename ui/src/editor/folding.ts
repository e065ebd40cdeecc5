// The fold range at the caret: the language's own range of the caret line, else the innermost
// syntax node around the caret that folds; the folded range on the caret's line; folding and
// unfolding there.
import { foldable, foldedRanges, foldEffect, foldNodeProp, syntaxTree, unfoldEffect } from '@codemirror/language';
import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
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

/** Folds the block at the caret (the caret goes to its start); false when there is none or it is folded. */
export function foldAtCaretIn(v: EditorView): boolean {
  if (foldedAtCaret(v.state)) return false;
  const r = foldRangeAt(v.state);
  if (!r) return false;
  v.dispatch({ effects: foldEffect.of(r), selection: { anchor: Math.min(r.from, v.state.doc.length) } });
  return true;
}

/** Unfolds the folded range on the caret's line; false when there is none. */
export function unfoldAtCaretIn(v: EditorView): boolean {
  const r = foldedAtCaret(v.state);
  if (!r) return false;
  v.dispatch({ effects: unfoldEffect.of(r) });
  return true;
}

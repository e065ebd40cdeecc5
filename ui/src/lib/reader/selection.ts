// The geometry of a text selection inside a page or chapter element: rectangles as fractions of
// the element (y from the bottom) and the quote.
import type { Rect } from './types';

export interface SelectionShape {
  rects: Rect[];
  quote: string;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
  right?: number;
  bottom?: number;
}

export function collapseSpaces(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** Client rectangles cut to the container box and turned into fractions of it. */
export function rectsWithin(clientRects: Iterable<Box>, container: Box): Rect[] {
  const L = container.left;
  const T = container.top;
  const W = container.width;
  const H = container.height;
  const out: Rect[] = [];
  if (W <= 0 || H <= 0) return out;
  for (const r of clientRects) {
    const left = Math.max(r.left, L);
    const right = Math.min(r.left + r.width, L + W);
    const top = Math.max(r.top, T);
    const bottom = Math.min(r.top + r.height, T + H);
    const w = right - left;
    const h = bottom - top;
    if (w < 1 || h < 0.5) continue;
    out.push([(left - L) / W, 1 - (bottom - T) / H, w / W, h / H]);
  }
  return out;
}

function rangeInside(container: Element, selection: Selection | null): Range | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const anc = range.commonAncestorContainer;
  if (!container.contains(anc)) return null;
  return range;
}

/**
 * The boxes of the selected text: a one-line text wholly selected gives its element's box (a
 * line's box as the document gives it), any other text the boxes of its selected part. Boxes of the elements that only hold others (a layer,
 * a group of lines) never count: a range's own client rectangles give the whole box of any
 * element wholly inside it, which for a box as large as the page would mark the whole page.
 */
export function selectedTextBoxes(range: Range): Box[] {
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  const boxes: Box[] = [];
  const part = (node: Text, from: number, to: number) => {
    const r = doc.createRange();
    r.setStart(node, from);
    r.setEnd(node, to);
    boxes.push(...Array.from(r.getClientRects()));
  };
  if (root.nodeType === Node.TEXT_NODE) {
    part(root as Text, range.startOffset, range.endOffset);
    return boxes;
  }
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text;
    if (!range.intersectsNode(t) || t.length === 0) continue;
    const from = t === range.startContainer ? range.startOffset : 0;
    const to = t === range.endContainer ? range.endOffset : t.length;
    if (to <= from) continue;
    const owner = t.parentElement;
    const whole = from === 0 && to === t.length && owner !== null && owner.childNodes.length === 1;
    if (whole && !/[\r\n]/.test(t.data.replace(/[\r\n]+$/, ''))) boxes.push(...Array.from(owner.getClientRects()));
    else part(t, from, to);
  }
  return boxes;
}

export function selectionRects(container: Element, selection: Selection | null): SelectionShape | null {
  const range = rangeInside(container, selection);
  if (!range) return null;
  const rects = rectsWithin(selectedTextBoxes(range), container.getBoundingClientRect());
  const quote = collapseSpaces(selection!.toString());
  if (rects.length === 0 || !quote) return null;
  return { rects, quote };
}

/** The selection's bottom-left corner relative to the container. */
export function selectionMenuPoint(container: Element, selection: Selection | null): { x: number; y: number } | null {
  const range = rangeInside(container, selection);
  if (!range) return null;
  const r = range.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return null;
  const c = container.getBoundingClientRect();
  return { x: r.left - c.left, y: r.bottom - c.top };
}

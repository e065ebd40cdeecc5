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

export function selectionRects(container: Element, selection: Selection | null): SelectionShape | null {
  const range = rangeInside(container, selection);
  if (!range) return null;
  const rects = rectsWithin(Array.from(range.getClientRects()), container.getBoundingClientRect());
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

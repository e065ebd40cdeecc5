// Marks inside a shown chapter: the find marks of a query and the annotation marks of a quoted
// passage found again by its anchor. Offsets count the characters of the body's text nodes in
// document order (the body's text content).
import { locate, type TextAnchor } from '../text/anchor';

const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TEXTAREA', 'TITLE']);

function textNodes(root: Node): Text[] {
  const doc = root.ownerDocument ?? (root as Document);
  const out: Text[] = [];
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

function skipped(node: Node, body: Element): boolean {
  for (let p = node.parentElement; p && p !== body; p = p.parentElement) {
    if (SKIP.has(p.tagName.toUpperCase())) return true;
  }
  return false;
}

/** Whether a mark element can show here: HTML content, not SVG or MathML. */
function wrappable(node: Text): boolean {
  const p = node.parentElement;
  return !!p && p.namespaceURI === 'http://www.w3.org/1999/xhtml' && !SKIP.has(p.tagName.toUpperCase());
}

function unwrap(marks: Iterable<Element>): void {
  const parents = new Set<Node>();
  for (const m of Array.from(marks)) {
    const parent = m.parentNode;
    if (!parent) continue;
    while (m.firstChild) parent.insertBefore(m.firstChild, m);
    parent.removeChild(m);
    parents.add(parent);
  }
  for (const p of parents) p.normalize();
}

// ---- find -------------------------------------------------------------------------------------

export function clearFind(doc: Document): void {
  unwrap(doc.querySelectorAll('mark.tl-find'));
}

/** Marks every case-insensitive occurrence of the query in the body's text; in document order. */
export function markFind(doc: Document, query: string): HTMLElement[] {
  clearFind(doc);
  const q = query.trim().toLowerCase();
  const body = doc.body;
  if (!q || !body) return [];
  const marks: HTMLElement[] = [];
  for (const node of textNodes(body)) {
    if (!node.data.trim() || skipped(node, body) || !wrappable(node)) continue;
    const lower = node.data.toLowerCase();
    // lower-casing can change lengths (rare letters): such a node is searched but not split
    if (lower.length !== node.data.length) continue;
    const hits: number[] = [];
    for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + q.length)) hits.push(i);
    let rest = node;
    let offset = 0;
    for (const at of hits) {
      const hit = rest.splitText(at - offset);
      rest = hit.splitText(q.length);
      offset = at + q.length;
      const mark = doc.createElement('mark');
      mark.className = 'tl-find';
      hit.parentNode!.insertBefore(mark, hit);
      mark.appendChild(hit);
      marks.push(mark);
    }
  }
  return marks;
}

/** Makes the mark at the index the active one; none for an index outside the list. */
export function setActiveFind(marks: readonly Element[], index: number): Element | null {
  let active: Element | null = null;
  marks.forEach((m, i) => {
    if (i === index) {
      m.classList.add('tl-find-active');
      active = m;
    } else m.classList.remove('tl-find-active');
  });
  return active;
}

// ---- annotations ------------------------------------------------------------------------------

export function clearAnnotations(doc: Document): void {
  unwrap(doc.querySelectorAll('mark.tl-ann'));
}

export function bodyText(doc: Document): string {
  return doc.body?.textContent ?? '';
}

/** A DOM position as a character offset in the body's text. */
export function offsetOf(doc: Document, node: Node, offset: number): number {
  const body = doc.body;
  if (!body) return 0;
  let target: Node = node;
  let inner = offset;
  if (node.nodeType !== 3 /* TEXT_NODE */) {
    const child = node.childNodes[offset];
    if (child) {
      const first = textNodes(child)[0] ?? (child.nodeType === 3 ? (child as Text) : null);
      if (first) {
        target = first;
        inner = 0;
      } else {
        // a child without text: everything before it and inside the element counts
        let n = 0;
        for (const t of textNodes(body)) {
          if (child.compareDocumentPosition(t) & 2 /* PRECEDING */) n += t.length;
        }
        return n;
      }
    } else {
      let n = 0;
      for (const t of textNodes(body)) {
        if (node.contains(t) || node.compareDocumentPosition(t) & 2) n += t.length;
      }
      return n;
    }
  }
  let n = 0;
  for (const t of textNodes(body)) {
    if (t === target) return n + Math.min(inner, t.length);
    n += t.length;
  }
  return n;
}

export type Decorate = (mark: HTMLElement) => void;

/** Wraps each text piece between two body offsets in its own annotation mark. */
export function markRange(doc: Document, start: number, end: number, decorate: Decorate): HTMLElement[] {
  const body = doc.body;
  if (!body || end <= start) return [];
  const pieces: [Text, number, number][] = [];
  let n = 0;
  for (const t of textNodes(body)) {
    const from = Math.max(start, n);
    const to = Math.min(end, n + t.length);
    if (to > from) pieces.push([t, from - n, to - n]);
    n += t.length;
    if (n >= end) break;
  }
  const marks: HTMLElement[] = [];
  for (const [t, a, b] of pieces) {
    if (!wrappable(t) || !t.data.slice(a, b).trim()) continue;
    try {
      const piece = a > 0 ? t.splitText(a) : t;
      if (b - a < piece.length) piece.splitText(b - a);
      const mark = doc.createElement('mark');
      mark.className = 'tl-ann';
      piece.parentNode!.insertBefore(mark, piece);
      mark.appendChild(piece);
      decorate(mark);
      marks.push(mark);
    } catch {
      // a piece that cannot be wrapped is left as it is
    }
  }
  return marks;
}

/** Finds a quote by its anchor in the chapter's text and marks it; whether anything was marked. */
export function applyAnnotation(doc: Document, quote: string, anchor: TextAnchor | null | undefined, decorate: Decorate): HTMLElement[] {
  const at = locate(bodyText(doc), quote, anchor);
  if (!at) return [];
  return markRange(doc, at.start, at.end, decorate);
}

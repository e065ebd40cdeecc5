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

// Elements that stay inside a line of text: a find term may run across their edges (an
// annotation's mark, emphasis, a link). Any other element (a paragraph, a list item, a line break,
// a picture) ends the text a term is searched in.
const INLINE = new Set([
  'A', 'ABBR', 'B', 'BDI', 'BDO', 'BIG', 'CITE', 'CODE', 'DATA', 'DEL', 'DFN', 'EM', 'FONT', 'I', 'INS',
  'KBD', 'LABEL', 'MARK', 'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRIKE', 'STRONG', 'SUB', 'SUP', 'TIME',
  'TT', 'U', 'VAR', 'WBR',
]);

const XHTML = 'http://www.w3.org/1999/xhtml';

function inline(el: Element): boolean {
  return el.namespaceURI === XHTML && INLINE.has(el.tagName.toUpperCase());
}

/** The element a text node's line belongs to: its nearest ancestor that is not inline. */
function blockOf(node: Text, body: Element): Element {
  let p = node.parentElement;
  while (p && p !== body && inline(p)) p = p.parentElement;
  return p ?? body;
}

/**
 * The body's searchable text as runs: the text nodes of one block, joined, between two elements
 * that break the line. Text that cannot take a mark (scripts, styles, SVG) ends a run.
 */
function textRuns(body: Element): Text[][] {
  const doc = body.ownerDocument;
  const runs: Text[][] = [];
  let run: Text[] = [];
  let block: Element | null = null;
  const end = () => {
    if (run.length) runs.push(run);
    run = [];
    block = null;
  };
  const walker = doc.createTreeWalker(body, 1 | 4 /* NodeFilter.SHOW_ELEMENT | SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType !== 3 /* TEXT_NODE */) {
      if (!inline(n as Element)) end();
      continue;
    }
    const t = n as Text;
    if (skipped(t, body) || !wrappable(t)) {
      end();
      continue;
    }
    const b = blockOf(t, body);
    if (b !== block) end();
    block = b;
    run.push(t);
  }
  end();
  return runs;
}

/** Lower case of the same length, so offsets in it are offsets in the text. */
function lowerSameLength(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  // a letter whose lower case is longer (or shorter) keeps its own case
  let out = '';
  for (const ch of text) {
    const l = ch.toLowerCase();
    out += l.length === ch.length ? l : ch;
  }
  return out;
}

/** One occurrence of a find term: its marks in document order (several when it crosses elements). */
export type FindHit = HTMLElement[];

/** Wraps the characters [from, to) of a text node in a new mark of the class and returns it. */
function wrapText(doc: Document, t: Text, from: number, to: number, className: string): HTMLElement {
  const piece = from > 0 ? t.splitText(from) : t;
  if (to - from < piece.length) piece.splitText(to - from);
  const mark = doc.createElement('mark');
  mark.className = className;
  piece.parentNode!.insertBefore(mark, piece);
  mark.appendChild(piece);
  return mark;
}

/**
 * Wraps the characters [start, end) of a run (offsets in its joined text) in find marks, from the
 * run's node `last` back; `starts` are the nodes' offsets before any was split.
 */
function wrapHit(doc: Document, run: Text[], starts: number[], last: number, start: number, end: number): FindHit {
  const pieces: FindHit = [];
  for (let k = last; k >= 0 && starts[k] + run[k].length > start; k--) {
    const t = run[k];
    const from = Math.max(start - starts[k], 0);
    const to = Math.min(end - starts[k], t.length);
    if (to <= from) continue;
    pieces.push(wrapText(doc, t, from, to, 'tl-find'));
  }
  return pieces.reverse();
}

/**
 * Marks every case-insensitive occurrence of the query in the body's text, in document order.
 * A term is searched in the text of each block, so one that crosses the edge of an inline element
 * (an annotation's mark) is found; it is then marked piece by piece and counts as one hit.
 */
export function markFind(doc: Document, query: string): FindHit[] {
  clearFind(doc);
  const q = query.trim().toLowerCase();
  const body = doc.body;
  if (!q || !body) return [];
  const hits: FindHit[] = [];
  for (const run of textRuns(body)) {
    const starts: number[] = [];
    let n = 0;
    for (const t of run) {
      starts.push(n);
      n += t.length;
    }
    if (n < q.length) continue;
    const lower = lowerSameLength(run.map((t) => t.data).join(''));
    const at: number[] = [];
    for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, i + q.length)) at.push(i);
    // From the last one back: splitting a node keeps its front part in the same node, so the
    // offsets of the hits before stay good.
    const mine: FindHit[] = [];
    let last = run.length - 1;
    for (let h = at.length - 1; h >= 0; h--) {
      const end = at[h] + q.length;
      while (last > 0 && starts[last] >= end) last--;
      mine.push(wrapHit(doc, run, starts, last, at[h], end));
    }
    for (let h = mine.length - 1; h >= 0; h--) hits.push(mine[h]);
  }
  return hits;
}

/** Makes the hit at the index the current one; its first mark, none for an index outside the list. */
export function setActiveFind(hits: readonly (readonly Element[])[], index: number): Element | null {
  let active: Element | null = null;
  hits.forEach((pieces, i) => {
    for (const m of pieces) m.classList.toggle('tl-find-active', i === index);
    if (i === index) active = pieces[0] ?? null;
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
      const mark = wrapText(doc, t, a, b, 'tl-ann');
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

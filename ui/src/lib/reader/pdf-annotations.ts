// Highlight colours and the text-layout cache of the PDF view.

export const COLORS = [
  { id: 'yellow', label: '黄色', dot: '#ffd640' },
  { id: 'green', label: '绿色', dot: '#70c878' },
  { id: 'blue', label: '蓝色', dot: '#609cf0' },
  { id: 'pink', label: '粉色', dot: '#f67ab6' },
  { id: 'purple', label: '紫色', dot: '#c6a8f0' },
] as const;

export type ColorId = (typeof COLORS)[number]['id'];

/** A stored colour outside the list counts as yellow. */
export function colorOf(c: string | null | undefined): ColorId {
  return COLORS.some((x) => x.id === c) ? (c as ColorId) : 'yellow';
}

export function nextColor(c: string | null | undefined): ColorId {
  const i = COLORS.findIndex((x) => x.id === colorOf(c));
  return COLORS[(i + 1) % COLORS.length].id;
}

/** Annotations by page (their position). */
export function byPage<T extends { position: number }>(list: readonly T[]): Map<number, T[]> {
  const m = new Map<number, T[]>();
  for (const a of list) {
    const p = Math.round(a.position);
    const row = m.get(p);
    if (row) row.push(a);
    else m.set(p, [a]);
  }
  return m;
}

/** Text layouts by "docId:page", emptied wholesale past 64 entries; empty lists are not kept. */
export class LayoutCache<T> {
  #map = new Map<string, T[]>();
  get(docId: string, page: number): T[] | undefined {
    return this.#map.get(`${docId}:${page}`);
  }
  put(docId: string, page: number, items: T[]): void {
    if (items.length === 0) return;
    if (this.#map.size > 64) this.#map.clear();
    this.#map.set(`${docId}:${page}`, items);
  }
  get size(): number {
    return this.#map.size;
  }
}

/** Keeps at most `limit` pages, dropping the lowest page numbers first. */
export function pruneLowest<T>(m: Map<number, T>, limit: number): Map<number, T> {
  if (m.size <= limit) return m;
  const keys = [...m.keys()].sort((a, b) => a - b);
  const out = new Map(m);
  for (const k of keys.slice(0, m.size - limit)) out.delete(k);
  return out;
}

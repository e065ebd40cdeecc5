// The pure parts of the tree panel: filtering with ancestors, the forest by level, the rows shown,
// paging, the item under the cursor line, the kind badges and the stored panel width.

export interface TreeItem {
  id: string;
  level: number;
  text: string;
  /** 1-based start line */
  line: number;
  endLine?: number;
  value?: string;
  kind?: string;
}

export interface TreeNode {
  item: TreeItem;
  children: TreeNode[];
}

export interface TreeRow {
  item: TreeItem;
  depth: number;
  hasChildren: boolean;
  collapsed: boolean;
}

export interface Badge {
  symbol: string;
  label: string;
  cls: string;
}

export const BADGES: Readonly<Record<string, Badge>> = {
  object: { symbol: '{}', label: '对象', cls: 'k-object' },
  array: { symbol: '[]', label: '数组', cls: 'k-array' },
  string: { symbol: '"', label: '字符串', cls: 'k-string' },
  number: { symbol: '#', label: '数字', cls: 'k-number' },
  boolean: { symbol: 'T', label: '布尔', cls: 'k-boolean' },
  null: { symbol: '∅', label: '空值', cls: 'k-null' },
  element: { symbol: '<>', label: '元素', cls: 'k-element' },
  text: { symbol: 'T', label: '文本', cls: 'k-text' },
  map: { symbol: '{}', label: '映射', cls: 'k-map' },
  seq: { symbol: '[]', label: '序列', cls: 'k-seq' },
  scalar: { symbol: '·', label: '标量', cls: 'k-scalar' },
  section: { symbol: '#', label: '章节', cls: 'k-section' },
};

export function badgeOf(kind: string | undefined): Badge | null {
  return kind !== undefined && Object.hasOwn(BADGES, kind) ? BADGES[kind] : null;
}

/** The kept items for a query: every hit with its ancestors, in document order; no query keeps all. */
export function filterItems(items: readonly TreeItem[], query: string): { kept: TreeItem[]; hits: number } {
  const q = query.trim().toLowerCase();
  if (!q) return { kept: items.slice(), hits: 0 };
  const keep = new Uint8Array(items.length);
  let hits = 0;
  for (let i = 0; i < items.length; i++) {
    if (!items[i].text.toLowerCase().includes(q)) continue;
    hits++;
    keep[i] = 1;
    let level = items[i].level;
    for (let j = i - 1; j >= 0 && level > 0; j--) {
      if (items[j].level >= level) continue;
      level = items[j].level;
      if (keep[j]) break; // its own ancestors are kept already
      keep[j] = 1;
    }
  }
  return { kept: items.filter((_, i) => keep[i] === 1), hits };
}

/** Each item becomes a child of the nearest earlier item with a lower level, else a root. */
export function buildForest(items: readonly TreeItem[]): TreeNode[] {
  const roots: TreeNode[] = [];
  const path: TreeNode[] = [];
  for (const item of items) {
    const node: TreeNode = { item, children: [] };
    while (path.length && path[path.length - 1].item.level >= item.level) path.pop();
    (path.length ? path[path.length - 1].children : roots).push(node);
    path.push(node);
  }
  return roots;
}

/** The forest flattened depth-first; children of collapsed items are left out. */
export function flattenRows(forest: readonly TreeNode[], collapsed: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const stack: { node: TreeNode; depth: number }[] = [];
  for (let i = forest.length - 1; i >= 0; i--) stack.push({ node: forest[i], depth: 0 });
  while (stack.length) {
    const { node, depth } = stack.pop()!;
    const isCollapsed = collapsed.has(node.item.id);
    rows.push({ item: node.item, depth, hasChildren: node.children.length > 0, collapsed: isCollapsed });
    if (isCollapsed) continue;
    for (let i = node.children.length - 1; i >= 0; i--) stack.push({ node: node.children[i], depth: depth + 1 });
  }
  return rows;
}

/** Ids of every item that has children in the forest. */
export function parentIds(forest: readonly TreeNode[]): string[] {
  const out: string[] = [];
  const stack = [...forest];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.children.length) {
      out.push(n.item.id);
      stack.push(...n.children);
    }
  }
  return out;
}

export const PAGE_ROWS = 500;
/** Rows grow by a page when the list is scrolled this close to its end. */
export const PAGE_MARGIN_PX = 200;

/** The rendered row limit after a scroll: one page more when near the end and rows remain. */
export function nextLimit(limit: number, total: number, nearEnd: boolean): number {
  return nearEnd && limit < total ? Math.min(total, limit + PAGE_ROWS) : limit;
}

/** Each item's last line: its own `endLine`, else the line before the next item not deeper than it, else never. */
export function effectiveEnds(items: readonly TreeItem[]): number[] {
  const ends = new Array<number>(items.length).fill(Infinity);
  const open: number[] = [];
  for (let i = 0; i < items.length; i++) {
    while (open.length && items[open[open.length - 1]].level >= items[i].level) ends[open.pop()!] = items[i].line - 1;
    open.push(i);
  }
  for (let i = 0; i < items.length; i++) if (items[i].endLine !== undefined) ends[i] = items[i].endLine!;
  return ends;
}

/** The deepest item whose span holds the line (the first at each level wins a tie); -1 for none. */
export function currentIndex(items: readonly TreeItem[], line: number, ends = effectiveEnds(items)): number {
  if (!(line > 0)) return -1;
  let best = -1;
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    if (it.line > line || ends[i] < line) continue;
    if (best < 0 || it.level > items[best].level) best = i;
  }
  return best;
}

export const WIDTH_KEY = 'kestrolane-tree-width';
export const WIDTH_MIN = 160;
export const WIDTH_MAX = 560;
export const WIDTH_DEFAULT = 232;

/** A stored width: missing, empty, not a number or out of range gives the default; else rounded. */
export function parseWidth(raw: string | null | undefined): number {
  if (raw === null || raw === undefined || raw.trim() === '') return WIDTH_DEFAULT;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < WIDTH_MIN || n > WIDTH_MAX) return WIDTH_DEFAULT;
  return Math.round(n);
}

export function clampWidth(n: number): number {
  if (!Number.isFinite(n)) return WIDTH_DEFAULT;
  return Math.round(Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, n)));
}

export function readWidth(): number {
  try {
    return parseWidth(globalThis.localStorage?.getItem(WIDTH_KEY));
  } catch {
    return WIDTH_DEFAULT;
  }
}

export function storeWidth(n: number): void {
  try {
    globalThis.localStorage?.setItem(WIDTH_KEY, String(clampWidth(n)));
  } catch {
    /* the width then lasts for this session only */
  }
}

// The entries of an archive as a tree: folders first, names in locale order with numbers
// compared as numbers.

export interface ArchiveEntry {
  path: string;
  name: string;
  size: number;
}

export interface ArchiveNode {
  name: string;
  path: string;
  size: number;
  isDir: boolean;
  children: ArchiveNode[];
}

export interface ArchiveRow {
  node: ArchiveNode;
  depth: number;
}

const collator = new Intl.Collator(undefined, { numeric: true });

export function buildArchiveTree(entries: readonly ArchiveEntry[]): ArchiveNode[] {
  const root: ArchiveNode = { name: '', path: '', size: 0, isDir: true, children: [] };
  for (const e of entries) {
    const parts = e.path.split('/').filter((p) => p !== '');
    if (parts.length === 0) continue;
    let node = root;
    for (let i = 0; i < parts.length - 1; ++i) {
      let dir = node.children.find((c) => c.isDir && c.name === parts[i]);
      if (!dir) {
        dir = { name: parts[i], path: parts.slice(0, i + 1).join('/'), size: 0, isDir: true, children: [] };
        node.children.push(dir);
      }
      node = dir;
    }
    node.children.push({ name: parts[parts.length - 1], path: e.path, size: e.size, isDir: false, children: [] });
  }
  const sort = (nodes: ArchiveNode[]) => {
    nodes.sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : collator.compare(a.name, b.name)));
    for (const n of nodes) if (n.isDir) sort(n.children);
  };
  sort(root.children);
  return root.children;
}

/** Depth-first rows, skipping the children of closed folders. */
export function visibleRows(tree: readonly ArchiveNode[], closed: ReadonlyMap<string, 'closed'>): ArchiveRow[] {
  const rows: ArchiveRow[] = [];
  const walk = (nodes: readonly ArchiveNode[], depth: number) => {
    for (const node of nodes) {
      rows.push({ node, depth });
      if (node.isDir && !closed.has(node.path)) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

export function entrySize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

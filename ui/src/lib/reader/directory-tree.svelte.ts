// The store behind the directory panel: a folder tree rooted at one folder and the files of
// the selected folder. Paths are POSIX paths.
import { invoke } from '../bridge';
import { AppApi, formatCommandError } from '../commands';
import { baseName } from '../format';

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
}

export interface DirNode {
  path: string;
  name: string;
  expanded: boolean;
  loaded: boolean;
  children: DirNode[];
  error: string;
}

/** The folder of a path; none at the top ("/a" and "/" have none below "/"). */
export function parentFolder(path: string): string | null {
  const p = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const at = p.lastIndexOf('/');
  if (at < 0) return null;
  if (at === 0) return p.length > 1 ? '/' : null;
  return p.slice(0, at);
}

export function folderName(path: string): string {
  const p = path.length > 1 ? path.replace(/\/+$/, '') : path;
  if (p === '/') return '/';
  if (p.startsWith('file://')) return baseName(p);  // a name that is not UTF-8, with U+FFFD
  return p.split('/').pop() || p;
}

/** "/", "/a", "/a/b" for /a/b. */
export function breadcrumbs(path: string): { label: string; path: string }[] {
  const parts = path.split('/').filter(Boolean);
  const out = [{ label: '/', path: '/' }];
  let at = '';
  for (const part of parts) {
    at += `/${part}`;
    out.push({ label: part, path: at });
  }
  return out;
}

const node = (path: string, expanded = false): DirNode => ({
  path, name: folderName(path), expanded, loaded: false, children: [], error: '',
});

export interface DirectoryDeps {
  listDir?: (path: string) => Promise<DirEntry[]>;
  chooseFolder?: () => Promise<string | null>;
}

export class DirectoryTree {
  open = $state(false);
  root = $state<DirNode | null>(null);
  selectedPath = $state<string | null>(null);
  files = $state<DirEntry[]>([]);
  filesError = $state('');
  loading = $state(false);

  #filesSeq = 0;
  #list: (path: string) => Promise<DirEntry[]>;
  #choose: () => Promise<string | null>;

  constructor(d: DirectoryDeps = {}) {
    this.#list = d.listDir ?? ((p) => AppApi.listDir(p) as Promise<DirEntry[]>);
    this.#choose =
      d.chooseFolder ??
      (async () => {
        const picked = await invoke<unknown>('plugin:dialog|open', { options: { directory: true, multiple: false } });
        return typeof picked === 'string' ? picked : Array.isArray(picked) ? String(picked[0] ?? '') || null : null;
      });
  }

  /** Opens the panel; without a root, a file's folder becomes the root (not the top "/"). */
  async show(path?: string): Promise<void> {
    this.open = true;
    if (this.root || !path) return;
    const folder = parentFolder(path);
    if (folder && folder !== '/') await this.setRoot(folder);
  }

  async openAt(folder: string): Promise<void> {
    this.open = true;
    await this.setRoot(folder);
  }

  hide(): void {
    this.open = false;
  }

  async setRoot(folder: string): Promise<void> {
    const root = node(folder, true);
    this.root = root;
    this.selectedPath = folder;
    await Promise.all([this.loadChildren(this.root), this.loadFiles(folder)]);
  }

  async chooseRoot(): Promise<void> {
    let folder: string | null = null;
    try {
      folder = await this.#choose();
    } catch {
      return;
    }
    if (folder) await this.openAt(folder);
  }

  async toggle(n: DirNode): Promise<void> {
    n.expanded = !n.expanded;
    if (n.expanded && !n.loaded) await this.loadChildren(n);
  }

  async select(n: DirNode): Promise<void> {
    this.selectedPath = n.path;
    await this.loadFiles(n.path);
  }

  async loadChildren(n: DirNode): Promise<void> {
    try {
      const entries = (await this.#list(n.path)) ?? [];
      n.children = entries.filter((e) => e.isDir).map((e) => node(e.path));
      n.error = '';
    } catch (e) {
      n.children = [];
      n.error = formatCommandError(e);
    }
    n.loaded = true;
  }

  async loadFiles(folder: string): Promise<void> {
    const seq = ++this.#filesSeq;
    this.loading = true;
    try {
      const entries = (await this.#list(folder)) ?? [];
      if (seq !== this.#filesSeq) return;
      this.files = entries.filter((e) => !e.isDir);
      this.filesError = '';
    } catch (e) {
      if (seq !== this.#filesSeq) return;
      this.files = [];
      this.filesError = formatCommandError(e);
    } finally {
      if (seq === this.#filesSeq) this.loading = false;
    }
  }
}

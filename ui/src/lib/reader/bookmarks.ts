// Bookmarks of one file: the store a view keeps for its file and the position label.
import { ReaderApi } from './api';
import { isEntryKey } from './paths';
import type { Bookmark } from './types';

export function positionLabel(position: unknown, engine: string | null | undefined): string {
  const n = typeof position === 'number' && Number.isFinite(position) ? Math.round(position) : 1;
  const unit = engine === 'image' ? '张' : engine === 'epub' ? '章' : '页';
  return `第 ${Math.max(1, n || 1)} ${unit}`;
}

export function isCurrentPosition(position: number, current: number): boolean {
  return Math.round(position) === Math.round(current);
}

export function errorMessage(e: unknown): string {
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  return String(e);
}

export interface BookmarkStoreOptions {
  api?: Pick<typeof ReaderApi, 'listBookmarks' | 'addBookmark' | 'removeBookmark'>;
  notify?: (text: string) => void;
  onChange?: (list: Bookmark[]) => void;
}

export class BookmarkStore {
  #path: () => string | null | undefined;
  #api: NonNullable<BookmarkStoreOptions['api']>;
  #notify: (text: string) => void;
  #onChange: (list: Bookmark[]) => void;
  #list: Bookmark[] = [];

  constructor(path: () => string | null | undefined, o: BookmarkStoreOptions = {}) {
    this.#path = path;
    this.#api = o.api ?? ReaderApi;
    this.#notify = o.notify ?? (() => undefined);
    this.#onChange = o.onChange ?? (() => undefined);
  }

  #usablePath(): string | null {
    const p = this.#path();
    return p && !isEntryKey(p) ? p : null;
  }

  async refresh(): Promise<void> {
    const path = this.#usablePath();
    if (!path) this.#list = [];
    else {
      try {
        this.#list = (await this.#api.listBookmarks(path)) ?? [];
      } catch (e) {
        this.#list = [];
        this.#notify(`读取书签失败：${errorMessage(e)}`);
      }
    }
    this.#onChange([...this.#list]);
  }

  async add(position: number, label: string): Promise<Bookmark | null> {
    const path = this.#usablePath();
    if (!path) return null;
    const pos = Number.isFinite(position) ? Math.round(position) || 1 : 1;
    try {
      const b = await this.#api.addBookmark(path, pos, label);
      await this.refresh();
      return b;
    } catch (e) {
      this.#notify(`添加书签失败：${errorMessage(e)}`);
      return null;
    }
  }

  async remove(id: string): Promise<void> {
    try {
      await this.#api.removeBookmark(id);
    } catch (e) {
      this.#notify(`删除书签失败：${errorMessage(e)}`);
      return;
    }
    await this.refresh();
  }

  list(): Bookmark[] {
    return [...this.#list];
  }
}

// Page stepping of the reader host: how many pages a document has for the host's keys, and
// going to one.
import { stepper } from './stepper';
import type { ReaderTabState } from './state';

export function hostPageCount(s: Pick<ReaderTabState, 'engine' | 'pages' | 'chapters' | 'folder'>): number {
  const pages = Number.isFinite(s.pages) ? s.pages : 1;
  if (s.engine === 'epub') return Math.max(1, s.chapters.length || pages);
  if (s.engine === 'image') return Math.max(1, s.folder.length || pages);
  return Math.max(1, pages);
}

export function hostGoto(s: ReaderTabState, p: unknown): void {
  const n = typeof p === 'number' && Number.isFinite(p) ? Math.round(p) : 1;
  const page = Math.min(hostPageCount(s), Math.max(1, n));
  s.page = page;
  if (s.engine === 'image') s.folderIndex = page - 1;
}

/** ±1 through the view's own stepper when it offers one. */
export function hostStep(s: ReaderTabState, delta: number): void {
  const own = stepper();
  if (own) own(delta);
  else hostGoto(s, s.page + delta);
}

export type HostKeyAction = { kind: 'zoom'; dir: 1 | -1 | 0 } | { kind: 'step'; delta: number } | { kind: 'goto'; page: 'first' | 'last' };

/** What a key press inside the host does (null: nothing). */
export function hostKeyAction(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): HostKeyAction | null {
  if (e.ctrlKey || e.metaKey) {
    if (e.key === '=' || e.key === '+') return { kind: 'zoom', dir: 1 };
    if (e.key === '-') return { kind: 'zoom', dir: -1 };
    if (e.key === '0') return { kind: 'zoom', dir: 0 };
    return null;
  }
  if (e.key === 'PageDown') return { kind: 'step', delta: 1 };
  if (e.key === 'PageUp') return { kind: 'step', delta: -1 };
  if (e.key === 'Home') return { kind: 'goto', page: 'first' };
  if (e.key === 'End') return { kind: 'goto', page: 'last' };
  return null;
}

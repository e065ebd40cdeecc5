// A local storage held in a map, for tests that run outside a browser.
import { vi } from 'vitest';

/** Puts a fresh in-memory `localStorage` in place (undo with `vi.unstubAllGlobals()`); returns its map. */
export function stubLocalStorage(initial: Record<string, string> = {}): Map<string, string> {
  const store = new Map(Object.entries(initial));
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  });
  return store;
}

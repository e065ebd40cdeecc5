// The search term's memory: the panel's last term and options saved 500 ms after a change, and a
// committed term put in front of the search history.
import type { PageSettings } from '../../lib/settings.svelte';

export const SEARCH_SAVE_MS = 500;

/** The history with the term in front, without an older copy, cut to the limit; null when unchanged. */
export function pushHistory(history: readonly string[], term: string, limit: number): string[] | null {
  if (!term.trim()) return null;
  const next = [term, ...history.filter((t) => t !== term)].slice(0, Math.max(1, Math.floor(limit) || 1));
  return next.length === history.length && next.every((t, i) => t === history[i]) ? null : next;
}

export class SearchMemory {
  #timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly settings: PageSettings,
    private readonly notify: (text: string) => void,
  ) {}

  changed(q: { search: string; caseSensitive: boolean; wholeWord: boolean; regexp: boolean }): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.settings.patch({
        searchTerm: q.search, searchCaseSensitive: q.caseSensitive, searchWholeWord: q.wholeWord, searchRegexp: q.regexp,
      });
    }, SEARCH_SAVE_MS);
  }

  committed(term: string): void {
    const history = (this.settings.current.searchHistory ?? []) as string[];
    const next = pushHistory(history, term, Number(this.settings.current.searchHistoryLimit));
    if (!next) return;
    const isNew = !history.includes(term);
    void this.settings.patch({ searchHistory: next });
    if (isNew) this.notify('已记入查找历史：' + term);
  }

  dispose(): void {
    if (this.#timer) clearTimeout(this.#timer);
  }
}

// Opening the search panel with the right term, and what each tab's search panel last held:
// changes are reported as they happen and the term is committed when the panel closes.
import { getSearchQuery, openSearchPanel, searchPanelOpen, SearchQuery, setSearchQuery } from '@codemirror/search';
import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { Settings } from '../lib/settings.svelte';
import type { EditorHooks, SearchRecord } from './types';

/** The search of the state's open panel. */
export function searchRecordOf(s: EditorState): SearchRecord {
  const q = getSearchQuery(s);
  return { search: q.search, caseSensitive: q.caseSensitive, wholeWord: q.wholeWord, regexp: q.regexp };
}

/**
 * Opens the panel. Unless it is open already and being typed in (or asked for replacing), the term
 * becomes the selection, else the tab's last term, else the remembered one; the options follow
 * the tab's last search, else the settings.
 */
export function openSearchIn(v: EditorView, last: SearchRecord | undefined, settings: Settings, replace: boolean): void {
  const open = searchPanelOpen(v.state);
  const inPanel = open && !!v.dom.querySelector('.cm-search')?.contains(document.activeElement);
  if (!(open && (replace || inPanel))) {
    const sel = v.state.sliceDoc(v.state.selection.main.from, v.state.selection.main.to);
    const s = settings;
    const term = sel || last?.search || String(s.searchTerm ?? '');
    const flags = last ?? { caseSensitive: !!s.searchCaseSensitive, wholeWord: !!s.searchWholeWord, regexp: !!s.searchRegexp };
    v.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: term, ...flags, literal: true })) });
  }
  openSearchPanel(v);
  requestAnimationFrame(() => {
    const input = v.dom.querySelector<HTMLInputElement>(replace ? '.cm-search input[name=replace]' : '.cm-search input[name=search]');
    input?.focus();
    input?.select();
  });
}

/** Opens the panel on a given term with the remembered options. */
export function useSearchTermIn(v: EditorView, term: string, settings: Settings): void {
  const s = settings;
  v.dispatch({
    effects: setSearchQuery.of(new SearchQuery({
      search: term, caseSensitive: !!s.searchCaseSensitive, wholeWord: !!s.searchWholeWord, regexp: !!s.searchRegexp, literal: true,
    })),
  });
  openSearchPanel(v);
}

/** The last search of each tab and whether its panel was open. */
export class TabSearches {
  readonly queries = new Map<string, SearchRecord>();
  readonly #panelOpen = new Map<string, boolean>();

  constructor(private readonly hooks: () => EditorHooks) {}

  /** Follows a tab's state after an update: a changed search is reported, a closed panel commits. */
  track(tab: string, s: EditorState): void {
    const open = searchPanelOpen(s);
    const was = this.#panelOpen.get(tab) ?? false;
    if (open) {
      const rec = searchRecordOf(s);
      const prev = this.queries.get(tab);
      if (!prev || JSON.stringify(prev) !== JSON.stringify(rec)) {
        this.queries.set(tab, rec);
        this.hooks().onSearchChange?.(rec);
      }
    }
    if (was !== open) this.#panelOpen.set(tab, open);
    if (was && !open) this.commit(tab);
  }

  /** Puts the tab's term into the search history (a blank term is not). */
  commit(tab: string): void {
    const term = this.queries.get(tab)?.search ?? '';
    if (term.trim()) this.hooks().onSearchCommit?.(term);
  }

  drop(tab: string): void {
    this.queries.delete(tab);
    this.#panelOpen.delete(tab);
  }
}

// Opening the search panel with the right term, and the search record a state holds.
import { getSearchQuery, openSearchPanel, searchPanelOpen, SearchQuery, setSearchQuery } from '@codemirror/search';
import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { Settings } from '../lib/settings.svelte';
import type { SearchRecord } from './types';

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

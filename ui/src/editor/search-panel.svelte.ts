// The editor's search panel: CodeMirror keeps an empty placeholder in its panel row, and the
// search column itself sits at the right edge of the editor, the text area giving it room.
import { getSearchQuery, search, SearchQuery, searchPanelOpen, setSearchQuery } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import { EditorView, type Panel, type ViewUpdate } from '@codemirror/view';
import { mount, unmount } from 'svelte';
import SearchPanel from '../components/search/SearchPanel.svelte';
import { searchHost } from '../lib/search/host';
import { panelOpen, SearchPanelModel } from '../lib/search/search-panel.svelte';

const COLUMN_CLASS = 'sm-search-open';

/** Asks the open column to step to the next or previous result row; false when none is open. */
export function stepSearchColumn(view: EditorView, dir: 1 | -1): boolean {
  if (!searchPanelOpen(view.state)) return false;
  const el = view.dom.querySelector('.sm-search-column');
  if (!el) return false;
  el.dispatchEvent(new CustomEvent('sm-search-step', { detail: { dir } }));
  return true;
}

export function createSearchPanel(view: EditorView): Panel {
  const placeholder = document.createElement('div');
  placeholder.className = 'sm-search-placeholder';
  const column = document.createElement('div');
  column.className = 'sm-search-column';
  const model = new SearchPanelModel(view, searchHost.current);
  let component: ReturnType<typeof mount> | null = null;
  let stopEffects: (() => void) | null = null;
  const on = <T>(name: string, fn: (detail: T) => void) =>
    column.addEventListener(name, (e) => fn((e as CustomEvent<T>).detail));
  on<{ dir: 1 | -1 }>('sm-search-step', (d) => model.step(d?.dir === -1 ? -1 : 1));
  on<{ replace: boolean }>('sm-search-mode', (d) => model.setReplaceVisible(!!d?.replace));
  on<Partial<typeof model.query>>('sm-search-query', (d) => model.setQuery(d ?? {}));
  on<Record<string, unknown>>('sm-search-read-query', (d) => d && Object.assign(d, model.query));
  on('sm-search-adopt', () => model.adoptPendingJump());
  const measure = () => {
    model.editorWidth = view.dom.clientWidth || null;
  };
  const resize = new ResizeObserver(measure);

  return {
    dom: placeholder,
    top: false,
    mount() {
      view.dom.appendChild(column);
      component = mount(SearchPanel, { target: column, props: { model } });
      stopEffects = $effect.root(() => {
        $effect(() => {
          view.dom.style.setProperty('--sm-search-w', `${model.width}px`);
        });
      });
      view.dom.classList.add(COLUMN_CLASS);
      resize.observe(view.dom);
      measure();
      panelOpen.open = true;
      if (model.query.search) model.setQuery({ ...model.query });
      if (model.query.search) model.schedule();
      // A jump from another tab's results ends here, once the view's update is over.
      queueMicrotask(() => model.adoptPendingJump());
      view.requestMeasure();
    },
    update(u: ViewUpdate) {
      for (const tr of u.transactions)
        for (const e of tr.effects) if (e.is(setSearchQuery)) model.externalQuery(e.value);
      if (u.docChanged) model.docChanged();
    },
    destroy() {
      model.destroy();
      resize.disconnect();
      stopEffects?.();
      if (component) void unmount(component);
      column.remove();
      view.dom.classList.remove(COLUMN_CLASS);
      view.dom.style.removeProperty('--sm-search-w');
      panelOpen.open = false;
    },
  };
}

// A document change while the editor holds a regular-expression query empties that query in the
// same update: the column scans the new text in its worker and installs the expression again.
const emptyExpressionOnEdit = EditorState.transactionExtender.of((tr) => {
  if (!tr.docChanged) return null;
  const q = getSearchQuery(tr.startState);
  if (!q.regexp || !q.search) return null;
  return { effects: setSearchQuery.of(new SearchQuery({ search: '', replace: q.replace, literal: true })) };
});

const columnTheme = EditorView.baseTheme({
  '&.sm-search-open .cm-scroller': { marginRight: 'var(--sm-search-w, 320px)' },
  '.sm-search-column': { position: 'absolute', top: 0, right: 0, bottom: 0, width: 'var(--sm-search-w, 320px)', zIndex: 3 },
  '.sm-search-placeholder': { display: 'none' },
  '&.sm-search-open .cm-panels-bottom': { borderTop: 'none' },
});

/** The search extension with the column as its panel. */
export function searchWithColumn(o: { caseSensitive: boolean; wholeWord: boolean }): Extension {
  return [
    search({ top: false, literal: true, caseSensitive: o.caseSensitive, wholeWord: o.wholeWord, regexp: false, createPanel: createSearchPanel }),
    emptyExpressionOnEdit,
    columnTheme,
  ];
}

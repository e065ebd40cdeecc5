// The rows of a drop-down as plain elements, built once per menu model and cloned when a menu
// opens: opening costs one native clone, with no per-row component, effect or listener (the list
// handles its rows' events in one place, finding the row by `data-i`).
import type { MenuEntry } from './menu-filter';

/** What one row is made of; `null` parts are left out. */
export interface RowSpec {
  className: 'row' | 'sep' | 'group';
  attrs: [string, string][];
  /** The three spans of an item row (check mark, label, shortcut or submenu arrow), or the text of a heading. */
  parts: [string, string, string] | string | null;
}

/** The element of entry `i`: the same markup whatever the entry's kind, so rows look alike. */
export function rowSpec(e: MenuEntry, i: number): RowSpec {
  if (e.kind === 'separator') return { className: 'sep', attrs: [['role', 'separator']], parts: null };
  if (e.kind === 'group') return { className: 'group', attrs: e.title ? [['title', e.title]] : [], parts: e.label };
  const attrs: [string, string][] = [];
  if (e.kind === 'sub') attrs.push(['role', 'menuitem'], ['aria-haspopup', 'menu'], ['aria-expanded', 'false']);
  else if (e.kind === 'check') attrs.push(['role', 'menuitemcheckbox'], ['aria-checked', String(e.checked)]);
  else attrs.push(['role', 'menuitem']);
  if (e.disabled) attrs.push(['aria-disabled', 'true']);
  attrs.push(['tabindex', '-1']);
  if (e.title) attrs.push(['title', e.title]);
  if (e.kind !== 'sub' && e.id) attrs.push(['data-id', e.id]);
  attrs.push(['data-i', String(i)]);
  const mark = e.kind === 'check' && e.checked ? '✓' : '';
  const keys = e.kind === 'sub' ? '›' : (e.shortcut ?? '');
  return { className: 'row', attrs, parts: [mark, e.label, keys] };
}

function build(doc: Document, entries: readonly MenuEntry[]): DocumentFragment {
  const out = doc.createDocumentFragment();
  entries.forEach((e, i) => {
    const s = rowSpec(e, i);
    const row = doc.createElement('div');
    row.className = s.className;
    for (const [k, v] of s.attrs) row.setAttribute(k, v);
    if (typeof s.parts === 'string') row.textContent = s.parts;
    else if (s.parts) {
      s.parts.forEach((text, n) => {
        const span = doc.createElement('span');
        span.className = n === 0 ? 'mark' : n === 1 ? 'label' : 'keys';
        span.textContent = text;
        row.append(span);
      });
    }
    out.append(row);
  });
  return out;
}

// One template per entry list: the menu model keeps its arrays until it is rebuilt, so a menu
// opened again clones what the last opening built.
const templates = new WeakMap<readonly MenuEntry[], DocumentFragment>();

/** Builds the rows of `entries` ahead of time (a later `mountRows` only clones them). */
export function prepareRows(entries: readonly MenuEntry[], doc: Document = document): DocumentFragment {
  let t = templates.get(entries);
  if (!t) {
    t = build(doc, entries);
    templates.set(entries, t);
  }
  return t;
}

/** Puts the rows of `entries` at the start of `list`; returns them by entry index. */
export function mountRows(list: HTMLElement, entries: readonly MenuEntry[]): HTMLElement[] {
  const rows = prepareRows(entries, list.ownerDocument).cloneNode(true) as DocumentFragment;
  const els = [...rows.children] as HTMLElement[];
  list.prepend(rows);
  return els;
}

/** The index of the row of `list` that `target` is in, or -1 (rows of a nested submenu are not its own). */
export function rowIndex(list: HTMLElement, target: EventTarget | null): number {
  const row = (target as Element | null)?.closest?.('[data-i]');
  return row && row.parentElement === list ? Number((row as HTMLElement).dataset.i) : -1;
}

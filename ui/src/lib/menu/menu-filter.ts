// The menu entries and the one rebuild filter every top-level menu passes through: scope, groups,
// separators, then the everyday mode's fold of the advanced entries into "更多…".
import type { Scope } from './scope';
import { scopeTitle } from './pending';

interface Common {
  label: string;
  scope?: Scope;
  title?: string;
  id?: string;
  disabled?: boolean;
}

export interface ActionEntry extends Common {
  kind: 'action';
  shortcut?: string;
  run: () => void;
}
export interface CheckEntry extends Common {
  kind: 'check';
  shortcut?: string;
  checked: boolean;
  run: () => void;
}
export interface SubEntry extends Common {
  kind: 'sub';
  items: MenuEntry[];
}
export interface SeparatorEntry {
  kind: 'separator';
}
export interface GroupEntry {
  kind: 'group';
  label: string;
  title?: string;
}

export type MenuEntry = ActionEntry | CheckEntry | SubEntry | SeparatorEntry | GroupEntry;

/** Entries folded into "更多…" in the everyday mode, with the menu each belongs to. */
export const ADVANCED_ENTRIES: readonly { id: string; label: string; menu: string }[] = [
  { id: 'file.forceText', label: '按文本打开…', menu: '文件' },
  { id: 'format.showLineBreak', label: '显示换行符', menu: '格式' },
  { id: 'format.showTab', label: '显示 TAB', menu: '格式' },
  { id: 'format.fold', label: '折叠', menu: '格式' },
  { id: 'tools.hash', label: '计算文件哈希…', menu: '工具' },
];
const ADVANCED = new Set(ADVANCED_ENTRIES.map((e) => e.id));

export const SEPARATOR: SeparatorEntry = { kind: 'separator' };

/** Modes other than "advanced" and "custom" (unknown values too) are the everyday mode. */
export function isAdvancedMode(mode: unknown): boolean {
  return mode === 'advanced' || mode === 'custom';
}

const isSep = (e: MenuEntry) => e.kind === 'separator';
const isEnabledItem = (e: MenuEntry) => e.kind !== 'separator' && e.kind !== 'group' && !e.disabled;

function scopeFilter(entries: readonly MenuEntry[], applies: (s: Scope) => boolean): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const e of entries) {
    if (e.kind === 'separator' || e.kind === 'group') {
      out.push(e);
    } else if (e.kind === 'sub') {
      if (!applies(e.scope ?? 'any')) continue;
      const items = collapseSeparators(scopeFilter(e.items, applies));
      if (items.length === 0) continue;
      out.push({ ...e, items });
    } else {
      out.push(applies(e.scope ?? 'any') ? e : { ...e, disabled: true, title: e.title ?? scopeTitle(e.scope) });
    }
  }
  return out;
}

/** Drops a group heading with its entries when none of them is an enabled item. */
function groupFilter(entries: readonly MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  let i = 0;
  while (i < entries.length) {
    const e = entries[i];
    if (e.kind !== 'group') {
      out.push(e);
      i++;
      continue;
    }
    let end = i + 1;
    while (end < entries.length && entries[end].kind !== 'group') end++;
    const body = entries.slice(i + 1, end);
    if (body.length === 0 || body.some(isEnabledItem)) out.push(e, ...body);
    i = end;
  }
  return out;
}

/** One separator where several follow each other, none at the start or the end. */
export function collapseSeparators(entries: readonly MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const e of entries) {
    if (isSep(e) && (out.length === 0 || isSep(out[out.length - 1]))) continue;
    out.push(e);
  }
  while (out.length > 0 && isSep(out[out.length - 1])) out.pop();
  return out;
}

function foldAdvanced(entries: readonly MenuEntry[]): MenuEntry[] {
  const kept: MenuEntry[] = [];
  const moved: MenuEntry[] = [];
  // A separator travels with the entry before it.
  let target = kept;
  for (const e of entries) {
    if (!isSep(e)) target = 'id' in e && e.id && ADVANCED.has(e.id) ? moved : kept;
    target.push(e);
  }
  const rest = collapseSeparators(kept);
  const inner = collapseSeparators(moved);
  const n = inner.filter((e) => !isSep(e)).length;
  if (n === 0) return rest;
  if (rest.length > 0) rest.push(SEPARATOR);
  rest.push({ kind: 'sub', label: '更多…', title: `高级功能（${n} 项）`, items: inner });
  return rest;
}

/**
 * The entries of one top-level menu as shown: scope-failing submenus removed and actions
 * disabled, empty groups dropped, separators tidied, and in the everyday mode the advanced
 * entries moved into a trailing "更多…".
 */
export function filterMenu(entries: readonly MenuEntry[], applies: (s: Scope) => boolean, mode: unknown): MenuEntry[] {
  const shown = collapseSeparators(groupFilter(scopeFilter(entries, applies)));
  return isAdvancedMode(mode) ? shown : foldAdvanced(shown);
}

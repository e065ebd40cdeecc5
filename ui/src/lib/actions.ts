// The action registry: one function per shortcut id (and per menu item as menus arrive),
// shared by the key handler, the menus and the end-to-end tests.
import { invoke } from './bridge';
import { AppApi, formatCommandError } from './commands';
import { SHORTCUTS, type KeyLike } from './shortcuts';
import { stepZoom, type PageSettings } from './settings.svelte';
import type { TabStore } from './tabs/tab-store.svelte';
import { immersive } from './immersive.svelte';
import { findFunctions } from './reader/find-slot';
import { zoomReader } from './reader/zoom-policy';

export type Action = (e?: KeyLike) => void | Promise<void>;

export interface ActionDeps {
  tabs: TabStore;
  settings: PageSettings;
  openFiles: () => Promise<void>;
  log?: (...a: unknown[]) => void;
}

export function createActions(d: ActionDeps): Record<string, Action> {
  const zoom = (dir: 1 | -1 | 0) => {
    const reader = d.tabs.active?.reader;
    if (reader) {
      // Reader tabs zoom by their own engine's rule, or say why they cannot.
      const refused = zoomReader(reader, dir);
      if (refused) d.tabs.notice = { kind: 'info', text: refused };
      return;
    }
    return d.settings.patch({ zoom: dir === 0 ? 100 : stepZoom(d.settings.current.zoom, dir) });
  };
  // The reader view on screen offers its find functions through the slot.
  const find = (which: 'open' | 'next' | 'prev') => {
    const f = d.tabs.active?.reader ? findFunctions() : null;
    if (f) f[which]();
  };
  return {
    'tab.cycle': () => d.tabs.cycle(1),
    'tab.cycleBack': () => d.tabs.cycle(-1),
    'tab.goto': (e) => {
      const i = Number(e?.key) - 1;
      const t = d.tabs.list[i];
      if (t) return d.tabs.activate(t.id);
    },
    'tab.close': () => {
      const id = d.tabs.activeId;
      if (id) return d.tabs.close(id);
    },
    'file.open': () => d.openFiles(),
    'view.zoomIn': () => zoom(1),
    'view.zoomOut': () => zoom(-1),
    'view.zoomReset': () => zoom(0),
    'view.immersive': () => immersive.toggle(),
    'find.open': () => find('open'),
    'find.next': () => find('next'),
    'find.prev': () => find('prev'),
  };
}

export const OPEN_FILTERS = [
  { name: '文本文件', extensions: ['txt', 'md', 'ini', 'log', 'json', 'csv', 'xml', 'yaml', 'yml'] },
  {
    name: '建模 / 图源（文本）',
    extensions: ('mmd mermaid puml plantuml dot gv graphml gml gexf xgmml d2 bpmn bpmn2 xmi xmi2 uml uxml ' +
      'bouml reqif graffle').split(' '),
  },
  { name: '所有文件', extensions: ['*'] },
];

/** The shell's open-file dialog; the chosen paths open one after the other. */
export async function openFilesDialog(tabs: TabStore): Promise<void> {
  let picked: unknown;
  try {
    picked = await invoke('plugin:dialog|open', { options: { multiple: true, filters: OPEN_FILTERS } });
  } catch (e) {
    tabs.notice = { kind: 'error', text: formatCommandError(e) };
    return;
  }
  const paths = Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : [];
  for (const p of paths) await tabs.openPath(String(p));
}

/** Copies a tab's path to the clipboard. */
export async function copyFilePath(tabs: TabStore, path: string | null): Promise<void> {
  if (!path) {
    tabs.notice = { kind: 'warn', text: '这个标签还没存到磁盘，没有文件地址' };
    return;
  }
  try {
    if (!navigator.clipboard) throw '系统拒绝了这次复制（剪贴板可能被其它程序占用）';
    await navigator.clipboard.writeText(path).catch(() => {
      throw '系统拒绝了这次复制（剪贴板可能被其它程序占用）';
    });
    tabs.notice = { kind: 'success', text: '已复制文件地址' };
  } catch (e) {
    tabs.notice = { kind: 'error', text: '复制失败：' + formatCommandError(e) };
  }
}

/** Opens the folder that holds a tab's file. */
export async function openContainingFolder(tabs: TabStore, path: string | null): Promise<void> {
  if (!path) {
    tabs.notice = { kind: 'warn', text: '这个标签还没存到磁盘，没有所在目录' };
    return;
  }
  try {
    await AppApi.openContainingFolder(path);
  } catch (e) {
    tabs.notice = { kind: 'error', text: '打不开所在目录：' + formatCommandError(e) };
  }
}

/** Warns once for every app-level shortcut that has no action yet. */
export function warnUnboundShortcuts(actions: Record<string, Action>, log = console.warn): void {
  for (const s of SHORTCUTS) {
    if (s.level === 'app' && !actions[s.id]) log(`[Kestrolane] 快捷键「${s.id}」没有绑定动作，按下去不会有反应`);
  }
}

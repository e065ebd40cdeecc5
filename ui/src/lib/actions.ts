// The action registry: one function per shortcut id (and per menu item as menus arrive),
// shared by the key handler, the menus and the end-to-end tests.
import { SHORTCUTS, type KeyLike } from './shortcuts';
import { stepZoom, type PageSettings } from './settings.svelte';
import type { TabStore } from './tabs/tab-store.svelte';

export type Action = (e?: KeyLike) => void | Promise<void>;

export interface ActionDeps {
  tabs: TabStore;
  settings: PageSettings;
  openFiles: () => Promise<void>;
  log?: (...a: unknown[]) => void;
}

export function createActions(d: ActionDeps): Record<string, Action> {
  const zoom = (dir: 1 | -1 | 0) =>
    d.settings.patch({ zoom: dir === 0 ? 100 : stepZoom(d.settings.current.zoom, dir) });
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
  };
}

/** Warns once for every app-level shortcut that has no action yet. */
export function warnUnboundShortcuts(actions: Record<string, Action>, log = console.warn): void {
  for (const s of SHORTCUTS) {
    if (s.level === 'app' && !actions[s.id]) log(`[Kestrolane] 快捷键「${s.id}」没有绑定动作，按下去不会有反应`);
  }
}

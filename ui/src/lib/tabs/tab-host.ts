// What the kinds of tab (large files, readers, the pinned panel) need from the place that holds
// the tabs: its list, the active tab, the status line and the services it was built with. The
// tab store provides it; the kinds of tab depend on this view of it, never on the store itself.
import type { PageSettings } from '../settings.svelte';
import type { ProbeClient } from '../large/probe-client.svelte';
import type { SettingsSection } from '../settings/sections';
import type { DialogQueue } from './dialog-queue.svelte';
import type { Cursor, EditorPort } from './editor-port.svelte';
import type { Notice } from './notice';
import type { TabRecord } from './tab-record';

export interface TabStoreDeps {
  settings: PageSettings;
  editor: EditorPort;
  dialogs: DialogQueue;
  /** Media players kept per tab: a closed tab's player stops and lets its media go. */
  media?: { closeTab(tabId: string): void };
  /** The large-file probe the viewer shows; it follows the active tab. */
  probe?: ProbeClient;
  /** The window links: a closed tab's links go with it. */
  links?: { tabClosed(tab: { id: string; path: string | null }, open: readonly { id: string; path: string | null }[]): Promise<void> };
  log?: (...args: unknown[]) => void;
  uuid?: () => string;
}

export interface TabHost {
  readonly deps: TabStoreDeps;
  list: TabRecord[];
  activeId: string | null;
  previousActiveId: string | null;
  cursor: Cursor;
  notice: Notice | null;
  probeOnly: boolean;
  defaultEol: 'crlf' | 'lf';
  docVersion: number;
  openSettings: ((section?: SettingsSection) => void) | null;
  tab(id: string): TabRecord | undefined;
  newId(): string;
  activate(id: string): Promise<void>;
  openPath(path: string): Promise<void>;
  pushRecent(path: string): void;
  rememberedColor(path: string | null): string | null;
  confirmDiscardEdits(tab: TabRecord): Promise<boolean>;
}

/**
 * Whether a tab just opened comes to the front. `background`: only when no tab is in front yet
 * (a batch of files shows its first one, not each in turn); `hidden`: never (a restore keeps
 * every tab but the one that was shown behind, so none is drawn on the way).
 */
export interface ShowOptions {
  background?: boolean;
  hidden?: boolean;
}

export function showsOnOpen(host: Pick<TabHost, 'activeId'>, opts: ShowOptions): boolean {
  if (opts.hidden) return false;
  return !opts.background || !host.activeId;
}

// The page's single workspace: settings, dialogs, editor and tabs shared through imports.
import { CodeEditorPort } from '../../editor/port';
import { EditorStates } from '../../editor/editor-states';
import { AppApi } from '../commands';
import { pageSettings } from '../settings.svelte';
import { MediaHost, MediaOwnership } from '../reader/media-host';
import { DialogQueue } from './dialog-queue.svelte';
import { TabStore } from './tab-store.svelte';
import { ProbeClient } from '../large/probe-client.svelte';
import { applyIndexed } from './large-tabs';

export const dialogs = new DialogQueue();
export const editorStates = new EditorStates({
  takeTabContent: (id) => AppApi.takeTabContent(id),
  peekTabContent: (id) => AppApi.peekTabContent(id),
});
export const editor = new CodeEditorPort(editorStates);
/** The page's media players, one per tab, and which tab may play in the background. */
export const mediaHost = new MediaHost();
export const mediaOwnership = new MediaOwnership(mediaHost);
/** The large-file probe: the viewer and the tail preview show it; it follows the active tab. */
export const probe = new ProbeClient();
export const tabs = new TabStore({ settings: pageSettings, editor, dialogs, media: mediaOwnership, probe });
probe.onIndexed = (path) => void applyIndexed(tabs, path);
import { DirectoryTree } from '../reader/directory-tree.svelte';

/** The store of the directory panel. */
export const directory = new DirectoryTree();

// The page's single workspace: settings, dialogs, editor and tabs shared through imports.
import { pageSettings } from '../settings.svelte';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import { TabStore } from './tab-store.svelte';

export const dialogs = new DialogQueue();
export const editor = new PlainEditor();
export const tabs = new TabStore({ settings: pageSettings, editor, dialogs });
import { DirectoryTree } from '../reader/directory-tree.svelte';

/** The store of the directory panel. */
export const directory = new DirectoryTree();

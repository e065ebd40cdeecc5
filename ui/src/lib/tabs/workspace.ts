// The page's single workspace: settings, dialogs, editor and tabs shared through imports.
import { CodeEditorPort } from '../../editor/port';
import { EditorStates } from '../../editor/editor-states';
import { AppApi } from '../commands';
import { pageSettings } from '../settings.svelte';
import { DialogQueue } from './dialog-queue.svelte';
import { TabStore } from './tab-store.svelte';

export const dialogs = new DialogQueue();
export const editorStates = new EditorStates({
  takeTabContent: (id) => AppApi.takeTabContent(id),
  peekTabContent: (id) => AppApi.peekTabContent(id),
});
export const editor = new CodeEditorPort(editorStates);
export const tabs = new TabStore({ settings: pageSettings, editor, dialogs });
import { DirectoryTree } from '../reader/directory-tree.svelte';

/** The store of the directory panel. */
export const directory = new DirectoryTree();

// The page's single set of surface stores and the workspace actions wired to the workspace.
import { tick } from 'svelte';
import type { Action } from '../actions';
import { invoke } from '../bridge';
import { AppApi } from '../commands';
import { copyText } from '../text/clipboard';
import { languages } from '../languages';
import { highlightBlocked } from '../menu/menu-context.svelte';
import { pageSettings } from '../settings.svelte';
import { dialogs, directory, editorStates, tabs } from '../tabs/workspace';
import { dialogRegistry, immersive, miniWindow, panels, sidePage } from './stores.svelte';
import { FileHashStore, FileInfoStore, GotoLineStore, KeywordCountStore, PrintStore, type ToolDeps } from './tool-dialogs.svelte';
import { createWorkspaceActions } from './workspace-actions';
import { gotoWindow } from '../tabs/large-tabs';

const toolDeps: ToolDeps = {
  active: () => tabs.active,
  tab: (id) => tabs.tab(id),
  notice: (n) => (tabs.notice = n),
  fileInfo: (p) => AppApi.fileInfo(p),
  sha256: (p) => AppApi.sha256File(p),
  fileStamp: (p) => AppApi.fileStamp(p),
  textOf: (id) => editorStates.textOf(id),
  selectionText: () => editorStates.currentSelectionText(),
  cursorLine: () => editorStates.currentCursor().line,
  gotoLine: (id, line) => editorStates.gotoLine(id, line),
  gotoWindow: (id, line) => gotoWindow(tabs, id, line),
  copy: async (text) => copyText(text),
};

export const tools = {
  fileInfo: new FileInfoStore(toolDeps),
  hash: new FileHashStore(toolDeps),
  gotoLine: new GotoLineStore(toolDeps),
  keyword: new KeywordCountStore(toolDeps),
  printSheet: new PrintStore(),
};

export function createSurfaceActions(): Record<string, Action> {
  return createWorkspaceActions({
    tabs,
    settings: pageSettings,
    editor: editorStates,
    api: AppApi,
    ask: (r) => dialogs.ask(r),
    saveDialog: async (defaultPath) => {
      const p = await invoke<unknown>('plugin:dialog|save', { options: { defaultPath } });
      return typeof p === 'string' && p ? p : null;
    },
    chooseFolder: () => directory.chooseRoot(),
    languageLabel: (id) => languages.get(id)?.label ?? id,
    highlightBlocked,
    print: async () => {
      await tick();
      window.print();
    },
    stores: { immersive, side: sidePage, dialogs: dialogRegistry, mini: miniWindow, panels, ...tools },
  });
}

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
export const tabs = new TabStore({
  settings: pageSettings, editor, dialogs, media: mediaOwnership, probe,
  links: { tabClosed: (tab, open) => links.tabClosed(tab, open) },
});
probe.onIndexed = (path) => void applyIndexed(tabs, path);
import { DirectoryTree } from '../reader/directory-tree.svelte';

/** The store of the directory panel. */
export const directory = new DirectoryTree();
import { Session } from './session.svelte';
import { largeQuestion } from '../large/large-question.svelte';

/** The session list, the recovery copies and the pop-out hand-off of this page's tabs. */
export const session = new Session({
  tabs,
  textOf: (id) => editorStates.textOf(id),
  caret: () => editorStates.currentCursor(),
  placeCaret: (line, column) => {
    const id = editorStates.current;
    if (id) editorStates.gotoLine(id, line, column - 1);
  },
});
// The large files a restore held back are asked about in the main window's confirmation dialog,
// which answers with the entries the user ticked.
session.askLarge = (large) => largeQuestion.ask(large) as Promise<typeof large>;
import { emitTo, listen } from '../bridge';
import { LinkController } from '../links/controller.svelte';

/** This window's links to other windows (scroll, content and jumps follow across). */
export const links = new LinkController({
  listen,
  emitTo,
  createLink: (s, t, k, m, p, id) => AppApi.createLink(s, t, k, m, p, id),
  listLinks: (label) => AppApi.listLinks(label),
  updateLinkMode: (id, mode) => AppApi.updateLinkMode(id, mode),
  removeLink: (id) => AppApi.removeLink(id),
});
session.linkEngine = links;

/** A rendered view that takes the place of the editor for the window's links (a preview pop-out). */
export interface PreviewTarget {
  scrollToLine(line: number, fraction: number, ratio: number): void;
  scrollToRatio(ratio: number): void;
  replaceText(text: string): void;
  kind(): string;
}
let previewTarget: PreviewTarget | null = null;
/** Registers the window's preview view (null unregisters it, when it is still the one given). */
export function setPreviewTarget(target: PreviewTarget | null, previous?: PreviewTarget): void {
  if (target === null && previous && previewTarget !== previous) return;
  previewTarget = target;
}

/** Starts this window's links with the workspace as their host. */
export function startLinks(label: string): Promise<void> {
  return links.init({
    myLabel: label,
    activeTabId: () => tabs.activeId,
    activePath: () => tabs.active?.path ?? null,
    tabInfo: (id) => {
      const t = tabs.tab(id);
      return t ? { path: t.path, title: t.title } : null;
    },
    textOf: (id) => editorStates.textOf(id),
    scrollToLine: (line, fraction, ratio) =>
      previewTarget ? previewTarget.scrollToLine(line, fraction, ratio) : editorStates.scrollToLine(line, fraction),
    scrollToRatio: (ratio) => (previewTarget ? previewTarget.scrollToRatio(ratio) : editorStates.scrollToRatio(ratio)),
    replaceContent: (id, text) => {
      if (previewTarget) {
        previewTarget.replaceText(text);
        return;
      }
      // The follower keeps its place: the new text is shown where the old one was.
      const shown = tabs.activeId === id && editorStates.current === id;
      const at = shown ? editorStates.scrollInfo() : null;
      editor.setContent(id, text);
      if (!shown) return;
      editor.show(id);
      if (at) editorStates.scrollToLine(at.line, at.fraction);
    },
    openAndGoto: async (path, line, column) => {
      await tabs.openPath(path);
      const t = tabs.findTabByPath(path);
      if (!t || tabs.activeId !== t.id) {
        tabs.notice = { kind: 'error', text: `打不开 ${path}` };
        return;
      }
      editorStates.gotoLine(t.id, line, Math.max(0, column - 1));
    },
  });
}

// What the menus read from the page's stores, gathered in one place so the menu bar stays a view.
import type { Action } from '../actions';
import { BUILTIN_LANGUAGES, languages } from '../languages';
import { fileZoom, zoomPolicy } from '../reader/zoom-policy';
import { normalizeZoom, pageSettings } from '../settings.svelte';
import { effectiveLineNumbers } from '../surface/workspace-actions';
import { immersive, panels } from '../surface/stores.svelte';
import type { TabRecord } from '../tabs/tab-record';
import { editorStates, tabs } from '../tabs/workspace';
import { previewModes } from '../preview/store.svelte';
import type { MenuContext } from './menus';
import { scopeInfo, type ScopeInfo } from './scope';

/** The scope facts of a tab; page tabs and no tab get none (only "any" applies). */
export function tabScope(t: TabRecord | null): ScopeInfo | null {
  if (!t || t.page) return null;
  return scopeInfo({ path: t.path, reader: !!t.reader, virtual: !!t.container, container: !!t.container });
}

export function highlightBlocked(t: TabRecord): string | null {
  if (t.reader || t.page) return '这个标签不是文本，没有语法高亮';
  return t.canHighlight ? null : (t.highlightReason ?? '这个文档不能切换语法高亮');
}

export function menuContext(actions: Record<string, Action>): { menu: MenuContext; info: ScopeInfo | null } {
  const t = tabs.active;
  void tabs.docVersion;
  void t?.rev;
  const s = pageSettings.current;
  const policy = zoomPolicy(t?.reader ?? null);
  const percent = t?.reader ? fileZoom(t.reader) : normalizeZoom(s.zoom);
  const text = !!t && !t.reader && !t.page;
  return {
    info: tabScope(t),
    menu: {
      tab: t
        ? {
            path: t.path, reader: !!t.reader, page: !!t.page, editable: t.editable, editing: t.editing, isBinary: t.isBinary,
            windowed: !!t.window, encoding: t.encoding, novelFormat: t.novelFormat, novelPaper: t.novelPaper, dual: !!t.dual,
            container: !!t.container,
          }
        : null,
      settings: {
        recentFiles: s.recentFiles ?? [], searchHistory: s.searchHistory ?? [], wordWrap: !!s.wordWrap,
        showLineNumbers: !!s.showLineNumbers, syntaxHighlight: !!s.syntaxHighlight, showLineBreak: !!s.showLineBreak,
        showTab: !!s.showTab, spellCheck: !!s.spellCheck, showQuickToolbar: !!s.showQuickToolbar,
        allowRemoteImages: !!s.allowRemoteImages,
      },
      zoom: { policy, percent },
      languages: BUILTIN_LANGUAGES.map((l) => ({ id: l.id, label: l.label })),
      pluginLanguages: languages.plugins().map((l) => ({ id: l.id, label: l.label })),
      languageChoice: text ? editorStates.languageMode(t.id) : 'auto',
      highlightBlocked: t ? highlightBlocked(t) : null,
      lineNumbers: text ? effectiveLineNumbers(t, !!s.showLineNumbers) : false,
      canFold: text && t.canFold,
      immersive: immersive.on,
      structureOpen: panels.structure,
      preview: { has: text && previewModes.supported, mode: text ? previewModes.mode : 'off' },
      reader: {
        archiveExpanded: !!t?.container && !t.container.collapsed,
        film: !!t?.reader?.film,
        slideshow: !!t?.reader?.slideshow,
        thumbs: !!t?.reader?.comicThumbs,
      },
      has: (id) => !!actions[id],
      run: (id, arg) => void (actions[id] as ((a?: unknown) => unknown) | undefined)?.(arg),
    },
  };
}

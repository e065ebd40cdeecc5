// The page's preview state shared through imports: the mode store, the editor-preview follower
// and the style sheet every frame gets.
import type { Action } from '../actions';
import { pageSettings } from '../settings.svelte';
import { SidePanelPin } from '../tabs/side-panel-pin.svelte';
import { editorStates, tabs } from '../tabs/workspace';
import { PreviewFollow } from './follow';
import { PinFollower } from '../links/pin-follow';
import { setPreviewStyleProvider } from './frame-host';
import { PreviewModeStore } from './mode-store.svelte';
import { previewStyle } from './style';

export const previewModes = new PreviewModeStore(pageSettings);
export const previewFollow = new PreviewFollow();
previewFollow.editor = { scrollToLine: (line, fraction) => editorStates.scrollToLine(line, fraction) };

setPreviewStyleProvider(() => previewStyle(pageSettings.isDark, pageSettings.effectiveFontSize));

/** The tab pinned beside the active one in the main window's side panel. */
export const sidePanelPin = new SidePanelPin();
/** The side panel following the main editor's scrolling (its panel gives it the two panes). */
export const pinFollower = new PinFollower();

/** The preview entries of the menus and shortcuts. */
export function previewActions(): Record<string, Action> {
  return {
    'preview.mode': (arg?: unknown) => {
      if (typeof arg === 'string') previewModes.setMode(arg, tabs.activeId);
    },
    'preview.toggle': () => previewModes.toggle(),
    'preview.outline': () => previewModes.toggleOutline(),
    'preview.refresh': () => previewModes.requestRefresh(),
  };
}

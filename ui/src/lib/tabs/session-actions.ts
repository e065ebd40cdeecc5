// The actions of the left panels and of moving a tab to a window of its own.
import type { Action } from '../actions';
import { panels } from '../surface/stores.svelte';
import { directory, session, tabs } from './workspace';

export function createSessionActions(): Record<string, Action> {
  return {
    'panel.fileList': () => {
      panels.fileList = !panels.fileList;
    },
    'panel.directory': () => {
      if (directory.open) directory.hide();
      else return directory.show(tabs.active?.path ?? undefined);
    },
    'tab.popOut': async () => {
      const t = tabs.active;
      if (t) await session.popOut(t);
    },
    'tab.linkedPreview': async () => {
      const t = tabs.active;
      if (t) await session.popOutPreview(t);
    },
  };
}

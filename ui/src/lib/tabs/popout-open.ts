// Opening files from a pop-out window: the window holds one tab and keeps no list of open files,
// so the picked paths go to the main window, which opens them and comes to the front.
import { emitTo, invoke } from '../bridge';
import { formatCommandError } from '../commands';
import { OPEN_FILTERS } from '../actions';

export const MAIN_LABEL = 'main';
export const OPEN_FILES_EVENT = 'sm://open-files';

export interface HandToMainDeps {
  pick(options: Record<string, unknown>): Promise<unknown>;
  emitTo(target: string, event: string, payload: unknown): Promise<void>;
  /** Brings the main window to the front; failures are its own to swallow. */
  raiseMain(): Promise<void>;
  notice(kind: 'success' | 'error', text: string): void;
}

export const defaultHandToMain = (notice: HandToMainDeps['notice']): HandToMainDeps => ({
  pick: (options) => invoke('plugin:dialog|open', { options }),
  emitTo: (target, event, payload) => emitTo(target, event, payload),
  raiseMain: async () => {
    await invoke('plugin:window|unminimize', { label: MAIN_LABEL }).catch(() => undefined);
    await invoke('plugin:window|set_focus', { label: MAIN_LABEL }).catch(() => undefined);
  },
  notice,
});

function pickedPaths(picked: unknown): string[] {
  const list = Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : [];
  return list.map(String).filter((p) => p.length > 0);
}

/**
 * Asks for files (or one folder) and sends them to the main window; the paths sent, none when
 * the dialog was cancelled or the main window could not be told.
 */
export async function openInMainWindow(d: HandToMainDeps, what: 'files' | 'folder'): Promise<string[]> {
  let picked: unknown;
  try {
    picked = await d.pick(what === 'folder' ? { directory: true, multiple: false } : { multiple: true, filters: OPEN_FILTERS });
  } catch (e) {
    d.notice('error', formatCommandError(e));
    return [];
  }
  const paths = pickedPaths(picked);
  if (what === 'folder') paths.splice(1);
  if (paths.length === 0) return [];
  try {
    await d.emitTo(MAIN_LABEL, OPEN_FILES_EVENT, paths);
  } catch (e) {
    d.notice('error', `没能交给主窗口打开：${formatCommandError(e)}`);
    return [];
  }
  await d.raiseMain().catch(() => undefined);
  d.notice('success', what === 'folder' ? '已在主窗口的目录窗体里打开这个文件夹' : `已在主窗口打开 ${paths.length} 个文件`);
  return paths;
}

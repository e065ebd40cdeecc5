// The main window's close: every close request is held by the shell while this page listens;
// the page asks about unsaved edits, saves the window geometry and then lets the window close.
// Meanwhile it keeps the back end's watchdog quiet, and offers a forced exit after 20 s.
import { formatCommandError } from './commands';
import type { Notice } from './tabs/notice';

/** The event the shell sends instead of closing a window whose page listens to it. */
export const CLOSE_REQUESTED_EVENT = 'close-requested';

export const HEARTBEAT_MS = 2000;
export const STALL_MS = 20000;
export const STALL_TEXT =
  '关闭保存长时间未完成，程序可能卡住了。继续等待会保留窗口；强制退出会丢弃窗口的当前状态（磁盘上的文件不受影响）。';

export interface CloseDeps {
  label: string;
  api: {
    shutdownHeartbeat(): Promise<unknown>;
    finishShutdown(): Promise<unknown>;
    cancelShutdownWatchdog(): Promise<unknown>;
    forceCloseWindow(label: string): Promise<unknown>;
    getWindowState(): Promise<unknown>;
  };
  workspace: {
    shutdown(): Promise<boolean>;
    canFinishShutdown(): boolean;
    cancelShutdown(): void;
  };
  /** The geometry saved before the corner mini-window mode, when that mode is on. */
  savedGeometry(): unknown | null;
  saveGeometry(window: unknown): Promise<void>;
  setNotice(n: Notice): void;
  timers?: {
    setInterval: typeof setInterval;
    clearInterval: typeof clearInterval;
    setTimeout: typeof setTimeout;
    clearTimeout: typeof clearTimeout;
  };
}

export function createCloseProtocol(d: CloseDeps) {
  const t = d.timers ?? globalThis;
  let running = false;
  let stalled = false;
  const stallNotice = (): Notice => ({
    kind: 'error',
    text: STALL_TEXT,
    action: { label: '强制退出', run: () => void d.api.forceCloseWindow(d.label).catch(() => undefined) },
  });

  async function onCloseRequested(): Promise<void> {
    if (running) {
      if (stalled) d.setNotice(stallNotice());
      return;
    }
    running = true;
    stalled = false;
    let finished = false;
    const beat = t.setInterval(() => void d.api.shutdownHeartbeat().catch(() => undefined), HEARTBEAT_MS);
    const stall = t.setTimeout(() => {
      stalled = true;
      d.setNotice(stallNotice());
    }, STALL_MS);
    try {
      if (await d.workspace.shutdown()) {
        try {
          const geometry = d.savedGeometry() ?? (await d.api.getWindowState());
          if (geometry) await d.saveGeometry(geometry);
        } catch {
          // the geometry is not worth keeping the window open for
        }
        if (d.workspace.canFinishShutdown()) {
          await d.api.finishShutdown();
          finished = true;
        }
      }
    } catch (e) {
      d.workspace.cancelShutdown();
      d.setNotice({ kind: 'error', text: `退出未完成，已保留窗口：${formatCommandError(e)}` });
    } finally {
      running = false;
      stalled = false;
      t.clearInterval(beat);
      t.clearTimeout(stall);
      if (!finished) void d.api.cancelShutdownWatchdog().catch(() => undefined);
    }
  }

  return { onCloseRequested, get running() { return running; } };
}

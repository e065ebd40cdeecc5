// The main window's start-up: settings, platform, listeners and launch files, in a fixed order;
// and the ready signal, sent after two animation frames or 2 s, whichever comes first.
import type { UnlistenFn } from './bridge';

export interface StartupDeps {
  settings: {
    load(): Promise<void>;
    current: { snapBarEnabled?: boolean; alwaysOnTop?: boolean };
    applySnapBarPlacement(p: { edge: string; x: number | null; y: number | null }): void;
  };
  tabs: { setPlatform(p: string): void; openPath(path: string, opts?: { background?: boolean }): Promise<void> };
  api: {
    snapBarShow(): Promise<unknown>;
    platform(): Promise<string>;
    appInfo(): Promise<unknown>;
    setAlwaysOnTop(on: boolean): Promise<unknown>;
    getLaunchFiles(): Promise<string[]>;
  };
  listen<T>(event: string, fn: (m: { payload: T }) => void): Promise<UnlistenFn>;
  /** The close protocol's own registration. */
  listenClose(): Promise<UnlistenFn>;
  openDropped(paths: string[]): void;
  onAppInfo(info: unknown | null): void;
  setRestoring(v: boolean): void;
  log(...a: unknown[]): void;
  /** A pop-out window that held a file has closed. */
  onPopoutReleased?(path: string): void;
  /** Brings the last session back after the launch files (given how many there were). */
  restore?(launchCount: number): Promise<void>;
}

export async function runStartup(d: StartupDeps): Promise<UnlistenFn[]> {
  await d.settings.load();
  if (d.settings.current.snapBarEnabled) {
    void d.api.snapBarShow().catch(() => d.log('[Kestrolane] 吸附条没能显示'));
  }
  try {
    d.tabs.setPlatform(await d.api.platform());
  } catch {
    // the tab store keeps its default platform
  }
  void d.api.appInfo().then(
    (info) => d.onAppInfo(info),
    () => d.onAppInfo(null),
  );
  try {
    await d.api.setAlwaysOnTop(!!d.settings.current.alwaysOnTop);
  } catch {
    // a window manager that refuses changes nothing else
  }
  const registrations: [Promise<UnlistenFn>, string][] = [
    [d.listen<string[]>('sm://open-files', (m) => d.openDropped(m.payload ?? [])), '[Kestrolane] 单实例事件监听失败'],
    [
      d.listen<{ edge: string; x: number | null; y: number | null }>('sm://snap-bar-moved', (m) =>
        d.settings.applySnapBarPlacement(m.payload),
      ),
      '[Kestrolane] 吸附条位置同步监听失败',
    ],
    [d.listenClose(), '[Kestrolane] 窗口状态监听失败'],
  ];
  if (d.onPopoutReleased) {
    const released = d.onPopoutReleased;
    registrations.push([
      d.listen<{ path?: string }>('sm://popout-released', (m) => released(String(m.payload?.path ?? ''))),
      '[Kestrolane] 弹出窗回收监听失败',
    ]);
  }
  const settled = await Promise.allSettled(registrations.map(([p]) => p));
  const stops: UnlistenFn[] = [];
  settled.forEach((r, i) => {
    if (r.status === 'fulfilled') stops.push(r.value);
    else d.log(registrations[i][1], r.reason);
  });
  let launched = 0;
  try {
    // All but the last open in the background: the last one is shown.
    const files = await d.api.getLaunchFiles();
    launched = files.length;
    for (const [i, path] of files.entries()) await d.tabs.openPath(path, { background: i < files.length - 1 });
  } catch {
    // launch files end quietly
  }
  try {
    await d.restore?.(launched);
  } catch (e) {
    d.log('[Kestrolane] 恢复上次会话失败', e);
  }
  d.setRestoring(false);
  return stops;
}

/** Sends the ready signal once: after two animation frames or `fallbackMs`, whichever is first. */
export function scheduleReady(
  markReady: () => Promise<unknown>,
  raf: (cb: () => void) => void = (cb) => requestAnimationFrame(() => cb()),
  setTimer: (cb: () => void, ms: number) => void = (cb, ms) => void setTimeout(cb, ms),
  fallbackMs = 2000,
): void {
  let sent = false;
  const send = () => {
    if (sent) return;
    sent = true;
    void markReady().catch(() => undefined);
  };
  raf(() => raf(send));
  setTimer(send, fallbackMs);
}

/** Shows the text of a failed update once, as an error notice. */
export async function checkUpdateFailure(
  take: () => Promise<string | null>,
  show: (text: string) => void,
): Promise<void> {
  try {
    const text = await take();
    if (typeof text === 'string' && text !== '') show(text);
  } catch {
    // nothing to show
  }
}

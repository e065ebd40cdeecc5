// Every application command the pages call, one method each, so no page spells a command name
// or an argument key itself; and the one-line rendering of a command failure for notices.
// No method catches: a failed command rejects with the back end's error value, unchanged.
import { invoke, invokeWithBody } from './bridge';
import { handedText, withHandedContent } from './text-handoff';

type Args = Record<string, unknown>;
const call = <T = unknown>(cmd: string, args: Args = {}) => invoke<T>(cmd, args);
/** From this length on a text argument travels as raw bytes, not inside the call's JSON. */
const BODY_TEXT_LENGTH = 64 * 1024;
const callWithText = <T = unknown>(cmd: string, args: Args, key: string, text: string | Uint8Array) =>
  typeof text === 'string' && text.length < BODY_TEXT_LENGTH
    ? call<T>(cmd, { ...args, [key]: text })
    : invokeWithBody<T>(cmd, args, key, text);

/** The one window that the boss key leaves alone. */
const SNAP_BAR_LABEL = 'snapbar';

export const AppApi = {
  appInfo: () => call('app_info'),
  probePath: (path: string) => call('probe_path', { path }),
  tierLimits: () => call('tier_limits'),
  openFile: async (path: string, forceEditor = false) =>
    withHandedContent(await call('open_file', { path, forceEditor })),
  reloadFile: async (path: string, encoding: string) =>
    withHandedContent(await call('reload_file', { path, encoding })),
  markFileAsText: (path: string) => call('mark_file_as_text', { path }),
  fileStamp: (path: string) => call('file_stamp', { path }),
  sha256File: (path: string) => call('sha256_file', { path }),
  fileInfo: (path: string) => call('file_info', { path }),
  saveTextAs: (path: string, content: string, encoding: string, eol: string, sourcePath: string, overwrite: boolean) =>
    callWithText('save_text_as', { path, encoding, eol, sourcePath, overwrite }, 'content', content),
  syncTabContent: (tabId: string, content: string, path: string | null, encoding: string) =>
    callWithText('sync_tab_content', { tabId, path, encoding }, 'content', content),
  takeTabContent: async (tabId: string) => handedText(await call('take_tab_content', { tabId })),
  peekTabContent: async (tabId: string) => handedText(await call('peek_tab_content', { tabId })),
  dropTab: (tabId: string) => call('drop_tab', { tabId }),
  updateTabMeta: (tabId: string, path: string | null, encoding: string, size: number) =>
    call('update_tab_meta', { tabId, path, encoding, size }),
  loadSettings: () => call('load_settings'),
  saveSettings: (settings: unknown) => call('save_settings', { settings }),
  configBounds: () => call('config_bounds'),
  listSystemFonts: () => call('list_system_fonts_cmd'),
  getAppDir: () => call('get_app_dir'),
  getDataUsage: () => call('data_usage'),
  getLaunchFiles: () => call<string[]>('get_launch_files'),
  getWebview2Info: () => call('get_webview2_info'),
  platform: () => call<string>('platform'),
  openContainingFolder: (path: string) => call('open_containing_folder', { path }),
  openDir: (path: string) => call('open_dir', { path }),
  openWithDefaultApp: (path: string) => call('open_with_default_app', { path }),
  openUrl: (url: string) => call('open_url', { url }),
  checkUpdate: () => call('check_update_cmd'),
  autoCheckUpdate: () => call('auto_check_update_cmd'),
  downloadUpdate: () => call('download_update_cmd'),
  cancelUpdate: () => call('cancel_update_cmd'),
  updateState: () => call('update_state_cmd'),
  applyUpdate: () => call('apply_update_cmd'),
  takeUpdateFailure: () => call<string | null>('take_update_failure_cmd'),
  markReady: () => call('core_mark_ready'),
  batchFind: (
    root: string,
    pattern: string,
    isRegex: boolean,
    caseSensitive: boolean,
    wholeWord: boolean,
    maxHits: number,
    ignoredDirs: string[],
  ) => call('batch_find', { root, pattern, isRegex, caseSensitive, wholeWord, maxHits, ignoredDirs }),
  batchEncodingScan: (root: string, target: string, maxFiles: number, ignoredDirs: string[]) =>
    call('batch_encoding_scan', { root, target, maxFiles, ignoredDirs }),
  openPopoutWindow: (payload: unknown) => call('open_popout_window', { payload }),
  popoutPayload: (label: string) => call('popout_payload', { label }),
  replacePopoutPayload: (label: string, payload: unknown) =>
    call('replace_popout_payload', { label, payload }),
  createLink: (
    sourceLabel: string,
    targetLabel: string,
    kind: string,
    mode: string,
    peerPath: string | null = null,
    sourceTabId: string | null = null,
  ) => call('create_link', { sourceLabel, targetLabel, kind, mode, peerPath, sourceTabId }),
  listLinks: (label: string) => call('list_links', { label }),
  removeLink: (id: string) => call('remove_link', { id }),
  updateLinkMode: (id: string, mode: string) => call('update_link_mode', { id, mode }),
  listWindows: () => call('list_windows'),
  fileAssocStatus: () => call('file_assoc_status'),
  fileAssocRegister: () => call('file_assoc_register'),
  fileAssocUnregister: () => call('file_assoc_unregister'),
  listPlugins: () => call('list_plugins'),
  readPluginSource: (path: string) => call('read_plugin_source', { path }),
  importPlugin: (path: string) => call('import_plugin', { path }),
  removePlugin: (id: string) => call('remove_plugin', { id }),
  setPluginEnabled: (id: string, enabled: boolean) => call('set_plugin_enabled', { id, enabled }),
  pluginDir: () => call('plugin_dir'),
  autosaveInfo: () => call('autosave_info'),
  sessionRead: () => call('session_read'),
  sessionWrite: (entries: unknown) => call('session_write', { entries }),
  fileExists: (path: string) => call<boolean>('file_exists', { path }),
  /** A clip written as UTF-8 (given as text, or as its UTF-8 bytes). */
  clipExport: (path: string, content: string | Uint8Array, overwrite: boolean) =>
    callWithText('clip_export', { path, overwrite }, 'content', content),
  setAlwaysOnTop: (on: boolean) => call('set_always_on_top', { on }),
  getWindowState: () => call('get_window_state'),
  /** Minimises every window but the snap bar, one after the other; never rejects. */
  minimizeAllWindows: async (): Promise<void> => {
    let labels: string[];
    try {
      labels = await invoke<string[]>('plugin:window|get_all_windows', {});
    } catch {
      return;
    }
    for (const label of labels ?? []) {
      if (label === SNAP_BAR_LABEL) continue;
      try {
        await invoke('plugin:window|minimize', { label });
      } catch {
        // one window that cannot be minimised does not stop the others
      }
    }
  },
  snapBarShow: () => call('snap_bar_show'),
  snapBarHide: () => call('snap_bar_hide'),
  snapBarSettle: () => call('snap_bar_settle'),
  snapBarEdge: () => call('snap_bar_edge'),
  snapBarReady: () => call('snap_bar_ready'),
  snapBarOpenFiles: (paths: string[]) => call('snap_bar_open_files', { paths }),
  snapWindowToCorner: (width: number, height: number) =>
    call('snap_window_to_corner', { width, height }),
  setWindowBounds: (x: number | null, y: number | null, width: number, height: number) =>
    call('set_window_bounds', { x, y, width, height }),
  finishShutdown: () => call('finish_shutdown'),
  shutdownHeartbeat: () => call('shutdown_heartbeat'),
  cancelShutdownWatchdog: () => call('cancel_shutdown_watchdog'),
  listDir: (path: string) => call('list_dir', { path }),
  pathIsDir: (path: string) => call<boolean>('path_is_dir', { path }),
  forceCloseWindow: (label: string) => call('force_close_window', { label }),
  allowAssetDir: (path: string) => call('allow_asset_dir', { path }),
  allowAssetFile: (path: string) => call('allow_asset_file', { path }),
  csvStreamOpen: (path: string, encoding: string | null = null, delimiter: string | null = null) =>
    call('csv_stream_open', { path, encoding, delimiter }),
  csvStreamPage: (
    sessionId: string,
    version: number,
    offset = 0,
    limit = 100,
    queryId: string | null = null,
  ) => call('csv_stream_page', { sessionId, version, offset, limit, queryId }),
  csvStreamQuery: (sessionId: string, version: number, query: unknown) =>
    call('csv_stream_query', { sessionId, version, query }),
  csvStreamCancel: (sessionId: string) => call('csv_stream_cancel', { sessionId }),
  csvStreamClose: (sessionId: string) => call('csv_stream_close', { sessionId }),
  probeMeta: (path: string, encoding: string | null) => call('probe_meta', { path, encoding }),
  probeOpen: (path: string, encoding: string | null, lines: number) =>
    call('probe_open', { path, encoding, lines }),
  probeTail: (path: string, encoding: string | null, lines: number) =>
    call('probe_tail', { path, encoding, lines }),
  probeRange: (path: string, encoding: string | null, startLine: number, lines: number) =>
    call('probe_range', { path, encoding, startLine, lines }),
  probeBuildIndex: (path: string, encoding: string | null) =>
    call('probe_build_index', { path, encoding }),
  probeSearch: (
    path: string,
    encoding: string | null,
    pattern: string,
    isRegex: boolean,
    caseSensitive: boolean,
  ) => call('probe_search', { path, encoding, pattern, isRegex, caseSensitive }),
  probeCancel: (jobId: string) => call('probe_cancel', { jobId }),
  probeWindow: (
    path: string,
    encoding: string | null,
    startLine: number,
    lines: number,
    maxBytes: number,
  ) => call('probe_window', { path, encoding, startLine, lines, maxBytes }),
} as const;

export type AppApiType = typeof AppApi;

/** One line for a notice: the message, then the detail in full-width parentheses. */
export function formatCommandError(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const { message, detail } = error as { message?: unknown; detail?: unknown };
    const text = message === null || message === undefined ? '未知错误' : String(message);
    if (detail !== null && detail !== undefined && detail !== '') return `${text}（${String(detail)}）`;
    return text;
  }
  return '未知错误';
}

import { afterEach, describe, expect, it } from 'vitest';
import { AppApi, formatCommandError } from './commands';
import { installFakeBridge, removeFakeBridge } from './testing/fake-bridge';

afterEach(removeFakeBridge);

describe('formatCommandError', () => {
  it.each([
    [{ kind: 'io', message: 'M', detail: null }, 'M'],
    [{ kind: 'io', message: 'M', detail: 'D' }, 'M（D）'],
    [{ kind: 'io', message: 'M', detail: '' }, 'M'],
    [{ kind: 'io', message: 'M' }, 'M'],
    [{ kind: 'io' }, '未知错误'],
    [{ message: null }, '未知错误'],
    [null, '未知错误'],
    [42, '未知错误'],
    [undefined, '未知错误'],
    ['plain text', 'plain text'],
  ])('%j → %s', (error, text) => {
    expect(formatCommandError(error)).toBe(text);
  });
});

describe('AppApi', () => {
  it('has 92 methods', () => {
    expect(Object.keys(AppApi)).toHaveLength(92);
  });

  it.each([
    ['csvStreamPage', () => AppApi.csvStreamPage('s1', 3), 'csv_stream_page',
     { sessionId: 's1', version: 3, offset: 0, limit: 100, queryId: null }],
    ['openFile', () => AppApi.openFile('/a.txt'), 'open_file', { path: '/a.txt', forceEditor: false }],
    ['createLink', () => AppApi.createLink('main', 'popout-1', 'preview', 'line'), 'create_link',
     { sourceLabel: 'main', targetLabel: 'popout-1', kind: 'preview', mode: 'line', peerPath: null, sourceTabId: null }],
    ['appInfo', () => AppApi.appInfo(), 'app_info', {}],
    ['saveTextAs', () => AppApi.saveTextAs('/n.txt', 'x', 'utf8', 'lf', '/s.txt', false), 'save_text_as',
     { path: '/n.txt', content: 'x', encoding: 'utf8', eol: 'lf', sourcePath: '/s.txt', overwrite: false }],
    ['forceCloseWindow', () => AppApi.forceCloseWindow('main'), 'force_close_window', { label: 'main' }],
    ['clipExport', () => AppApi.clipExport('/t/a.txt', 'x', true), 'clip_export', { path: '/t/a.txt', content: 'x', overwrite: true }],
    ['clipExport (bytes)', () => AppApi.clipExport('/t/a.txt', new TextEncoder().encode('字'), true), 'clip_export',
     { path: '/t/a.txt', content: '字', overwrite: true }],
    ['saveTextAs (long)', () => AppApi.saveTextAs('/n.txt', 'y'.repeat(70_000), 'utf8', 'lf', '/s.txt', true), 'save_text_as',
     { path: '/n.txt', content: 'y'.repeat(70_000), encoding: 'utf8', eol: 'lf', sourcePath: '/s.txt', overwrite: true }],
    ['syncTabContent', () => AppApi.syncTabContent('t1', 'x', null, 'utf8'), 'sync_tab_content',
     { tabId: 't1', content: 'x', path: null, encoding: 'utf8' }],
    ['syncTabContent (long)', () => AppApi.syncTabContent('t1', 'z'.repeat(70_000), '/a.txt', 'gbk'), 'sync_tab_content',
     { tabId: 't1', content: 'z'.repeat(70_000), path: '/a.txt', encoding: 'gbk' }],
  ])('%s sends its exact keys and defaults', async (_name, run, cmd, args) => {
    const bridge = installFakeBridge({ [cmd as string]: null });
    await (run as () => Promise<unknown>)();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  // A long text goes to a shell that takes request bodies as the body, never inside the JSON;
  // a short one stays in the arguments.
  it.each([
    ['saveTextAs', (t: string) => AppApi.saveTextAs('/n.txt', t, 'utf8', 'lf', '/s.txt', false), 'save_text_as',
     { path: '/n.txt', encoding: 'utf8', eol: 'lf', sourcePath: '/s.txt', overwrite: false }],
    ['clipExport', (t: string) => AppApi.clipExport('/c.txt', t, true), 'clip_export', { path: '/c.txt', overwrite: true }],
    ['syncTabContent', (t: string) => AppApi.syncTabContent('t9', t, null, 'utf8'), 'sync_tab_content',
     { tabId: 't9', path: null, encoding: 'utf8' }],
  ])('%s hands a long text over as a request body', async (_name, run, cmd, rest) => {
    const bridge = installFakeBridge({ [cmd as string]: null });
    const ipc = (globalThis as { window: { __KL_IPC__: Record<string, unknown> } }).window.__KL_IPC__;
    const bodies: unknown[][] = [];
    ipc.invokeWithBody = async (...a: unknown[]) => {
      bodies.push(a);
      return null;
    };
    const long = '长'.repeat(70_000);
    await (run as (t: string) => Promise<unknown>)(long);
    expect(bodies).toEqual([[cmd, rest, 'content', long]]);
    expect(bridge.calls).toEqual([]);
    await (run as (t: string) => Promise<unknown>)('short');
    expect(bodies).toHaveLength(1);
    expect(bridge.calls).toEqual([{ cmd, args: { ...(rest as object), content: 'short' } }]);
  });

  it('rejects with the error value unchanged', async () => {
    const record = { kind: 'io', message: 'x', detail: null };
    installFakeBridge({ open_file: () => Promise.reject(record) });
    await expect(AppApi.openFile('/a')).rejects.toBe(record);
  });

  it('minimizeAllWindows leaves the snap bar and resolves when every minimise fails', async () => {
    const bridge = installFakeBridge({
      'plugin:window|get_all_windows': ['main', 'snapbar', 'popout-1'],
      'plugin:window|minimize': () => {
        throw 'no';
      },
    });
    await expect(AppApi.minimizeAllWindows()).resolves.toBeUndefined();
    expect(bridge.callsOf('plugin:window|minimize')).toEqual([{ label: 'main' }, { label: 'popout-1' }]);
  });

  it('minimizeAllWindows returns at once when the window list fails', async () => {
    const bridge = installFakeBridge({});
    await AppApi.minimizeAllWindows();
    expect(bridge.callsOf('plugin:window|minimize')).toEqual([]);
  });
});

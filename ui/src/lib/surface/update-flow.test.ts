import { describe, expect, it, vi } from 'vitest';
import { DOWNLOADED, NO_DOWNLOAD_URL, NO_PAGE_URL, UpdateFlow, type UpdateDeps } from './update-flow.svelte';

type Api = UpdateDeps['api'];

function setup(api: Partial<Api> = {}, over: Partial<Omit<UpdateDeps, 'api'>> = {}) {
  const calls: string[] = [];
  const fullApi: Api = {
    checkUpdate: vi.fn(async () => ({ upToDate: true })),
    autoCheckUpdate: vi.fn(async () => null),
    downloadUpdate: vi.fn(async () => null),
    cancelUpdate: vi.fn(async () => null),
    updateState: vi.fn(async () => ({ ready: false })),
    applyUpdate: vi.fn(async () => {
      calls.push('apply');
      return null;
    }),
    openUrl: vi.fn(async () => null),
    getWindowState: vi.fn(async () => ({ x: 1, y: 2, width: 3, height: 4 })),
    ...api,
  };
  const d: UpdateDeps = {
    api: fullApi,
    workspace: { shutdown: async () => true, canFinishShutdown: () => true, cancelShutdown: () => calls.push('cancelShutdown') },
    closeOtherWindows: async () => [],
    savedGeometry: () => null,
    saveGeometry: async () => calls.push('geometry'),
    setAutoUpdate: async (on) => calls.push(`auto:${on}`),
    productPageUrl: () => null,
    open: () => calls.push('open'),
    ...over,
  };
  return { flow: new UpdateFlow(d), api: fullApi, calls };
}

const manifest = { version: '1.0.1', size: 1000, pageUrl: '' };

describe('update flow', () => {
  it.each([
    [{ upToDate: false, manifest: null, notice: null }, NO_DOWNLOAD_URL],
    [{ upToDate: false, manifest: null, notice: '稍后再来' }, '稍后再来'],
  ])('a check without a manifest says %j', async (result, want) => {
    const { flow } = setup({ checkUpdate: async () => result });
    await flow.check();
    expect(flow.notice).toBe(want);
    expect(flow.error).toBeNull();
  });

  it('a cancelled download is a notice, not an error', async () => {
    const { flow } = setup({ downloadUpdate: async () => Promise.reject({ message: '已取消' }) });
    flow.manifest = manifest;
    await flow.download();
    expect(flow.notice).toBe('已取消下载。');
    expect(flow.error).toBeNull();
    expect(flow.progress).toBeNull();
  });

  it('a finished download reports the verified package and the ready state', async () => {
    const { flow } = setup({ updateState: async () => ({ ready: true }) });
    flow.manifest = manifest;
    await flow.download();
    expect(flow.notice).toBe(DOWNLOADED);
    expect(flow.ready).toBe(true);
  });

  it.each([
    [{ phase: 'verifying', received: 10, total: 100, percent: 10 }, 100, '正在校验更新包…'],
    [{ phase: 'ready', received: 100, total: 100, percent: 100 }, 100, '更新包已就绪。'],
    [{ phase: 'downloading', received: 2048, total: 4096, percent: 50 }, 50, '正在下载 2.0 KB / 4.0 KB（50%）'],
    [{ phase: 'downloading', received: 2048, total: 0, percent: 0 }, 0, '正在下载 2.0 KB（0%）'],
  ])('progress %j', (p, bar, line) => {
    const { flow } = setup();
    flow.onProgress({ ...p, version: '1.0.1' });
    expect(flow.barWidth).toBe(bar);
    expect(flow.progressLine).toBe(line);
  });

  it('a silent start-up failure shows nothing; after ticking the box it shows the error', async () => {
    const { flow, calls } = setup({ autoCheckUpdate: async () => Promise.reject({ message: '网络不通' }) });
    flow.maybeAutoCheck(true, true);
    await vi.waitFor(() => expect((flow as unknown as { autoStarted: boolean }).autoStarted).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    expect(flow.error).toBeNull();
    await flow.setAuto(true);
    expect(calls).toContain('auto:true');
    flow.maybeAutoCheck(true, true);
    await vi.waitFor(() => expect(flow.error).toBe('网络不通'));
  });

  it('the start-up check opens the dialog on a new version and runs once', async () => {
    const auto = vi.fn(async () => ({ upToDate: false, manifest }));
    const { flow, calls } = setup({ autoCheckUpdate: auto });
    flow.maybeAutoCheck(false, true);
    flow.maybeAutoCheck(true, false);
    expect(auto).not.toHaveBeenCalled();
    flow.maybeAutoCheck(true, true);
    flow.maybeAutoCheck(true, true);
    await vi.waitFor(() => expect(calls).toContain('open'));
    expect(auto).toHaveBeenCalledTimes(1);
    expect(flow.manifest?.version).toBe('1.0.1');
  });

  it('without any page address the product page says so', async () => {
    const { flow, api } = setup();
    flow.manifest = manifest;
    await flow.openProductPage();
    expect(flow.error).toBe(NO_PAGE_URL);
    expect(api.openUrl).not.toHaveBeenCalled();
  });

  it.each([
    ['the workspace refuses', { workspace: { shutdown: async () => false, canFinishShutdown: () => true, cancelShutdown: () => {} } }, null],
    ['a pop-out stays open', { closeOtherWindows: async () => ['笔记.txt'] }, /1 个弹出窗口没有关闭（笔记.txt）/],
  ])('when %s nothing is installed', async (_name, over, error) => {
    const { flow, api } = setup({}, over as Partial<UpdateDeps>);
    flow.manifest = manifest;
    await flow.install();
    expect(api.applyUpdate).not.toHaveBeenCalled();
    expect(flow.applying).toBe(false);
    if (error) expect(flow.error).toMatch(error);
  });

  it('installs after the shutdown and the geometry', async () => {
    const { flow, calls } = setup();
    await flow.install();
    expect(calls).toEqual(['geometry', 'apply']);
    expect(flow.notice).toBe('正在重启并安装更新…');
  });
});

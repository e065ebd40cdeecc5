// The page's side of the updater: check, download with progress, cancel, install after the
// workspace has shut down, the product page, and the one silent check at start-up.
import { formatCommandError } from '../commands';
import { formatSize } from '../format';

export interface UpdateManifest {
  version: string;
  size?: number;
  pubDate?: string | null;
  notes?: string | null;
  pageUrl?: string | null;
}
export interface UpdateCheckResult {
  latestVersion?: string;
  manifest?: UpdateManifest | null;
  upToDate?: boolean;
  notice?: string | null;
}
export interface UpdateStatus {
  phase?: string;
  ready?: boolean;
  received?: number;
  total?: number;
}
export interface UpdateProgress {
  phase: 'downloading' | 'verifying' | 'ready' | string;
  received: number;
  total: number;
  percent: number;
  version: string;
}

export interface UpdateDeps {
  api: {
    checkUpdate(): Promise<unknown>;
    autoCheckUpdate(): Promise<unknown>;
    downloadUpdate(): Promise<unknown>;
    cancelUpdate(): Promise<unknown>;
    updateState(): Promise<unknown>;
    applyUpdate(): Promise<unknown>;
    openUrl(url: string): Promise<unknown>;
    getWindowState(): Promise<unknown>;
  };
  workspace: {
    shutdown(): Promise<boolean>;
    canFinishShutdown(): boolean;
    cancelShutdown(): void;
  };
  /**
   * Asks every other window (pop-outs) to close through its own close protocol; resolves with
   * the titles of those still open afterwards.
   */
  closeOtherWindows(): Promise<string[]>;
  /** The geometry saved before the corner mini window, when that mode is on. */
  savedGeometry(): unknown | null;
  saveGeometry(window: unknown): Promise<unknown>;
  setAutoUpdate(on: boolean): Promise<unknown>;
  productPageUrl(): string | null | undefined;
  open(): void;
}

const isCancel = (e: unknown) => formatCommandError(e).includes('已取消');

export const NO_DOWNLOAD_URL = '官网已有新版本，但下载地址暂时取不到。';
export const NO_PAGE_URL = '官网地址暂时取不到，请稍后再试。';
export const DOWNLOADED = '更新包已下载并校验通过（SHA-256 对得上）。';

export class UpdateFlow {
  manifest = $state.raw<UpdateManifest | null>(null);
  status = $state.raw<UpdateStatus | null>(null);
  checking = $state(false);
  downloading = $state(false);
  applying = $state(false);
  progress = $state.raw<UpdateProgress | null>(null);
  upToDate = $state(false);
  error = $state<string | null>(null);
  notice = $state<string | null>(null);
  /** The start-up check has run (or is running). */
  autoStarted = false;
  /** The next automatic check stays quiet about failures and "up to date". */
  silent = true;
  #d: UpdateDeps;

  constructor(d: UpdateDeps) {
    this.#d = d;
  }

  get ready(): boolean {
    return !!this.status?.ready;
  }
  get percent(): number {
    return this.progress?.percent ?? 0;
  }
  get received(): number {
    return this.progress?.received ?? this.status?.received ?? 0;
  }
  get total(): number {
    return this.progress?.total || this.status?.total || this.manifest?.size || 0;
  }
  get barWidth(): number {
    const p = this.progress?.phase;
    return p === 'verifying' || p === 'ready' ? 100 : this.percent;
  }
  get busy(): boolean {
    return this.checking || this.downloading || this.applying;
  }
  /** The line under the progress bar. */
  get progressLine(): string {
    const p = this.progress?.phase;
    if (p === 'verifying') return '正在校验更新包…';
    if (p === 'ready') return '更新包已就绪。';
    const t = this.total;
    return `正在下载 ${formatSize(this.received)}${t ? ` / ${formatSize(t)}` : ''}（${this.percent}%）`;
  }

  async refreshStatus(): Promise<void> {
    try {
      this.status = (await this.#d.api.updateState()) as UpdateStatus;
    } catch {
      // the next refresh tells
    }
  }

  async check(): Promise<void> {
    if (this.busy) return;
    this.checking = true;
    this.error = null;
    this.notice = null;
    this.upToDate = false;
    try {
      const r = ((await this.#d.api.checkUpdate()) ?? {}) as UpdateCheckResult;
      if (r.upToDate) {
        this.manifest = null;
        this.status = null;
        this.upToDate = true;
        this.notice = r.notice ?? null;
      } else if (r.manifest) {
        this.manifest = r.manifest;
        this.progress = null;
        await this.refreshStatus();
      } else {
        this.notice = r.notice || NO_DOWNLOAD_URL;
        await this.refreshStatus();
      }
    } catch (e) {
      if (isCancel(e)) this.notice = '已取消自检。';
      else this.error = formatCommandError(e);
    } finally {
      this.checking = false;
    }
  }

  async download(): Promise<void> {
    if (this.downloading) return;
    this.downloading = true;
    this.error = null;
    this.notice = null;
    this.progress = { phase: 'downloading', received: 0, total: this.manifest?.size ?? 0, percent: 0, version: this.manifest?.version ?? '' };
    try {
      await this.#d.api.downloadUpdate();
      await this.refreshStatus();
      this.notice = DOWNLOADED;
    } catch (e) {
      if (isCancel(e)) this.notice = '已取消下载。';
      else this.error = formatCommandError(e);
    } finally {
      this.downloading = false;
      this.progress = null;
    }
  }

  async cancel(): Promise<void> {
    const wasCheck = this.checking;
    try {
      await this.#d.api.cancelUpdate();
      this.notice = wasCheck
        ? '正在取消自检…（网络卡住时最多再等十几秒）'
        : '正在取消，当前数据块结束后停止…（网络卡住时最多再等十几秒）';
    } catch (e) {
      this.error = formatCommandError(e);
    }
  }

  async install(): Promise<void> {
    if (this.applying) return;
    this.applying = true;
    this.error = null;
    const d = this.#d;
    try {
      if (!(await d.workspace.shutdown())) {
        this.applying = false;
        return;
      }
    } catch (e) {
      d.workspace.cancelShutdown();
      this.error = formatCommandError(e);
      this.applying = false;
      return;
    }
    // Pop-out windows hold their own tabs: each closes through its own protocol first.
    let left: string[];
    try {
      left = await d.closeOtherWindows();
    } catch (e) {
      left = [formatCommandError(e)];
    }
    if (left.length) {
      d.workspace.cancelShutdown();
      this.error = `还有 ${left.length} 个弹出窗口没有关闭（${left.join('、')}），没有安装更新。处理完那些窗口再点一次。`;
      this.applying = false;
      return;
    }
    try {
      const geometry = d.savedGeometry() ?? (await d.api.getWindowState());
      if (geometry) await d.saveGeometry(geometry);
    } catch {
      // the geometry is not worth failing the update for
    }
    if (!d.workspace.canFinishShutdown()) {
      this.applying = false;
      return;
    }
    try {
      await d.api.applyUpdate();
      this.notice = '正在重启并安装更新…';
    } catch (e) {
      d.workspace.cancelShutdown();
      this.error = formatCommandError(e);
      this.applying = false;
    }
  }

  async openProductPage(): Promise<void> {
    const url = this.manifest?.pageUrl || this.#d.productPageUrl() || '';
    if (!url) {
      this.error = NO_PAGE_URL;
      return;
    }
    try {
      await this.#d.api.openUrl(url);
    } catch (e) {
      this.error = formatCommandError(e);
    }
  }

  async autoCheck(): Promise<void> {
    const silent = this.silent;
    try {
      const r = (await this.#d.api.autoCheckUpdate()) as UpdateCheckResult | null;
      if (!r) return;
      if (r.upToDate) {
        if (!silent) this.upToDate = true;
        return;
      }
      if (!r.manifest) return;
      this.manifest = r.manifest;
      this.#d.open();
      await this.refreshStatus();
    } catch (e) {
      if (!silent) this.error = formatCommandError(e);
    }
  }

  /** Runs the automatic check once after the settings are ready, when it is switched on. */
  maybeAutoCheck(ready: boolean, autoUpdate: boolean): void {
    if (!ready || !autoUpdate || this.autoStarted) return;
    this.autoStarted = true;
    void this.autoCheck();
  }

  async setAuto(on: boolean): Promise<void> {
    if (on) {
      this.autoStarted = false;
      this.silent = false;
      this.notice = '已开启自动检查更新：正在检查…';
    } else {
      this.notice = '已关闭自动检查更新：程序启动时不会再联网检查版本。';
    }
    await this.#d.setAutoUpdate(on);
  }

  onProgress(p: UpdateProgress): void {
    this.progress = p;
    if (p?.phase === 'ready') void this.refreshStatus();
  }
}

// The tier limits, loaded once per page; concurrent callers share the request.
import { AppApi } from '../commands';
import type { TierLimits } from './limits';

export class TierLimitsCache {
  current = $state<TierLimits | null>(null);
  #pending: Promise<TierLimits | null> | null = null;

  constructor(
    private fetch: () => Promise<unknown> = () => AppApi.tierLimits(),
    private log: (...a: unknown[]) => void = (...a) => console.warn(...a),
  ) {}

  load(): Promise<TierLimits | null> {
    if (this.current) return Promise.resolve(this.current);
    return this.reload();
  }

  reload(): Promise<TierLimits | null> {
    this.#pending ??= (async () => {
      try {
        const l = (await this.fetch()) as TierLimits;
        this.current = l;
        return l;
      } catch (e) {
        this.log('[Kestrolane] 取不到大文件阈值，界面不显示阈值数字', e);
        return null;
      } finally {
        this.#pending = null;
      }
    })();
    return this.#pending;
  }
}

export const tierLimits = new TierLimitsCache();

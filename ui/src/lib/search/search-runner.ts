// Starts one search worker per run, enforces the time budget and cancellation by terminating it,
// collects the hits of every batch and resolves with the final batch.
import type { ScanBatch, ScanHit, ScanOptions } from './scan';

export interface WorkerLike {
  postMessage(msg: unknown): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

export type WorkerFactory = () => WorkerLike;

export const defaultWorkerFactory: WorkerFactory = () =>
  new Worker(new URL('./search-worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

export interface RunRequest {
  text: string;
  query: string;
  options?: ScanOptions;
  budgetMs?: number;
  signal?: AbortSignal;
  onBatch?: (b: ScanBatch) => void;
}

export interface RunResult extends ScanBatch {
  allHits: ScanHit[];
}

export const DEFAULT_BUDGET_MS = 3000;

function named(name: string, message: string): Error {
  const e = new Error(message);
  e.name = name;
  return e;
}

export class SearchRunner {
  #version = 0;
  #cancelCurrent: (() => void) | null = null;
  // A worker started ahead of the next run: loading the worker's code costs more than scanning
  // most texts, so a run takes the spare and a new one is started behind it.
  #spare: WorkerLike | null = null;
  #keepSpare = false;

  constructor(private readonly factory: WorkerFactory = defaultWorkerFactory) {}

  /** Keeps one worker started ahead of the next run, until `dispose`. */
  warm(): void {
    this.#keepSpare = true;
    this.#refill();
  }

  #refill(): void {
    if (!this.#keepSpare || this.#spare) return;
    try {
      this.#spare = this.factory();
    } catch {
      this.#spare = null;
    }
  }

  /** Cancels the run under way, if any. */
  cancel(): void {
    this.#cancelCurrent?.();
  }

  /** Cancels the run under way and ends the spare worker. */
  dispose(): void {
    this.cancel();
    this.#keepSpare = false;
    this.#spare?.terminate();
    this.#spare = null;
  }

  run(req: RunRequest): Promise<RunResult> {
    this.cancel();
    const version = ++this.#version;
    const budget = req.budgetMs === undefined ? DEFAULT_BUDGET_MS : Math.min(2147483647, Math.max(1, Math.floor(req.budgetMs)));
    return new Promise<RunResult>((resolve, reject) => {
      let worker: WorkerLike | null = null;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const hits: ScanHit[] = [];
      let settled = false;
      const end = () => {
        settled = true;
        if (timer) clearTimeout(timer);
        worker?.terminate();
        req.signal?.removeEventListener('abort', onAbort);
        if (this.#cancelCurrent === cancel) this.#cancelCurrent = null;
      };
      const fail = (e: Error) => {
        if (settled) return;
        end();
        reject(e);
      };
      const cancel = () => fail(named('AbortError', 'Search cancelled'));
      const onAbort = () => cancel();
      this.#cancelCurrent = cancel;
      if (req.signal?.aborted) return cancel();
      req.signal?.addEventListener('abort', onAbort);
      try {
        worker = this.#spare ?? this.factory();
        this.#spare = null;
      } catch (e) {
        return fail(e instanceof Error ? e : new Error(String(e)));
      }
      timer = setTimeout(() => fail(named('TimeoutError', 'Search time budget exceeded')), budget);
      worker.onmessage = (e: MessageEvent) => {
        if (settled) return;
        const m = e.data as { type?: string; batch?: ScanBatch; version?: number; message?: string };
        if (m?.type === 'error') {
          if (m.version !== version) return;
          return fail(new Error(m.message || 'Search worker failed'));
        }
        if (m?.type !== 'batch' || !m.batch || m.batch.version !== version) return;
        hits.push(...m.batch.hits);
        try {
          req.onBatch?.(m.batch);
        } catch (err) {
          return fail(err instanceof Error ? err : new Error(String(err)));
        }
        if (m.batch.done) {
          end();
          resolve({ ...m.batch, allHits: hits });
        }
      };
      worker.onerror = (e: ErrorEvent) => fail(new Error(e?.message || 'Search worker failed'));
      worker.postMessage({ type: 'scan', request: { version, text: req.text, query: req.query, options: req.options ?? {} } });
      this.#refill();
    });
  }
}

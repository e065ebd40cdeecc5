// Runs scans in a search worker, enforces the time budget and cancellation by terminating it,
// collects the hits of every batch (packed, as the worker sends them) and resolves with the final
// batch.
//
// A worker that finished its scan is kept for the next one together with the texts it was sent:
// a run names its text by a slot (a tab) and a stamp (that text's version), and only a text the
// worker does not hold yet crosses over. A cancelled run asks its worker to stop; a worker that
// answers within `CANCEL_GRACE_MS` is kept with its texts (the next run waits for that answer),
// one that does not is terminated. A failed or overrun worker is terminated and its texts go with it.
import { HitList } from './hit-list';
import type { ScanBatch, ScanOptions } from './scan';

export interface WorkerLike {
  postMessage(msg: unknown): void;
  terminate(): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

export type WorkerFactory = () => WorkerLike;

export const defaultWorkerFactory: WorkerFactory = () =>
  new Worker(new URL('./search-worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

/** A text the worker may already hold: `text` is asked for only when it does not. */
export interface TextSource {
  slot: string;
  stamp: string;
  text: () => string | Promise<string>;
}

export interface RunRequest {
  /** The text itself, or `source` for a text the worker keeps between runs. */
  text?: string;
  source?: TextSource;
  query: string;
  options?: ScanOptions;
  budgetMs?: number;
  signal?: AbortSignal;
  /** Each batch, with the run's hits so far (one list, growing in place). */
  onBatch?: (b: ScanBatch, hits: HitList) => void;
}

export interface RunResult extends ScanBatch {
  allHits: HitList;
}

export const DEFAULT_BUDGET_MS = 3000;
/**
 * How long a cancelled worker has to stop before it is terminated. It yields once a frame, so a
 * healthy one answers at once; on a loaded machine a short grace ended healthy workers, and their
 * texts had to be fetched and posted again, which costs the page far more than the wait.
 */
export const CANCEL_GRACE_MS = 1000;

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
  // The worker of the last finished run and the stamp of each slot it holds.
  #kept: WorkerLike | null = null;
  #held = new Map<string, string>();
  // A cancelled worker asked to stop: the next run starts once it answered or was ended.
  #draining: Promise<void> | null = null;
  #endDrain: ((keep: boolean) => void) | null = null;

  constructor(private readonly factory: WorkerFactory = defaultWorkerFactory) {}

  /** Keeps one worker started ahead of the next run, until `dispose`. */
  warm(): void {
    this.#keepSpare = true;
    this.#refill();
  }

  #refill(): void {
    if (!this.#keepSpare || this.#spare || this.#kept) return;
    try {
      this.#spare = this.factory();
    } catch {
      this.#spare = null;
    }
  }

  /** Whether the kept worker holds `slot` at `stamp`. */
  holds(slot: string, stamp: string): boolean {
    return !!this.#kept && this.#held.get(slot) === stamp;
  }

  /** Drops the kept texts of every slot not in `slots` (closed tabs). */
  retain(slots: Iterable<string>): void {
    const keep = new Set(slots);
    const drop = [...this.#held.keys()].filter((s) => !keep.has(s));
    if (drop.length === 0) return;
    for (const s of drop) this.#held.delete(s);
    this.#kept?.postMessage({ type: 'drop', slots: drop });
  }

  /** Cancels the run under way, if any. */
  cancel(): void {
    this.#cancelCurrent?.();
  }

  /** Cancels the run under way and ends the spare and the kept worker. */
  dispose(): void {
    this.cancel();
    this.#endDrain?.(false);
    this.#keepSpare = false;
    this.#spare?.terminate();
    this.#spare = null;
    this.#drop();
  }

  /** Asks `w` to stop the scan `version`; kept when it answers in time, else terminated. */
  #drain(w: WorkerLike, version: number): void {
    let finish: (keep: boolean) => void = () => undefined;
    const drained = new Promise<void>((resolve) => {
      const timer = setTimeout(() => finish(false), CANCEL_GRACE_MS);
      finish = (keep) => {
        clearTimeout(timer);
        w.onmessage = null;
        w.onerror = null;
        if (keep) {
          this.#kept = w;
        } else {
          w.terminate();
          this.#held.clear();
        }
        if (this.#draining === drained) {
          this.#draining = null;
          this.#endDrain = null;
        }
        resolve();
      };
    });
    w.onmessage = (e: MessageEvent) => {
      const m = e.data as { type?: string; version?: number };
      if (m?.type === 'cancelled' && m.version === version) finish(true);
    };
    w.onerror = () => finish(false);
    this.#draining = drained;
    this.#endDrain = (keep) => finish(keep);
    try {
      w.postMessage({ type: 'cancel', version });
    } catch {
      finish(false);
    }
  }

  #drop(): void {
    this.#kept?.terminate();
    this.#kept = null;
    this.#held.clear();
  }

  run(req: RunRequest): Promise<RunResult> {
    this.cancel();
    const version = ++this.#version;
    const budget = req.budgetMs === undefined ? DEFAULT_BUDGET_MS : Math.min(2147483647, Math.max(1, Math.floor(req.budgetMs)));
    return new Promise<RunResult>((resolve, reject) => {
      let worker: WorkerLike | null = null;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const hits = new HitList();
      let settled = false;
      const end = (how: 'keep' | 'drain' | 'terminate') => {
        settled = true;
        if (timer) clearTimeout(timer);
        if (worker && how === 'keep') {
          worker.onmessage = null;
          worker.onerror = null;
          this.#kept = worker;
        } else if (worker && how === 'drain') {
          this.#drain(worker, version);
        } else if (worker) {
          worker.terminate();
          this.#held.clear();
        }
        req.signal?.removeEventListener('abort', onAbort);
        if (this.#cancelCurrent === cancel) this.#cancelCurrent = null;
      };
      const fail = (e: Error, how: 'drain' | 'terminate' = 'terminate') => {
        if (settled) return;
        end(how);
        reject(e);
      };
      const cancel = () => fail(named('AbortError', 'Search cancelled'), 'drain');
      const onAbort = () => cancel();
      this.#cancelCurrent = cancel;
      if (req.signal?.aborted) return cancel();
      req.signal?.addEventListener('abort', onAbort);
      const src = req.source;
      const start = () => {
        if (settled) return;
        const cached = !!src && this.holds(src.slot, src.stamp);
        try {
          worker = this.#kept ?? this.#spare ?? this.factory();
          if (worker === this.#spare) this.#spare = null;
          if (worker !== this.#kept) this.#held.clear();
          this.#kept = null;
        } catch (e) {
          return fail(e instanceof Error ? e : new Error(String(e)));
        }
        const w = worker;
        const request = (text: string | undefined) => ({
          version, query: req.query, options: req.options ?? {},
          ...(src ? { slot: src.slot, stamp: src.stamp } : {}),
          ...(text === undefined ? {} : { text }),
        });
        const post = async (withText: boolean) => {
          let text: string | undefined;
          if (withText) {
            try {
              text = src ? await src.text() : (req.text ?? '');
            } catch (e) {
              if (settled) return;
              // Nothing reached the worker: it stays as idle as it was.
              end('keep');
              return reject(e instanceof Error ? e : new Error(String(e)));
            }
            if (settled) return;
            if (src) this.#held.set(src.slot, src.stamp);
          }
          if (!timer) timer = setTimeout(() => fail(named('TimeoutError', 'Search time budget exceeded')), budget);
          w.postMessage({ type: 'scan', request: request(text) });
        };
        w.onmessage = (e: MessageEvent) => {
          if (settled) return;
          const m = e.data as { type?: string; batch?: ScanBatch; version?: number; message?: string };
          if (m?.type === 'missing') {
            // The worker let the text go: send it after all.
            if (m.version !== version || !src) return;
            this.#held.delete(src.slot);
            void post(true);
            return;
          }
          if (m?.type === 'error') {
            if (m.version !== version) return;
            return fail(new Error(m.message || 'Search worker failed'));
          }
          if (m?.type !== 'batch' || !m.batch || m.batch.version !== version) return;
          hits.append(m.batch.packed, m.batch.previews);
          try {
            req.onBatch?.(m.batch, hits);
          } catch (err) {
            return fail(err instanceof Error ? err : new Error(String(err)));
          }
          if (m.batch.done) {
            end('keep');
            resolve({ ...m.batch, allHits: hits });
          }
        };
        w.onerror = (e: ErrorEvent) => fail(new Error(e?.message || 'Search worker failed'));
        void post(!cached);
        this.#refill();
      };
      if (this.#draining) void this.#draining.then(start);
      else start();
    });
  }
}

// The page's side of the Markdown render worker. Jobs run one at a time; each owner (a preview
// frame) has at most one job waiting, and a newer job from the same owner takes the place of its
// waiting one, which resolves with null. When no worker can be started, or one fails, the jobs
// render on the page instead (the same code, the same output).
import type { WorkerLike } from '../search/search-runner';
import { urlBases } from '../urls';
import type { MarkdownJob, MarkdownReply, MarkdownRequest, MarkdownResult } from './render-job';

export type MarkdownWorkerFactory = () => WorkerLike;
export type DirectRender = (job: MarkdownJob) => Promise<MarkdownResult>;

export const defaultMarkdownWorker: MarkdownWorkerFactory = () =>
  new Worker(new URL('./render.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

const renderOnPage: DirectRender = async (job) => (await import('./render-job')).runMarkdownJob(job);

interface Job {
  owner: object;
  job: MarkdownJob;
  resolve(r: MarkdownResult | null): void;
  reject(e: unknown): void;
}

export class MarkdownRenderClient {
  #worker: WorkerLike | null = null;
  /** No worker will be started again: every job renders on the page. */
  #onPage = false;
  #answered = false;
  #busy: (Job & { id: number }) | null = null;
  #waiting: Job[] = [];
  #nextId = 0;

  constructor(
    private readonly factory: MarkdownWorkerFactory = defaultMarkdownWorker,
    private readonly direct: DirectRender = renderOnPage,
  ) {}

  /** Starts the worker ahead of the first job (loading it costs more than a small render). */
  warm(): void {
    this.#ensure();
  }

  /** Whether jobs render on the page because no worker could be used. */
  get onPage(): boolean {
    return this.#onPage;
  }

  /** Renders a job; null when a newer job of the same owner replaced it before it started. */
  render(owner: object, job: MarkdownJob): Promise<MarkdownResult | null> {
    return new Promise((resolve, reject) => {
      const i = this.#waiting.findIndex((w) => w.owner === owner);
      if (i >= 0) this.#waiting.splice(i, 1)[0].resolve(null);
      this.#waiting.push({ owner, job, resolve, reject });
      this.#pump();
    });
  }

  /** Drops the owner's waiting job (it resolves with null); a running one still answers. */
  forget(owner: object): void {
    const i = this.#waiting.findIndex((w) => w.owner === owner);
    if (i >= 0) this.#waiting.splice(i, 1)[0].resolve(null);
  }

  /**
   * Stops the owner's job: a waiting one resolves with null, and so does one the worker is
   * running, whose worker is ended with it (a parse cannot be interrupted; the next job starts
   * a fresh worker). A job rendering on the page still answers.
   */
  cancel(owner: object): void {
    this.forget(owner);
    const busy = this.#busy;
    const w = this.#worker;
    if (!busy || busy.owner !== owner || busy.id < 0 || !w) return;
    this.#worker = null;
    this.#busy = null;
    try {
      w.terminate();
    } catch {
      /* already gone */
    }
    busy.resolve(null);
    this.#pump();
  }

  #ensure(): WorkerLike | null {
    if (this.#onPage) return null;
    if (this.#worker) return this.#worker;
    let w: WorkerLike;
    try {
      w = this.factory();
    } catch {
      this.#onPage = true;
      return null;
    }
    w.onmessage = (e: MessageEvent) => this.#answer(w, e.data as MarkdownReply);
    w.onerror = (e: ErrorEvent) => {
      e?.preventDefault?.();
      this.#lose(w);
    };
    this.#worker = w;
    return w;
  }

  #answer(w: WorkerLike, reply: MarkdownReply): void {
    const busy = this.#busy;
    if (w !== this.#worker || !reply || !busy || reply.id !== busy.id) return;
    this.#answered = true;
    this.#busy = null;
    if (reply.type === 'rendered') busy.resolve(reply.result);
    else busy.reject(new Error(reply.message));
    this.#pump();
  }

  // A worker that failed to load never comes back; one that failed after answering is replaced
  // at the next job. The job it held renders on the page.
  #lose(w: WorkerLike): void {
    if (w !== this.#worker) return;
    this.#worker = null;
    try {
      w.terminate();
    } catch {
      /* already gone */
    }
    if (!this.#answered) this.#onPage = true;
    const busy = this.#busy;
    this.#busy = null;
    if (busy) this.#runOnPage(busy);
    else this.#pump();
  }

  #runOnPage(j: Job): void {
    this.#busy = { ...j, id: -1 };
    this.direct(j.job)
      .then(j.resolve, j.reject)
      .finally(() => {
        this.#busy = null;
        this.#pump();
      });
  }

  #pump(): void {
    if (this.#busy) return;
    const next = this.#waiting.shift();
    if (!next) return;
    const w = this.#ensure();
    if (!w) {
      this.#runOnPage(next);
      return;
    }
    const id = ++this.#nextId;
    this.#busy = { ...next, id };
    const msg: MarkdownRequest = { type: 'render', id, job: next.job, bases: { ...urlBases() } };
    try {
      w.postMessage(msg);
    } catch {
      this.#lose(w);
    }
  }
}

let shared: MarkdownRenderClient | null = null;

/** The page's one render client. */
export function markdownRenderer(): MarkdownRenderClient {
  shared ??= new MarkdownRenderClient();
  return shared;
}

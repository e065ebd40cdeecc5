// The trial run of plug-in expressions: each tried in a worker on sample texts within 200 ms;
// an expression that never returns is named slow by the watchdog (budget × 2 + 200 ms after
// its progress message), the worker is replaced and the rest are tried.
import type { WorkerLike } from '../search/search-runner';

export const TRIAL_BUDGET_MS = 200;

export const SAMPLE_TEXTS: readonly string[] = [
  'a'.repeat(64),
  'a'.repeat(64) + 'b',
  '('.repeat(32) + 'x' + ')'.repeat(32),
  'a'.repeat(64),
  'ab'.repeat(32),
  '<!-- a comment -->\n<tag attr="value">text</tag>\n',
  '# comment\nkey = value\n',
  'key: value\n  nested: 1\n',
  '',
  'a',
];

export type ProbeWorkerFactory = () => WorkerLike;

export const defaultProbeFactory: ProbeWorkerFactory = () =>
  new Worker(new URL('./regex-probe.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

export interface TrialResult {
  slow: string[];
  slowIndexes: number[];
  failed: boolean;
  error: string | null;
}

type Pass = { slow: number | null } | { failed: string };

function onePass(factory: ProbeWorkerFactory, patterns: string[], budgetMs: number): Promise<Pass> {
  return new Promise((resolve) => {
    let worker: WorkerLike;
    try {
      worker = factory();
    } catch (e) {
      resolve({ failed: (e as Error)?.message || String(e) });
      return;
    }
    let current = -1;
    let done = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const finish = (r: Pass) => {
      if (done) return;
      done = true;
      if (timer) clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      resolve(r);
    };
    const arm = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => finish({ slow: current >= 0 ? current : 0 }), budgetMs * 2 + 200);
    };
    worker.onmessage = (e: MessageEvent) => {
      const m = e.data as { type?: string; index?: number };
      if (m?.type === 'progress') {
        current = Number(m.index);
        arm();
      } else if (m?.type === 'slow') finish({ slow: Number(m.index) });
      else if (m?.type === 'done') finish({ slow: null });
    };
    worker.onerror = (e: ErrorEvent) => finish({ failed: e?.message || '试跑用的 Worker 出错了' });
    arm();
    worker.postMessage({ type: 'probe', patterns, texts: SAMPLE_TEXTS, budgetMs });
  });
}

/** Tries every expression; the slow ones are listed with their indexes in `patterns`. */
export async function runTrial(patterns: string[], factory: ProbeWorkerFactory = defaultProbeFactory, budgetMs = TRIAL_BUDGET_MS): Promise<TrialResult> {
  const slowIndexes: number[] = [];
  let left = patterns.map((p, i) => ({ p, i }));
  while (left.length > 0) {
    const pass = await onePass(factory, left.map((x) => x.p), budgetMs);
    if ('failed' in pass) {
      for (const x of left) slowIndexes.push(x.i);
      slowIndexes.sort((a, b) => a - b);
      return { slow: slowIndexes.map((i) => patterns[i]), slowIndexes, failed: true, error: pass.failed };
    }
    if (pass.slow === null) break;
    const at = pass.slow;
    slowIndexes.push(left[at].i);
    // The expressions before the slow one finished in time; the rest are tried in a new worker.
    left = left.slice(at + 1);
  }
  slowIndexes.sort((a, b) => a - b);
  return { slow: slowIndexes.map((i) => patterns[i]), slowIndexes, failed: false, error: null };
}

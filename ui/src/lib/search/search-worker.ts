// The search worker: scan requests one after another, batches posted back at most once a frame.
// A cancelled scan stops at its next yield and answers "cancelled"; the client (SearchRunner)
// enforces the time budget, and ends a worker that does not answer a cancel, by terminating it.
// Texts sent with a slot are kept for the next requests of that slot, a few tabs' worth.
import { KeptTexts, type WorkerScanRequest } from './kept-texts';
import { warmFolds } from './native-fast';
import { scanText } from './scan';

// A worker is usually started ahead of its scan: the idle moment builds the literal tables.
let asked = false;
setTimeout(() => {
  if (!asked) warmFolds();
}, 0);

const kept = new KeptTexts();

/** Yields over a message channel: queued messages get in without a timer's minimum delay. */
function channelYield(): { yieldNow: () => Promise<void>; close: () => void } {
  const ch = new MessageChannel();
  let wake: (() => void) | null = null;
  ch.port2.onmessage = () => {
    const w = wake;
    wake = null;
    w?.();
  };
  return {
    yieldNow: () =>
      new Promise<void>((resolve) => {
        wake = resolve;
        ch.port1.postMessage(null);
      }),
    close: () => {
      ch.port1.close();
      ch.port2.close();
    },
  };
}

// Scans run one at a time. A "cancel" (or a newer scan) stops the one under way at its next
// yield, at most a frame later unless one match runs long; the client ends a worker that does not
// answer in time.
let current: { version: number; ac: AbortController } | null = null;
let queue: Promise<void> = Promise.resolve();
let newest = 0;

async function scan(req: WorkerScanRequest): Promise<void> {
  if (req.version !== newest) {
    self.postMessage({ type: 'cancelled', version: req.version });
    return;
  }
  const found = kept.take(req);
  if (!found) {
    self.postMessage({ type: 'missing', version: req.version });
    return;
  }
  const y = channelYield();
  const run = { version: req.version, ac: new AbortController() };
  current = run;
  try {
    await scanText(
      { version: req.version, query: req.query, options: req.options, text: found.text },
      // The hits' numbers are handed over, not copied.
      (batch) => self.postMessage({ type: 'batch', batch }, { transfer: [batch.packed.buffer] }),
      { yieldNow: y.yieldNow, memo: found.memo, signal: run.ac.signal },
    );
  } catch (err) {
    if (run.ac.signal.aborted) self.postMessage({ type: 'cancelled', version: req.version });
    else self.postMessage({ type: 'error', version: req.version, message: err instanceof Error ? err.message : String(err) });
  } finally {
    y.close();
    current = null;
  }
}

self.onmessage = (e: MessageEvent) => {
  const msg = e.data as { type?: string; request?: WorkerScanRequest; slots?: string[]; version?: number };
  if (msg?.type === 'drop' && Array.isArray(msg.slots)) return kept.drop(msg.slots);
  if (msg?.type === 'cancel') {
    if (msg.version === newest) newest = 0;
    if (current && current.version === msg.version) current.ac.abort();
    else self.postMessage({ type: 'cancelled', version: msg.version });
    return;
  }
  if (!msg || msg.type !== 'scan' || !msg.request) return;
  asked = true;
  const req = msg.request;
  newest = req.version;
  current?.ac.abort();
  queue = queue.then(() => scan(req));
};

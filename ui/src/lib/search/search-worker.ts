// The search worker: scan requests one after another, batches posted back as they fill. The client
// (SearchRunner) enforces the time budget and cancellation by terminating the worker. Texts sent
// with a slot are kept for the next requests of that slot, a few tabs' worth.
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

self.onmessage = async (e: MessageEvent) => {
  const msg = e.data as { type?: string; request?: WorkerScanRequest; slots?: string[] };
  if (msg?.type === 'drop' && Array.isArray(msg.slots)) return kept.drop(msg.slots);
  if (!msg || msg.type !== 'scan' || !msg.request) return;
  asked = true;
  const req = msg.request;
  const found = kept.take(req);
  if (!found) {
    self.postMessage({ type: 'missing', version: req.version });
    return;
  }
  const y = channelYield();
  try {
    await scanText(
      { version: req.version, query: req.query, options: req.options, text: found.text },
      // The hits' numbers are handed over, not copied.
      (batch) => self.postMessage({ type: 'batch', batch }, { transfer: [batch.packed.buffer] }),
      { yieldNow: y.yieldNow, memo: found.memo },
    );
  } catch (err) {
    self.postMessage({ type: 'error', version: req.version, message: err instanceof Error ? err.message : String(err) });
  } finally {
    y.close();
  }
};

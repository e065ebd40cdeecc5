// The search worker: one scan request per worker, batches posted back as they fill. The client
// (SearchRunner) enforces the time budget and cancellation by terminating the worker.
import { warmFolds } from './native-fast';
import { scanText, type ScanRequest } from './scan';

// A worker is usually started ahead of its scan: the idle moment builds the literal tables.
let asked = false;
setTimeout(() => {
  if (!asked) warmFolds();
}, 0);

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
  const msg = e.data as { type?: string; request?: ScanRequest };
  if (!msg || msg.type !== 'scan' || !msg.request) return;
  asked = true;
  const req = msg.request;
  const y = channelYield();
  try {
    await scanText(req, (batch) => self.postMessage({ type: 'batch', batch }), { yieldNow: y.yieldNow });
  } catch (err) {
    self.postMessage({ type: 'error', version: req.version, message: err instanceof Error ? err.message : String(err) });
  } finally {
    y.close();
  }
};

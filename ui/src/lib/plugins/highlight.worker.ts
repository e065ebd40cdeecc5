// Runs plug-in highlight rules away from the page: the page sends lines (or one range for rules
// with several roles) and gets spans back. A pass that backtracks forever is ended by the page,
// which terminates this worker; every pass also checks its own time budget.
import { highlightPass, type PassRequest } from './highlight-pass';

self.onmessage = (e: MessageEvent) => {
  const req = e.data as PassRequest;
  if (!req || req.type !== 'pass') return;
  self.postMessage(highlightPass(req));
};

// Loaded and listening: the page times passes from here, not from the worker's start.
self.postMessage({ type: 'ready' });

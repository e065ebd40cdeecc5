// Tries a plug-in's expressions on sample texts, one after another, each within a time budget.
// It names the expression before starting it, so one that never returns can still be named by
// the client's watchdog.
interface ProbeRequest {
  patterns?: string[];
  texts?: string[];
  budgetMs?: number;
}

self.onmessage = (e: MessageEvent) => {
  const { patterns = [], texts = [], budgetMs = 200 } = (e.data ?? {}) as ProbeRequest;
  for (let index = 0; index < patterns.length; index++) {
    self.postMessage({ type: 'progress', index });
    let re: RegExp;
    try {
      re = new RegExp(patterns[index], 'g');
    } catch {
      continue;
    }
    const start = performance.now();
    let slow = false;
    for (const text of texts) {
      re.lastIndex = 0;
      for (;;) {
        const m = re.exec(text);
        if (!m) break;
        if (m[0] === '') re.lastIndex++;
        if (performance.now() - start > budgetMs) {
          slow = true;
          break;
        }
      }
      if (slow || performance.now() - start > budgetMs) {
        slow = true;
        break;
      }
    }
    if (slow) {
      self.postMessage({ type: 'slow', index });
      return;
    }
  }
  self.postMessage({ type: 'done' });
};

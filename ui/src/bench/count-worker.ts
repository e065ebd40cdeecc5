// A bare module worker for the search benchmarks: it counts the matches of one expression in the
// text it is sent, nothing more. The benchmark measures the search column against it.
self.onmessage = (e: MessageEvent) => {
  const { text, source, flags } = e.data as { text: string; source: string; flags: string };
  let count = 0;
  for (const _ of text.matchAll(new RegExp(source, flags))) count++;
  self.postMessage({ count });
};

// Text anchors: a quote's surroundings and occurrence, so that a stored passage finds its place
// again in a text that may have changed around it.

export interface TextAnchor {
  prefix: string;
  suffix: string;
  occurrence: number;
}

const CONTEXT = 24;

function occurrences(text: string, quote: string): number[] {
  const out: number[] = [];
  if (!quote) return out;
  for (let i = text.indexOf(quote); i >= 0; i = text.indexOf(quote, i + quote.length)) out.push(i);
  return out;
}

export function makeAnchor(text: string, start: number, quote: string): TextAnchor {
  const prefix = text.slice(Math.max(0, start - CONTEXT), start);
  const suffix = text.slice(start + quote.length, start + quote.length + CONTEXT);
  const occurrence = occurrences(text, quote).filter((i) => i < start).length;
  return { prefix, suffix, occurrence };
}

export function locate(text: string, quote: string, anchor: TextAnchor | null | undefined): { start: number; end: number } | null {
  const all = occurrences(text, quote);
  if (all.length === 0) return null;
  const a = anchor ?? { prefix: '', suffix: '', occurrence: 0 };
  const prefix = a.prefix ?? '';
  const suffix = a.suffix ?? '';
  const agrees = (i: number) => {
    const before = text.slice(Math.max(0, i - prefix.length), i);
    const okBefore = before.length < prefix.length ? prefix.endsWith(before) : before === prefix;
    const after = text.slice(i + quote.length, i + quote.length + suffix.length);
    const okAfter = after.length < suffix.length ? suffix.startsWith(after) : after === suffix;
    return okBefore && okAfter;
  };
  const candidates = all.filter(agrees);
  const pool = candidates.length ? candidates : all;
  const k = Math.max(0, Math.floor(Number(a.occurrence) || 0));
  const start = pool[k % pool.length];
  return { start, end: start + quote.length };
}

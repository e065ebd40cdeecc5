// The reason a refused part of a document gives. The back end answers a refusal with its text
// (in the interface's language), which the view's own fetch of that other scheme cannot read:
// the shell's whole-text loader hands it over as the reason it rejects with.

import { wholeTextLoader } from '../bridge';

const MAX_REASON_CHARS = 300;

/** A refusal's text, trimmed and cut to 300 characters; `fallback` when it is empty. */
export function refusalText(reason: string, fallback: string): string {
  const text = reason.trim();
  if (!text) return fallback;
  const chars = Array.from(text);
  return chars.length > MAX_REASON_CHARS ? chars.slice(0, MAX_REASON_CHARS).join('') + '…' : text;
}

/**
 * Why `url` was refused, as the back end says it; `fallback` (what the view's own fetch saw)
 * when it says nothing or answers now after all.
 */
export async function refusalOf(
  url: string,
  fallback: string,
  load: ((url: string) => Promise<string>) | null = wholeTextLoader(),
): Promise<string> {
  if (!load) return fallback;
  try {
    await load(url);
    return fallback;
  } catch (e) {
    const said = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    return refusalText(said, fallback);
  }
}

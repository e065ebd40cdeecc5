// The reason a refused part of a document gives: the back end answers a refusal with its text
// (in the interface's language) as the body of the failed answer.

const MAX_REASON_CHARS = 300;

/** The body's text, trimmed and cut to 300 characters; "HTTP <status>" when it is empty. */
export function refusalText(body: string, status: number): string {
  const text = body.trim();
  if (!text) return `HTTP ${status}`;
  const chars = Array.from(text);
  return chars.length > MAX_REASON_CHARS ? chars.slice(0, MAX_REASON_CHARS).join('') + '…' : text;
}

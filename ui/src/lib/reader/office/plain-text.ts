// The office HTML as plain text, for read-aloud: slide notes (details) left out, one line per
// block, the entities the converters write decoded.

const BLOCK_END = /<\/(p|h[1-6]|li|tr|div|table|section)\s*>|<br\s*\/?>/gi;

export function officePlainText(html: string): string {
  let s = html.replace(/<details\b[\s\S]*?<\/details\s*>/gi, '');
  s = s.replace(BLOCK_END, '\n');
  s = s.replace(/<[^>]*>/g, '');
  // &amp; last, so that "&amp;lt;" stays the text "&lt;"
  s = s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  s = s.replace(/\n{3,}/g, '\n\n');
  return s.trim();
}

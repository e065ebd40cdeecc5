// A block's lines, each in a string of its own. The text of a block arrives as one string, and
// splitting it gives lines that keep that whole string alive: WebKit holds on to a text node's
// string here and there after the node is gone, so one such line kept from every block the view
// showed kept every block's whole text. Decoding each line from the block's bytes gives it its
// own copy, so what WebKit keeps is a line, not a block.
import { Text } from '@codemirror/state';

const encoder = new TextEncoder();
// keeps a leading U+FEFF as text, as the editor's own split does
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** The lines of `text` split as the editor splits a document (CRLF, CR or LF), each a copy. */
export function ownLines(text: string): string[] {
  // A lone surrogate would not survive the round trip through UTF-8: such a text is split as is.
  if (loneSurrogate.test(text)) return text.split(/\r\n?|\n/);
  const bytes = encoder.encode(text);
  const lines: string[] = [];
  let start = 0;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b !== 10 && b !== 13) continue;
    lines.push(decoder.decode(bytes.subarray(start, i)));
    if (b === 13 && bytes[i + 1] === 10) i++;
    start = i + 1;
  }
  lines.push(decoder.decode(bytes.subarray(start)));
  return lines;
}

/** A document whose lines are each a string of their own. */
export function ownDoc(text: string): Text {
  return Text.of(ownLines(text));
}

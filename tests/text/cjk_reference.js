// Reference decodes for the Shift_JIS, EUC-KR and Big5 codec test, by the Encoding Standard's
// algorithms and index files as the npm package text-encoding implements them (Node's own
// TextDecoder goes through ICU, which differs), with one correction noted below. Argument: the encoding's name. Written to stdout
// for every single byte, then every byte 80..FF followed by every byte: a 16-bit little-endian
// length and the UTF-8 of the decode.
'use strict';
const path = require('node:path');
const { TextDecoder } = require(path.join(__dirname, '..', '..', 'ui', 'node_modules', 'text-encoding'));
const name = process.argv[2];
const dec = new TextDecoder(name);
const chunks = [];
// The package's euc-kr decoder follows an older text of the Standard, which put an ASCII byte
// after a lead back only when the pair had no pointer at all; the Standard has since required
// that no ASCII byte is ever swallowed by a bad pair (its security background), as its
// Shift_JIS and Big5 decoders already do here. That rule is applied on top.
const restoreAscii = (bytes, text) =>
  name.toLowerCase() === 'euc-kr' && bytes.length === 2 && bytes[0] >= 0x81 && bytes[0] <= 0xfe &&
  bytes[1] < 0x80 && text === '\ufffd'
    ? text + String.fromCharCode(bytes[1])
    : text;
const one = (bytes) => {
  const text = Buffer.from(restoreAscii(bytes, dec.decode(Uint8Array.from(bytes))), 'utf8');
  const head = Buffer.alloc(2);
  head.writeUInt16LE(text.length);
  chunks.push(head, text);
};
for (let b = 0; b < 256; b++) one([b]);
for (let l = 0x80; l <= 0xff; l++) for (let t = 0; t < 256; t++) one([l, t]);
process.stdout.write(Buffer.concat(chunks));

// Reference output of Node's TextDecoder('gb18030') for the codec test, written to stdout.
//   decode: every single byte, every lead byte 81..FE with every second byte, every four-byte
//           sequence [81-FE][30-39][81-FE][30-39]; for each, a 16-bit little-endian length and
//           the UTF-8 of its decode.
//   gbk:    for every BMP scalar value, one length byte (0 = unencodable) and its GBK bytes,
//           by the Encoding Standard's GBK encoder over the index read back from the decoder.
'use strict';
const mode = process.argv[2];
const chunks = [];
let size = 0;
function emit(buf) {
  chunks.push(buf);
  size += buf.length;
  if (size > 1 << 20) flush();
}
function flush() {
  if (chunks.length) process.stdout.write(Buffer.concat(chunks));
  chunks.length = 0;
  size = 0;
}
const dec = new TextDecoder('gb18030');
if (mode === 'decode') {
  const one = (bytes) => {
    const text = Buffer.from(dec.decode(Uint8Array.from(bytes)), 'utf8');
    const head = Buffer.alloc(2);
    head.writeUInt16LE(text.length);
    emit(head);
    emit(text);
  };
  for (let b = 0; b < 256; b++) one([b]);
  for (let l = 0x81; l <= 0xfe; l++) for (let t = 0; t < 256; t++) one([l, t]);
  for (let a = 0x81; a <= 0xfe; a++)
    for (let b = 0x30; b <= 0x39; b++)
      for (let c = 0x81; c <= 0xfe; c++)
        for (let d = 0x30; d <= 0x39; d++) one([a, b, c, d]);
} else if (mode === 'gbk') {
  const first = new Map();
  for (let p = 0; p < 23940; p++) {
    const lead = Math.floor(p / 190) + 0x81, t = p % 190;
    const trail = t + (t < 0x3f ? 0x40 : 0x41);
    const cps = Array.from(dec.decode(Uint8Array.from([lead, trail])), (c) => c.codePointAt(0));
    if (cps.length === 1 && cps[0] !== 0xfffd && !first.has(cps[0])) first.set(cps[0], [lead, trail]);
  }
  for (let cp = 0; cp < 0x10000; cp++) {
    if (cp >= 0xd800 && cp < 0xe000) continue;
    let bytes = null;
    if (cp < 0x80) bytes = [cp];
    else if (cp === 0xe5e5) bytes = null;
    else if (cp === 0x20ac) bytes = [0x80];
    else if (first.has(cp)) bytes = first.get(cp);
    emit(Buffer.from(bytes ? [bytes.length, ...bytes] : [0]));
  }
}
flush();

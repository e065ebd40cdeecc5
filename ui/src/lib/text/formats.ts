// Count and line formats, line counting, CJK and number tests; sizes, encoding and line-ending
// names come from the frame's formatter.

export { formatSize as formatBytes, ENCODINGS, encodingName, eolName } from '../format';
export { normalizeMtime as normaliseMtime } from '../tabs/tab-record';

function wholeOrOne(v: number): string {
  return Number.isInteger(v) ? String(v) : v.toFixed(1);
}

/** Megabytes, from 1024 MB on gigabytes; whole numbers without decimals, others with one. */
export function formatMB(bytes: number): string {
  const mb = bytes / 1_048_576;
  if (mb >= 1024) return `${wholeOrOne(mb / 1024)} GB`;
  return `${wholeOrOne(mb)} MB`;
}

/** Counts from 10,000 on in 万 (whole or one decimal), below grouped with commas. */
export function formatCount(n: number): string {
  if (n >= 10_000) return `${wholeOrOne(n / 10_000)} 万`;
  return Math.round(n).toLocaleString('en-US');
}

export function linesLabel(n: number): string {
  return n >= 10_000 ? `${formatCount(n)}行` : `${formatCount(n)} 行`;
}

/** Line count: 0 for an empty text; a final line break starts no new line. */
export function countLines(text: string): number {
  if (text.length === 0) return 0;
  let lines = 1;
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 13) {
      if (i + 1 < n && text.charCodeAt(i + 1) === 10) i++;
      if (i + 1 < n) lines++;
    } else if (c === 10) {
      if (i + 1 < n) lines++;
    }
  }
  return lines;
}

const CJK_RANGES: [number, number][] = [
  [0x1100, 0x11ff], [0x2e80, 0x303f], [0x3040, 0x30ff], [0x3130, 0x318f], [0x3400, 0x4dbf],
  [0x4e00, 0x9fff], [0xa960, 0xa97f], [0xac00, 0xd7af], [0xf900, 0xfaff],
];
const CJK_RE = new RegExp(
  '[' + CJK_RANGES.map(([a, b]) => `\\u${a.toString(16).padStart(4, '0')}-\\u${b.toString(16)}`).join('') + ']',
);

/** Whether the text holds CJK characters; above `sampleOver` characters only its two ends count. */
export function hasCjk(text: string, sampleOver = Infinity): boolean {
  if (text.length > sampleOver) return CJK_RE.test(text.slice(0, 4000)) || CJK_RE.test(text.slice(-4000));
  return CJK_RE.test(text);
}

/** Editor documents over this many characters are tested at both ends only. */
export const CJK_SAMPLE_OVER = 2_000_000;

const NUMBER_RE = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
export function isNumberText(text: string): boolean {
  return NUMBER_RE.test(text.trim());
}

/** The byte family of an encoding: two-byte little or big endian, else single. */
export function encodingFamily(encoding: string): 'utf16le' | 'utf16be' | 'single' {
  return encoding === 'utf16le' || encoding === 'utf16be' ? encoding : 'single';
}


// The line alignment of two texts: a line diff (shortest edit script, capped, with unique-line
// anchors when the texts differ too much) turned into blocks that map a line of one text to the
// matching line of the other.
export type DiffOp = 'equal' | 'delete' | 'insert';
export interface OpRun {
  op: DiffOp;
  count: number;
}
export interface Chunk {
  op: 'equal' | 'delete' | 'insert' | 'change';
  aStart: number;
  aCount: number;
  bStart: number;
  bCount: number;
}
/** 1-based ranges; an empty side ends one before it starts. */
export interface Block {
  aStart: number;
  aEnd: number;
  bStart: number;
  bEnd: number;
}
export interface DiffStats {
  added: number;
  removed: number;
  changed: number;
  blocks: number;
}

export const DIFF_TEXT_LIMIT = 2_097_152;
export const EDIT_DISTANCE_CAP = 256;
export const ANCHOR_DEPTH = 8;

/** Lines at CRLF, CR or LF; an empty text has none, a final break adds no empty line. */
export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r\n|\r|\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

function push(out: OpRun[], op: DiffOp, count: number): void {
  if (count <= 0) return;
  const last = out[out.length - 1];
  if (last && last.op === op) last.count += count;
  else out.push({ op, count });
}

// The shortest edit script of a[aLo..aHi) to b[bLo..bHi), or null past `cap` edits.
function myers(a: Int32Array, aLo: number, aHi: number, b: Int32Array, bLo: number, bHi: number, cap: number): OpRun[] | null {
  const n = aHi - aLo, m = bHi - bLo;
  const max = Math.min(n + m, cap);
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[aLo + x] === b[bLo + y]) {
        x++;
        y++;
      }
      v[off + k] = x;
      if (x >= n && y >= m) return backtrack(trace, off, n, m, d);
    }
  }
  return null;
}

function backtrack(trace: Int32Array[], off: number, n: number, m: number, dEnd: number): OpRun[] {
  const rev: DiffOp[] = [];
  let x = n, y = m;
  for (let d = dEnd; d > 0; d--) {
    const v = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? k + 1 : k - 1;
    const prevX = v[off + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      rev.push('equal');
      x--;
      y--;
    }
    rev.push(prevK === k + 1 ? 'insert' : 'delete');
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0) {
    rev.push('equal');
    x--;
    y--;
  }
  const out: OpRun[] = [];
  for (let i = rev.length - 1; i >= 0; i--) push(out, rev[i], 1);
  return out;
}

// Lines found exactly once in each middle, as the longest chain increasing in both texts.
function anchors(a: Int32Array, aLo: number, aHi: number, b: Int32Array, bLo: number, bHi: number): [number, number][] {
  const count = (arr: Int32Array, lo: number, hi: number) => {
    const c = new Map<number, number>();
    for (let i = lo; i < hi; i++) c.set(arr[i], (c.get(arr[i]) ?? 0) + 1);
    return c;
  };
  const ca = count(a, aLo, aHi), cb = count(b, bLo, bHi);
  const inB = new Map<number, number>();
  for (let j = bLo; j < bHi; j++) if (cb.get(b[j]) === 1 && ca.get(b[j]) === 1) inB.set(b[j], j);
  const pairs: [number, number][] = [];
  for (let i = aLo; i < aHi; i++) {
    const j = inB.get(a[i]);
    if (j !== undefined && ca.get(a[i]) === 1) pairs.push([i, j]);
  }
  // Longest increasing subsequence on the B positions.
  const tails: number[] = [];
  const prev = new Int32Array(pairs.length).fill(-1);
  for (let p = 0; p < pairs.length; p++) {
    let lo = 0, hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tails[mid]][1] < pairs[p][1]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[p] = tails[lo - 1];
    tails[lo] = p;
  }
  const chain: [number, number][] = [];
  for (let p = tails.length ? tails[tails.length - 1] : -1; p >= 0; p = prev[p]) chain.push(pairs[p]);
  return chain.reverse();
}

function diffRange(a: Int32Array, aLo: number, aHi: number, b: Int32Array, bLo: number, bHi: number, depth: number, out: OpRun[]): void {
  let pre = 0;
  while (aLo + pre < aHi && bLo + pre < bHi && a[aLo + pre] === b[bLo + pre]) pre++;
  push(out, 'equal', pre);
  aLo += pre;
  bLo += pre;
  let suf = 0;
  while (aHi - suf > aLo && bHi - suf > bLo && a[aHi - suf - 1] === b[bHi - suf - 1]) suf++;
  aHi -= suf;
  bHi -= suf;
  const n = aHi - aLo, m = bHi - bLo;
  if (n === 0) push(out, 'insert', m);
  else if (m === 0) push(out, 'delete', n);
  else {
    const script = myers(a, aLo, aHi, b, bLo, bHi, Math.min(n + m, EDIT_DISTANCE_CAP));
    if (script) for (const r of script) push(out, r.op, r.count);
    else {
      const chain = depth < ANCHOR_DEPTH ? anchors(a, aLo, aHi, b, bLo, bHi) : [];
      if (chain.length === 0) {
        push(out, 'delete', n);
        push(out, 'insert', m);
      } else {
        let ca = aLo, cb = bLo;
        for (const [i, j] of chain) {
          diffRange(a, ca, i, b, cb, j, depth + 1, out);
          push(out, 'equal', 1);
          ca = i + 1;
          cb = j + 1;
        }
        diffRange(a, ca, aHi, b, cb, bHi, depth + 1, out);
      }
    }
  }
  push(out, 'equal', suf);
}

/** The merged operations turning the lines of `a` into those of `b`. */
export function diffLines(a: string, b: string): OpRun[] {
  const ids = new Map<string, number>();
  const idsOf = (lines: string[]) => {
    const arr = new Int32Array(lines.length);
    lines.forEach((l, i) => {
      let id = ids.get(l);
      if (id === undefined) ids.set(l, (id = ids.size));
      arr[i] = id;
    });
    return arr;
  };
  const la = idsOf(splitLines(a)), lb = idsOf(splitLines(b));
  const out: OpRun[] = [];
  diffRange(la, 0, la.length, lb, 0, lb.length, 0, out);
  return out;
}

export function chunksOf(ops: OpRun[]): Chunk[] {
  const out: Chunk[] = [];
  let a = 0, b = 0;
  for (let i = 0; i < ops.length; i++) {
    const r = ops[i];
    const next = ops[i + 1];
    if (r.op !== 'equal' && next && next.op !== 'equal' && next.op !== r.op) {
      const del = r.op === 'delete' ? r : next, ins = r.op === 'insert' ? r : next;
      out.push({ op: 'change', aStart: a, aCount: del.count, bStart: b, bCount: ins.count });
      a += del.count;
      b += ins.count;
      i++;
      continue;
    }
    const aCount = r.op === 'insert' ? 0 : r.count, bCount = r.op === 'delete' ? 0 : r.count;
    out.push({ op: r.op, aStart: a, aCount, bStart: b, bCount });
    a += aCount;
    b += bCount;
  }
  return out;
}

export function statsOf(chunks: Chunk[]): DiffStats {
  const s: DiffStats = { added: 0, removed: 0, changed: 0, blocks: 0 };
  for (const c of chunks) {
    if (c.op === 'equal') continue;
    s.blocks++;
    if (c.op === 'insert') s.added += c.bCount;
    else if (c.op === 'delete') s.removed += c.aCount;
    else {
      const both = Math.min(c.aCount, c.bCount);
      s.changed += both;
      s.added += c.bCount - both;
      s.removed += c.aCount - both;
    }
  }
  return s;
}

export function blocksOf(chunks: Chunk[]): Block[] {
  return chunks.map((c) => ({
    aStart: c.aStart + 1, aEnd: c.aStart + c.aCount, bStart: c.bStart + 1, bEnd: c.bStart + c.bCount,
  }));
}

/** The alignment blocks of two texts, or null when either is too long to diff. */
export function alignTexts(a: string, b: string): Block[] | null {
  if (a.length > DIFF_TEXT_LIMIT || b.length > DIFF_TEXT_LIMIT) return null;
  return blocksOf(chunksOf(diffLines(a, b)));
}

/** The line of the other text that line `t` of this one matches. */
export function mapLine(t: number, blocks: Block[]): number {
  if (blocks.length === 0) return t;
  for (const k of blocks) {
    if (k.aEnd < k.aStart || t < k.aStart || t > k.aEnd) continue;
    const aSize = k.aEnd - k.aStart + 1, bSize = k.bEnd - k.bStart + 1;
    if (bSize <= 0) return Math.max(1, k.bStart);
    if (aSize === bSize) return k.bStart + (t - k.aStart);
    const frac = aSize === 1 ? 0 : (t - k.aStart) / (aSize - 1);
    return Math.max(1, Math.round(k.bStart + frac * (bSize - 1)));
  }
  const after = blocks.find((k) => k.aEnd >= k.aStart && k.aStart > t);
  if (after) return after.bStart;
  const lastNonEmpty = [...blocks].reverse().find((k) => k.bEnd >= k.bStart);
  return lastNonEmpty ? lastNonEmpty.bEnd : t;
}

/** The same blocks read from the other text's side. */
export function reverseBlocks(blocks: Block[]): Block[] {
  return blocks.map((k) => ({ aStart: k.bStart, aEnd: k.bEnd, bStart: k.aStart, bEnd: k.aEnd }));
}

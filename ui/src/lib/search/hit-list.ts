// The stored hits of one scan as the worker sends them: numbers packed in one typed array, hits in
// text order. Nothing per hit is made until a row is shown or a hit is used.
import { HIT_FIELDS, type ScanHit } from './scan';

const F = HIT_FIELDS;

export class HitList {
  #data = new Int32Array(0);
  #n = 0;
  #previews: string[] | null = null;
  #previewChars = 0;

  /** A list of decoded hits (tests and small callers). */
  static of(hits: readonly ScanHit[]): HitList {
    const list = new HitList();
    const packed = new Int32Array(hits.length * F);
    hits.forEach((h, i) => {
      const lineStart = h.from - h.col;
      packed.set([h.from, h.to, h.line, lineStart, lineStart + h.previewOffset], i * F);
    });
    list.append(packed, hits.map((h) => h.preview));
    return list;
  }

  get length(): number {
    return this.#n;
  }

  /** Characters of the previews held. */
  get previewChars(): number {
    return this.#previewChars;
  }

  append(packed: Int32Array, previews?: readonly string[]): void {
    const add = Math.floor(packed.length / F);
    if (add === 0) return;
    const need = (this.#n + add) * F;
    if (need > this.#data.length) {
      const grown = new Int32Array(Math.max(need, this.#data.length * 2, 64 * F));
      grown.set(this.#data.subarray(0, this.#n * F));
      this.#data = grown;
    }
    this.#data.set(packed.subarray(0, add * F), this.#n * F);
    if (previews) {
      const p = (this.#previews ??= new Array<string>(this.#n).fill(''));
      for (let i = 0; i < add; i++) {
        const s = previews[i] ?? '';
        p.push(s);
        this.#previewChars += s.length;
      }
    } else if (this.#previews) {
      for (let i = 0; i < add; i++) this.#previews.push('');
    }
    this.#n += add;
  }

  from(i: number): number {
    return this.#data[i * F];
  }
  to(i: number): number {
    return this.#data[i * F + 1];
  }
  /** The hit's line in the scanned text, from 1. */
  line(i: number): number {
    return this.#data[i * F + 2];
  }
  lineStart(i: number): number {
    return this.#data[i * F + 3];
  }
  col(i: number): number {
    return this.from(i) - this.lineStart(i);
  }
  len(i: number): number {
    return this.to(i) - this.from(i);
  }
  /** The preview the worker sent for the hit's line, with its start in the line; null without one. */
  preview(i: number): { text: string; offset: number } | null {
    const text = this.#previews?.[i];
    if (text === undefined) return null;
    return { text, offset: this.#data[i * F + 4] - this.lineStart(i) };
  }

  /** The index of the first hit starting at or after `pos`; `length` when there is none. */
  firstFrom(pos: number): number {
    let lo = 0;
    let hi = this.#n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.from(mid) < pos) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** The index of the hit spanning exactly `from`..`to`, or -1. */
  indexOf(from: number, to: number): number {
    for (let i = this.firstFrom(from); i < this.#n && this.from(i) === from; i++) if (this.to(i) === to) return i;
    return -1;
  }

  /** One hit as an object. */
  hit(i: number): ScanHit {
    const p = this.preview(i);
    return { from: this.from(i), to: this.to(i), line: this.line(i), col: this.col(i), len: this.len(i), preview: p?.text ?? '', previewOffset: p?.offset ?? 0 };
  }
}

// The texts a search worker keeps between scans: one per slot (a tab), named by a stamp (that
// text's version), the newest few tabs' worth, with what its scans made of it.
import type { ScanMemo, ScanOptions } from './scan';

/** A scan request as the worker receives it: the text itself, or the slot and stamp of a kept one. */
export interface WorkerScanRequest {
  version: number;
  query: string;
  options?: ScanOptions;
  text?: string;
  slot?: string;
  stamp?: string;
}

interface Kept {
  stamp: string;
  text: string;
  memo: ScanMemo;
}

export class KeptTexts {
  #kept = new Map<string, Kept>();

  /** At most `maxTexts` texts and `maxChars` characters in all are kept (the newest always). */
  constructor(
    readonly maxTexts = 12,
    readonly maxChars = 48 * 1024 * 1024,
  ) {}

  /** The text a request names (kept when it brings one); null when it names one not kept. */
  take(req: WorkerScanRequest): { text: string; memo?: ScanMemo } | null {
    const { slot, stamp } = req;
    if (typeof slot !== 'string' || typeof stamp !== 'string') return { text: req.text ?? '' };
    let entry = this.#kept.get(slot);
    if (typeof req.text === 'string') entry = { stamp, text: req.text, memo: {} };
    else if (!entry || entry.stamp !== stamp) return null;
    this.#kept.delete(slot);
    this.#kept.set(slot, entry);
    this.#bound(entry);
    return { text: entry.text, memo: entry.memo };
  }

  drop(slots: string[]): void {
    for (const s of slots) this.#kept.delete(s);
  }

  get slots(): string[] {
    return [...this.#kept.keys()];
  }

  #bound(newest: Kept): void {
    let chars = 0;
    for (const k of this.#kept.values()) chars += k.text.length;
    for (const [s, k] of this.#kept) {
      if (k === newest || (this.#kept.size <= this.maxTexts && chars <= this.maxChars)) break;
      this.#kept.delete(s);
      chars -= k.text.length;
    }
  }
}

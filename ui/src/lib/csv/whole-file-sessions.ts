// The whole-file views' sessions kept per tab, so that a tab shown again finds its index, its
// query and its page where it left them instead of indexing the file anew. The back end serves a
// few sessions per process: besides the one shown, at most KEPT_HIDDEN stay open, the one shown
// longest ago closing first; a closed tab closes its session.
import type { WholeFileSession } from './whole-file.svelte';

export const KEPT_HIDDEN = 3;

interface Kept {
  session: WholeFileSession;
  key: string;
  used: number;
}

export class WholeFileSessions {
  #kept = new Map<string, Kept>();
  #stamp = 0;
  #make: () => WholeFileSession;

  constructor(make: () => WholeFileSession) {
    this.#make = make;
  }

  /** The tab's session, made when it has none; `fresh` when it must be opened for `key` (the
   *  file, its encoding and the refresh state it was opened for). */
  take(tab: string, key: string): { session: WholeFileSession; fresh: boolean } {
    let k = this.#kept.get(tab);
    const fresh = !k || k.key !== key;
    if (!k) {
      k = { session: this.#make(), key, used: 0 };
      this.#kept.set(tab, k);
    }
    k.key = key;
    k.used = ++this.#stamp;
    while (this.#kept.size > KEPT_HIDDEN + 1) {
      let oldest: string | null = null;
      for (const [id, e] of this.#kept)
        if (id !== tab && (oldest === null || e.used < this.#kept.get(oldest)!.used)) oldest = id;
      if (oldest === null) break;
      this.drop(oldest);
    }
    return { session: k.session, fresh };
  }

  /** Notes the key the tab's session was opened for last. */
  opened(tab: string, key: string): void {
    const k = this.#kept.get(tab);
    if (k) k.key = key;
  }

  /** Closes the tab's session (the tab went away). */
  drop(tab: string): void {
    const k = this.#kept.get(tab);
    if (!k) return;
    this.#kept.delete(tab);
    k.session.close();
  }

  get size(): number {
    return this.#kept.size;
  }
}

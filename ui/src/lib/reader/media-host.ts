// Media elements that keep playing while their tab is in the background: one hidden host
// element holds one media element per tab, and at most one tab owns background playback.

export interface MediaLike {
  tagName: string;
  paused: boolean;
  preload: string;
  parentElement: unknown;
  pause(): void;
  play(): Promise<void> | void;
  load(): void;
  removeAttribute(name: string): void;
  remove(): void;
}

interface DocLike {
  createElement(tag: string): unknown;
  getElementById(id: string): unknown;
  body: { appendChild(el: unknown): unknown };
}

interface HostLike {
  id: string;
  setAttribute(n: string, v: string): void;
  appendChild(el: unknown): unknown;
  style: Record<string, string>;
}

export const MEDIA_HOST_ID = 'tl-media-host';

export class MediaHost {
  #els = new Map<string, MediaLike>();
  #doc: () => DocLike;

  constructor(doc: () => DocLike = () => document as unknown as DocLike) {
    this.#doc = doc;
  }

  #host(): HostLike {
    const d = this.#doc();
    let host = d.getElementById(MEDIA_HOST_ID) as HostLike | null;
    if (!host) {
      host = d.createElement('div') as HostLike;
      host.id = MEDIA_HOST_ID;
      host.setAttribute('aria-hidden', 'true');
      Object.assign(host.style, {
        position: 'fixed', left: '-99999px', top: '-99999px', width: '1px', height: '1px', display: 'none',
      });
      d.body.appendChild(host);
    }
    return host;
  }

  /** The tab's element, created inside the host when it has none. */
  element(tabId: string, tag: 'audio' | 'video'): MediaLike {
    let el = this.#els.get(tabId);
    if (!el) {
      el = this.#doc().createElement(tag) as MediaLike;
      el.preload = 'auto';
      this.#host().appendChild(el);
      this.#els.set(tabId, el);
    }
    return el;
  }

  attach(tabId: string, container: { appendChild(el: unknown): unknown }): void {
    const el = this.#els.get(tabId);
    if (el) container.appendChild(el);
  }

  park(tabId: string): void {
    const el = this.#els.get(tabId);
    if (el) this.#host().appendChild(el);
  }

  lookup(tabId: string): MediaLike | null {
    return this.#els.get(tabId) ?? null;
  }

  isParked(tabId: string): boolean {
    const el = this.#els.get(tabId);
    return !!el && el.parentElement === this.#doc().getElementById(MEDIA_HOST_ID);
  }

  destroy(tabId: string): void {
    const el = this.#els.get(tabId);
    if (!el) return;
    this.#els.delete(tabId);
    try {
      el.pause();
      el.removeAttribute('src');
      el.load();
      el.remove();
    } catch {
      // an element already gone needs nothing more
    }
  }
}

/** Which tab may play in the background, and whether it gave way to another tab. */
export class MediaOwnership {
  ownerTabId: string | null = null;
  yielded = false;
  #host: MediaHost;

  constructor(host: MediaHost) {
    this.#host = host;
  }

  isOwner(tabId: string): boolean {
    return this.ownerTabId === tabId;
  }

  /** A new owner; the previous owner's parked element is destroyed (one background player). */
  claim(tabId: string): void {
    const prev = this.ownerTabId;
    if (prev && prev !== tabId && this.#host.isParked(prev)) this.#host.destroy(prev);
    this.ownerTabId = tabId;
    this.yielded = false;
  }

  release(tabId: string): void {
    if (this.ownerTabId === tabId) {
      this.ownerTabId = null;
      this.yielded = false;
    }
  }

  toggle(tabId: string): void {
    if (this.isOwner(tabId)) this.release(tabId);
    else this.claim(tabId);
  }

  /** Another tab plays: the owner's playing element pauses and remembers it gave way. */
  yieldFor(tabId: string): void {
    const owner = this.ownerTabId;
    if (!owner || owner === tabId) return;
    const el = this.#host.lookup(owner);
    if (el && !el.paused) {
      el.pause();
      this.yielded = true;
    }
  }

  resume(tabId: string): void {
    if (!this.isOwner(tabId) || !this.yielded) return;
    this.yielded = false;
    try {
      void Promise.resolve(this.#host.lookup(tabId)?.play()).catch(() => undefined);
    } catch {
      // playback refused by the browser: the user presses play
    }
  }

  closeTab(tabId: string): void {
    if (this.ownerTabId === tabId) {
      this.ownerTabId = null;
      this.yielded = false;
    }
    this.#host.destroy(tabId);
  }

  stopAll(): void {
    const prev = this.ownerTabId;
    this.ownerTabId = null;
    this.yielded = false;
    if (prev) this.#host.destroy(prev);
  }
}

// A chapter opened at a stored place keeps that place while it is still settling: the book's own
// fonts and its pictures arrive after the frame's load and change the chapter's height (or, in
// two columns, its number of pages), which would leave the reader somewhere else. The place is
// put back on every such change until the person moves (wheel, key, pointer) or a few seconds
// have passed since the fonts came.

import { listenInFrame } from '../../../lib/reader/frame-events';

export class PlaceHold {
  #off: (() => void)[] = [];
  #timer: ReturnType<typeof setTimeout> | null = null;
  #done = false;

  constructor(doc: Document, place: () => void, ms = 5000) {
    const again = () => {
      if (!this.#done) place();
    };
    const on = (t: EventTarget | null | undefined, type: string, fn: () => void, capture = false) => {
      if (t) this.#off.push(listenInFrame(t, type, fn, capture));
    };
    // the person takes over
    for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart']) on(doc, type, () => this.stop(), true);
    // late pictures (load does not bubble: caught on the way down) and fonts
    on(doc, 'load', again, true);
    on(doc.fonts as unknown as EventTarget, 'loadingdone', again);
    const body = doc.body;
    if (body && typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(again);
      ro.observe(body);
      this.#off.push(() => ro.disconnect());
    }
    // The few seconds count from the fonts' arrival: a cold font cache can hold them up longer
    // than that, and they move the text most. Held at most a minute whatever happens.
    const settle = () => {
      again();
      if (this.#done) return;
      if (this.#timer) clearTimeout(this.#timer);
      this.#timer = setTimeout(() => this.stop(), ms);
    };
    if (doc.fonts?.ready) void doc.fonts.ready.then(settle, settle);
    else settle();
    this.#longest = setTimeout(() => this.stop(), 60000);
  }

  #longest: ReturnType<typeof setTimeout> | null = null;

  get holding(): boolean {
    return !this.#done;
  }

  stop(): void {
    if (this.#done) return;
    this.#done = true;
    if (this.#timer) clearTimeout(this.#timer);
    if (this.#longest) clearTimeout(this.#longest);
    for (const f of this.#off) f();
    this.#off = [];
  }
}

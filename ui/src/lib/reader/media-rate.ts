// The playback rate of a media element, handed to it only while it plays.
//
// WebKitGTK's GStreamer player changes the rate by a seek in its pipeline. A rate set while a
// source is still starting (just loaded, prerolling) or paused is applied later from inside the
// pipeline's state change, on the page's thread, while the video sink's thread waits for that
// same thread to draw a frame: the page's thread then waits on the demuxer for good and the
// window stops answering. A speed kept from the last file (2×) set on each new video hung the
// page every few dozen openings; rate changes of a video that plays and moves on did not. So a
// rate asked for before then is kept and applied at the first time update of the element
// playing, its time moving on.

/** What the rate setter reads of a media element. */
export interface RatedElement {
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
  playbackRate: number;
  addEventListener(type: 'timeupdate', fn: () => void): void;
  removeEventListener(type: 'timeupdate', fn: () => void): void;
}

/** The media element's readyState from which it can play on. */
export const HAVE_FUTURE_DATA = 3;

/** The rate each element waits to be given. */
const waiting = new WeakMap<object, number>();

const playing = (el: RatedElement) => !el.paused && !el.ended && !el.seeking && el.readyState >= HAVE_FUTURE_DATA;

/**
 * Sets the element's rate now when it plays, else at its first time update of playing with
 * its time moved on; a later call replaces a rate still waiting.
 */
export function setRate(el: RatedElement, rate: number): void {
  if (playing(el)) {
    waiting.delete(el);
    if (el.playbackRate !== rate) el.playbackRate = rate;
    return;
  }
  const already = waiting.has(el);
  waiting.set(el, rate);
  if (already) return;
  let last = Number.NaN;
  const look = () => {
    const want = waiting.get(el);
    if (want === undefined) {
      el.removeEventListener('timeupdate', look);
      return;
    }
    const moved = el.currentTime !== last && !Number.isNaN(last);
    last = el.currentTime;
    if (!moved || !playing(el)) return;
    el.removeEventListener('timeupdate', look);
    waiting.delete(el);
    if (el.playbackRate !== want) el.playbackRate = want;
  };
  el.addEventListener('timeupdate', look);
}

/** The rate the element plays at, or will once it plays. */
export function rateOf(el: RatedElement): number {
  return waiting.get(el) ?? el.playbackRate;
}

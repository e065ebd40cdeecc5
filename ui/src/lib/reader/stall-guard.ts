// A player that says it plays but never moves on. WebKitGTK's GStreamer player downloads the
// file to disk as it plays; when the whole file arrives while the player has just paused itself
// to buffer, it stops watching the download and never ends that pause: the element is not
// paused, waits at HAVE_CURRENT_DATA, loading, and reports nothing more. Neither a press of
// play (the element is "playing" already) nor a seek ends that pause; loading the source again
// does (a new pipeline), and the element then goes on where it stood, at its rate. Our media
// comes from a loopback server, so a player that has been waiting that long is stuck, not slow.

import { HAVE_FUTURE_DATA, rateOf, setRate, type RatedElement } from './media-rate';

/** What the guard reads of a media element. */
export interface StallSample {
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
  /** Whether the element has a source at all. */
  hasSource: boolean;
}

/** Where the guard stands: since when the element has waited at `at`, and the reloads so far. */
export interface StallWatch {
  since: number | null;
  at: number;
  nudges: number;
}

/** How long a playing element may wait without moving before it is loaded again, in ms. */
export const STALL_QUIET_MS = 5000;
/** The longest wait between two reloads of an element that stays stuck, in ms. */
export const STALL_QUIET_MAX_MS = 60000;

export const idleWatch = (at = 0): StallWatch => ({ since: null, at, nudges: 0 });

/**
 * One look at the element at `now`: the watch goes on and `nudge` says whether to load it
 * again now. Each reload of a player still stuck doubles the wait before the next (a heavily
 * loaded machine may need longer to start one), up to `STALL_QUIET_MAX_MS`.
 */
export function stallStep(
  watch: StallWatch,
  s: StallSample,
  now: number,
  quietMs = STALL_QUIET_MS,
): { watch: StallWatch; nudge: boolean } {
  const waiting = s.hasSource && !s.paused && !s.ended && !s.seeking && s.readyState < HAVE_FUTURE_DATA;
  if (!waiting) return { watch: idleWatch(s.currentTime), nudge: false };
  if (watch.since === null || s.currentTime !== watch.at) {
    return { watch: { since: now, at: s.currentTime, nudges: watch.nudges }, nudge: false };
  }
  const quiet = Math.min(quietMs * 2 ** watch.nudges, STALL_QUIET_MAX_MS);
  if (now - watch.since < quiet) return { watch, nudge: false };
  return { watch: { since: now, at: s.currentTime, nudges: watch.nudges + 1 }, nudge: true };
}

interface GuardedElement extends RatedElement {
  isConnected: boolean;
  getAttribute(name: string): string | null;
  load(): void;
  play(): Promise<void> | void;
  addEventListener(type: string, fn: () => void, opts?: { once: boolean }): void;
  removeEventListener(type: string, fn: () => void): void;
}

/** Loads the element's source again and plays it on from `time` at its rate. */
export function reloadAt(el: GuardedElement, time: number): void {
  const rate = rateOf(el);
  el.load();
  setRate(el, rate);
  if (time > 0) el.addEventListener('loadedmetadata', () => (el.currentTime = time), { once: true });
  void Promise.resolve(el.play()).catch(() => undefined);
}

const guarded = new WeakSet<object>();

/**
 * Watches a media element for as long as it is in the document (once per element) and loads
 * it again when it waits, playing, for `quietMs` without moving.
 */
export function guardStalls(
  el: GuardedElement,
  quietMs = STALL_QUIET_MS,
  now: () => number = () => performance.now(),
): void {
  if (guarded.has(el)) return;
  guarded.add(el);
  let watch = idleWatch();
  const timer = setInterval(() => {
    if (!el.isConnected) {
      clearInterval(timer);
      guarded.delete(el);
      return;
    }
    const sample: StallSample = {
      paused: el.paused,
      ended: el.ended,
      seeking: el.seeking,
      readyState: el.readyState,
      currentTime: el.currentTime,
      hasSource: !!el.getAttribute('src'),
    };
    const step = stallStep(watch, sample, now(), quietMs);
    watch = step.watch;
    if (!step.nudge) return;
    try {
      reloadAt(el, sample.currentTime);
    } catch {
      // an element gone meanwhile: nothing to do
    }
  }, 1000);
}

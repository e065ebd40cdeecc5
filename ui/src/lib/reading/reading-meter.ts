// Reading time: one second per tick while the document is visible, reported in portions of a
// minute with the local day, and the remainder once when the meter stops.
import { ReaderApi } from '../reader/api';

export type ReportReadingTime = (seconds: number, day: string) => unknown;

/** The local day as yyyy-mm-dd. */
export function localDay(date: Date = new Date()): string {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

export const REPORT_SECONDS = 60;

export class ReadingMeter {
  #report: ReportReadingTime;
  #visible: () => boolean;
  #timer: ReturnType<typeof setInterval> | null;
  #seconds = 0;
  #stopped = false;

  constructor(
    report: ReportReadingTime = (s, d) => ReaderApi.addReadingTime(s, d),
    visible: () => boolean = defaultVisible,
    tickMs = 1000,
  ) {
    this.#report = report;
    this.#visible = visible;
    this.#timer = setInterval(() => this.tick(), tickMs);
  }

  get seconds(): number {
    return this.#seconds;
  }

  get stopped(): boolean {
    return this.#stopped;
  }

  /** One tick: a second counted while visible; a full minute is reported. */
  tick(): void {
    if (this.#stopped || !this.#visible()) return;
    this.#seconds += 1;
    if (this.#seconds >= REPORT_SECONDS) this.#send();
  }

  /** Ends the ticks and reports what was counted since the last report. */
  stop(): void {
    if (this.#stopped) return;
    this.#stopped = true;
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    if (this.#seconds > 0) this.#send();
  }

  #send(): void {
    const seconds = this.#seconds;
    this.#seconds = 0;
    try {
      void Promise.resolve(this.#report(seconds, localDay())).catch(() => undefined);
    } catch {
      // reading time is a statistic: a failed report is dropped
    }
  }
}

function defaultVisible(): boolean {
  const doc = (globalThis as { document?: Document }).document;
  return !doc || doc.visibilityState !== 'hidden';
}

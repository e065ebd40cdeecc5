// Rules of the media view: audio or video, the remembered speed, the playlist's order and its
// end, reordering by dragging, and the guards against late answers and stray clicks.

export const AUDIO_EXTS = ['mp3', 'm4a', 'wav', 'aac', 'flac', 'ogg', 'oga', 'opus'];
export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];
export const RATE_KEY = 'tl.media.rate.v1';

export const CODEC_TEXT =
  '无法播放：可能是编解码器不支持（系统缺少对应的 GStreamer 解码插件）或文件损坏。视频画面打不开时可先确认其他播放器能否播放。';

export function isAudio(ext: string | null | undefined): boolean {
  return AUDIO_EXTS.includes(String(ext ?? '').trim().replace(/^\./, '').toLowerCase());
}

/** A stored speed text: one of the speeds, else 1. */
export function parseSpeed(stored: string | null | undefined): number {
  if (stored === null || stored === undefined || stored.trim() === '') return 1;
  const n = Number(stored);
  return SPEEDS.includes(n) ? n : 1;
}

export function speedLabel(s: number): string {
  return `${s}×`;
}

/** The entry after index at the end of a track, or null when nothing plays next. */
export function nextAfterEnd(index: number, length: number, loopAll: boolean): number | null {
  if (length <= 1) return null;
  if (index + 1 < length) return index + 1;
  return loopAll ? 0 : null;
}

/** "上一首" / "下一首": by one, wrapping around. */
export function wrapStep(index: number, length: number, d: number): number {
  if (length <= 0) return 0;
  return (((index + d) % length) + length) % length;
}

/** The drop target: the first row whose vertical middle lies below the pointer, else the end. */
export function dropTarget(pointerY: number, rows: { top: number; height: number }[]): number {
  for (let i = 0; i < rows.length; i++) if (rows[i].top + rows[i].height / 2 > pointerY) return i;
  return rows.length;
}

/** Whether the pointer has moved far enough to start a drag (4 px either way). */
export function dragStarted(dx: number, dy: number): boolean {
  return Math.abs(dx) >= 4 || Math.abs(dy) >= 4;
}

/**
 * Moves the entry at `from` before the row `target` (list.length for the end): moving down
 * lands before the target row, so the index taken is target − 1. Answers the new list and the
 * new index of the entry that was current.
 */
export function moveEntry<T>(list: T[], from: number, target: number, current: number): { list: T[]; current: number } {
  if (from < 0 || from >= list.length) return { list, current };
  const to = Math.min(list.length - 1, Math.max(0, target > from ? target - 1 : target));
  if (to === from) return { list, current };
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  const keep = list[current];
  return { list: out, current: current >= 0 && current < list.length ? out.indexOf(keep) : current };
}

/** Clicks on the list within 300 ms after a drop do nothing. */
export class ClickGuard {
  #lastDrop = -Infinity;
  #now: () => number;
  constructor(now: () => number = () => Date.now()) {
    this.#now = now;
  }
  dropped(): void {
    this.#lastDrop = this.#now();
  }
  allows(): boolean {
    return this.#now() - this.#lastDrop >= 300;
  }
}

/** A counter per owner: only the answer of the latest request counts. */
export class Generations<K extends object> {
  #m = new WeakMap<K, number>();
  next(owner: K): number {
    const g = (this.#m.get(owner) ?? 0) + 1;
    this.#m.set(owner, g);
    return g;
  }
  current(owner: K, g: number): boolean {
    return this.#m.get(owner) === g;
  }
}

/** The speed remembered in storage, 1 when missing or not one of the speeds. */
export function loadSpeed(storage: Pick<Storage, 'getItem'> | null): number {
  try {
    return parseSpeed(storage?.getItem(RATE_KEY));
  } catch {
    return 1;
  }
}

export function saveSpeed(storage: Pick<Storage, 'setItem'> | null, s: number): void {
  try {
    storage?.setItem(RATE_KEY, String(s));
  } catch {
    // storage refused: the speed is only not remembered
  }
}

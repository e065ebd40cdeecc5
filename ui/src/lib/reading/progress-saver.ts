// Reading position of a document, saved after a short pause so that scrolling writes once.
import { ReaderApi } from '../reader/api';
import { isEntryKey } from '../reader/paths';
import type { Progress } from '../reader/types';

export interface ProgressFile {
  path: string;
  size: number;
  mtime: number;
}

export type SaveProgress = (progress: Progress) => Promise<unknown>;

export function clampPercent(percent: number): number {
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, Math.round(percent)));
}

export class ProgressSaver {
  #save: SaveProgress;
  #pause: number;
  #pending: Progress | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(save: SaveProgress = (p) => ReaderApi.saveProgress(p), pauseMs = 400) {
    this.#save = save;
    this.#pause = pauseMs;
  }

  get pending(): boolean {
    return this.#pending !== null;
  }

  /** Keeps one record for the next save and restarts the pause; entries of archives are skipped. */
  schedule(file: ProgressFile, position: number, percent: number): void {
    if (!file.path || isEntryKey(file.path)) return;
    this.#pending = {
      path: file.path,
      position: Math.round(Number.isFinite(position) ? position : 0),
      size: file.size,
      mtime: file.mtime,
      lastOpened: Date.now(),
      percent: clampPercent(percent),
    };
    this.#clearTimer();
    this.#timer = setTimeout(() => this.flush(), this.#pause);
  }

  /** Sends the waiting record now; a failed save is dropped. */
  flush(): void {
    this.#clearTimer();
    const p = this.#pending;
    this.#pending = null;
    if (!p) return;
    try {
      void Promise.resolve(this.#save(p)).catch(() => undefined);
    } catch {
      // a save that throws at once is dropped too
    }
  }

  cancel(): void {
    this.#clearTimer();
    this.#pending = null;
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

/** The stored progress of a file: none without a path, inside an archive, or on failure. */
export async function storedProgress(path: string | null | undefined): Promise<Progress | null> {
  if (!path || isEntryKey(path)) return null;
  try {
    return (await ReaderApi.getProgress(path)) ?? null;
  } catch {
    return null;
  }
}

/** Whether a stored progress belongs to the file as it is now. */
export function progressMatches(stored: Progress | null, file: ProgressFile): boolean {
  if (!stored) return false;
  return stored.path === file.path && stored.size === file.size &&
    Math.abs(stored.mtime - file.mtime) < 0.001;
}

// The question about large files held back at restore: the restore asks with `ask` and gets the
// files the user ticked (an empty list when the answer was "不打开"); the main window shows the
// dialog while `files` is not empty.
import type { LargeFileEntry } from './limits';

class LargeQuestion {
  files = $state<LargeFileEntry[]>([]);
  #resolve: ((chosen: LargeFileEntry[]) => void) | null = null;

  ask(files: LargeFileEntry[]): Promise<LargeFileEntry[]> {
    if (files.length === 0) return Promise.resolve([]);
    this.#resolve?.([]);
    this.files = files;
    return new Promise((resolve) => (this.#resolve = resolve));
  }

  answer(chosen: LargeFileEntry[]): void {
    const r = this.#resolve;
    this.#resolve = null;
    this.files = [];
    r?.(chosen);
  }
}

export const largeQuestion = new LargeQuestion();

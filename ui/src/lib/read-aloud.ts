// Reading a text aloud sentence by sentence through the browser's speech synthesis, one source
// at a time: the source gives the text in view and can move on to the next part.

export const SENTENCE_LIMIT = 200;
const ENDS = new Set(['。', '！', '？', '!', '?']);

/** Sentences of a text: ends at a line break or after an end mark, cut at 200 characters. */
export function splitSentences(text: string): string[] {
  const out: string[] = [];
  let cur = '';
  let ended = false;
  const push = () => {
    const t = cur.trim();
    if (t) out.push(t);
    cur = '';
    ended = false;
  };
  for (const ch of text) {
    if (ch === '\n' || ch === '\r') {
      push();
      continue;
    }
    if (ended) push();
    cur += ch;
    if (ENDS.has(ch)) ended = true;
    if ([...cur].length >= SENTENCE_LIMIT) push();
  }
  push();
  return out;
}

export type { ReadAloudSource } from './reading';
import type { ReadAloudSource } from './reading';
export interface ReadAloudState {
  active: boolean;
  paused: boolean;
  index: number;
  total: number;
}

/** Speaks one text; resolves true when it ended or failed, false when cancelled. */
export interface Speaker {
  speak(text: string, rate: number): Promise<boolean>;
  cancel(): void;
  pause(): void;
  resume(): void;
}

export function clampRate(rate: number): number {
  return Number.isFinite(rate) ? Math.min(2, Math.max(0.5, rate)) : 1;
}

export class ReadAloudEngine {
  #state: ReadAloudState = { active: false, paused: false, index: 0, total: 0 };
  #rate = 1;
  #run = 0;
  #listeners = new Set<(s: ReadAloudState) => void>();
  constructor(private readonly speaker: Speaker) {}

  state(): ReadAloudState {
    return { ...this.#state };
  }
  isActive(): boolean {
    return this.#state.active;
  }
  onState(fn: (s: ReadAloudState) => void): () => void {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }
  #notify(): void {
    for (const fn of this.#listeners) fn(this.state());
  }
  setRate(rate: number): void {
    this.#rate = clampRate(rate);
  }

  async start(source: ReadAloudSource): Promise<void> {
    this.speaker.cancel();
    const run = ++this.#run;
    this.#state = { active: true, paused: false, index: 0, total: 0 };
    this.#notify();
    try {
      while (this.#run === run) {
        const text = await (source.current() as string | null | Promise<string | null>);
        if (this.#run !== run || text === null) break;
        const sentences = splitSentences(text);
        if (!sentences.length) break;
        for (let i = 0; i < sentences.length; i++) {
          if (this.#run !== run) return;
          this.#state = { ...this.#state, index: i, total: sentences.length };
          this.#notify();
          const done = await this.speaker.speak(sentences[i], this.#rate);
          if (!done || this.#run !== run) return;
        }
        this.#state = { ...this.#state, index: 0 };
        if (!(await source.next())) break;
      }
    } finally {
      if (this.#run === run) {
        this.#run++;
        this.#state = { active: false, paused: false, index: 0, total: 0 };
        this.#notify();
      }
    }
  }

  stop(): void {
    const was = this.#state.active;
    this.#run++;
    this.#state = { active: false, paused: false, index: 0, total: 0 };
    this.speaker.cancel();
    if (was) this.#notify();
  }
  pause(): void {
    if (!this.#state.active || this.#state.paused) return;
    this.speaker.pause();
    this.#state = { ...this.#state, paused: true };
    this.#notify();
  }
  resume(): void {
    if (!this.#state.paused) return;
    this.speaker.resume();
    this.#state = { ...this.#state, paused: false };
    this.#notify();
  }
}

/** The browser's speech synthesis, or null when it has none or no voice. */
export function browserSpeaker(): Speaker | null {
  const synth = globalThis.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === 'undefined') return null;
  if (synth.getVoices().length === 0) return null;
  let settle: ((v: boolean) => void) | null = null;
  return {
    speak(text, rate) {
      return new Promise((resolve) => {
        const u = new SpeechSynthesisUtterance(text);
        u.lang = navigator.language || 'zh-CN';
        u.rate = rate;
        settle = resolve;
        u.onend = () => resolve(true);
        u.onerror = (e) => resolve(e.error !== 'canceled' && e.error !== 'interrupted');
        synth.speak(u);
      });
    },
    cancel() {
      settle?.(false);
      settle = null;
      synth.cancel();
    },
    pause: () => synth.pause(),
    resume: () => synth.resume(),
  };
}

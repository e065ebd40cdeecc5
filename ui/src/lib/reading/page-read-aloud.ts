// The page's one read-aloud engine, shared by every read-aloud bar of the page (the text tab's
// and the reader's), with what the bar shows of it.
import { ReadAloudEngine, type ReadAloudState, type Speaker } from '../read-aloud';
import { readAloudSource } from './read-aloud-sources';
import { chooseSpeaker } from './speakers';

export const NO_VOICE_TEXT = '系统没有可用的朗读语音（安装 espeak-ng 后可用）';
export const NO_SOURCE_TEXT = '这里没有可朗读的文字';
/** How read-aloud works, as the reading page explains it. */
export const READ_ALOUD_NOTE =
  '朗读用本机的 espeak-ng 合成语音，不联网。在文本标签或阅读视图底部的「▶ 朗读」按钮里启用；播完当前页/章自动前进。';

export type StartResult = 'started' | 'no-voice' | 'no-source';

/** A speaker whose voice is chosen when reading first starts (the shell is asked then). */
class ChosenSpeaker implements Speaker {
  target: Speaker | null = null;
  speak(text: string, rate: number): Promise<boolean> {
    return this.target ? this.target.speak(text, rate) : Promise.resolve(false);
  }
  cancel(): void {
    this.target?.cancel();
  }
  pause(): void {
    this.target?.pause();
  }
  resume(): void {
    this.target?.resume();
  }
}

export class PageReadAloud {
  readonly engine: ReadAloudEngine;
  #speaker = new ChosenSpeaker();
  #choosing: Promise<void> | null = null;
  constructor(private readonly choose: () => Promise<Speaker | null> = chooseSpeaker) {
    this.engine = new ReadAloudEngine(this.#speaker);
  }

  /**
   * Asks the system for a voice ahead of the first start (a bar does when it appears), so that
   * starting only speaks. Without a voice the next call asks again: one may have come since.
   */
  prepare(): Promise<void> {
    if (this.#speaker.target) return Promise.resolve();
    this.#choosing ??= this.choose().then(
      (s) => {
        this.#speaker.target ??= s;
        this.#choosing = null;
      },
      () => {
        this.#choosing = null;
      },
    );
    return this.#choosing;
  }

  /** Starts reading the document's source; says why it could not. */
  async start(docKey: string | null | undefined): Promise<StartResult> {
    if (!this.#speaker.target) await this.prepare();
    if (!this.#speaker.target) return 'no-voice';
    const source = readAloudSource(docKey);
    if (!source) return 'no-source';
    void this.engine.start(source);
    return 'started';
  }
}

export const pageReadAloud = new PageReadAloud();

/** Stops the reading whenever the bar's document changes (not on the first key it sees). */
export function docKeyFollower(stop: () => void): (key: string | null) => void {
  let last: string | null | undefined;
  let seen = false;
  return (key) => {
    if (seen && key !== last) stop();
    seen = true;
    last = key;
  };
}

/** The engine rate of the setting `ttsRate` (percent). */
export function rateOf(ttsRate: unknown): number {
  return Number(ttsRate ?? 100) / 100;
}

// ---- what the bar shows -------------------------------------------------------------------

/** "本页", "本篇", "本章", or "当前内容" without a unit. */
export function unitText(unitLabel: string): string {
  return unitLabel ? '本' + unitLabel : '当前内容';
}

export function idleTitle(unitLabel: string): string {
  return `朗读${unitText(unitLabel)}（播完自动前进）`;
}

export function progressText(s: ReadAloudState): string {
  const k = s.total === 0 ? 1 : Math.min(s.index + 1, s.total);
  return `${s.paused ? '已暂停' : '朗读中'} · ${k}/${s.total} 句`;
}

/** The first button of an active bar. */
export function toggleLabel(s: ReadAloudState): '继续' | '暂停' {
  return s.paused ? '继续' : '暂停';
}

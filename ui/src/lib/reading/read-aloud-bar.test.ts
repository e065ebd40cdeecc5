import { afterEach, describe, expect, it } from 'vitest';
import type { Speaker } from '../read-aloud';
import { docKeyFollower, idleTitle, PageReadAloud, progressText, rateOf, READ_ALOUD_NOTE, toggleLabel } from './page-read-aloud';
import { registerReadAloudSource } from './read-aloud-sources';

function fakeSpeaker() {
  const spoken: { text: string; rate: number }[] = [];
  let pending: ((v: boolean) => void) | null = null;
  const calls: string[] = [];
  const speaker: Speaker = {
    speak: (text, rate) => {
      spoken.push({ text, rate });
      return new Promise((r) => (pending = r));
    },
    cancel: () => {
      calls.push('cancel');
      pending?.(false);
      pending = null;
    },
    pause: () => void calls.push('pause'),
    resume: () => void calls.push('resume'),
  };
  /** Ends the sentence being spoken and lets the engine reach the next one. */
  const finish = async () => {
    await tick();
    const p = pending;
    pending = null;
    p?.(true);
    await tick();
  };
  return { speaker, spoken, calls, finish };
}
const tick = () => new Promise((r) => setTimeout(r, 0));
const twelve = Array.from({ length: 12 }, (_, i) => `第${i + 1}句。`).join('');

afterEach(() => registerReadAloudSource('doc', null));

describe('read-aloud bar', () => {
  it('shows the sentence in reading, and the paused state with 继续', async () => {
    const f = fakeSpeaker();
    const page = new PageReadAloud(async () => f.speaker);
    registerReadAloudSource('doc', { current: () => twelve, next: () => false });
    expect(await page.start('doc')).toBe('started');
    await f.finish();
    await f.finish();
    expect(progressText(page.engine.state())).toBe('朗读中 · 3/12 句');
    expect(toggleLabel(page.engine.state())).toBe('暂停');
    page.engine.pause();
    expect(progressText(page.engine.state())).toBe('已暂停 · 3/12 句');
    expect(toggleLabel(page.engine.state())).toBe('继续');
    page.engine.resume();
    expect(f.calls).toEqual(['cancel', 'pause', 'resume']);
    page.engine.stop();
    expect(page.engine.isActive()).toBe(false);
  });

  it('a change of document stops the reading; the first key does not', () => {
    let stops = 0;
    const follow = docKeyFollower(() => stops++);
    follow('a');
    follow('a');
    expect(stops).toBe(0);
    follow('b');
    follow(null);
    expect(stops).toBe(2);
  });

  it('a new rate applies from the next sentence', async () => {
    const f = fakeSpeaker();
    const page = new PageReadAloud(async () => f.speaker);
    registerReadAloudSource('doc', { current: () => twelve, next: () => false });
    page.engine.setRate(rateOf(100));
    await page.start('doc');
    await tick();
    page.engine.setRate(rateOf(150));
    await f.finish();
    expect(f.spoken.map((s) => s.rate)).toEqual([1, 1.5]);
    page.engine.stop();
  });

  it('says why it cannot start: no voice, or no text', async () => {
    expect(await new PageReadAloud(async () => null).start('doc')).toBe('no-voice');
    const f = fakeSpeaker();
    expect(await new PageReadAloud(async () => f.speaker).start('nothing-here')).toBe('no-source');
  });

  it('asks for a voice once ahead of the first start, and again while there is none', async () => {
    const f = fakeSpeaker();
    let asked = 0;
    const page = new PageReadAloud(async () => (++asked === 1 ? null : f.speaker));
    await page.prepare();
    expect(await page.start('nothing-here')).toBe('no-source');
    expect(asked).toBe(2);
    await Promise.all([page.prepare(), page.prepare()]);
    await page.start('nothing-here');
    expect(asked).toBe(2);
  });

  it.each([
    ['页', '朗读本页（播完自动前进）'],
    ['篇', '朗读本篇（播完自动前进）'],
    ['', '朗读当前内容（播完自动前进）'],
  ])('idle tooltip for unit %j', (unit, want) => expect(idleTitle(unit)).toBe(want));

  it('counts 1/0 before the first sentence is known', () => {
    expect(progressText({ active: true, paused: false, index: 0, total: 0 })).toBe('朗读中 · 1/0 句');
  });
});

describe('the reading page note on read-aloud', () => {
  it('names the voice the program runs and every place the button is', () => {
    expect(READ_ALOUD_NOTE).toContain('espeak-ng');
    expect(READ_ALOUD_NOTE).not.toContain('speech-dispatcher');
    expect(READ_ALOUD_NOTE).toContain('文本标签');
  });
});

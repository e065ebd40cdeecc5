import { describe, expect, it } from 'vitest';
import { clampRate, ReadAloudEngine, splitSentences, type Speaker } from './read-aloud';

describe('splitSentences', () => {
  it.each([
    ['第一句。第二句！', ['第一句。', '第二句！']],
    ['a\nb\r\n\n c ', ['a', 'b', 'c']],
    ['Wait?! Yes.', ['Wait?', '!', 'Yes.']],
    ['', []],
  ])('%j', (text, want) => expect(splitSentences(text)).toEqual(want));
  it('cuts a 450-character line into 200, 200 and 50', () => {
    expect(splitSentences('字'.repeat(450)).map((s) => s.length)).toEqual([200, 200, 50]);
  });
  it.each([[Number.NaN, 1], [3, 2], [0.1, 0.5], [1.25, 1.25]])('clampRate(%d) = %d', (r, want) => expect(clampRate(r)).toBe(want));
});

function fakeSpeaker() {
  const spoken: string[] = [];
  let pending: ((v: boolean) => void) | null = null;
  const speaker: Speaker = {
    speak: (t) => {
      spoken.push(t);
      return new Promise((r) => (pending = r));
    },
    cancel: () => {
      pending?.(false);
      pending = null;
    },
    pause: () => undefined,
    resume: () => undefined,
  };
  const finish = async () => {
    await Promise.resolve();
    const p = pending;
    pending = null;
    p?.(true);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { speaker, spoken, finish };
}

describe('ReadAloudEngine', () => {
  it('reads each part in order and moves on until the source ends', async () => {
    const { speaker, spoken, finish } = fakeSpeaker();
    const parts = ['一。二。', '三。'];
    let at = 0;
    const engine = new ReadAloudEngine(speaker);
    const states: number[] = [];
    engine.onState((s) => states.push(s.total));
    const run = engine.start({ current: () => parts[at], next: () => ++at < parts.length });
    for (let i = 0; i < 3; i++) await finish();
    await run;
    expect(spoken).toEqual(['一。', '二。', '三。']);
    expect(engine.state()).toEqual({ active: false, paused: false, index: 0, total: 0 });
    expect(states.at(-1)).toBe(0);
  });
  it('stops in the middle of a sentence', async () => {
    const { speaker, spoken } = fakeSpeaker();
    const engine = new ReadAloudEngine(speaker);
    const run = engine.start({ current: () => '甲。乙。', next: () => false });
    await Promise.resolve();
    engine.stop();
    await run;
    expect(spoken).toEqual(['甲。']);
    expect(engine.isActive()).toBe(false);
  });
});

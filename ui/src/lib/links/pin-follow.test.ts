import { describe, expect, it } from 'vitest';
import { ECHO_MS, type FollowMode, type ScrollReport } from './follow';
import { PinFollower, type PinFollowHost } from './pin-follow';

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n') + '\n';
// The main text has 15 lines inserted after line 40 of the pinned one.
const side = lines(200, (i) => `row ${i}`);
const main = side.replace('row 40\n', 'row 40\n' + lines(15, (i) => `new ${i}`));

function rig(mode: FollowMode, texts = { main, side }) {
  let now = 1000;
  const calls: string[] = [];
  const pos: Record<'main' | 'side', ScrollReport> = {
    main: { line: 1, fraction: 0, ratio: 0 },
    side: { line: 1, fraction: 0, ratio: 0 },
  };
  let diffs = 0;
  const stamps = { main: 'a', side: 'b' };
  const host: PinFollowHost = {
    mainReport: () => pos.main,
    sideReport: () => pos.side,
    mainToLine: (l, f) => calls.push(`main line ${l} ${f}`),
    mainToRatio: (r) => calls.push(`main ratio ${r}`),
    sideToLine: (l, f) => calls.push(`side line ${l} ${f}`),
    sideToRatio: (r) => calls.push(`side ratio ${r}`),
    mainStamp: () => stamps.main,
    sideStamp: () => stamps.side,
    mainText: () => {
      diffs++;
      return texts.main;
    },
    sideText: () => texts.side,
  };
  const f = new PinFollower(() => now);
  f.host = host;
  f.setMode(mode);
  return {
    f, calls, pos, stamps,
    diffs: () => diffs,
    later: (ms = ECHO_MS + 1) => (now += ms),
  };
}

describe('pinned panel following', () => {
  it.each([
    // mode, scrolled pane, its report, what the other pane is asked to do
    ['diffBlock', 'main', { line: 30, fraction: 0.5, ratio: 0.1 }, 'side line 30 0.5'],
    ['diffBlock', 'main', { line: 70, fraction: 0.25, ratio: 0.3 }, 'side line 55 0.25'],
    ['diffBlock', 'side', { line: 55, fraction: 0, ratio: 0.3 }, 'main line 70 0'],
    ['diffBlock', 'side', { line: 41, fraction: 0, ratio: 0.2 }, 'main line 56 0'],
    ['line', 'main', { line: 70.2, fraction: 0.4, ratio: 0.3 }, 'side line 70 0.4'],
    ['line', 'side', { line: 12, fraction: 0, ratio: 0.05 }, 'main line 12 0'],
    ['ratio', 'main', { line: 70, fraction: 0, ratio: 0.5 }, 'side ratio 0.5'],
    ['ratio', 'side', { line: 70, fraction: 0, ratio: 0.25 }, 'main ratio 0.25'],
  ] as const)('%s: a scroll of the %s pane (%o) → %s', (mode, from, report, want) => {
    const r = rig(mode);
    r.pos[from] = report;
    if (from === 'main') r.f.onMainScroll();
    else r.f.onSideScroll();
    expect(r.calls).toEqual([want]);
  });

  it('不跟随 moves nothing', () => {
    const r = rig('none');
    r.pos.main = { line: 90, fraction: 0, ratio: 0.5 };
    r.f.onMainScroll();
    r.f.onSideScroll();
    expect(r.calls).toEqual([]);
  });

  it('the followed pane does not send its echo back, while the driving pane keeps being followed', () => {
    const r = rig('diffBlock');
    r.pos.main = { line: 70, fraction: 0, ratio: 0.3 };
    r.f.onMainScroll();
    // The side arrives where it was sent and reports it: nothing goes back to the main pane.
    r.pos.side = { line: 55, fraction: 0, ratio: 0.28 };
    r.f.onSideScroll();
    // The user goes on scrolling the main pane a frame later: followed at once.
    r.later(16);
    r.pos.main = { line: 72, fraction: 0, ratio: 0.31 };
    r.f.onMainScroll();
    expect(r.calls).toEqual(['side line 55 0', 'side line 57 0']);
    // Later the user scrolls the side pane itself: the main pane follows.
    r.later();
    r.pos.side = { line: 120, fraction: 0, ratio: 0.6 };
    r.f.onSideScroll();
    expect(r.calls.at(-1)).toBe('main line 135 0');
  });

  it('the alignment is computed once per pair of texts and again when either changes', () => {
    const r = rig('diffBlock');
    for (const line of [50, 60, 70]) {
      r.pos.main = { line, fraction: 0, ratio: 0 };
      r.f.onMainScroll();
    }
    expect(r.diffs()).toBe(1);
    r.stamps.side = 'b2';
    r.f.onMainScroll();
    expect(r.diffs()).toBe(2);
    r.f.setMode('line');
    r.f.setMode('diffBlock');
    r.f.onMainScroll();
    expect(r.diffs()).toBe(3);
  });

  it('texts past the diff limit follow by the rounded line', () => {
    const big = 'x'.repeat(2_097_153);
    const r = rig('diffBlock', { main: big, side: 'y\n' });
    r.pos.main = { line: 7.6, fraction: 0, ratio: 0 };
    r.f.onMainScroll();
    expect(r.calls).toEqual(['side line 8 0']);
  });
});

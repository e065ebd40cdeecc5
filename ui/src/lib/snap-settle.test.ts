import { describe, expect, it } from 'vitest';
import { MoveSettler, QUIET_MS, SETTLE_MS } from './snap-settle';

function clock() {
  let now = 0;
  const due = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  return {
    now: () => now,
    set: (fn: () => void, ms: number) => (due.set(next, { at: now + ms, fn }), next++),
    clear: (t: unknown) => void due.delete(t as number),
    advance(ms: number) {
      now += ms;
      for (const [id, d] of [...due]) if (d.at <= now && due.delete(id)) d.fn();
    },
  };
}

describe('snap bar move settling', () => {
  it('30 moves 10 ms apart settle once, 220 ms after the last', () => {
    const c = clock();
    let settles = 0;
    const s = new MoveSettler(() => settles++, undefined, c);
    for (let i = 0; i < 30; i++) {
      s.move();
      c.advance(10);
    }
    expect(s.moving).toBe(true);
    c.advance(SETTLE_MS - 11);
    expect(settles).toBe(0);
    c.advance(1);
    expect(settles).toBe(1);
    expect(s.moving).toBe(false);
  });

  it('moves of the docking itself right after a settle start nothing', () => {
    const c = clock();
    let settles = 0;
    const s = new MoveSettler(() => settles++, undefined, c);
    s.move();
    c.advance(SETTLE_MS);
    s.move();
    c.advance(QUIET_MS - SETTLE_MS - 1);
    s.move();
    c.advance(SETTLE_MS * 2);
    expect(settles).toBe(1);
    c.advance(QUIET_MS);
    s.move();
    c.advance(SETTLE_MS);
    expect(settles).toBe(2);
  });
});

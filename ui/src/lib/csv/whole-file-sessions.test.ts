import { describe, expect, it } from 'vitest';
import type { WholeFileSession } from './whole-file.svelte';
import { KEPT_HIDDEN, WholeFileSessions } from './whole-file-sessions';

function store() {
  const closed: number[] = [];
  let n = 0;
  const sessions = new WholeFileSessions(() => {
    const id = ++n;
    return { id, close: () => closed.push(id) } as unknown as WholeFileSession;
  });
  return { sessions, closed };
}

describe('whole-file sessions kept per tab', () => {
  it.each([
    ['the same key again', 'a.csv|k1', false],
    ['another refresh key', 'a.csv|k2', true],
  ])('a tab shown again with %s', (_, key, fresh) => {
    const { sessions, closed } = store();
    const first = sessions.take('t1', 'a.csv|k1');
    expect(first.fresh).toBe(true);
    sessions.take('t2', 'b.csv|k1');
    const again = sessions.take('t1', key);
    expect(again.session).toBe(first.session);
    expect(again.fresh).toBe(fresh);
    expect(closed).toEqual([]);
  });

  it(`keeps ${KEPT_HIDDEN} hidden sessions beside the shown one, closing the one shown longest ago`, () => {
    const { sessions, closed } = store();
    for (const t of ['t1', 't2', 't3', 't4']) sessions.take(t, t);
    sessions.take('t1', 't1');
    sessions.take('t5', 't5');
    expect(closed).toEqual([2]);
    expect(sessions.size).toBe(KEPT_HIDDEN + 1);
    expect(sessions.take('t2', 't2').fresh).toBe(true);
  });

  it('a closed tab closes its session', () => {
    const { sessions, closed } = store();
    sessions.take('t1', 'k');
    sessions.drop('t1');
    sessions.drop('t1');
    expect(closed).toEqual([1]);
    expect(sessions.take('t1', 'k').fresh).toBe(true);
  });
});

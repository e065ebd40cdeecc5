import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/fake-bridge';
import { BUSY_AFTER_MS, DiagramSearch, LatestOnly } from './diagram-search.svelte';
import { clampPage } from './state';
import { fitLabel, zoomStep } from './view-shell';

function setup(answer: (q: string) => unknown = () => ({ hits: [], total: 0 })) {
  let n = 0;
  let page = 1;
  const notices: string[] = [];
  const api = {
    searchText: vi.fn(async (_doc: string, q: string, _o?: unknown, _id?: string) => answer(q)),
    cancelSearch: vi.fn(async () => null),
  };
  const s = new DiagramSearch({
    docId: () => 'd1',
    pageCount: () => 8,
    goto: (p) => (page = p),
    notify: (t) => notices.push(t),
    api: api as never,
    newId: () => `q${++n}`,
  });
  return { s, api, notices, page: () => page };
}

describe('diagram search', () => {
  it('a one-character query only cancels the running one, without a search', async () => {
    let release: (v: unknown) => void = () => undefined;
    const t = setup();
    t.api.searchText.mockImplementationOnce(() => new Promise((r) => (release = r)));
    t.s.query = 'Cats';
    const first = t.s.run();
    expect(t.s.running).toBe(true);
    t.s.query = ' C ';
    await t.s.run();
    expect(t.api.cancelSearch).toHaveBeenCalledExactlyOnceWith('q1');
    expect(t.api.searchText).toHaveBeenCalledTimes(1);
    expect(t.s.running).toBe(false);
    expect(t.s.status()).toBe('');
    // the first answer comes late and is dropped
    release({ hits: [{ page: 3, text: 'Cats' }], total: 1 });
    await first;
    expect(t.s.hits).toEqual([]);
  });

  it('each run gets a new id, passed to the back end; only a query still running is cancelled', async () => {
    let release: (v: unknown) => void = () => undefined;
    const t = setup(() => ({ hits: [{ page: 2, text: 'a' }], total: 1 }));
    t.s.query = 'ab';
    await t.s.run();
    await t.s.run();
    expect(t.api.searchText.mock.calls.map((c) => c[3])).toEqual(['q1', 'q2']);
    // both were answered: no cancel goes out for them
    expect(t.api.cancelSearch).not.toHaveBeenCalled();
    t.s.dispose();
    expect(t.api.cancelSearch).not.toHaveBeenCalled();
    t.api.searchText.mockImplementationOnce(() => new Promise((r) => (release = r)));
    const third = t.s.run();
    t.s.dispose();
    expect(t.api.cancelSearch.mock.calls).toEqual([['q3']]);
    release({ hits: [], total: 0 });
    await third;
  });

  it('the panel keeps the last answer for a quick query and shows a slow one searching', async () => {
    vi.useFakeTimers();
    try {
      let release: (v: unknown) => void = () => undefined;
      const t = setup(() => ({ hits: [{ page: 2, text: 'Cats' }], total: 1 }));
      t.s.query = 'Cats';
      await t.s.run();
      const answered = t.s.status();
      t.api.searchText.mockImplementationOnce(() => new Promise((r) => (release = r)));
      t.s.query = 'Dogs';
      const run = t.s.run();
      vi.advanceTimersByTime(BUSY_AFTER_MS - 1);
      expect([t.s.busy, t.s.status(), t.s.hits.length]).toEqual([false, answered, 1]);
      vi.advanceTimersByTime(1);
      expect([t.s.busy, t.s.status(), t.s.hits.length]).toEqual([true, '正在搜索…', 0]);
      release({ hits: [], total: 0 });
      await run;
      expect([t.s.busy, t.s.status()]).toEqual([false, '没有「Dogs」的命中。']);
      // an answer before the delay never shows the searching state, and no timer is left behind
      t.s.query = 'Cats';
      await t.s.run();
      expect(vi.getTimerCount()).toBe(0);
      expect([t.s.busy, t.s.status()]).toEqual([false, answered]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('goes to the first hit; F3 wraps past the last, Shift+F3 past the first', async () => {
    const t = setup(() => ({ hits: [{ page: 3, text: 'Cats' }, { page: 1, text: 'cats' }], total: 2 }));
    t.s.query = 'Cats';
    await t.s.run();
    expect([t.s.current, t.page()]).toEqual([0, 3]);
    t.s.next();
    expect([t.s.current, t.page()]).toEqual([1, 1]);
    t.s.next();
    expect([t.s.current, t.page()]).toEqual([0, 3]);
    t.s.prev();
    expect([t.s.current, t.page()]).toEqual([1, 1]);
    expect(t.s.status()).toBe('共 2 处命中  —— 点一条跳到所在页。');
  });

  it('a hit past the last page goes to the last page', async () => {
    const t = setup(() => ({ hits: [{ page: 40, text: 'x' }], total: 1 }));
    t.s.query = 'xx';
    await t.s.run();
    expect(t.page()).toBe(8);
  });

  it.each([
    ['nothing found', { hits: [], total: 0 }, '没有「Dogs」的命中。'],
    ['truncated', { hits: [{ page: 1, text: 'a' }, { page: 2, text: 'b' }], total: 700, truncated: true }, '共 700+ 处命中 （最多列出 2 条） —— 点一条跳到所在页。'],
    ['cancelled', { hits: [], total: 0, cancelled: true }, '搜索已停止 —— 结果不完整（后面的页没看）。'],
  ])('status when %s', async (_n, answer, status) => {
    const t = setup(() => answer);
    t.s.query = 'Dogs';
    await t.s.run();
    expect(t.s.status()).toBe(status);
  });

  it('a failure clears the hits and posts a notice', async () => {
    const t = setup(() => {
      throw { kind: 'generic', title: 't', message: '坏了' };
    });
    t.s.query = 'ab';
    await t.s.run();
    await flush();
    expect(t.s.hits).toEqual([]);
    expect(t.notices).toEqual(['搜索失败：坏了']);
    expect(t.s.running).toBe(false);
  });
});

describe('diagram page', () => {
  it('a late page answer is dropped', async () => {
    const l = new LatestOnly();
    let first: (v: string) => void = () => undefined;
    const a = l.take(() => new Promise<string>((r) => (first = r)));
    const b = l.take(async () => 'page-2');
    first('page-1');
    expect(await a).toBeNull();
    expect(await b).toEqual({ ok: true, value: 'page-2' });
  });

  it('a failure of the latest request is reported, of an older one dropped', async () => {
    const l = new LatestOnly();
    let fail: (e: unknown) => void = () => undefined;
    const a = l.take(() => new Promise<string>((_r, j) => (fail = j)));
    const b = l.take(() => Promise.reject(new Error('no')));
    fail(new Error('old'));
    expect(await a).toBeNull();
    expect(await b).toMatchObject({ ok: false });
  });

  it('"＋" from fit gives "手动 110%"; the fit label of each state', () => {
    const st = { fit: 'width' as const, zoom: 100 } as { fit: 'width' | 'manual' | 'page'; zoom: number };
    expect(fitLabel(st)).toBe('适应窗口');
    zoomStep(st, 1);
    expect(fitLabel(st)).toBe('手动 110%');
  });

  it('a one-page diagram has no page before or after the first', () => {
    // the page buttons are disabled exactly when stepping would not move
    expect(clampPage(1 - 1, 1)).toBe(1);
    expect(clampPage(1 + 1, 1)).toBe(1);
  });
});

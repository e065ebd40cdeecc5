import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BookSearch, ChapterFind, hitMismatchNotice, keepNearest, type BookSearchResult } from './epub-search.svelte';

describe('BookSearch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const waiting: { q: string; id: string; resolve: (r: BookSearchResult) => void }[] = [];
    const cancelled: string[] = [];
    const notices: string[] = [];
    const api = {
      searchText: vi.fn((_d: string, q: string, _o: unknown, id = '') => new Promise((resolve) => waiting.push({ q, id, resolve }))),
      cancelSearch: vi.fn((id: string) => (cancelled.push(id), Promise.resolve(null))),
    };
    let t = 1000;
    const s = new BookSearch({ api: api as never, docId: () => 'd1', notify: (x) => notices.push(x), now: () => t++ });
    return { s, api, waiting, cancelled, notices };
  }

  it('a one-letter query starts no back-end search', async () => {
    const { s, api } = setup();
    s.query = 'a';
    s.typed();
    vi.advanceTimersByTime(1000);
    await s.now();
    expect(api.searchText).not.toHaveBeenCalled();
    expect(s.header).toBe('还没有搜索结果');
  });

  it('typing runs after 400 ms with a fresh id; an older answer after a newer one is dropped', async () => {
    const { s, waiting, cancelled } = setup();
    s.query = 'whale';
    s.typed();
    vi.advanceTimersByTime(399);
    expect(waiting.length).toBe(0);
    vi.advanceTimersByTime(1);
    expect(waiting[0].id).toBe('epub-search-1000-1');
    s.query = 'whales';
    const second = s.now();
    expect(cancelled).toEqual(['epub-search-1000-1']);
    waiting[1].resolve({ total: 2, truncated: false, hits: [{ page: 3, text: 'a' }, { page: 3, text: 'b' }] });
    await second;
    waiting[0].resolve({ total: 9, truncated: false, hits: [] });
    await Promise.resolve();
    await Promise.resolve();
    expect(s.total).toBe(2);
    expect(s.header).toBe('全书 2 处命中');
    expect(s.ordinalOf(1)).toBe(1);
    expect(s.running).toBe(false);
  });

  it('Enter while the typed run of the same query is under way waits for it; another query or a stop asks again', async () => {
    const { s, api, waiting, cancelled } = setup();
    s.query = 'whale';
    s.typed();
    vi.advanceTimersByTime(400);
    const joined = s.now();
    expect(api.searchText).toHaveBeenCalledTimes(1);
    expect(cancelled).toEqual([]);
    waiting[0].resolve({ total: 3, truncated: false, hits: [{ page: 1, text: 'a' }] });
    await joined;
    expect(s.header).toBe('全书 3 处命中');
    // the answer came: Enter asks again
    void s.now();
    expect(api.searchText).toHaveBeenCalledTimes(2);
    s.stop();
    void s.now();
    expect(api.searchText).toHaveBeenCalledTimes(3);
    s.query = 'whales';
    void s.now();
    expect(waiting.map((w) => w.q)).toEqual(['whale', 'whale', 'whale', 'whales']);
  });

  it.each([
    [{ total: 500, truncated: true, hits: [{ page: 1, text: 'x' }] }, '全书 500+ 处命中（最多列出 1 条）'],
    [{ total: 0, truncated: false, hits: [] }, '全书无命中'],
    [{ total: 7, truncated: false, cancelled: true, hits: [{ page: 1, text: 'x' }] }, '已停止 · 已扫到 7 处（后面的章没扫完，结果不完整）'],
  ])('header of %j', async (answer, header) => {
    const { s, waiting } = setup();
    s.query = 'ab';
    const run = s.now();
    expect(s.header).toBe('全书搜索中…');
    waiting[0].resolve(answer as BookSearchResult);
    await run;
    expect(s.header).toBe(header);
  });
});

describe('ChapterFind', () => {
  const fakeDoc = {} as Document;
  function setup(n: number) {
    const marks = Array.from({ length: n }, (_, i) => ({ i, active: false }) as unknown as Element);
    const warnings: string[] = [];
    const revealed: Element[] = [];
    const f = new ChapterFind(
      {
        mark: () => marks,
        clear: () => undefined,
        setActive: (m, i) => m[i] ?? null,
        reveal: (m) => revealed.push(m),
      },
      (t) => warnings.push(t),
    );
    return { f, marks, warnings, revealed };
  }

  it('ordinal 5 in a chapter with 2 marks lands on mark 1 with the notice', () => {
    const { f, marks, warnings, revealed } = setup(2);
    f.query = 'whale';
    f.pending = { chapter: 4, ordinal: 5 };
    f.bind(fakeDoc, 4);
    expect(f.index).toBe(0);
    expect(revealed.at(-1)).toBe(marks[0]);
    expect(warnings).toEqual([hitMismatchNotice(2)]);
    expect(warnings[0]).toBe('这一章只找到 2 处命中，已定位到第 1 处（搜索结果与章内高亮对不上）');
  });

  it('a pending hit waits for its chapter; next and prev wrap', () => {
    const { f } = setup(3);
    f.query = 'x';
    f.pending = { chapter: 2, ordinal: 2 };
    f.bind(fakeDoc, 1);
    expect(f.index).toBe(0);
    f.bind(fakeDoc, 2);
    expect(f.index).toBe(2);
    f.next();
    expect(f.index).toBe(0);
    f.prev();
    expect(f.index).toBe(2);
  });

  it('the applied pending hit is brought into view again on request; nothing without a current mark', () => {
    const { f, marks, revealed } = setup(4);
    f.revealCurrent();
    expect(revealed).toEqual([]);
    f.query = 'x';
    f.pending = { chapter: 3, ordinal: 3 };
    f.bind(fakeDoc, 3);
    expect(f.pending).toBeNull();
    const seen = revealed.length;
    f.revealCurrent();
    expect(revealed.length).toBe(seen + 1);
    expect(revealed.at(-1)).toBe(marks[3]);
    expect(f.index).toBe(3);
  });
});

describe('keepNearest', () => {
  it('a 49th built chapter drops the farthest', () => {
    const m = new Map<number, string>();
    for (let i = 1; i <= 48; i++) m.set(i, `c${i}`);
    m.set(49, 'c49');
    const kept = keepNearest(m, 40);
    expect(kept.size).toBe(48);
    expect(kept.has(1)).toBe(false);
    expect(kept.has(49)).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/fake-bridge';
import { DocSearch, NO_TEXT_LAYER, type SearchResult } from './pdf-search.svelte';

const hits = (n: number) => Array.from({ length: n }, (_, i) => ({ page: i + 1, rects: [], text: `hit ${i}` }));
const result = (n: number, extra: Partial<SearchResult> = {}): SearchResult => ({
  total: n, truncated: false, hits: hits(n), noTextLayer: false, cancelled: false, ...extra,
});

function setup(answer: (q: string, id: string) => Promise<SearchResult>) {
  const pages: number[] = [];
  const cancelled: string[] = [];
  const api = {
    searchText: vi.fn((_d: string, q: string, _o: unknown, id: string) => answer(q, id)),
    cancelSearch: vi.fn(async (id: string) => void cancelled.push(id)),
  };
  let t = 1000;
  const s = new DocSearch({ api: api as never, docId: () => 'd1', goto: (p) => pages.push(p), now: () => t++ });
  return { s, api, pages, cancelled };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('document search', () => {
  it('a second search cancels the first and only the second result is shown', async () => {
    const resolvers: ((r: SearchResult) => void)[] = [];
    const { s, cancelled } = setup(() => new Promise((r) => resolvers.push(r)));
    s.query = 'falcon';
    const first = s.run();
    const firstId = s.queryId;
    s.query = 'hawk';
    const second = s.run();
    expect(cancelled).toEqual([firstId]);
    resolvers[1](result(2));
    await second;
    resolvers[0](result(9));
    await first;
    expect(s.result?.total).toBe(2);
    expect(s.running).toBe(false);
    expect(s.queryId).toMatch(/^pdf-search-\d+-2$/);
  });

  it('Enter steps and wraps; Shift+Enter from the first goes to the last', async () => {
    const { s, pages } = setup(async () => result(3));
    s.query = 'x';
    await s.enter(false);
    expect(s.current).toBe(0);
    await s.enter(false);
    await s.enter(false);
    await s.enter(false);
    expect(s.current).toBe(0);
    await s.enter(true);
    expect(s.current).toBe(2);
    expect(pages).toEqual([1, 2, 3, 1, 3]);
  });

  it.each([
    ['nothing in between', () => undefined, [1]],
    ['the reader stepped on', (s: DocSearch) => s.next(), [2]],
    ['a new search started (its own move comes later)', (s: DocSearch) => void s.run(), []],
    ['the view went away', (s: DocSearch) => s.dispose(), []],
  ] as [string, (s: DocSearch) => void, number[]][])(
    'the hits are listed before the view moves to the first; %s',
    async (_name, between, moves) => {
      const painted: (() => void)[] = [];
      const pages: number[] = [];
      let n = 0;
      const s = new DocSearch({
        api: { searchText: async () => result(3), cancelSearch: async () => undefined } as never,
        docId: () => 'd1',
        goto: (p) => pages.push(p),
        now: () => ++n,
        afterPaint: (fn) => void painted.push(fn),
      });
      s.query = 'x';
      await s.run();
      expect(s.hits).toHaveLength(3);
      expect(s.current).toBe(0);
      expect(pages).toEqual([]);
      between(s);
      await flush();
      painted.shift()!();
      expect(pages).toEqual(moves);
    },
  );

  it('going to hit 250 with 100 listed lists 251', async () => {
    const { s } = setup(async () => result(400, { truncated: true, total: 812 }));
    s.query = 'the';
    await s.run();
    expect(s.listed).toBe(100);
    s.goto(250);
    expect(s.listed).toBe(251);
    expect(s.status).toBe('812+ 处（最多列出 400 条）');
  });

  it('typing searches 300 ms after the last key', async () => {
    const { s, api } = setup(async () => result(1));
    s.query = 'f';
    s.typed();
    vi.advanceTimersByTime(200);
    s.query = 'fa';
    s.typed();
    vi.advanceTimersByTime(299);
    expect(api.searchText).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await flush();
    expect(api.searchText).toHaveBeenCalledTimes(1);
    expect(api.searchText.mock.calls[0][1]).toBe('fa');
  });

  it.each([
    [result(0, { noTextLayer: true }), NO_TEXT_LAYER],
    [result(0, { cancelled: true }), '0 处已停止（后面没扫完）'],
    [result(3), '3 处'],
  ])('status of %o', async (r, text) => {
    const { s } = setup(async () => r);
    s.query = 'x';
    await s.run();
    expect(s.status).toBe(text);
  });

  it('a failure shows its message; an empty query clears', async () => {
    const { s, api } = setup(async () => {
      throw { kind: 'generic', title: 't', message: '引擎出错' };
    });
    s.query = 'x';
    await s.run();
    expect(s.status).toBe('引擎出错');
    s.query = '  ';
    await s.run();
    expect(s.result).toBeNull();
    expect(api.searchText).toHaveBeenCalledTimes(1);
  });

  it('dispose cancels the live query', async () => {
    const { s, cancelled } = setup(() => new Promise(() => undefined));
    s.query = 'x';
    void s.run();
    const id = s.queryId;
    s.dispose();
    expect(cancelled).toEqual([id]);
  });
});

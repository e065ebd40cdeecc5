import { describe, expect, it, vi } from 'vitest';
import { flush } from '../testing/fake-bridge';
import { HIT_LIST_EVERY_MS, INDEX_EVENT, ProbeClient, SEARCH_EVENT, SEARCH_SHOWN_AFTER_MS, type ProbeApi } from './probe-client.svelte';

type Fn = (m: { payload: unknown }) => void;

function setup(over: Partial<Record<keyof ProbeApi, (...a: never[]) => unknown>> = {}) {
  const calls: { cmd: string; args: unknown[] }[] = [];
  const handlers = new Map<string, Fn>();
  const record =
    (cmd: keyof ProbeApi, answer: (...a: never[]) => unknown) =>
    async (...args: never[]) => {
      calls.push({ cmd, args });
      return answer(...args);
    };
  const meta = (path: string) => ({ path, size: 10, encoding: 'utf8', encodingDetected: true, totalLines: null, indexed: false, indexProgress: 0 });
  const win = { startLine: 1, lines: ['a'], nextLine: 2, atEof: false, totalLines: null, lossy: false };
  const api = {
    probeOpen: record('probeOpen', over.probeOpen ?? ((path: string) => ({ meta: meta(path), head: win, tail: win, headError: null, tailError: null }))),
    probeTail: record('probeTail', over.probeTail ?? (() => win)),
    probeRange: record('probeRange', over.probeRange ?? (() => win)),
    probeBuildIndex: record('probeBuildIndex', over.probeBuildIndex ?? (() => null)),
    probeSearch: record('probeSearch', over.probeSearch ?? (() => 'job')),
    probeCancel: record('probeCancel', over.probeCancel ?? (() => null)),
    probeMeta: record('probeMeta', over.probeMeta ?? ((path: string) => meta(path))),
  } as unknown as ProbeApi;
  const client = new ProbeClient({
    api,
    listen: async (event, fn) => {
      handlers.set(event, fn as Fn);
      return () => undefined;
    },
    now: () => 1234,
  });
  const emit = (event: string, payload: unknown) => handlers.get(event)!({ payload });
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { client, emit, of };
}

const idx = (path: string, encoding: string | null, done: boolean, scanned = 50, total = 100) => ({
  path, encoding, scannedBytes: scanned, totalBytes: total, lines: 1, done, cancelled: false,
});

describe('ProbeClient', () => {
  it("another file's index event ends that build, shown progress unchanged", async () => {
    const { client, emit, of } = setup();
    await client.open('/a.log', 'a.log');
    await client.ensureIndex('/b.log', null);
    emit(INDEX_EVENT, idx('/a.log', null, false, 30, 100));
    expect(client.indexProgress).toBeCloseTo(0.3);
    emit(INDEX_EVENT, idx('/b.log', null, true, 100, 100));
    expect(client.indexProgress).toBeCloseTo(0.3);
    expect(client.indexBuilding).toBe(true);
    // b's build ended: a new request for it is sent
    await client.ensureIndex('/b.log', null);
    expect(of('probeBuildIndex').filter((a) => a[0] === '/b.log')).toHaveLength(2);
  });

  it.each([
    ['utf16le', 1],
    ['utf8', 0],
  ])('%s asked during a GBK build: %d more builds after it', async (enc, more) => {
    let opens = 0;
    const { client, emit, of } = setup({
      probeOpen: (path: string) => ({
        meta: { path, size: 10, encoding: 'gbk', encodingDetected: false, totalLines: 5, indexed: ++opens > 1, indexProgress: 0 },
        head: { startLine: 1, lines: ['a'], nextLine: 2, atEof: true, totalLines: 5, lossy: false },
        tail: null, headError: null, tailError: null,
      }),
    });
    await client.open('/g.log', 'g.log', 'gbk');
    const before = of('probeBuildIndex').length;
    await client.ensureIndex('/g.log', enc);
    expect(of('probeBuildIndex')).toHaveLength(before);
    emit(INDEX_EVENT, idx('/g.log', 'gbk', true, 100, 100));
    await flush();
    const after = of('probeBuildIndex').slice(before);
    expect(after).toHaveLength(more);
    if (more) expect(after[0]).toEqual(['/g.log', enc]);
  });

  it('a job answering after a newer search is cancelled', async () => {
    let n = 0;
    const resolvers: ((v: string) => void)[] = [];
    const { client, emit, of } = setup({
      probeSearch: () => new Promise<string>((r) => resolvers.push(r)),
    });
    await client.open('/a.log', 'a.log');
    client.pattern = 'one';
    const first = client.startSearch();
    await flush();
    client.pattern = 'two';
    const second = client.startSearch();
    await flush();
    resolvers[1](`job-${++n}-new`);
    await second;
    resolvers[0]('job-old');
    await first;
    expect(of('probeCancel')).toEqual([['job-old']]);
    emit(SEARCH_EVENT, { jobId: 'job-old', hits: [{ line: 1, preview: 'x', columns: [0], count: 1 }], scannedLines: 5, totalMatches: 1, hitLines: 1, done: true, error: null });
    expect(client.hits).toHaveLength(0);
    emit(SEARCH_EVENT, { jobId: 'job-1-new', hits: [{ line: 7, preview: 'two', columns: [0], count: 1 }], scannedLines: 9, totalMatches: 1, hitLines: 1, done: true, error: null });
    expect(client.hits.map((h) => h.line)).toEqual([7]);
    expect(client.searching).toBe(false);
  });

  it('events of a job that come before its id still count, those of other jobs do not', async () => {
    let answer: (v: string) => void = () => undefined;
    const { client, emit } = setup({ probeSearch: () => new Promise<string>((r) => (answer = r)) });
    await client.open('/a.log', 'a.log');
    client.pattern = 'NEEDLE';
    const started = client.startSearch();
    await flush();
    const hit = (line: number) => ({ line, preview: `NEEDLE ${line}`, columns: [0], count: 1 });
    emit(SEARCH_EVENT, { jobId: 'other', hits: [hit(2)], scannedLines: 3, totalMatches: 1, hitLines: 1, done: true, error: null });
    emit(SEARCH_EVENT, { jobId: 'quick', hits: [hit(5)], scannedLines: 10, totalMatches: 1, hitLines: 1, done: false, error: null });
    emit(SEARCH_EVENT, { jobId: 'quick', hits: [hit(8)], scannedLines: 20, totalMatches: 2, hitLines: 2, done: true, error: null });
    expect(client.hits).toHaveLength(0);
    answer('quick');
    await started;
    expect(client.hits.map((h) => h.line)).toEqual([5, 8]);
    expect([client.totalMatches, client.scannedLines, client.searching]).toEqual([2, 20, false]);
  });

  it('only the latest tail load lands', async () => {
    const resolvers: ((v: unknown) => void)[] = [];
    const { client } = setup({ probeTail: () => new Promise((r) => resolvers.push(r)) });
    const a = client.openTail('t1', '/a.log', 'a.log', null);
    const b = client.refreshTail();
    await flush();
    resolvers[1]({ startLine: 0, lines: ['new'], nextLine: 0, atEof: true, totalLines: null, lossy: false });
    await b;
    resolvers[0]({ startLine: 0, lines: ['old'], nextLine: 0, atEof: true, totalLines: null, lossy: false });
    await a;
    expect(client.tailChunk?.lines).toEqual(['new']);
    expect(client.tailLoading).toBe(false);
    expect(client.tailUpdatedAt).toBe(1234);
  });

  // The note that another program may be writing the file: only once its size or last write
  // differs from what this opening first saw.
  it.each([
    ['nothing changed', { size: 10, mtime: 5000 }, false],
    ['the file grew', { size: 11, mtime: 5000 }, true],
    ['the file was rewritten at its size', { size: 10, mtime: 5001 }, true],
  ])('the file changed since the viewer opened it: %s', async (_name, later, changed) => {
    let now = { size: 10, mtime: 5000 };
    const meta = (path: string) => ({ path, ...now, encoding: 'utf8', encodingDetected: true, totalLines: null, indexed: false, indexProgress: 0 });
    const win = { startLine: 1, lines: ['a'], nextLine: 2, atEof: false, totalLines: null, lossy: false };
    const { client, emit } = setup({
      probeOpen: ((path: string) => ({ meta: meta(path), head: win, tail: win, headError: null, tailError: null })) as never,
      probeMeta: ((path: string) => meta(path)) as never,
    });
    await client.open('/a.log', 'a.log');
    await client.checkChanged();
    expect(client.changedSinceOpen).toBe(false);
    now = later;
    // seen after a search ends, and on a look of its own
    client.pattern = 'x';
    await client.startSearch();
    emit(SEARCH_EVENT, { jobId: 'job', hits: [], scannedLines: 1, totalMatches: 0, hitLines: 0, done: true, error: null });
    await flush();
    expect(client.changedSinceOpen).toBe(changed);
    await client.checkChanged();
    expect(client.changedSinceOpen).toBe(changed);
    // a new opening starts from what it sees
    await client.open('/a.log', 'a.log');
    expect(client.changedSinceOpen).toBe(false);
  });

  it('search progress counts rise once the search is shown and a done event with an error shows it', async () => {
    vi.useFakeTimers();
    try {
      const { client, emit } = setup();
      await client.open('/a.log', 'a.log');
      client.pattern = 'x';
      await client.startSearch();
      emit(SEARCH_EVENT, { jobId: 'job', hits: [], scannedLines: 50, totalMatches: 1, hitLines: 1, done: false, error: null });
      emit(SEARCH_EVENT, { jobId: 'job', hits: [], scannedLines: 100, totalMatches: 2, hitLines: 2, done: false, error: null });
      expect([client.scannedLines, client.searching]).toEqual([0, false]);
      vi.advanceTimersByTime(SEARCH_SHOWN_AFTER_MS);
      expect([client.scannedLines, client.totalMatches, client.searching]).toEqual([100, 2, true]);
      emit(SEARCH_EVENT, { jobId: 'job', hits: [], scannedLines: 150, totalMatches: 2, hitLines: 2, done: true, error: '文件在搜索期间变了' });
      expect(client.searching).toBe(false);
      expect(client.error).toBe('文件在搜索期间变了');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a search ending before it is shown changes the shown results once, at its end', async () => {
    vi.useFakeTimers();
    try {
      const { client, emit } = setup();
      await client.open('/a.log', 'a.log');
      const hit = (line: number) => ({ line, preview: `x ${line}`, columns: [0], count: 1 });
      const shown = () => [client.hits.map((h) => h.line), client.totalMatches, client.searched.pattern, client.searching];
      client.pattern = 'old';
      await client.startSearch();
      emit(SEARCH_EVENT, { jobId: 'job', hits: [hit(3)], scannedLines: 10, totalMatches: 1, hitLines: 1, done: true, error: null });
      expect(shown()).toEqual([[3], 1, 'old', false]);
      client.pattern = 'new';
      await client.startSearch();
      emit(SEARCH_EVENT, { jobId: 'job', hits: [hit(7), hit(8)], scannedLines: 5, totalMatches: 2, hitLines: 2, done: false, error: null });
      emit(SEARCH_EVENT, { jobId: 'job', hits: [], scannedLines: 9, totalMatches: 2, hitLines: 2, done: false, error: null });
      vi.advanceTimersByTime(SEARCH_SHOWN_AFTER_MS - 1);
      expect(shown()).toEqual([[3], 1, 'old', false]);
      emit(SEARCH_EVENT, { jobId: 'job', hits: [hit(9)], scannedLines: 20, totalMatches: 3, hitLines: 3, done: true, error: null });
      expect(shown()).toEqual([[7, 8, 9], 3, 'new', false]);
      expect(client.scannedLines).toBe(20);
      // nothing is left to fire later
      expect(vi.getTimerCount()).toBe(0);
      // stopped before it was shown, a search leaves the screen as it was
      await client.startSearch();
      await client.cancelSearch();
      vi.advanceTimersByTime(HIT_LIST_EVERY_MS);
      expect(shown()).toEqual([[7, 8, 9], 3, 'new', false]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('hits gather batch by batch and keep the options they were searched with', async () => {
    const { client, emit } = setup();
    await client.open('/a.log', 'a.log');
    client.pattern = 'err';
    client.isRegex = false;
    await client.startSearch();
    const hit = (line: number) => ({ line, preview: `err ${line}`, columns: [0], count: 1 });
    emit(SEARCH_EVENT, { jobId: 'job', hits: [hit(1), hit(4)], scannedLines: 10, totalMatches: 2, hitLines: 2, done: false, error: null });
    emit(SEARCH_EVENT, { jobId: 'job', hits: [hit(9)], scannedLines: 20, totalMatches: 3, hitLines: 3, done: true, error: null });
    expect(client.hits.map((h) => h.line)).toEqual([1, 4, 9]);
    // Typing a new query in the box does not re-mark the rows already listed.
    client.pattern = 'x';
    client.isRegex = true;
    expect(client.searched).toEqual({ pattern: 'err', isRegex: false, caseSensitive: true });
  });

  it('a running search lists its first rows at once and later batches together, all by its end', async () => {
    vi.useFakeTimers();
    try {
      const { client, emit } = setup();
      await client.open('/a.log', 'a.log');
      const hit = (line: number) => ({ line, preview: `x ${line}`, columns: [0], count: 1 });
      const ev = (hits: number[], done = false) =>
        emit(SEARCH_EVENT, { jobId: 'job', hits: hits.map(hit), scannedLines: 10, totalMatches: 9, hitLines: 9, done, error: null });
      const lines = () => client.hits.map((h) => h.line);
      for (const end of ['timer', 'done', 'stop'] as const) {
        client.pattern = 'x';
        await client.startSearch();
        vi.advanceTimersByTime(SEARCH_SHOWN_AFTER_MS);
        ev([1, 2]);
        expect(lines()).toEqual([1, 2]);
        ev([3]);
        ev([4, 5]);
        expect(lines()).toEqual([1, 2]);
        expect(client.hitsReceived).toBe(5);
        if (end === 'timer') {
          vi.advanceTimersByTime(HIT_LIST_EVERY_MS);
          expect(lines()).toEqual([1, 2, 3, 4, 5]);
          ev([6], true);
        } else if (end === 'done') {
          ev([6], true);
        } else {
          await client.cancelSearch();
          expect(lines()).toEqual([1, 2, 3, 4, 5]);
          continue;
        }
        expect(lines()).toEqual([1, 2, 3, 4, 5, 6]);
        expect(client.searching).toBe(false);
      }
      // A new search starts from an empty list, with nothing held over.
      await client.startSearch();
      vi.advanceTimersByTime(HIT_LIST_EVERY_MS);
      expect([client.hits.length, client.hitsReceived]).toEqual([0, 0]);
    } finally {
      vi.useRealTimers();
    }
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { HIT_FIELDS, scanText, wholeWordAt, type ScanBatch, type ScanControl, type ScanOptions } from './scan';
import { HitList } from './hit-list';
import { KeptTexts } from './kept-texts';
import { CANCEL_GRACE_MS, SearchRunner, type WorkerLike } from './search-runner';

async function scan(query: string, text: string, options: ScanOptions = {}, ctl: ScanControl = {}) {
  const batches: ScanBatch[] = [];
  await scanText({ query, text, version: 7, options }, (b) => batches.push(b), ctl);
  const last = batches[batches.length - 1];
  const list = new HitList();
  for (const b of batches) list.append(b.packed, b.previews);
  return { batches, last, hits: Array.from({ length: list.length }, (_, i) => list.hit(i)) };
}

describe('the text scan', () => {
  it.each([
    ['a.b literal finds only a.b', 'a.b', 'axb a.b aab', {}, ['a.b']],
    ['regular expression', 'a.b', 'axb a.b', { isRegex: true }, ['axb', 'a.b']],
    ['case-insensitive by default', 'Cat', 'cat CAT', {}, ['cat', 'CAT']],
    ['case-sensitive', 'Cat', 'cat Cat', { caseSensitive: true }, ['Cat']],
    ['whole word before a full stop', 'cat', 'the cat. concatenate _cat', { wholeWord: true }, ['cat']],
    ['a Chinese word between blanks', '中文', 'x 中文 y', { wholeWord: true }, ['中文']],
    ['the editor query semantics', 'cat', 'cat concatenate', { nativeQuery: true, wholeWord: true }, ['cat']],
    ['non-ASCII literal through the editor cursor', 'ПРИВЕТ', 'привет, Привет', { nativeLiteral: true }, ['привет', 'Привет']],
  ] as const)('%s', async (_n, q, text, options, found) => {
    const { hits, last } = await scan(q, text, options as ScanOptions);
    expect(hits.map((h) => text.slice(h.from, h.to))).toEqual(found);
    expect(last.done).toBe(true);
    expect(last.scannedTo).toBe(text.length);
  });

  it('an invalid expression gives one final batch marked invalidRegex', async () => {
    const { batches } = await scan('(', 'abc', { isRegex: true });
    expect(batches).toEqual([{ version: 7, packed: new Int32Array(0), total: 0, scannedTo: 0, done: true, invalidRegex: true, truncated: false }]);
  });

  it('an empty query gives one final batch', async () => {
    const { batches } = await scan('', 'abc');
    expect(batches.length).toBe(1);
    expect(batches[0]).toMatchObject({ done: true, scannedTo: 3 });
  });

  it('x* terminates, one step per empty match', async () => {
    const { last } = await scan('x*', 'abxxc', { isRegex: true });
    expect(last.done).toBe(true);
    expect(last.total).toBeGreaterThan(0);
  });

  it('600 matches: total 600, truncated, 500 hits sent, packed in one final batch when the scan is quick', async () => {
    const { batches, last, hits } = await scan('ab', 'ab\n'.repeat(600), {}, { now: () => 0 });
    expect(last).toMatchObject({ total: 600, truncated: true });
    expect(batches.length).toBe(1);
    expect(last.packed.length).toBe(500 * HIT_FIELDS);
    expect(hits[499]).toMatchObject({ line: 500, col: 0, len: 2, from: 499 * 3 });
  });

  it('a slow scan sends progress at most once per 16 ms of its clock', async () => {
    let t = 0;
    const { batches, last } = await scan('a', 'a'.repeat(4000), { maxHits: 100 }, { now: () => (t += 0.25) });
    expect(last.total).toBe(4000);
    expect(batches.length).toBeGreaterThan(2);
    expect(batches.length).toBeLessThanOrEqual(Math.ceil(t / 16) + 1);
    expect(batches.reduce((n, b) => n + b.packed.length, 0)).toBe(100 * HIT_FIELDS);
  });

  it('a hit at column 2000 of a 5000-character line gets a preview from column 1744', async () => {
    const text = 'first\r\n' + 'x'.repeat(2000) + 'NEEDLE' + 'y'.repeat(2994);
    const { hits } = await scan('needle', text, { previews: true });
    expect(hits[0]).toMatchObject({ line: 2, col: 2000, len: 6, previewOffset: 1744 });
    expect(hits[0].preview.length).toBe(768);
  });

  it('a preview end never splits a surrogate pair and a carriage return is not part of the line', async () => {
    const text = 'ab' + '😀'.repeat(40) + '\r\n';
    const { hits } = await scan('ab', text, { previewLength: 65, previews: true });
    expect(hits[0].preview).toBe('ab' + '😀'.repeat(31));
    const short = await scan('b', 'ab\r\n', { previews: true });
    expect(short.hits[0].preview).toBe('ab');
  });

  it.each([
    ['cat', 'cat.', 0, 3, true],
    ['concatenate', 'concatenate', 3, 6, false],
    ['_cat', '_cat', 1, 4, false],
    ['emoji word chars', '😀', 0, 2, true],
  ])('whole word: %s', (_n, text, from, to, ok) => {
    expect(wholeWordAt(text, from, to)).toBe(ok);
  });

  it('a budget or an abort signal ends the scan with TimeoutError or AbortError', async () => {
    let t = 0;
    const text = 'a'.repeat(5000);
    await expect(scanText({ query: 'a', text, version: 1 }, () => undefined, { budgetMs: 10, now: () => (t += 1) })).rejects.toMatchObject({ name: 'TimeoutError' });
    const ac = new AbortController();
    ac.abort();
    await expect(scanText({ query: 'a', text, version: 1 }, () => undefined, { signal: ac.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });
});

class FakeWorker implements WorkerLike {
  static all: FakeWorker[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  posted: { request: { version: number } }[] = [];
  terminated = false;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(msg: unknown) {
    this.posted.push(msg as { request: { version: number } });
  }
  terminate() {
    this.terminated = true;
  }
  send(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
  get version() {
    return this.posted[0].request.version;
  }
}

describe('SearchRunner', () => {
  afterEach(() => {
    FakeWorker.all = [];
    vi.useRealTimers();
  });
  const batch = (version: number, done: boolean, n: number): ScanBatch => ({
    version, done, packed: Int32Array.from({ length: n * HIT_FIELDS }, (_, i) => (i % HIT_FIELDS === 1 ? 1 : 0) + Math.floor(i / HIT_FIELDS)),
    total: n, scannedTo: 0, invalidRegex: false, truncated: false,
  });

  it('collects the hits of every batch, ignores other versions and keeps the finished worker', async () => {
    const r = new SearchRunner(() => new FakeWorker());
    const seen: number[] = [];
    const p = r.run({ text: 't', query: 'q', onBatch: (b) => seen.push(b.packed.length / HIT_FIELDS) });
    await Promise.resolve();
    const w = FakeWorker.all[0];
    w.send({ type: 'batch', batch: batch(w.version + 5, false, 9) });
    w.send({ type: 'batch', batch: batch(w.version, false, 2) });
    w.send({ type: 'batch', batch: batch(w.version, true, 3) });
    const res = await p;
    expect(res.allHits.length).toBe(5);
    expect(seen).toEqual([2, 3]);
    expect(w.terminated).toBe(false);
    r.dispose();
    expect(w.terminated).toBe(true);
  });

  it('a warm runner scans in the worker started ahead; dispose ends both', async () => {
    const r = new SearchRunner(() => new FakeWorker());
    r.warm();
    const ahead = FakeWorker.all[0];
    const p = r.run({ text: 't', query: 'q' });
    await Promise.resolve();
    expect(ahead.posted.length).toBe(1);
    expect(FakeWorker.all.length).toBe(2);
    ahead.send({ type: 'batch', batch: batch(ahead.version, true, 1) });
    await p;
    r.dispose();
    expect(FakeWorker.all.every((w) => w.terminated)).toBe(true);
  });

  it('a kept text crosses over once per slot and stamp', async () => {
    let asked = 0;
    const source = (stamp: string) => ({ slot: 'tab1', stamp, text: () => (asked++, `text ${stamp}`) });
    const last = (w: FakeWorker) => w.posted[w.posted.length - 1] as unknown as { request: { version: number; text?: string; stamp?: string } };
    const finish = async (p: Promise<unknown>, w: FakeWorker) => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
      w.send({ type: 'batch', batch: batch(last(w).request.version, true, 0) });
      await p;
    };
    const own = new SearchRunner(() => new FakeWorker());
    const first = own.run({ source: source('a'), query: 'q' });
    const w = FakeWorker.all[0];
    await finish(first, w);
    expect(last(w).request.text).toBe('text a');
    await finish(own.run({ source: source('a'), query: 'q2' }), w);
    expect(last(w).request).toMatchObject({ stamp: 'a' });
    expect(last(w).request.text).toBeUndefined();
    expect(asked).toBe(1);
    // the worker let it go: the text is sent after all, in the same run
    const p = own.run({ source: source('a'), query: 'q3' });
    for (let i = 0; i < 5; i++) await Promise.resolve();
    w.send({ type: 'missing', version: last(w).request.version });
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(last(w).request.text).toBe('text a');
    await finish(p, w);
    await finish(own.run({ source: source('b'), query: 'q' }), w);
    expect(last(w).request.text).toBe('text b');
    expect(own.holds('tab1', 'b')).toBe(true);
    own.retain(['tab2']);
    expect(own.holds('tab1', 'b')).toBe(false);
    expect(w.posted[w.posted.length - 1]).toEqual({ type: 'drop', slots: ['tab1'] });
    // a cancelled run asks its worker to stop; one that answers keeps its texts for the next run
    own.retain(['tab1']);
    await finish(own.run({ source: source('b'), query: 'q' }), w);
    const c = own.run({ source: source('b'), query: 'q' }).catch((e) => e);
    for (let i = 0; i < 5; i++) await Promise.resolve();
    const scanned = last(w).request.version;
    const next = own.run({ source: source('b'), query: 'q4' });
    expect((await c).name).toBe('AbortError');
    expect(w.posted[w.posted.length - 1]).toEqual({ type: 'cancel', version: scanned });
    w.send({ type: 'cancelled', version: scanned });
    await finish(next, w);
    expect(w.terminated).toBe(false);
    expect(last(w).request).toMatchObject({ query: 'q4', stamp: 'b' });
    expect(last(w).request.text).toBeUndefined();
    expect(FakeWorker.all.length).toBe(1);
    own.dispose();
  });

  it.each([
    ['a budget that runs out', 'TimeoutError'],
    ['a cancel', 'AbortError'],
    ['a newer run', 'AbortError'],
    ['a worker error', 'Error'],
  ])('%s rejects with %s and ends the worker', async (what, name) => {
    vi.useFakeTimers();
    const r = new SearchRunner(() => new FakeWorker());
    const p = r.run({ text: 't', query: 'q', budgetMs: 100 });
    const w = FakeWorker.all[0];
    if (what === 'a budget that runs out') vi.advanceTimersByTime(101);
    if (what === 'a cancel') r.cancel();
    if (what === 'a newer run') void r.run({ text: 't', query: 'q' }).catch(() => undefined);
    if (what === 'a worker error') w.onerror?.({ message: '' } as ErrorEvent);
    const err = await p.catch((e) => e);
    expect(err.name).toBe(name);
    // a cancelled worker that does not answer is ended after the grace
    if (name === 'AbortError') {
      expect(w.terminated).toBe(false);
      vi.advanceTimersByTime(CANCEL_GRACE_MS);
    }
    if (what === 'a worker error') expect(err.message).toBe('Search worker failed');
    expect(w.terminated).toBe(true);
  });
});

describe('KeptTexts', () => {
  it('keeps one text per slot, the newest within the bounds, and answers null for a stamp it lacks', () => {
    const k = new KeptTexts(2, 10);
    const req = (slot: string, stamp: string, text?: string) => ({ version: 1, query: 'q', slot, stamp, text });
    expect(k.take(req('a', '1', 'aaaa'))?.text).toBe('aaaa');
    expect(k.take(req('a', '1'))?.text).toBe('aaaa');
    expect(k.take(req('a', '2'))).toBeNull();
    k.take(req('b', '1', 'bbbb'));
    k.take(req('a', '1'));
    k.take(req('c', '1', 'cccc'));
    expect(k.slots).toEqual(['a', 'c']);
    k.take(req('d', '1', 'd'.repeat(20)));
    expect(k.slots).toEqual(['d']);
    k.drop(['d']);
    expect(k.slots).toEqual([]);
    expect(k.take({ version: 1, query: 'q', text: 'plain' })?.text).toBe('plain');
    expect(k.slots).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { decodePosition, encodePosition } from './position-code';
import { ProgressSaver, progressMatches, storedProgress } from './progress-saver';
import { readAloudSource, registerReadAloudSource } from './read-aloud-sources';
import { ReadingMeter, localDay } from './reading-meter';
import type { Progress } from '../reader/types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('progress saver', () => {
  const file = { path: '/books/a.pdf', size: 10, mtime: 5 };

  it('saves once, 400 ms after the last of several schedules', () => {
    const saved: Progress[] = [];
    const s = new ProgressSaver(async (p) => void saved.push(p));
    s.schedule(file, 3, 10);
    vi.advanceTimersByTime(300);
    s.schedule(file, 7.6, 55.5);
    vi.advanceTimersByTime(399);
    expect(saved).toEqual([]);
    expect(s.pending).toBe(true);
    vi.advanceTimersByTime(1);
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ path: '/books/a.pdf', position: 8, size: 10, mtime: 5, percent: 56 });
    expect(s.pending).toBe(false);
  });

  it.each([
    [-5, 0],
    [140, 100],
    [Number.NaN, 0],
    [33.4, 33],
  ])('percent %s is stored as %s', (given, stored) => {
    const saved: Progress[] = [];
    const s = new ProgressSaver(async (p) => void saved.push(p));
    s.schedule(file, 1, given);
    s.flush();
    expect(saved[0].percent).toBe(stored);
  });

  it('skips entries of archives and files without a path', () => {
    const save = vi.fn(async () => null);
    const s = new ProgressSaver(save);
    s.schedule({ ...file, path: '/a.zip::b/c.pdf' }, 1, 1);
    s.schedule({ ...file, path: '' }, 1, 1);
    expect(s.pending).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(save).not.toHaveBeenCalled();
  });

  it('flush sends at once, ignores a failure; cancel drops the record', async () => {
    const save = vi.fn(async () => {
      throw new Error('disk full');
    });
    const s = new ProgressSaver(save);
    s.schedule(file, 2, 2);
    s.flush();
    await flush();
    expect(save).toHaveBeenCalledTimes(1);
    s.schedule(file, 3, 3);
    s.cancel();
    vi.advanceTimersByTime(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('the default saver calls reader_save_progress', async () => {
    const fake = installFakeBridge({ reader_save_progress: null });
    const s = new ProgressSaver();
    s.schedule(file, 4, 50);
    vi.advanceTimersByTime(400);
    await flush();
    expect(fake.callsOf('reader_save_progress')[0].progress).toMatchObject({ path: '/books/a.pdf', position: 4 });
  });

  it('stored progress: none inside archives, none on failure', async () => {
    const fake = installFakeBridge({
      reader_get_progress: (a) => {
        if (a.path === '/bad') throw { kind: 'generic', title: 't', message: 'm' };
        return { path: a.path, position: 9, size: 1, mtime: 2, lastOpened: 3, percent: 4 };
      },
    });
    expect(await storedProgress('/a.zip::x.pdf')).toBeNull();
    expect(await storedProgress(null)).toBeNull();
    expect(await storedProgress('/bad')).toBeNull();
    expect((await storedProgress('/ok'))?.position).toBe(9);
    expect(fake.callsOf('reader_get_progress')).toHaveLength(2);
  });

  it.each([
    [{ size: 10, mtime: 5 }, true],
    [{ size: 11, mtime: 5 }, false],
    [{ size: 10, mtime: 5.0005 }, true],
    [{ size: 10, mtime: 6 }, false],
  ])('a stored progress against the file %o counts: %s', (now, counts) => {
    const stored = { path: '/t.txt', position: 1, size: 10, mtime: 5, lastOpened: 0, percent: 0 };
    expect(progressMatches(stored, { path: '/t.txt', ...now })).toBe(counts);
  });
});

describe('reading-time meter', () => {
  it('stopping after 75 visible seconds reports 60 and then 15', () => {
    const reports: [number, string][] = [];
    const m = new ReadingMeter((s, d) => void reports.push([s, d]), () => true);
    vi.advanceTimersByTime(75_000);
    m.stop();
    expect(reports.map((r) => r[0])).toEqual([60, 15]);
    expect(reports[0][1]).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    vi.advanceTimersByTime(10_000);
    m.stop();
    expect(reports).toHaveLength(2);
  });

  it('a hidden window counts nothing', () => {
    const report = vi.fn();
    const m = new ReadingMeter(report, () => false);
    vi.advanceTimersByTime(120_000);
    m.stop();
    expect(report).not.toHaveBeenCalled();
  });

  it('counts only the visible seconds', () => {
    let visible = true;
    const report = vi.fn();
    const m = new ReadingMeter(report, () => visible);
    vi.advanceTimersByTime(10_000);
    visible = false;
    vi.advanceTimersByTime(10_000);
    m.stop();
    expect(report).toHaveBeenCalledWith(10, expect.any(String));
  });

  it('the default report goes to reader_add_reading_time', async () => {
    const fake = installFakeBridge({ reader_add_reading_time: null });
    const m = new ReadingMeter(undefined, () => true);
    vi.advanceTimersByTime(3000);
    m.stop();
    await flush();
    expect(fake.callsOf('reader_add_reading_time')).toEqual([{ seconds: 3, day: localDay() }]);
  });

  it.each([
    [new Date(2024, 0, 5), '2024-01-05'],
    [new Date(999, 11, 31), '0999-12-31'],
  ])('local day of %s is %s', (d, text) => expect(localDay(d)).toBe(text));
});

describe('read-aloud sources', () => {
  it('registers, looks up and removes by tab id', () => {
    const src = { current: () => 'x', next: () => false };
    registerReadAloudSource('t1', src);
    expect(readAloudSource('t1')).toBe(src);
    expect(readAloudSource('t2')).toBeNull();
    registerReadAloudSource('t1', null);
    expect(readAloudSource('t1')).toBeNull();
    expect(readAloudSource(null)).toBeNull();
  });
});

describe('position codes', () => {
  it.each([
    [3, 0.5, 3500],
    [0, 1, 1999],
    [2, -1, 2000],
    [2.6, 2, 3999],
  ])('chapter %s fraction %s → %s', (ch, fr, code) => expect(encodePosition(ch, fr)).toBe(code));

  it.each([
    [500, { chapter: 500, fraction: 0 }],
    [0, { chapter: 1, fraction: 0 }],
    [3500, { chapter: 3, fraction: 500 / 999 }],
    [1999, { chapter: 1, fraction: 1 }],
  ])('%s decodes to %o', (code, pos) => expect(decodePosition(code)).toEqual(pos));
});

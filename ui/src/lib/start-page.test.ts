import { afterEach, describe, expect, it } from 'vitest';
import { coverGlyph, isTextPath, loadStartPage, showsStats, type ReadingEntry } from './start-page';
import { flush, installFakeBridge, removeFakeBridge } from './testing/fake-bridge';

afterEach(removeFakeBridge);

const entry = (path: string): ReadingEntry => ({ path, percent: 10, lastOpened: 1 });

describe('start page loading', () => {
  it('lists reading entries, recent texts not among them, and covers in order', async () => {
    const bridge = installFakeBridge({
      reader_recent_files: [entry('/b.pdf'), { path: '', percent: 0, lastOpened: 0 }, entry('/c.epub')],
      reader_reading_stats: { totalMinutes: 0, weekHours: [0, 0, 0, 0, 0, 0, 0.04] },
      reader_thumb_for_path: (a: Record<string, unknown>) => (a.path === '/b.pdf' ? 'tl://thumb/b' : ''),
    });
    let lists: unknown[] = [];
    const thumbs: [string, string][] = [];
    await loadStartPage(['/a.txt', '/b.pdf', '/a.txt'], {
      alive: () => true,
      lists: (...a) => (lists = a),
      thumb: (p, u) => thumbs.push([p, u]),
    });
    expect((lists[0] as ReadingEntry[]).map((e) => e.path)).toEqual(['/b.pdf', '/c.epub']);
    expect(lists[1]).toEqual(['/a.txt']);
    expect(showsStats(lists[2] as never)).toBe(true);
    expect(thumbs).toEqual([['/b.pdf', 'tl://thumb/b']]);
    expect(bridge.callsOf('reader_recent_files')).toEqual([{ limit: 20 }]);
  });

  it('recent texts are the text paths of the setting only', async () => {
    installFakeBridge({ reader_recent_files: [], reader_reading_stats: null });
    let lists: unknown[] = [];
    const recent = ['/d/notes.txt', '/d/a.zip', '/d/clip.mp4', '/d/t.xlsx', '/d/flow.vsdx', '/d/r.docx',
      '/d/garbage.pdf', '/d/x.cbr', '/d/README', '/d/app.log', '/d/data.csv'];
    await loadStartPage(recent, { alive: () => true, lists: (...a) => (lists = a), thumb: () => undefined });
    expect(lists[1]).toEqual(['/d/notes.txt', '/d/README', '/d/app.log', '/d/data.csv']);
    expect(isTextPath('')).toBe(false);
  });

  it.each([
    ['/d/notes.txt', 'text'], ['/d/README', 'text'], ['/d/deck.pptx', 'slides'], ['/d/r.DOCX', 'word'],
    ['/d/t.ods', 'sheet'], ['/d/m.xmind', 'mindmap'], ['/d/moby.epub', 'book'], ['/d/a.pdf', 'pdf'],
    ['/d/p.png', 'image'], ['/d/c.cbz', 'comic'], ['/d/a.7z', 'archive'], ['/d/v.mp4', 'video'],
    ['/d/s.flac', 'audio'], ['/d/f.drawio', 'diagram'],
  ])('a card of %s without a cover shows the %s glyph', (path, glyph) => expect(coverGlyph(path)).toBe(glyph));

  it('failures leave the parts out; no reading time means no strip', async () => {
    installFakeBridge({});
    let lists: unknown[] = [];
    await loadStartPage([], { alive: () => true, lists: (...a) => (lists = a), thumb: () => undefined });
    expect(lists).toEqual([[], [], null]);
    expect(showsStats({ totalMinutes: 0, weekHours: [0, 0, 0, 0, 0, 0, 0] })).toBe(false);
  });

  it('leaving the page stops further cover requests', async () => {
    let alive = true;
    let release!: (v: string) => void;
    const bridge = installFakeBridge({
      reader_recent_files: [entry('/1.pdf'), entry('/2.pdf'), entry('/3.pdf')],
      reader_reading_stats: null,
      reader_thumb_for_path: () => new Promise((r) => (release = r)),
    });
    const thumbs: string[] = [];
    const p = loadStartPage([], { alive: () => alive, lists: () => undefined, thumb: (path) => thumbs.push(path) });
    await flush();
    alive = false;
    release('tl://x');
    await p;
    expect(thumbs).toEqual([]);
    expect(bridge.callsOf('reader_thumb_for_path')).toHaveLength(1);
  });
});

// What the start page loads: the documents to continue reading, the recent texts that are not
// among them, the reading statistics, then the covers one after another while the page lives.
import { invoke } from './bridge';
import { pickRecentTexts } from './format';
import { AUDIO_EXTENSIONS, classify, extensionOf } from './reader/formats';

export interface ReadingEntry {
  path: string;
  percent: number;
  lastOpened: number;
}
export interface ReadingStats {
  totalMinutes: number;
  weekHours: number[];
}

export interface StartPageSink {
  alive(): boolean;
  lists(reading: ReadingEntry[], texts: string[], stats: ReadingStats | null): void;
  thumb(path: string, url: string): void;
}

export async function loadStartPage(recentSetting: readonly string[], sink: StartPageSink): Promise<void> {
  let reading: ReadingEntry[] = [];
  try {
    reading = ((await invoke<ReadingEntry[]>('reader_recent_files', { limit: 20 })) ?? []).filter((e) => e && e.path);
  } catch {
    reading = [];
  }
  // The recent-files setting holds every kind the user opened; only the paths the workspace
  // opens as text are recent texts (the reader's files, refused or failed ones among them, are not).
  const texts = pickRecentTexts(recentSetting.filter(isTextPath), reading.map((e) => e.path), 10);
  let stats: ReadingStats | null = null;
  try {
    stats = await invoke<ReadingStats>('reader_reading_stats');
  } catch {
    stats = null;
  }
  if (!sink.alive()) return;
  sink.lists(reading, texts, stats);
  const done = new Set<string>();
  for (const e of reading) {
    if (!sink.alive()) return;
    if (done.has(e.path)) continue;
    try {
      const url = await invoke<string | null>('reader_thumb_for_path', { path: e.path });
      if (!sink.alive()) return;
      if (url) {
        done.add(e.path);
        sink.thumb(e.path, url);
      }
    } catch {
      // no cover for this one
    }
  }
}

export function showsStats(stats: ReadingStats | null): boolean {
  return !!stats && (stats.totalMinutes > 0 || stats.weekHours.some((h) => h > 0));
}

/** Whether the workspace opens `path` as text (no reader view claims its extension). */
export function isTextPath(path: string): boolean {
  return !!path && classify(path) === null;
}

export type CoverGlyph =
  | 'text'
  | 'pdf'
  | 'book'
  | 'image'
  | 'comic'
  | 'archive'
  | 'video'
  | 'audio'
  | 'word'
  | 'sheet'
  | 'slides'
  | 'mindmap'
  | 'diagram';

const OFFICE_GLYPHS: Record<string, CoverGlyph> = {
  docx: 'word',
  xlsx: 'sheet',
  xls: 'sheet',
  xlsb: 'sheet',
  xlsm: 'sheet',
  ods: 'sheet',
  pptx: 'slides',
  xmind: 'mindmap',
};

/** The glyph of a reading card without a cover: the kind of document it opens. */
export function coverGlyph(path: string): CoverGlyph {
  const c = classify(path);
  if (!c) return 'text';
  switch (c.engine) {
    case 'epub':
      return 'book';
    case 'image':
      return 'image';
    case 'comic':
      return 'comic';
    case 'archive':
      return 'archive';
    case 'media':
      return AUDIO_EXTENSIONS.includes(extensionOf(path)) ? 'audio' : 'video';
    case 'office':
      return OFFICE_GLYPHS[c.ext] ?? 'word';
    case 'diagram':
      return 'diagram';
    default:
      return 'pdf';
  }
}

// What the start page loads: the documents to continue reading, the recent texts that are not
// among them, the reading statistics, then the covers one after another while the page lives.
import { invoke } from './bridge';
import { pickRecentTexts } from './format';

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
  const texts = pickRecentTexts(recentSetting, reading.map((e) => e.path), 10);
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

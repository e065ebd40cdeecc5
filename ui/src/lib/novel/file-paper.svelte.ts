// The paper and typography a novel file is shown with: the file's own preference in its view
// memory, else the global default. The reading layout of the editor, the typography popover and
// the paper view all read and change the same record; `version` tells watchers it changed.
import { recall, remember } from '../reader/view-memory';
import type { Typography } from '../reader/typography';
import { normalisePaper, readNovelPaper, writeNovelPaper, type NovelPaperSettings } from './paper';

export class NovelPaperPrefs {
  version = $state(0);

  /** The preference of a file: its own, else the global default. */
  prefOf(path: string | null | undefined): NovelPaperSettings {
    void this.version;
    return (path ? recall(path).novelPaper : undefined) ?? readNovelPaper();
  }

  hasOverride(path: string | null | undefined): boolean {
    void this.version;
    return !!path && !!recall(path).novelPaper;
  }

  typographyOf(path: string | null | undefined): Typography {
    return this.prefOf(path).appearance;
  }

  /** Stores a preference for this file alone. */
  setForFile(path: string, pref: NovelPaperSettings): void {
    remember(path, { ...recall(path), novelPaper: normalisePaper(pref) });
    this.version++;
  }

  setTypography(path: string, t: Typography): void {
    this.setForFile(path, { ...this.prefOf(path), appearance: t });
  }

  /** Makes a preference the default of every novel without its own. */
  setGlobal(pref: NovelPaperSettings): void {
    writeNovelPaper(pref);
    this.version++;
  }

  /** Drops the file's own preference: it follows the global default again. */
  clearOverride(path: string): void {
    const { novelPaper: _, ...rest } = recall(path);
    remember(path, rest);
    this.version++;
  }
}

export const novelPaperPrefs = new NovelPaperPrefs();

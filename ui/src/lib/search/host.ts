// What the search column needs from the page around it: the open tabs, their texts and versions,
// activation and jumps. The editor host fills it in when it mounts.

export interface SearchTab {
  id: string;
  title: string;
  path: string | null;
  /** PDF, EPUB, pictures, media: not searched across tabs. */
  reader: boolean;
  /** A large file shown a window at a time. */
  windowed: boolean;
}

export interface SearchHost {
  tabs(): SearchTab[];
  activeTab(): string | null;
  /** The tab's text; rejects for tabs whose text is not in the editor. */
  textOf(tab: string): Promise<string>;
  /** The text's length, −1 when not known. */
  docLength(tab: string): number;
  /** The first shown line − 1 of a windowed tab, else 0. */
  lineOffsetOf(tab: string): number;
  isOutsideEditor(tab: string): boolean;
  /** The version of a tab's text; "closed" for a tab that is gone. */
  versionOf(tab: string): string;
  activate(tab: string): Promise<boolean>;
  /** Whether the active tab is in edit mode. */
  editMode(): boolean;
  settings(): Record<string, unknown>;
  patchSettings(p: Record<string, unknown>): void;
  onSearchUsed(term: string): void;
  onJump(line: number, col: number): void;
}

export const searchHost: { current: SearchHost | null } = { current: null };

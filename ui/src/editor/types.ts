// The records the editor states report to the page through their hooks.

export interface Caret {
  line: number;
  docLine: number;
  column: number;
  chars: number;
  selected: number;
}
export interface ScrollReport {
  line: number;
  fraction: number;
  ratio: number;
}
export interface DocInfo {
  lang: string;
  indent: string;
  canFold: boolean;
  canHighlight: boolean;
  highlightReason: string | null;
  partialKinds: string[];
}
export interface SearchRecord {
  search: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  regexp: boolean;
}
export interface EditorHooks {
  onDocChanged?(tab: string): void;
  onCursor?(tab: string, caret: Caret): void;
  onDocInfo?(tab: string, info: DocInfo): void;
  onSearchChange?(query: SearchRecord): void;
  onSearchCommit?(term: string): void;
  onZoomChange?(zoom: number): void;
  onScroll?(report: ScrollReport): void;
  onJump?(line: number, column: number): void;
  onContextMenu?(menu: { x: number; y: number; text: string; hasSelection: boolean }): void;
  onActivate?(tab: string): void;
}

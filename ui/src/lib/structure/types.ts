// The outline of a text as the structure panel shows it: nodes in document order with path ids.

export interface StructureNode {
  /** path id: "0", "0/3/1" */
  id: string;
  name: string;
  level: number;
  /** 1-based */
  line: number;
  endLine: number;
  kind?: string;
  value?: string;
}

export interface StructureScan {
  nodes: StructureNode[];
  truncated: boolean;
}

export interface StructureScanner {
  scan: (text: string) => StructureScan;
  maxChars: number;
  emptyText: string;
}

/** A monotonic millisecond clock; the scanners take one so tests can move time. */
export type Clock = () => number;

export interface ScanOptions {
  now?: Clock;
}

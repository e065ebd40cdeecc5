// The archive an archive tab holds: its entries and the one shown.
import type { ArchiveEntry } from './archive-tree';

export interface ArchiveRecord {
  docId: string;
  path: string;
  name: string;
  entries: ArchiveEntry[];
  entry: string | null;
  collapsed: boolean;
  loading: boolean;
  error: string;
}

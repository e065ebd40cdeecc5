// What the workspace actions reach in the editor host: the excerpt dialog, reloading marks and
// the read-aloud engine (none when the browser cannot speak).
import type { ReadAloudEngine } from '../../lib/read-aloud';
import type { ExcerptDialog } from './text-marks.svelte';

export const hostControls: {
  excerpt: ExcerptDialog | null;
  reloadMarks: () => Promise<void>;
  readAloud: ReadAloudEngine | null;
} = { excerpt: null, reloadMarks: async () => undefined, readAloud: null };

// What the workspace actions reach in the editor host: the excerpt dialog and reloading marks.
import type { ExcerptDialog } from './text-marks.svelte';

export const hostControls: {
  excerpt: ExcerptDialog | null;
  reloadMarks: () => Promise<void>;
} = { excerpt: null, reloadMarks: async () => undefined };

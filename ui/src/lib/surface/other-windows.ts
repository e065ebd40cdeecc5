// Closing the other windows of the program (pop-outs) as the user would, before the program
// exits for an update: each window's page runs its own close protocol and may stay open.
import { invoke } from '../bridge';
import { CLOSE_REQUESTED_EVENT } from '../close-protocol';

const KEEP = new Set(['snapbar']);

async function others(self: string): Promise<string[]> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows', {});
  return (labels ?? []).filter((l) => l !== self && !KEEP.has(l));
}

/**
 * Asks every other window to close and waits until they are gone or `waitMs` has passed;
 * resolves with the titles (or labels) of the windows still open.
 */
export async function closeOtherWindows(self: string, waitMs = 60_000, stepMs = 250): Promise<string[]> {
  let left = await others(self);
  if (left.length === 0) return [];
  // The same request the shell sends when the user closes the window: its page decides.
  for (const label of left) {
    await invoke('plugin:event|emit_to', { target: label, event: CLOSE_REQUESTED_EVENT, payload: { label } }).catch(() => undefined);
  }
  const until = Date.now() + waitMs;
  while (left.length && Date.now() < until) {
    await new Promise((r) => setTimeout(r, stepMs));
    left = await others(self);
  }
  if (!left.length) return [];
  const titles: string[] = [];
  for (const label of left) {
    const t = await invoke<string>('plugin:window|title', { label }).catch(() => '');
    titles.push(t || label);
  }
  return titles;
}

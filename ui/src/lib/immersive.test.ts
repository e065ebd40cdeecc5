import { describe, expect, it } from 'vitest';
import { createActions } from './actions';
import { immersive } from './immersive.svelte';

describe('focused reading', () => {
  it('F11 toggles it through the action set; off leaves it off', async () => {
    const a = createActions({ tabs: {} as never, settings: {} as never, openFiles: async () => undefined });
    immersive.off();
    const seen: boolean[] = [];
    for (let i = 0; i < 3; ++i) {
      await a['view.immersive']();
      seen.push(immersive.on);
    }
    immersive.off();
    immersive.off();
    seen.push(immersive.on);
    expect(seen).toEqual([true, false, true, false]);
  });
});

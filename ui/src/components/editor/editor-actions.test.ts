import { describe, expect, it } from 'vitest';
import type { EditorStates } from '../../editor/editor-states';
import type { TabStore } from '../../lib/tabs/tab-store.svelte';
import { createEditorActions } from './editor-actions';

describe('folding at the cursor', () => {
  it.each([
    ['view.fold', false, '光标所在处没有可折叠的块'],
    ['view.unfold', false, '光标所在处没有折起来的部分'],
    ['view.fold', true, null],
    ['view.unfold', true, null],
  ])('%s that folds %s says %s', async (id, folds, said) => {
    const tabs = { notice: null } as unknown as TabStore;
    const editor = { foldAtCursor: () => folds, unfoldAtCursor: () => folds } as unknown as EditorStates;
    await createEditorActions(tabs, editor)[id]!();
    expect(tabs.notice?.text ?? null).toBe(said);
  });
});

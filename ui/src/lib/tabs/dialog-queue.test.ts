import { describe, expect, it } from 'vitest';
import { initialButton, type DialogButton } from './dialog-queue.svelte';

const b = (value: string, kind?: DialogButton['kind']): DialogButton => ({ label: value, value, kind });

describe('initialButton', () => {
  it.each([
    ['a dangerous first button leaves the focus to the safe one', [b('discard', 'danger'), b('cancel')], 1],
    ['a primary first button keeps it', [b('ok', 'primary'), b('cancel')], 0],
    ['plain buttons start on the first', [b('a'), b('b'), b('c')], 0],
    ['two dangerous ones before a safe one', [b('x', 'danger'), b('y', 'danger'), b('cancel')], 2],
    ['all dangerous: the first', [b('x', 'danger'), b('y', 'danger')], 0],
    ['none at all', [], 0],
  ])('%s', (_name, buttons, want) => {
    expect(initialButton(buttons)).toBe(want);
  });
});

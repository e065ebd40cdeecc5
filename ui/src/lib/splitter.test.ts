import { describe, expect, it } from 'vitest';
import { dragValue, keyValue } from './splitter';

const k = { axis: 'x' as const, side: 'before' as const, step: 16, value: 200, min: 120, max: 480 };

describe('panel splitter arithmetic', () => {
  it('a pane after the bar shrinks when the bar moves right', () => {
    expect(dragValue(300, 30, 'after')).toBe(270);
    expect(dragValue(300, 30, 'before')).toBe(330);
  });
  it.each([
    ['ArrowRight', { ...k, side: 'after' as const }, 184],
    ['ArrowRight', k, 216],
    ['ArrowLeft', k, 184],
    ['ArrowDown', { ...k, axis: 'y' as const }, 216],
    ['ArrowLeft', { ...k, axis: 'y' as const }, null],
    ['Home', k, 120],
    ['End', k, 480],
    ['a', k, null],
  ])('%s', (key, opts, want) => expect(keyValue(key, opts)).toBe(want));
});

// The arithmetic of a panel splitter: a pointer drag and the keys turned into wanted values.
export type Axis = 'x' | 'y';
export type Side = 'before' | 'after';

/** The wanted value after the pointer moved `delta` pixels from where the drag started. */
export function dragValue(startValue: number, delta: number, side: Side): number {
  return startValue + (side === 'after' ? -delta : delta);
}

/** The wanted value for a key, or null when the key does nothing. */
export function keyValue(
  key: string,
  k: { axis: Axis; side: Side; step: number; value: number; min: number; max: number },
): number | null {
  const sign = k.side === 'before' ? 1 : -1;
  if (k.axis === 'x' && key === 'ArrowLeft') return k.value - k.step * sign;
  if (k.axis === 'x' && key === 'ArrowRight') return k.value + k.step * sign;
  if (k.axis === 'y' && key === 'ArrowUp') return k.value - k.step * sign;
  if (k.axis === 'y' && key === 'ArrowDown') return k.value + k.step * sign;
  if (key === 'Home') return k.min;
  if (key === 'End') return k.max;
  return null;
}

// Work that can wait for the next painted frame: a key press or a tab switch shows first, and
// what only follows from it (menu models, counts) is brought up to date right after.

/** Runs `fn` once after the next frame is painted; the returned function cancels it. */
export function afterPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  const run = () => {
    timer = null;
    fn();
  };
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = null;
      timer = setTimeout(run, 0);
    });
  } else timer = setTimeout(run, 0);
  return () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
}

/**
 * A value rebuilt after the next paint when its inputs change, or at once when it is read while
 * out of date (`current`), so a burst of changes costs one rebuild and none on the input's path.
 */
export class DeferredValue<T> {
  #value: T;
  #stale = false;
  #cancel: (() => void) | null = null;

  constructor(
    private readonly build: () => T,
    private readonly publish: (value: T) => void,
  ) {
    this.#value = build();
    publish(this.#value);
  }

  /** Marks the value out of date and schedules its rebuild. */
  invalidate(): void {
    this.#stale = true;
    this.#cancel ??= afterPaint(() => {
      this.#cancel = null;
      this.flush();
    });
  }

  /** Rebuilds now if out of date. */
  flush(): T {
    if (this.#stale) {
      this.#cancel?.();
      this.#cancel = null;
      this.#stale = false;
      this.#value = this.build();
      this.publish(this.#value);
    }
    return this.#value;
  }

  get stale(): boolean {
    return this.#stale;
  }

  dispose(): void {
    this.#cancel?.();
    this.#cancel = null;
  }
}

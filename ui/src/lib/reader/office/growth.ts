// A presentation's paper grows so that its tallest slide fits. A measurement taken at the new
// scale can come out a pixel lower, which would shrink the paper again and flip between two
// heights for ever: for the same content and font scale the grown height only ever rises.

export class SlideGrowth {
  #key = '';
  #height = 0;

  /** The content height to lay out with, given the declared one and the tallest slide measured. */
  next(key: string, declared: number, tallest: number): number {
    const measured = Math.max(declared, Math.ceil(Number.isFinite(tallest) ? tallest : 0));
    if (key !== this.#key) {
      this.#key = key;
      this.#height = measured;
    } else {
      this.#height = Math.max(this.#height, measured);
    }
    return this.#height;
  }

  reset(): void {
    this.#key = '';
    this.#height = 0;
  }
}

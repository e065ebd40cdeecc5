// When a dragged window has come to rest: a burst of move events settles once, a fixed time after
// the last of them; the moves the settling itself causes are let pass for a while.
export const SETTLE_MS = 220;
export const QUIET_MS = 800;

export interface SettleClock {
  now(): number;
  set(fn: () => void, ms: number): unknown;
  clear(t: unknown): void;
}

const realClock: SettleClock = {
  now: () => performance.now(),
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
};

export class MoveSettler {
  moving = false;
  #timer: unknown = null;
  #ignoreUntil = 0;

  constructor(
    private readonly onSettle: () => void,
    private readonly onMoving: (moving: boolean) => void = () => undefined,
    private readonly clock: SettleClock = realClock,
  ) {}

  move(): void {
    if (this.clock.now() < this.#ignoreUntil) return;
    if (!this.moving) {
      this.moving = true;
      this.onMoving(true);
    }
    if (this.#timer !== null) this.clock.clear(this.#timer);
    this.#timer = this.clock.set(() => this.#settle(), SETTLE_MS);
  }

  #settle(): void {
    this.#timer = null;
    this.moving = false;
    this.onMoving(false);
    this.#ignoreUntil = this.clock.now() + QUIET_MS;
    this.onSettle();
  }

  dispose(): void {
    if (this.#timer !== null) this.clock.clear(this.#timer);
    this.#timer = null;
  }
}

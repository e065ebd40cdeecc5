// The page stepper a mounted reader view may offer the reader host (for views whose steps are
// not single pages, such as spreads of two).

export type Stepper = (delta: number) => void;

let current: Stepper | null = null;

export function registerStepper(step: Stepper): () => void {
  current = step;
  return () => {
    if (current === step) current = null;
  };
}

export function stepper(): Stepper | null {
  return current;
}

// The one place where the reader view on screen offers its find function to the main window
// (Ctrl+F, F3 and Shift+F3 reach it through here).

export interface FindFunctions {
  open(): void;
  next(): void;
  prev(): void;
}

export interface FindProvider {
  find: FindFunctions;
}

let current: FindProvider | null = null;

/** Holds the provider; the returned function empties the slot only while it still holds it. */
export function registerFindProvider(p: FindProvider): () => void {
  current = p;
  return () => {
    if (current === p) current = null;
  };
}

export function findProvider(): FindProvider | null {
  return current;
}

export function findFunctions(): FindFunctions | null {
  return current?.find ?? null;
}

// Confirmation requests wait in order; the oldest is on screen and answering it shows the next.
export interface DialogButton {
  label: string;
  value: string;
  kind?: 'danger' | 'primary';
}

/**
 * The button a question opens with: the first one that is not dangerous, so that Enter never
 * throws work away; the first button when all of them are.
 */
export function initialButton(buttons: readonly DialogButton[]): number {
  const i = buttons.findIndex((b) => b.kind !== 'danger');
  return i < 0 ? 0 : i;
}

export interface DialogRequest {
  title: string;
  message: string;
  buttons: DialogButton[];
}

interface Waiting {
  request: DialogRequest;
  resolve: (value: string) => void;
}

export class DialogQueue {
  current = $state<DialogRequest | null>(null);
  /** Counts requests shown so far; a view moves the focus when it changes. */
  shown = $state(0);
  #queue: Waiting[] = [];

  ask(request: DialogRequest): Promise<string> {
    return new Promise((resolve) => {
      this.#queue.push({ request, resolve });
      if (this.#queue.length === 1) this.#show();
    });
  }

  answer(value: string): void {
    const head = this.#queue.shift();
    if (!head) return;
    head.resolve(value);
    this.#show();
  }

  #show(): void {
    this.current = this.#queue[0]?.request ?? null;
    if (this.current) this.shown++;
  }
}

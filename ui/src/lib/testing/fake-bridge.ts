// A stand-in for the shell's window.__KL_IPC__ in page unit tests: records every call and
// answers from a table of handlers (a value, or a function of the arguments; a rejection is
// written as a function that throws).
type Listener = (m: { event: string; id: number; payload: unknown }) => void;
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, Answer>;
  answer(cmd: string, a: Answer): void;
  dispatch(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listening(event: string): boolean;
}

export function installFakeBridge(table: Record<string, Answer> = {}): FakeBridge {
  const listeners = new Map<number, { event: string; fn: Listener }>();
  let next = 1;
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(Object.entries(table)),
    answer(cmd, a) {
      fake.answers.set(cmd, a);
    },
    dispatch(event, payload) {
      for (const [id, l] of [...listeners]) if (l.event === event) l.fn({ event, id, payload });
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    listening(event) {
      return [...listeners.values()].some((l) => l.event === event);
    },
  };
  const ipc = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      fake.calls.push({ cmd, args });
      if (cmd.startsWith('plugin:event|')) return null;
      if (!fake.answers.has(cmd)) throw `Command ${cmd} not found`;
      const a = fake.answers.get(cmd);
      return typeof a === 'function' ? await (a as (x: Record<string, unknown>) => unknown)(args) : a;
    },
    listen: (event: string, fn: Listener) => {
      listeners.set(next, { event, fn });
      return next++;
    },
    unlisten: (id: number) => void listeners.delete(id),
  };
  (globalThis as { window?: unknown }).window = { __KL_IPC__: ipc };
  return fake;
}

export function removeFakeBridge(): void {
  delete (globalThis as { window?: unknown }).window;
}

/** Lets every queued promise callback run. */
export async function flush(times = 10): Promise<void> {
  for (let i = 0; i < times; ++i) await Promise.resolve();
}

// The one door from page code to the back end: commands (invoke), events from the back end and
// from other windows (listen), events to other windows (emit, emitTo). The shell installs
// window.__KL_IPC__ before any page script runs; its calling functions are claimed once, when
// this module loads, and kept here: a same-origin frame of the page (a chapter) reaches
// everything on `window` but not this module's closure.

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;

interface NativeCalls {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  /** The same, with the text argument `bodyKey` sent as raw UTF-8 bytes in a request body. */
  invokeWithBody?(cmd: string, args: unknown, bodyKey: string, body: string | Uint8Array): Promise<unknown>;
  /** A scheme URL's whole UTF-8 text answer as one string, handed over in the call's reply. */
  text?(url: string): Promise<string>;
  listen(event: string, fn: (m: EventMessage<unknown>) => void): number;
  unlisten(id: number): void;
}

/** What the shell puts on `window`; page tests put the calls on it directly. */
interface NativeIpc {
  /** The label of the window this page runs in. */
  label?: string;
  /** Hands the calling functions out once (null afterwards). */
  claim?(): NativeCalls | null;
  invoke?: NativeCalls['invoke'];
}

declare global {
  interface Window {
    __KL_IPC__?: NativeIpc;
  }
}

// The host object seen last and what it handed out (page tests install a fresh stand-in, with
// the calls on it directly, for each case).
let host: NativeIpc | undefined;
let calls: NativeCalls | null = null;

function claimed(): NativeCalls | null {
  const ipc = globalThis.window?.__KL_IPC__;
  if (ipc !== host) {
    host = ipc;
    calls = !ipc ? null : ipc.claim ? ipc.claim() : ipc.invoke ? (ipc as unknown as NativeCalls) : null;
  }
  return calls;
}
// Claimed now, before the page makes any frame.
claimed();

function native(): NativeCalls {
  const ipc = claimed();
  if (!ipc) throw new Error('[Kestrolane] bridge unavailable: page not hosted by the shell');
  return ipc;
}

/** Calls a back-end command; rejects with the command's error value (record or string). */
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let ipc: NativeCalls;
  try {
    ipc = native();
  } catch (e) {
    return Promise.reject(e);
  }
  return ipc.invoke(cmd, args ?? {}) as Promise<T>;
}

/**
 * Calls a back-end command whose long text argument `bodyKey` travels as raw UTF-8 bytes beside
 * the other arguments: no JSON of the text is written here, and the shell reads it off its main
 * thread. Outside such a shell the text goes in the arguments as usual.
 */
export async function invokeWithBody<T>(
  cmd: string,
  args: Record<string, unknown>,
  bodyKey: string,
  body: string | Uint8Array,
): Promise<T> {
  const ipc = native();
  if (ipc.invokeWithBody) return (await ipc.invokeWithBody(cmd, args, bodyKey, body)) as T;
  const text = typeof body === 'string' ? body : new TextDecoder().decode(body);
  return (await ipc.invoke(cmd, { ...args, [bodyKey]: text })) as T;
}

/**
 * The shell's loader of a scheme URL's whole text answer in one piece, or null outside the
 * shell (the view's own fetch reads such an answer 8 KiB per round of the program's main loop).
 */
export function wholeTextLoader(): ((url: string) => Promise<string>) | null {
  const ipc = claimed();
  return ipc?.text ? (url) => ipc.text!(url) : null;
}

/** Listens to an event; the returned function stops listening. */
export async function listen<T>(event: string, cb: EventCallback<T>): Promise<UnlistenFn> {
  const ipc = native();
  const id = ipc.listen(event, cb as (m: EventMessage<unknown>) => void);
  await ipc.invoke('plugin:event|listen', { event, handler: id }).catch(() => undefined);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    ipc.unlisten(id);
    void ipc.invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window labelled `target`. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

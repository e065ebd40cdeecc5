import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, emitTo, invoke, invokeWithBody, listen } from './bridge';

type Listener = (m: { event: string; id: number; payload: unknown }) => void;

function fakeIpc(answer: (cmd: string, args: unknown) => Promise<unknown>) {
  const listeners = new Map<number, { event: string; fn: Listener }>();
  let next = 1;
  const ipc = {
    invoke: vi.fn(answer),
    listen: (event: string, fn: Listener) => {
      listeners.set(next, { event, fn });
      return next++;
    },
    unlisten: (id: number) => listeners.delete(id),
    dispatch: (event: string, payload: unknown) =>
      listeners.forEach((l, id) => l.event === event && l.fn({ event, id, payload })),
  };
  (globalThis as { window?: unknown }).window = { __KL_IPC__: ipc };
  return ipc;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('invoke', () => {
  it('passes the command and an empty record when there are no arguments', async () => {
    const ipc = fakeIpc(async () => 'linux');
    await expect(invoke<string>('platform')).resolves.toBe('linux');
    expect(ipc.invoke).toHaveBeenCalledWith('platform', {});
  });

  it('rejects with the back end error value unchanged', async () => {
    const record = { kind: 'invalid', message: '坏参数', detail: null };
    fakeIpc(async () => Promise.reject(record));
    await expect(invoke('x', { a: 1 })).rejects.toEqual(record);
  });

  it('rejects instead of throwing when the page is not hosted by the shell', async () => {
    await expect(invoke('platform')).rejects.toThrow(/bridge unavailable/);
  });
});

describe('listen', () => {
  it('delivers matching events until unlistened', async () => {
    const ipc = fakeIpc(async () => null);
    const got: unknown[] = [];
    const stop = await listen<string[]>('sm://open-files', (m) => got.push(m.payload));
    ipc.dispatch('sm://open-files', ['/a.txt']);
    ipc.dispatch('sm://other', ['/b.txt']);
    stop();
    stop();
    ipc.dispatch('sm://open-files', ['/c.txt']);
    expect(got).toEqual([['/a.txt']]);
  });
});

describe('emit', () => {
  it.each([
    [() => emit('sm://x', { n: 1 }), 'plugin:event|emit', { event: 'sm://x', payload: { n: 1 } }],
    [() => emit('sm://x'), 'plugin:event|emit', { event: 'sm://x', payload: null }],
    [
      () => emitTo('popout-1', 'sm://y', 2),
      'plugin:event|emit_to',
      { target: 'popout-1', event: 'sm://y', payload: 2 },
    ],
  ])('sends events through the event plug-in', async (call, cmd, args) => {
    const ipc = fakeIpc(async () => null);
    await call();
    expect(ipc.invoke).toHaveBeenCalledWith(cmd, args);
  });
});

describe('invokeWithBody', () => {
  it('hands the text to the shell as a body, or puts it in the arguments when the shell takes none', async () => {
    const ipc = fakeIpc(async () => null) as ReturnType<typeof fakeIpc> & { invokeWithBody?: unknown };
    const bytes = new TextEncoder().encode('文字');
    await invokeWithBody('clip_export', { path: '/p' }, 'content', bytes);
    expect(ipc.invoke).toHaveBeenCalledWith('clip_export', { path: '/p', content: '文字' });
    const withBody = vi.fn(async () => 'ok');
    ipc.invokeWithBody = withBody;
    await expect(invokeWithBody('clip_export', { path: '/p' }, 'content', bytes)).resolves.toBe('ok');
    expect(withBody).toHaveBeenCalledWith('clip_export', { path: '/p' }, 'content', bytes);
  });
});

describe('the shell host', () => {
  it('hands its calls out once: the page keeps them, a later claim (a frame) gets nothing', async () => {
    const invokeFn = vi.fn(async () => 'linux');
    let handed = false;
    const claim = vi.fn(() => {
      if (handed) return null;
      handed = true;
      return { invoke: invokeFn, listen: () => 1, unlisten: () => undefined };
    });
    const host = { label: 'main', claim, dispatch: () => undefined };
    (globalThis as { window?: unknown }).window = { __KL_IPC__: host };
    await expect(invoke<string>('platform')).resolves.toBe('linux');
    await expect(invoke<string>('platform')).resolves.toBe('linux');
    expect(claim).toHaveBeenCalledTimes(1);
    expect(invokeFn).toHaveBeenCalledTimes(2);
    expect(host.claim()).toBeNull();
    expect('invoke' in host).toBe(false);
  });

  it('a host whose calls were claimed elsewhere leaves the page without a bridge', async () => {
    (globalThis as { window?: unknown }).window = { __KL_IPC__: { label: 'main', claim: () => null } };
    await expect(invoke('platform')).rejects.toThrow(/bridge unavailable/);
  });
});

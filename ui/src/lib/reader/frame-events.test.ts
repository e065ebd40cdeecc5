// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CHAPTER_FRAME_SANDBOX,
  codeOfKeyCode,
  frameEvent,
  frameEventsMissing,
  keyOfIdentifier,
  listenInFrame,
  type RawFrameEvent,
} from './frame-events';

describe('chapter frame events', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).__klFrameListen;
    delete (globalThis as Record<string, unknown>).__klFrameUnlisten;
    delete (globalThis as Record<string, unknown>).__KL_IPC__;
  });

  it.each([
    [false, false, false],
    [false, true, false],
    [true, true, false],
    [true, false, true],
  ] as const)('in the program %s, with the extension %s: missing %s', (inProgram, loaded, missing) => {
    if (inProgram) Object.assign(globalThis, { __KL_IPC__: { invoke: () => Promise.resolve(null) } });
    if (loaded) Object.assign(globalThis, { __klFrameListen: () => 1, __klFrameUnlisten: () => {} });
    expect(frameEventsMissing()).toBe(missing);
  });

  it('the chapter frame may be read by the page and runs no script', () => {
    expect(CHAPTER_FRAME_SANDBOX.split(/\s+/)).toEqual(['allow-same-origin']);
  });

  it.each([
    ['U+0041', false, 'a'], ['U+0041', true, 'A'], ['U+0031', false, '1'], ['U+0020', false, ' '], ['U+001B', false, 'Escape'],
    ['U+0009', true, 'Tab'], ['U+0008', false, 'Backspace'], ['U+007F', false, 'Delete'], ['Down', false, 'ArrowDown'],
    ['Up', false, 'ArrowUp'], ['Left', false, 'ArrowLeft'], ['Right', false, 'ArrowRight'], ['PageDown', false, 'PageDown'],
    ['Home', false, 'Home'], ['F3', false, 'F3'], ['Enter', false, 'Enter'], ['', false, 'Unidentified'],
  ] as const)('key identifier %j (shift %s) is the key %j', (id, shift, key) => expect(keyOfIdentifier(id, shift)).toBe(key));

  it.each([
    [70, 'KeyF'], [48, 'Digit0'], [57, 'Digit9'], [114, 'F3'], [40, 'ArrowDown'], [32, 'Space'], [219, 'BracketLeft'], [0, ''],
  ] as const)('key code %i is the code %j', (n, code) => expect(codeOfKeyCode(n)).toBe(code));

  it('a described event reads like the DOM event and carries preventDefault back', () => {
    const raw: RawFrameEvent = { type: 'keydown', keyIdentifier: 'U+0046', keyCode: 70, ctrlKey: true, shiftKey: false, defaultPrevented: false, propagationStopped: false };
    const e = frameEvent(raw) as KeyboardEvent;
    expect([e.key, e.code, e.ctrlKey, e.defaultPrevented]).toEqual(['f', 'KeyF', true, false]);
    e.preventDefault();
    e.stopPropagation();
    expect([raw.defaultPrevented, raw.propagationStopped]).toEqual([true, true]);
    const w = frameEvent({ type: 'wheel', wheelDeltaX: 0, wheelDeltaY: -120, defaultPrevented: false, propagationStopped: false }) as WheelEvent;
    expect(w.deltaMode).toBe(0);
    expect(w.deltaY).toBeCloseTo(Math.pow(window.innerHeight, 2 / 3), 5);
  });

  it('goes through the extension where it is loaded, on the root for the wheel and on the window when asked', () => {
    const calls: unknown[][] = [];
    const handlers: ((raw: RawFrameEvent) => void)[] = [];
    const off = vi.fn();
    Object.assign(globalThis, {
      __klFrameListen: (node: Node, type: string, h: (raw: RawFrameEvent) => void, capture: boolean, onWindow: boolean) => {
        calls.push([node, type, capture, onWindow]);
        handlers.push(h);
        return calls.length;
      },
      __klFrameUnlisten: off,
    });
    const doc = document.implementation.createHTMLDocument('c');
    const seen: string[] = [];
    const stop = listenInFrame(doc, 'click', (e) => seen.push(`${e.type} ${(e as MouseEvent).clientX}`), true);
    listenInFrame(doc, 'wheel', () => {}, { passive: false });
    listenInFrame(window, 'resize', () => {});
    expect(calls).toEqual([[doc, 'click', true, false], [doc.documentElement, 'wheel', false, false], [document, 'resize', false, true]]);
    handlers[0]({ type: 'click', clientX: 12, defaultPrevented: false, propagationStopped: false });
    expect(seen).toEqual(['click 12']);
    stop();
    expect(off).toHaveBeenCalledWith(1);
  });

  it('adds the ordinary listener without the extension', () => {
    const doc = document.implementation.createHTMLDocument('c');
    const seen: string[] = [];
    const stop = listenInFrame(doc, 'keydown', (e) => seen.push((e as KeyboardEvent).key));
    doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
    stop();
    doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'y' }));
    expect(seen).toEqual(['x']);
  });
});

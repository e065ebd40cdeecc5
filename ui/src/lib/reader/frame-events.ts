// Listeners on the documents of chapter frames. The frames run no script (their sandbox lacks
// "allow-scripts"), and WebKit then calls no script listener on their nodes, this page's
// included. Where the program's web process extension is loaded, it gives the page
// `__klFrameListen`: a listener outside script on the frame's node that calls the page's handler
// with a plain description of the event, and applies the handler's preventDefault() when it
// returns. Without it (tests, other engines) the ordinary listener is added.

/** What the extension hands the handler. */
export interface RawFrameEvent {
  type: string;
  target?: EventTarget;
  clientX?: number;
  clientY?: number;
  button?: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  keyIdentifier?: string;
  keyCode?: number;
  wheelDeltaX?: number;
  wheelDeltaY?: number;
  defaultPrevented: boolean;
  propagationStopped: boolean;
}

type Native = (node: Node, type: string, handler: (raw: RawFrameEvent) => void, capture: boolean, onWindow: boolean) => number;

interface FrameEventHost {
  __klFrameListen?: Native;
  __klFrameUnlisten?: (id: number) => void;
}

const NAMED: Record<string, string> = {
  Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight',
  'U+0008': 'Backspace', 'U+0009': 'Tab', 'U+001B': 'Escape', 'U+007F': 'Delete', 'U+0020': ' ',
};

/** The `key` of a key named by its legacy identifier ("U+0041", "PageDown", "Down"). */
export function keyOfIdentifier(id: string, shift: boolean): string {
  if (NAMED[id]) return NAMED[id];
  const m = /^U\+([0-9A-Fa-f]{4,6})$/.exec(id);
  if (!m) return id || 'Unidentified';
  const ch = String.fromCodePoint(parseInt(m[1], 16));
  return shift ? ch.toUpperCase() : ch.toLowerCase();
}

const CODES: Record<number, string> = {
  8: 'Backspace', 9: 'Tab', 13: 'Enter', 27: 'Escape', 32: 'Space', 33: 'PageUp', 34: 'PageDown', 35: 'End',
  36: 'Home', 37: 'ArrowLeft', 38: 'ArrowUp', 39: 'ArrowRight', 40: 'ArrowDown', 45: 'Insert', 46: 'Delete',
  186: 'Semicolon', 187: 'Equal', 188: 'Comma', 189: 'Minus', 190: 'Period', 191: 'Slash', 192: 'Backquote',
  219: 'BracketLeft', 220: 'Backslash', 221: 'BracketRight', 222: 'Quote',
};

/** The `code` of a key from its legacy key code (US layout). */
export function codeOfKeyCode(n: number): string {
  if (n >= 65 && n <= 90) return `Key${String.fromCharCode(n)}`;
  if (n >= 48 && n <= 57) return `Digit${n - 48}`;
  if (n >= 112 && n <= 135) return `F${n - 111}`;
  return CODES[n] ?? '';
}

function notchPixels(): number {
  const h = typeof window !== 'undefined' ? window.top?.innerHeight ?? window.innerHeight : 0;
  return h > 0 ? Math.pow(h, 2 / 3) : 40;
}

/** The handler's view of a described event: the fields of a DOM event it reads. */
export function frameEvent(raw: RawFrameEvent): Event {
  const e = raw as RawFrameEvent & Record<string, unknown>;
  if (raw.keyIdentifier !== undefined) {
    e.key = keyOfIdentifier(raw.keyIdentifier, !!raw.shiftKey);
    e.code = codeOfKeyCode(raw.keyCode ?? 0);
    e.repeat = false;
  }
  if (raw.wheelDeltaY !== undefined) {
    // One notch is 120 in the legacy delta; WebKitGTK scrolls the view's height to the power 2/3
    // for it.
    const step = notchPixels();
    e.deltaX = (-(raw.wheelDeltaX ?? 0) / 120) * step;
    e.deltaY = (-raw.wheelDeltaY / 120) * step;
    e.deltaZ = 0;
    e.deltaMode = 0;
  }
  e.preventDefault = () => {
    raw.defaultPrevented = true;
  };
  e.stopPropagation = () => {
    raw.propagationStopped = true;
  };
  return e as unknown as Event;
}

function isWindow(t: EventTarget): t is Window {
  return !('nodeType' in t) && 'document' in t;
}

/**
 * Listens to `type` on a node or the window of a chapter frame's document; the returned function
 * stops it. Wheel listeners asked for on a document listen on its root element (a document's are
 * passive, and the chapter views cancel the wheel's own scrolling).
 */
export function listenInFrame(
  target: EventTarget | null | undefined,
  type: string,
  fn: (e: Event) => void,
  options?: boolean | AddEventListenerOptions,
): () => void {
  if (!target) return () => {};
  const capture = typeof options === 'boolean' ? options : !!options?.capture;
  const host = globalThis as unknown as FrameEventHost;
  const listen = host.__klFrameListen;
  if (typeof listen === 'function') {
    let node: Node | null = null;
    const onWindow = isWindow(target);
    if (onWindow) node = (target as Window).document;
    else if ('nodeType' in target) node = target as unknown as Node;
    if (node && type === 'wheel' && node.nodeType === 9) node = (node as Document).documentElement ?? node;
    if (node) {
      const id = listen(node, type, (raw) => fn(frameEvent(raw)), capture, onWindow);
      if (id) return () => host.__klFrameUnlisten?.(id);
    }
  }
  target.addEventListener(type, fn, options);
  return () => target.removeEventListener(type, fn, options);
}

/**
 * True when the page runs in the program's window (the shell's bridge is there) but the web
 * process extension gave it no `__klFrameListen`: the extension failed to load, and the chapter
 * frames' selections, menu, keys and wheel reach WebKit's own handling instead of the view.
 */
export function frameEventsMissing(): boolean {
  const g = globalThis as unknown as FrameEventHost & { __KL_IPC__?: unknown };
  return g.__KL_IPC__ !== undefined && typeof g.__klFrameListen !== 'function';
}

/** What the view tells the user, once, when the extension is missing. */
export const FRAME_EVENTS_MISSING_TEXT =
  '阅读组件 lib/webext/libkl_frame_events.so 未能加载：章节内的划选批注、右键菜单、按键与滚轮不可用';

/** The sandbox of a chapter frame: this page may read its document; nothing in it runs script. */
export const CHAPTER_FRAME_SANDBOX = 'allow-same-origin';

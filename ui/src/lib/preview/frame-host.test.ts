import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PreviewFrameHost } from './frame-host';

// A frame whose document never calls its listeners (as a frame with scripts disabled): the host
// has to notice scrolling by itself.
function fakeFrame() {
  const el = { scrollTop: 0, scrollHeight: 2000, clientHeight: 500 };
  const blocks = [10, 20, 30].map((line, i) => ({
    getAttribute: () => String(line),
    getBoundingClientRect: () => ({ top: i * 300 - el.scrollTop, height: 300 }),
  }));
  const doc = {
    scrollingElement: el,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    querySelectorAll: () => blocks,
    getElementById: () => ({ innerHTML: '' }),
    head: null,
  };
  let onLoad: (() => void) | null = null;
  const frame = {
    contentDocument: doc,
    contentWindow: { addEventListener: () => undefined, removeEventListener: () => undefined },
    addEventListener: (_: string, fn: () => void) => (onLoad = fn),
    removeEventListener: () => undefined,
    set srcdoc(_: string) {},
  };
  return { el, frame: frame as unknown as HTMLIFrameElement, load: () => onLoad?.() };
}

describe('the frame host notices scrolling without the frame’s events', () => {
  let frames: (() => void)[] = [];
  const step = () => {
    const due = frames;
    frames = [];
    due.forEach((f) => f());
  };
  beforeEach(() => {
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('reports a reader’s scroll once, and not the scroll it made itself', () => {
    const f = fakeFrame();
    const lines: number[] = [];
    const host = new PreviewFrameHost(f.frame, { onScroll: (l) => lines.push(l) });
    host.mount('<html></html>');
    f.load();
    step();
    expect(lines).toEqual([]);
    // The reader scrolls to the second block's top.
    f.el.scrollTop = 300;
    step();
    step();
    expect(lines).toEqual([20]);
    // The host's own move is not news.
    host.scrollTo(600);
    step();
    expect(lines).toEqual([20]);
    host.destroy();
    f.el.scrollTop = 0;
    step();
    expect(lines).toEqual([20]);
  });
});

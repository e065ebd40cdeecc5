// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderMarkdownBlocks } from '../markdown/render';
import { PreviewFrameHost } from './frame-host';

// jsdom lays nothing out: every block is 100 px tall, 300 px when its text says "tall", laid
// one below the other in the root; the frame's scroll position is a plain number.
function laidOutFrame() {
  const doc = document.implementation.createHTMLDocument('f');
  const root = doc.createElement('div');
  root.id = 'sm-root';
  doc.body.appendChild(root);
  const scroller = { scrollTop: 0, clientHeight: 500, get scrollHeight() { return bottom(root.lastElementChild); } };
  Object.defineProperty(doc, 'scrollingElement', { value: scroller });
  const height = (el: Element) => (el.textContent?.includes('tall') ? 300 : 100);
  function bottom(el: Element | null): number {
    let y = 0;
    for (let e = root.firstElementChild; e; e = e.nextElementSibling) {
      y += height(e);
      if (e === el) break;
    }
    return y;
  }
  let rects = 0;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    rects++;
    let el: Element = this;
    while (el.parentElement && el.parentElement !== root) el = el.parentElement;
    const b = bottom(el) - scroller.scrollTop;
    const h = height(el);
    return { top: b - h, bottom: b, height: h, left: 0, right: 0, width: 0, x: 0, y: b - h, toJSON() {} } as DOMRect;
  });
  let onLoad: (() => void) | null = null;
  const frame = {
    contentDocument: doc,
    contentWindow: { addEventListener: () => undefined, removeEventListener: () => undefined },
    addEventListener: (_: string, fn: () => void) => (onLoad = fn),
    removeEventListener: () => undefined,
    set srcdoc(_: string) {},
  } as unknown as HTMLIFrameElement;
  return { scroller, frame, load: () => onLoad?.(), rects: () => rects };
}

const md = (n: number, edit?: [number, string]) =>
  Array.from({ length: n }, (_, i) => (edit && edit[0] === i ? edit[1] : `para ${i}`)).join('\n\n') + '\n';

describe('a render of an edit keeps the reader’s place in the frame', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['at the very top, a shown block grows: the frame stays at the top', 0, [3, 'para 3 tall'], 0],
    ['a block above the top grows: the view moves down with it', 500, [2, 'para 2 tall'], 700],
    ['a block below the view grows: nothing moves', 500, [12, 'para 12 tall'], 500],
    ['the block at the top grows: the next one keeps its place', 500, [5, 'para 5 tall'], 700],
    ['half-way into a block above which one grows', 550, [1, 'para 1 tall'], 750],
  ] as const)('%s', (_name, top, edit, want) => {
    const f = laidOutFrame();
    const host = new PreviewFrameHost(f.frame);
    host.mount('<html></html>');
    f.load();
    host.setBlocks(renderMarkdownBlocks(md(400)).blocks);
    f.scroller.scrollTop = top;
    const before = f.rects();
    host.setBlocks(renderMarkdownBlocks(md(400, [...edit])).blocks, null, true);
    expect(f.scroller.scrollTop).toBe(want);
    // A handful of positions are read, not one per block.
    expect(f.rects() - before).toBeLessThan(20);
    // Positions asked for afterwards come from the new layout.
    expect(host.yForLine(1 + 2 * 13)).toBe(1300 + 200);
    host.destroy();
  });
});

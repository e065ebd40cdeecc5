// @vitest-environment jsdom
// Tab inside a modal panel moves the focus to the next element that can take it: a field
// followed only by what a closed <details> folds away hands the focus on (to the summary)
// instead of keeping it, so the field's value is stored when it is left.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { trapFocus, type FocusTrap } from './focus-trap';

let trap: FocusTrap | null = null;
let restoreRects: (() => void) | null = null;

beforeEach(() => {
  // jsdom lays nothing out: every element counts as drawn unless marked.
  const original = Element.prototype.getClientRects;
  Element.prototype.getClientRects = function (this: Element) {
    return (this.closest('[data-undrawn]') ? [] : [{}]) as unknown as DOMRectList;
  };
  restoreRects = () => (Element.prototype.getClientRects = original);
});
afterEach(() => {
  trap?.release();
  trap = null;
  restoreRects?.();
  document.body.innerHTML = '';
});

const tab = (shift = false) =>
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true }));
const focused = () => (document.activeElement as HTMLElement | null)?.id ?? null;

async function panel(html: string): Promise<HTMLElement> {
  document.body.innerHTML = `<div id="panel">${html}</div>`;
  const el = document.getElementById('panel')!;
  trap = trapFocus(el, () => undefined);
  await Promise.resolve();
  return el;
}

describe('the focus trap', () => {
  it.each([
    [
      'a closed details: its summary, not what it folds',
      '<button id="close">x</button><input id="size"><details><summary id="more">more</summary><input id="zoom"></details>',
      ['size', 'more', 'close', 'size'],
    ],
    [
      'an open details: the summary, then its fields',
      '<button id="close">x</button><input id="size"><details open><summary id="more">more</summary><input id="zoom"></details>',
      ['size', 'more', 'zoom', 'close'],
    ],
    [
      'an element not drawn is passed over',
      '<button id="close">x</button><input id="size"><input id="gone" data-undrawn><button id="ok">ok</button>',
      ['size', 'ok', 'close', 'size'],
    ],
  ])('%s', async (_, html, want) => {
    await panel(html);
    document.getElementById('size')!.focus();
    const seen = [focused()];
    for (let i = 1; i < want.length; i++) {
      tab();
      seen.push(focused());
    }
    expect(seen).toEqual(want);
  });

  it('Shift+Tab goes back, wrapping from the first to the last', async () => {
    await panel('<button id="close">x</button><input id="size"><details><summary id="more">more</summary><input id="zoom"></details>');
    document.getElementById('close')!.focus();
    tab(true);
    expect(focused()).toBe('more');
    tab(true);
    expect(focused()).toBe('size');
  });

  it('an element that refuses the focus is skipped for the next one', async () => {
    const el = await panel('<input id="size"><input id="stuck"><button id="ok">ok</button>');
    const stuck = el.querySelector<HTMLElement>('#stuck')!;
    stuck.focus = () => undefined;
    document.getElementById('size')!.focus();
    tab();
    expect(focused()).toBe('ok');
  });
});

// An element's tooltip (its title) is drawn by the window, and the window looks at what is under
// the pointer only when the pointer moves. When the element under a resting pointer goes away or
// changes (a tab switch, a list drawn again, a panel closed, its title taken off), the tooltip
// would stay over whatever is there now. So while the pointer rests on a titled element, that
// element is checked a few times a second, and on a change the window is asked to look again at
// what is under the pointer: the tooltip then follows what is there, or goes.

import { invoke } from './bridge';

export interface TitledTarget {
  el: Element | null;
  title: string | null;
}

const NONE: TitledTarget = { el: null, title: null };

/** The element whose title a pointer over `el` would show, and that title. */
export function titledTarget(el: Element | null): TitledTarget {
  const t = el?.closest('[title]') ?? null;
  return t ? { el: t, title: t.getAttribute('title') } : NONE;
}

export const sameTarget = (a: TitledTarget, b: TitledTarget) => a.el === b.el && a.title === b.title;

/**
 * Watches the titled element under the pointer in `win`; calls `recheck` with the pointer's
 * place in the page once each time it goes away or changes while the pointer rests. Returns the
 * function that stops watching.
 */
export function watchTooltipTarget(win: Window, recheck: (x: number, y: number) => void, periodMs = 200): () => void {
  let x = 0;
  let y = 0;
  let current = NONE;
  let timer: number | null = null;
  const stop = () => {
    if (timer !== null) win.clearInterval(timer);
    timer = null;
  };
  const follow = (t: TitledTarget) => {
    current = t;
    if (!t.el) stop();
    else if (timer === null) timer = win.setInterval(check, periodMs);
  };
  function check() {
    const now = titledTarget(win.document.elementFromPoint(x, y));
    if (sameTarget(now, current)) return;
    follow(now);
    recheck(x, y);
  }
  const onMove = (e: PointerEvent) => {
    x = e.clientX;
    y = e.clientY;
    const el = e.target as Node | null;
    follow(titledTarget(el && el.nodeType === Node.ELEMENT_NODE ? (el as Element) : null));
  };
  // Out of the page (or into a frame, whose titles are its own): nothing here to watch.
  const onOut = (e: PointerEvent) => {
    if (!e.relatedTarget) follow(NONE);
  };
  win.addEventListener('pointermove', onMove, { capture: true, passive: true });
  win.addEventListener('pointerout', onOut, { capture: true, passive: true });
  return () => {
    stop();
    win.removeEventListener('pointermove', onMove, { capture: true });
    win.removeEventListener('pointerout', onOut, { capture: true });
  };
}

/**
 * Keeps the window's tooltip on the element it belongs to, for the life of the page. The window
 * looks again only when its pointer is at the place the page was last told of.
 */
export function keepTooltipsOnTarget(win: Window = window): () => void {
  return watchTooltipTarget(win, (x, y) => void invoke('plugin:webview|recheck_pointer', { x, y }).catch(() => undefined));
}

/**
 * Takes the window's tooltip away at once (the page now shows something else there: another
 * tab), and the window looks again at what is under the pointer, wherever it is.
 */
export function hideTooltip(): void {
  void invoke('plugin:webview|recheck_pointer', { hide: true }).catch(() => undefined);
}

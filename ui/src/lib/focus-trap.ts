// Keeps the keyboard inside a modal panel: everything beside it is inert, Tab cycles through
// its focusable elements, Escape calls the close function, and the focus goes back at the end.
import { isTabKey } from './shortcuts';

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], summary, [tabindex]:not([tabindex="-1"])';

/**
 * Whether the focus can go to `el`: drawn and not inert. What a closed <details> folds away
 * cannot take the focus (the web view may still give it boxes); its summary can.
 */
function reachable(el: HTMLElement): boolean {
  if (el.getClientRects().length === 0 || el.closest('[inert]')) return false;
  const closed = el.closest('details:not([open])');
  return !closed || (el.tagName === 'SUMMARY' && el.parentElement === closed);
}

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(reachable);
}

/** Focuses the element `step` places on from `from` (wrapping), skipping any that refuse it. */
function focusFrom(list: HTMLElement[], from: number, step: 1 | -1): void {
  const n = list.length;
  for (let k = 1; k <= n; k++) {
    const el = list[(((from + step * k) % n) + n) % n];
    el.focus();
    if (document.activeElement === el) return;
  }
}

export interface FocusTrap {
  setClose(fn: () => void): void;
  release(): void;
}

export function trapFocus(panel: HTMLElement, close: () => void, initial?: () => HTMLElement | null): FocusTrap {
  const before = document.activeElement as HTMLElement | null;
  const inerted: { el: HTMLElement; was: boolean }[] = [];
  for (let node: HTMLElement | null = panel; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sib of [...parent.children] as HTMLElement[]) {
      if (sib === node) continue;
      inerted.push({ el: sib, was: sib.inert });
      sib.inert = true;
    }
  }
  queueMicrotask(() => (initial?.() ?? focusables(panel)[0] ?? panel).focus());
  let onClose = close;
  const onKey = (e: KeyboardEvent) => {
    if (panel.closest('[inert]') || e.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
      return;
    }
    if (!isTabKey(e)) return;
    const list = focusables(panel);
    if (list.length === 0) return;
    const i = list.indexOf(document.activeElement as HTMLElement);
    e.preventDefault();
    // From outside the list, Tab starts at the first element and Shift+Tab at the last.
    if (e.shiftKey) focusFrom(list, i < 0 ? list.length : i, -1);
    else focusFrom(list, i < 0 ? -1 : i, 1);
  };
  document.addEventListener('keydown', onKey, true);
  return {
    setClose: (fn) => (onClose = fn),
    release: () => {
      document.removeEventListener('keydown', onKey, true);
      for (const { el, was } of inerted) el.inert = was;
      queueMicrotask(() => {
        if (before && before.isConnected && !before.closest('[inert]')) before.focus();
      });
    },
  };
}

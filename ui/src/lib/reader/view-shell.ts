// Small rules every reader view shares: which key presses a view may act on, one zoom step,
// the fit cycle.
import { normalizeZoom } from '../settings.svelte';
import type { ReaderTabState } from './state';

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as (Element & { isContentEditable?: boolean }) | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.isContentEditable) return true;
  return el.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

export function keyAllowed(e: KeyboardEvent): boolean {
  return !e.defaultPrevented && !isEditableTarget(e.target);
}

export function plainKeyAllowed(e: KeyboardEvent): boolean {
  return keyAllowed(e) && !e.ctrlKey && !e.metaKey && !e.altKey;
}

export function stop(e: Event): void {
  e.preventDefault();
  e.stopPropagation();
}

/** From a fit mode to manual 100 ± 10; in manual ± 10 within 25..400. */
export function zoomStep(state: Pick<ReaderTabState, 'fit' | 'zoom'>, direction: 1 | -1): void {
  if (state.fit !== 'manual') {
    state.zoom = normalizeZoom(100 + 10 * direction);
    state.fit = 'manual';
  } else {
    state.zoom = normalizeZoom(state.zoom + 10 * direction);
  }
}

/** width → manual 100 → manual 125 → width. */
export function fitCycle(state: Pick<ReaderTabState, 'fit' | 'zoom'>): void {
  if (state.fit === 'width') {
    state.fit = 'manual';
    state.zoom = 100;
  } else if (state.fit === 'manual' && Math.round(state.zoom) === 100) {
    state.zoom = 125;
  } else {
    state.fit = 'width';
  }
}

export function fitLabel(state: Pick<ReaderTabState, 'fit' | 'zoom'>): string {
  if (state.fit === 'width' || state.fit === 'page') return '适应窗口';
  if (Math.round(state.zoom) === 100) return '原始 1:1';
  return `手动 ${state.zoom}%`;
}

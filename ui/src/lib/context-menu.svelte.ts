// The store behind the page's own right-click menus: one menu at a time.
export interface MenuItem {
  label?: string;
  shortcut?: string;
  title?: string;
  disabled?: boolean;
  checked?: boolean;
  separator?: boolean;
  run?: () => void;
}

export class ContextMenuStore {
  open = $state(false);
  x = $state(0);
  y = $state(0);
  items = $state<MenuItem[]>([]);
  refocus: (() => void) | null = null;

  show(point: { x: number; y: number }, items: MenuItem[], refocus?: () => void): void {
    this.x = point.x;
    this.y = point.y;
    this.items = items;
    this.refocus = refocus ?? null;
    this.open = true;
  }

  hide(): void {
    this.open = false;
    this.items = [];
    const r = this.refocus;
    this.refocus = null;
    r?.();
  }
}

/** Keeps a menu of the given size inside the window, 4 px from the top left, 8 px from the edges. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return {
    left: Math.max(4, Math.min(x, winW - w - 8)),
    top: Math.max(4, Math.min(y, winH - h - 8)),
  };
}

export const contextMenu = new ContextMenuStore();

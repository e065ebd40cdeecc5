// Where drop-downs and submenus stand: inside the window, 4 pixels from its edges.

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** A drop-down under its top item. */
export function placeDropdown(item: Rect, w: number, h: number, winW: number, winH: number) {
  return {
    left: Math.max(4, Math.min(item.left, winW - w - 4)),
    top: Math.max(4, Math.min(item.bottom + 3, winH - h - 4)),
  };
}

/** A submenu to the right of its row when it fits, else to the left. */
export function placeSubmenu(row: Rect, w: number, h: number, winW: number, winH: number) {
  const left = row.right + w <= winW - 4 ? row.right : row.left - w;
  return { left: Math.max(4, left), top: Math.max(4, Math.min(row.top, winH - h - 4)) };
}

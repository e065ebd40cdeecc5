// The navigation outline of an office document: its slides, or its sheets and headings.

export interface OutlineItem {
  label: string;
  index: number;
  level: number;
}

export function outlineSelector(isPptx: boolean): string {
  return isPptx ? '.tl-ppt-slide' : '.tl-doc-sheet, h1, h2, h3, h4, h5, h6';
}

const squeeze = (s: string | null | undefined) => (s ?? '').replace(/\s+/g, ' ').trim();

/** The outline entries of the elements under root, in document order. */
export function collectOutline(root: ParentNode, isPptx: boolean): { items: OutlineItem[]; elements: HTMLElement[] } {
  const elements = [...root.querySelectorAll<HTMLElement>(outlineSelector(isPptx))];
  const items = elements.map((el, index): OutlineItem => {
    if (isPptx) {
      const title = squeeze(el.querySelector('.tl-ppt-title')?.textContent);
      const n = Number(el.getAttribute('data-idx')) || index + 1;
      return { label: title || `第 ${n} 张幻灯片`, index, level: 0 };
    }
    if (el.classList.contains('tl-doc-sheet')) return { label: squeeze(el.textContent), index, level: 0 };
    return { label: squeeze(el.textContent), index, level: Number(el.tagName.slice(1)) || 1 };
  });
  return { items, elements };
}

/** The index of the last element whose top lies at or above the line (-1: none). */
export function activeByTop(tops: number[], line: number): number {
  let active = -1;
  for (let i = 0; i < tops.length; i++) if (tops[i] <= line) active = i;
  return active;
}

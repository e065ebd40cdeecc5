// A long document opens in the paged layout a few pages first: the blocks from the cut on stay
// out of the layout for the first frame and come in right after it, when the page count is taken.

/** Pages in the first part. */
export const FIRST_PART_PAGES = 4;

/** The class of the block the first part ends before (it and every block after it wait). */
export const PART_CUT_CLASS = 'part-cut';

/**
 * Where to cut the top-level blocks of a document so that the first part holds whole pages:
 * the index of the block that starts page `pages + 1`, or 0 when the document is no longer than
 * that. Every `tl-page` block but the first starts a new page in the paged layout, so everything
 * before such a block is whole pages.
 */
export function firstPartCut(blocks: ArrayLike<Element>, pages = FIRST_PART_PAGES): number {
  let seen = 0;
  for (let i = 0; i < blocks.length; i++) {
    if (!blocks[i].classList.contains('tl-page')) continue;
    seen++;
    if (seen > pages) return i;
  }
  return 0;
}

/** Marks the cut of a document's first part; false when it is short enough to lay out at once. */
export function markFirstPart(doc: Element, pages = FIRST_PART_PAGES): boolean {
  const top = doc.querySelector(':scope > .tl-doc') ?? doc;
  const cut = firstPartCut(top.children, pages);
  if (cut <= 0) return false;
  top.children[cut].classList.add(PART_CUT_CLASS);
  return true;
}

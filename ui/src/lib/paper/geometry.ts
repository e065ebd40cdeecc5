// Paper pages on screen: a paper given in points becomes a page of whole CSS pixels whose text
// flows into columns exactly one content width wide; a page is one column of that flow. Shared
// by every view that shows flowing text as printed-looking pages.

export interface Paper {
  widthPt: number;
  heightPt: number;
  /** top, right, bottom, left */
  marginPt: [number, number, number, number] | number[];
}

export interface PageGeometry {
  paperW: number;
  paperH: number;
  marginT: number;
  marginR: number;
  marginB: number;
  marginL: number;
  contentW: number;
  contentH: number;
  gap: number;
}

export const PAGE_GAP = 24;

const px = (pt: unknown): number => {
  const n = typeof pt === 'number' && Number.isFinite(pt) ? pt : 0;
  return Math.max(0, Math.round((n * 4) / 3));
};

/** Whether a value from the outside is a usable paper (positive size, four finite margins). */
export function isPaper(v: unknown): v is Paper {
  if (v === null || typeof v !== 'object') return false;
  const p = v as Record<string, unknown>;
  const finitePos = (x: unknown) => typeof x === 'number' && Number.isFinite(x) && x > 0;
  return (
    finitePos(p.widthPt) &&
    finitePos(p.heightPt) &&
    Array.isArray(p.marginPt) &&
    p.marginPt.length === 4 &&
    p.marginPt.every((m) => typeof m === 'number' && Number.isFinite(m) && m >= 0)
  );
}

export function pageGeometry(paper: Paper, gap = PAGE_GAP): PageGeometry {
  const m = paper.marginPt ?? [];
  const paperW = px(paper.widthPt);
  const paperH = px(paper.heightPt);
  const [marginT, marginR, marginB, marginL] = [px(m[0]), px(m[1]), px(m[2]), px(m[3])];
  return {
    paperW,
    paperH,
    marginT,
    marginR,
    marginB,
    marginL,
    contentW: Math.max(1, paperW - marginL - marginR),
    contentH: Math.max(1, paperH - marginT - marginB),
    gap,
  };
}

/** Pages in a column flow of the given width; 1 when either width is not positive. */
export function pageCount(flowWidth: number, contentW: number, gap = PAGE_GAP): number {
  if (!(flowWidth > 0) || !(contentW > 0)) return 1;
  return Math.max(1, Math.ceil(flowWidth / (contentW + gap)));
}

/** The page (1-based) of a horizontal offset in the column flow. */
export function pageOfOffset(offset: number, contentW: number, gap = PAGE_GAP): number {
  if (!(contentW > 0)) return 1;
  const p = Math.floor((offset + 0.5) / (contentW + gap)) + 1;
  return Number.isFinite(p) ? Math.max(1, p) : 1;
}

/** The page of an element inside the flow, with the flow's on-screen scale taken out. */
export function pageOfElement(element: Element, flow: HTMLElement, contentW: number, gap = PAGE_GAP): number {
  const e = element.getBoundingClientRect();
  const f = flow.getBoundingClientRect();
  const layoutW = flow.offsetWidth;
  const scale = layoutW > 0 && f.width > 0 ? f.width / layoutW : 1;
  return pageOfOffset((e.left - f.left) / scale, contentW, gap);
}

export function clampPage(page: unknown, count: number): number {
  const last = Math.max(1, Math.floor(Number.isFinite(count) ? count : 1));
  const n = typeof page === 'number' && Number.isFinite(page) ? Math.round(page) : 1;
  return Math.min(last, Math.max(1, n || 1));
}

/** Sum of the finite positive values, divided by the divisor (1 when it is not positive). */
export function sumOver(values: Iterable<number>, divisor = 1): number {
  let sum = 0;
  for (const v of values) if (Number.isFinite(v) && v > 0) sum += v;
  const d = Number.isFinite(divisor) && divisor > 0 ? divisor : 1;
  return sum / d;
}

/** At least max(1, n), and at least the largest finite value rounded up. */
export function atLeast(n: number, values: Iterable<number>): number {
  let out = Math.max(1, Number.isFinite(n) ? Math.round(n) : 1);
  for (const v of values) if (Number.isFinite(v)) out = Math.max(out, Math.ceil(v));
  return out;
}

/** The paper, or one grown so tall that its content area holds contentHeight px. */
export function growToFit(paper: Paper, contentHeight: number): Paper {
  const g = pageGeometry(paper);
  const want = Math.ceil(Number.isFinite(contentHeight) ? contentHeight : 0);
  if (want <= g.contentH) return paper;
  return { ...paper, marginPt: [...paper.marginPt], heightPt: ((want + g.marginT + g.marginB) * 3) / 4 };
}

export interface FitOptions {
  margin?: number;
  minReadable?: number;
  grown?: boolean;
}

/**
 * The scale that fits a page into the space; a grown (extra tall) page that would become
 * unreadably small fits the width instead and scrolls inside.
 */
export function fitScale(paperW: number, paperH: number, availW: number, availH: number, o: FitOptions = {}): number {
  if (!(paperW > 0 && paperH > 0 && availW > 0 && availH > 0)) return 1;
  const margin = o.margin ?? 24;
  const minReadable = o.minReadable ?? 0.6;
  const sW = (availW - margin) / paperW;
  const sH = (availH - margin) / paperH;
  const s = Math.min(sW, sH);
  if (o.grown && s < minReadable && sW >= minReadable) return Math.min(1, sW);
  return Math.min(1, Math.max(0.2, s));
}

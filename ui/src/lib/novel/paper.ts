// The paper a novel is laid out on: book sizes, the margin and the reading typography, kept in
// local storage for every novel alike.
import { paperOf } from '../reader/chapter';
import { NOVEL_TYPOGRAPHY, normaliseTypography, type PaperId, type Typography } from '../reader/typography';

export type NovelPaperSizeId = 'a5' | 'k32' | 'b5' | 'a4';

export interface NovelPaperSize {
  id: NovelPaperSizeId;
  label: string;
  widthMm: number;
  heightMm: number;
  marginMm: number;
}

export const NOVEL_PAPER_SIZES: readonly NovelPaperSize[] = [
  { id: 'a5', label: 'A5（口袋本）', widthMm: 148, heightMm: 210, marginMm: 18 },
  { id: 'k32', label: '32 开（传统小说）', widthMm: 140, heightMm: 203, marginMm: 16 },
  { id: 'b5', label: 'B5', widthMm: 176, heightMm: 250, marginMm: 20 },
  { id: 'a4', label: 'A4', widthMm: 210, heightMm: 297, marginMm: 22 },
];

export interface NovelPaperSettings {
  size: NovelPaperSizeId;
  marginMm: number;
  appearance: Typography;
}

export const NOVEL_PAPER_KEY = 'tl.novel.paper.v1';
export const MARGIN_MIN_MM = 8;
export const MARGIN_MAX_MM = 40;
const DEFAULT_MARGIN_MM = 18;

export function defaultNovelPaper(): NovelPaperSettings {
  return { size: 'a5', marginMm: DEFAULT_MARGIN_MM, appearance: { ...NOVEL_TYPOGRAPHY } };
}

export function paperSizeOf(id: unknown): NovelPaperSize {
  return NOVEL_PAPER_SIZES.find((s) => s.id === id) ?? NOVEL_PAPER_SIZES[0];
}

const round2 = (n: number): number => Math.round(n * 100) / 100;
const mmToPt = (mm: number): number => (mm * 72) / 25.4;

/** The page in points (hundredths): width, height and four equal margins. */
export function paperGeometry(settings: { size?: unknown; marginMm?: unknown }): { widthPt: number; heightPt: number; marginPt: number[] } {
  const size = paperSizeOf(settings.size);
  const m = typeof settings.marginMm === 'number' && Number.isFinite(settings.marginMm) ? Math.max(0, settings.marginMm) : 0;
  const marginPt = round2(mmToPt(m));
  return {
    widthPt: round2(mmToPt(size.widthMm)),
    heightPt: round2(mmToPt(size.heightMm)),
    marginPt: [marginPt, marginPt, marginPt, marginPt],
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Stored or handed-in paper settings made whole and valid. */
export function normalisePaper(value: unknown): NovelPaperSettings {
  if (!isObject(value)) return defaultNovelPaper();
  const size = NOVEL_PAPER_SIZES.some((s) => s.id === value.size) ? (value.size as NovelPaperSizeId) : 'a5';
  const m = value.marginMm;
  const marginMm =
    typeof m === 'number' && Number.isFinite(m) ? round2(Math.min(MARGIN_MAX_MM, Math.max(MARGIN_MIN_MM, m))) : DEFAULT_MARGIN_MM;
  let source: unknown;
  if (isObject(value.appearance)) {
    source = value.appearance;
  } else {
    // older records kept the typography flat beside the size, the paper once called palette
    const flat: Record<string, unknown> = {};
    for (const k of ['font', 'line', 'paraGap', 'indent', 'dual']) if (k in value) flat[k] = value[k];
    flat.paper = value.paper !== undefined ? value.paper : value.palette;
    source = flat;
  }
  return { size, marginMm, appearance: normaliseTypography(source, NOVEL_TYPOGRAPHY, true) };
}

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored paper settings, or the defaults when there are none or they cannot be read. */
export function readNovelPaper(s: Storage | null = storage()): NovelPaperSettings {
  if (!s) return defaultNovelPaper();
  try {
    const raw = s.getItem(NOVEL_PAPER_KEY);
    if (raw === null) return defaultNovelPaper();
    return normalisePaper(JSON.parse(raw));
  } catch {
    return defaultNovelPaper();
  }
}

/** Stores the settings (normalised first); storage failures are ignored. */
export function writeNovelPaper(value: unknown, s: Storage | null = storage()): NovelPaperSettings {
  const v = normalisePaper(value);
  try {
    s?.setItem(NOVEL_PAPER_KEY, JSON.stringify(v));
  } catch {
    /* a full or missing storage keeps the settings for this session only */
  }
  return v;
}

/** The colours of a paper id as the novel view paints them. */
export function novelPaperColours(id: PaperId | string | undefined): { bg: string; fg: string; link: string; codeBg: string; selection: string } {
  const p = paperOf(id);
  return { bg: p.bg, fg: p.fg, link: p.link, codeBg: p.codeBg, selection: p.selection };
}

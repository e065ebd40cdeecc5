// Typography records of reflowed reading (EPUB chapters, novel layout) and their cleaning.

export type FontId = 'sans' | 'serif' | 'kai';
export type PaperId = 'white' | 'cream' | 'green' | 'night';

export interface Typography {
  font: FontId;
  size: number;
  line: number;
  paraGap: number;
  indent: boolean;
  dual: boolean;
  paper?: PaperId;
}

export const NOVEL_TYPOGRAPHY: Readonly<Typography> = {
  font: 'serif', size: 16, line: 1.8, paraGap: 0.35, indent: true, dual: false, paper: 'white',
};
export const EPUB_TYPOGRAPHY: Readonly<Typography> = {
  font: 'serif', size: 16, line: 1.8, paraGap: 0.85, indent: false, dual: false, paper: 'white',
};

const FONTS: FontId[] = ['sans', 'serif', 'kai'];
const PAPERS: PaperId[] = ['white', 'cream', 'green', 'night'];

function num(v: unknown, min: number, max: number, decimals: number, fallback: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return fallback;
  const f = 10 ** decimals;
  return Math.round(Math.min(max, Math.max(min, v)) * f) / f;
}

/** Each setting kept when valid (numbers clamped and rounded), else the default's. */
export function normaliseTypography(value: unknown, defaults: Readonly<Typography>, withPaper = true): Typography {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { ...defaults };
  const v = value as Record<string, unknown>;
  const out: Typography = {
    font: FONTS.includes(v.font as FontId) ? (v.font as FontId) : defaults.font,
    size: num(v.size, 14, 24, 0, defaults.size),
    line: num(v.line, 1.4, 2.4, 1, defaults.line),
    paraGap: num(v.paraGap, 0, 1.2, 2, defaults.paraGap),
    indent: typeof v.indent === 'boolean' ? v.indent : defaults.indent,
    dual: typeof v.dual === 'boolean' ? v.dual : defaults.dual,
  };
  if (withPaper) out.paper = PAPERS.includes(v.paper as PaperId) ? (v.paper as PaperId) : 'white';
  return out;
}

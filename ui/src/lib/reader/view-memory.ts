// What each document remembers of its display (fit, flow, zoom, colours, layout), in local
// storage under "tl.reader.view.v1." and the document key.
import { normalizeZoom } from '../settings.svelte';
import { EPUB_TYPOGRAPHY, normaliseTypography, type Typography } from './typography';
import { normalisePaper, type NovelPaperSettings } from '../novel/paper';
import type { ReaderTabState } from './state';

export const VIEW_MEMORY_PREFIX = 'tl.reader.view.v1.';

export interface ViewMemory {
  fit?: 'width' | 'page' | 'manual';
  flow?: 'paged' | 'scroll';
  zoom?: number;
  invert?: boolean;
  rotate?: 0 | 90 | 180 | 270;
  gray?: boolean;
  dual?: boolean;
  comicBg?: 'dark' | 'gray' | 'light';
  rtl?: boolean;
  spread?: boolean;
  epubTypo?: Typography;
  txtFormat?: boolean;
  lineNumbers?: boolean;
  novelPaper?: NovelPaperSettings;
}

const BOOLS = ['invert', 'gray', 'dual', 'rtl', 'spread', 'txtFormat', 'lineNumbers'] as const;

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** The valid keys of a stored (or about to be stored) value; nothing for an unknown version. */
export function cleanViewMemory(value: unknown): ViewMemory {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return {};
  const v = value as Record<string, unknown>;
  const version = v.v === undefined ? 1 : v.v;
  if (version !== 1 && version !== 2) return {};
  const out: ViewMemory = {};
  if (v.fit === 'width' || v.fit === 'page' || v.fit === 'manual') out.fit = v.fit;
  if (v.flow === 'scroll' || (v.flow === 'paged' && version === 2)) out.flow = v.flow;
  if (typeof v.zoom === 'number' && Number.isFinite(v.zoom)) out.zoom = normalizeZoom(v.zoom);
  for (const k of BOOLS) if (typeof v[k] === 'boolean') out[k] = v[k] as boolean;
  if (v.rotate === 0 || v.rotate === 90 || v.rotate === 180 || v.rotate === 270) out.rotate = v.rotate;
  if (v.comicBg === 'dark' || v.comicBg === 'gray' || v.comicBg === 'light') out.comicBg = v.comicBg;
  if (v.epubTypo && typeof v.epubTypo === 'object') out.epubTypo = normaliseTypography(v.epubTypo, EPUB_TYPOGRAPHY);
  if (v.novelPaper && typeof v.novelPaper === 'object') out.novelPaper = normalisePaper(v.novelPaper);
  return out;
}

export function recall(key: string): ViewMemory {
  const s = storage();
  if (!key || !s) return {};
  try {
    const raw = s.getItem(VIEW_MEMORY_PREFIX + key);
    return raw === null ? {} : cleanViewMemory(JSON.parse(raw));
  } catch {
    return {};
  }
}

export function remember(key: string, values: ViewMemory): void {
  const s = storage();
  if (!key || !s) return;
  try {
    s.setItem(VIEW_MEMORY_PREFIX + key, JSON.stringify({ v: 2, ...cleanViewMemory({ ...values, v: 2 }) }));
  } catch {
    // a full or refused storage only loses the remembered display
  }
}

/** The remembered fields of a reader state, by its engine. */
export function valuesOf(state: ReaderTabState): ViewMemory {
  const out = cleanViewMemory({ v: 2, fit: state.fit, flow: state.flow, zoom: state.zoom });
  switch (state.engine) {
    case 'pdf':
      Object.assign(out, cleanViewMemory({ v: 2, invert: state.invert }));
      break;
    case 'image':
      Object.assign(out, cleanViewMemory({ v: 2, rotate: state.rotate, gray: state.gray, dual: state.dual }));
      break;
    case 'comic':
      Object.assign(out, cleanViewMemory({ v: 2, comicBg: state.comicBg, rtl: state.rtl, spread: state.spread }));
      break;
    case 'epub':
      Object.assign(out, cleanViewMemory({ v: 2, epubTypo: state.epubTypo }));
      break;
  }
  return out;
}

/** Puts remembered values into a reader state: the common ones and those of its engine. */
export function applyTo(state: ReaderTabState, m: ViewMemory): void {
  if (m.fit) state.fit = m.fit;
  if (m.flow) state.flow = m.flow;
  if (m.zoom !== undefined) state.zoom = m.zoom;
  switch (state.engine) {
    case 'pdf':
      if (m.invert !== undefined) state.invert = m.invert;
      break;
    case 'image':
      if (m.rotate !== undefined) state.rotate = m.rotate;
      if (m.gray !== undefined) state.gray = m.gray;
      if (m.dual !== undefined) state.dual = m.dual;
      break;
    case 'comic':
      if (m.comicBg) state.comicBg = m.comicBg;
      if (m.rtl !== undefined) state.rtl = m.rtl;
      if (m.spread !== undefined) state.spread = m.spread;
      break;
    case 'epub':
      if (m.epubTypo) state.epubTypo = m.epubTypo;
      break;
  }
}

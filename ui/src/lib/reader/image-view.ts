// Rules of the image view: the sequence of pictures and moving through it, the box a rotated
// picture takes, the ids of the pictures opened, the stage filters and the film strip.
import { splitEntryKey } from './paths';
import type { FileRef } from './types';

/** The listing, or the opened file alone when the listing is empty or failed. */
export function sequenceOf(listed: FileRef[] | null | undefined, file: FileRef): FileRef[] {
  return Array.isArray(listed) && listed.length > 0 ? listed : [file];
}

/** The index of the opened file in the sequence (0 when absent). */
export function indexOfPath(list: FileRef[], path: string): number {
  const i = list.findIndex((f) => f.path === path);
  return i < 0 ? 0 : i;
}

/** i modulo the length; negative indexes wrap from the end. */
export function wrapIndex(i: number, length: number): number {
  if (length <= 0) return 0;
  const n = Number.isFinite(i) ? Math.round(i) : 0;
  return ((n % length) + length) % length;
}

/** 2 in the two-image layout with at least two pictures, else 1. */
export function strideOf(dual: boolean, length: number): number {
  return dual && length >= 2 ? 2 : 1;
}

/** The index of the second picture of the two-image layout, or null when only one shows. */
export function secondIndex(index: number, length: number, dual: boolean): number | null {
  return dual && length >= 2 ? wrapIndex(index + 1, length) : null;
}

export interface Box {
  /** the box on the stage (swapped when sideways) */
  boxW: number;
  boxH: number;
  /** the picture before rotation */
  imgW: number;
  imgH: number;
  rotate: number;
}

/** The box of a picture of natural size w × h on a stage of stageW × stageH. */
export function imageBox(
  w: number,
  h: number,
  stageW: number,
  stageH: number,
  fit: 'width' | 'page' | 'manual',
  zoom: number,
  rotate: number,
): Box {
  const r = (((Math.round(rotate) % 360) + 360) % 360);
  const sideways = r === 90 || r === 270;
  const W = Math.max(40, stageW - 16);
  const H = Math.max(40, stageH - 16);
  const [w2, h2] = sideways ? [h, w] : [w, h];
  const scale = fit === 'manual' ? Math.max(0.05, zoom / 100) : Math.min(W / w2, H / h2);
  const imgW = w * scale;
  const imgH = h * scale;
  return { imgW, imgH, boxW: sideways ? imgH : imgW, boxH: sideways ? imgW : imgH, rotate: r };
}

/** The stage's CSS filter for greyscale and night reading. */
export function stageFilter(gray: boolean, invert: boolean): string {
  const parts: string[] = [];
  if (gray) parts.push('grayscale(1)');
  if (invert) parts.push('invert(1) hue-rotate(180deg)');
  return parts.length ? parts.join(' ') : 'none';
}

/** Document ids of the pictures opened, by path: at most `limit`; a new one into a full map empties it. */
export class IdMap {
  #m = new Map<string, string>();
  readonly limit: number;
  constructor(limit = 24) {
    this.limit = limit;
  }
  get(path: string): string | undefined {
    return this.#m.get(path);
  }
  set(path: string, id: string): void {
    if (!this.#m.has(path) && this.#m.size >= this.limit) this.#m.clear();
    this.#m.set(path, id);
  }
  delete(path: string): void {
    this.#m.delete(path);
  }
  get size(): number {
    return this.#m.size;
  }
}

/** The index a stored reading position gives (position − 1, nearest integer, within the list). */
export function storedIndex(position: number, length: number): number {
  const n = Number.isFinite(position) ? Math.round(position) - 1 : 0;
  return Math.min(Math.max(0, length - 1), Math.max(0, n));
}

/** The first 80 pictures of the sequence for the film strip. */
export const FILM_CELLS = 80;
export const FILM_KEEP = 240;
export function filmCells(list: FileRef[]): FileRef[] {
  return list.slice(0, FILM_CELLS);
}

/** The tooltip of a film cell: "{n}. {name}". */
export function filmTitle(n: number, name: string): string {
  return `${n}. ${name}`;
}

/** The entry of `archive` that a picture path names, or null when it lies elsewhere. */
export function entryIn(archive: string, path: string): string | null {
  const k = splitEntryKey(path);
  return k && k.archive === archive ? k.entry : null;
}

/** The name of a path's last component ("::" members by their inner name). */
export function displayName(f: Pick<FileRef, 'path' | 'name'>): string {
  if (f.name) return f.name;
  const k = splitEntryKey(f.path);
  return (k ? k.entry : f.path).split('/').pop() ?? f.path;
}

/** Whether an error of the back end says the document id is no longer open. */
export function isStaleDocError(e: unknown): boolean {
  const text = typeof e === 'string' ? e : e && typeof e === 'object' ? JSON.stringify(e) : '';
  return text.includes('文档未打开');
}

/** The file reference of a member path (name, extension after the last dot, size and time unknown). */
export function memberRef(path: string): FileRef {
  const k = splitEntryKey(path);
  const name = ((k ? k.entry : path).split('/').pop() ?? path) || path;
  const dot = name.lastIndexOf('.');
  return { path, name, ext: dot >= 0 ? name.slice(dot + 1).toLowerCase() : '', size: 0, mtime: 0 };
}

/**
 * The pictures a step from `index` shows next, nearest first: the next and the previous one
 * (two each way in the two-image layout), never the ones shown now.
 */
export function neighbourIndexes(index: number, length: number, dual: boolean): number[] {
  if (length < 2) return [];
  const shown = new Set([index, secondIndex(index, length, dual) ?? index]);
  const want = dual ? [index + 2, index + 3, index - 2, index - 1] : [index + 1, index - 1];
  const out: number[] = [];
  for (const i of want.map((i) => wrapIndex(i, length))) if (!shown.has(i) && !out.includes(i)) out.push(i);
  return out;
}

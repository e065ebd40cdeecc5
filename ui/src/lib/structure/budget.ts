// What every structure scan may spend: input characters, nodes and time. The clock is read every
// 64 steps (characters, tags or lines, by scanner) so a long stretch that yields no node is still
// stopped in time.
import type { Clock, StructureNode } from './types';

export const MAX_CHARS = 2_000_000;
export const MAX_NODES = 5000;
export const MAX_MS = 150;
/** Lines longer than this are counted but never matched. */
export const MAX_LINE = 2000;

const monotonic: Clock = () => performance.now();

export class Budget {
  readonly #start: number;
  readonly #now: Clock;
  #steps = 0;

  constructor(
    readonly nodes: readonly StructureNode[],
    now: Clock = monotonic,
  ) {
    this.#now = now;
    this.#start = now();
  }

  /** Called before each step: true when the scan has to stop (the node list is full or time is up). */
  spent(): boolean {
    if (this.nodes.length >= MAX_NODES) return true;
    return (this.#steps++ & 63) === 0 && this.#now() - this.#start > MAX_MS;
  }
}

/** The text cut to the limit, and whether it was cut. */
export function clip(text: string, max = MAX_CHARS): { src: string; cut: boolean } {
  return text.length > max ? { src: text.slice(0, max), cut: true } : { src: text, cut: false };
}

/**
 * Visits each line of a text (split at line feeds, a trailing CR removed), counting from 1; the
 * empty line after a final line feed is not visited. Stops when `visit` answers false.
 */
export function eachLine(src: string, visit: (line: string, no: number) => boolean | void): number {
  let pos = 0;
  let no = 0;
  const n = src.length;
  while (pos < n || no === 0) {
    let nl = src.indexOf('\n', pos);
    if (nl < 0) nl = n;
    no++;
    let line = src.slice(pos, nl);
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (visit(line, no) === false) break;
    pos = nl + 1;
  }
  return no;
}

/** Indentation width: a space counts 1, a tab 4, up to the first other character. */
export function indentWidth(line: string): number {
  let w = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 32) w += 1;
    else if (c === 9) w += 4;
    else break;
  }
  return w;
}

// Scroll following between two views: the follow modes, the mapping of a scroll report through
// a mode, and the guard that keeps a position received from the other side from being sent back.
import { mapLine, type Block } from './align';

export type FollowMode = 'none' | 'line' | 'diffBlock' | 'ratio';

export const FOLLOW_MODES: { id: FollowMode; label: string; hint: string }[] = [
  { id: 'none', label: '不跟随', hint: '两个窗口各看各的，滚动互不影响（关系还在，只是不联动了）。' },
  { id: 'line', label: '按行号', hint: '同一个文件，或两个文件行号大致对得上时用这个。' },
  { id: 'diffBlock', label: '按差异块', hint: '两个版本之间用：行号对不上时，按改动的那几块互相对齐。' },
  { id: 'ratio', label: '按比例', hint: '两个无关文件用：只能按「滚到了全文的百分之几」对齐。' },
];
/** The modes a link between windows offers; anything else counts as none. */
export const LINK_MODES: FollowMode[] = ['none', 'line', 'ratio'];

export interface ScrollReport {
  line: number;
  fraction: number;
  ratio: number;
}
export interface MappedScroll {
  line: number;
  ratio: number;
  by: 'line' | 'ratio';
}

export const ECHO_MS = 150;
export const ECHO_LINES = 1;
export const ECHO_RATIO = 0.02;

const clampRatio = (r: number) => (Number.isFinite(r) ? Math.min(1, Math.max(0, r)) : 0);

export function mapScroll(r: ScrollReport, mode: string, blocks: Block[] | null = null): MappedScroll {
  const ratio = clampRatio(r.ratio);
  const line = Math.max(1, Math.round(Number.isFinite(r.line) ? r.line : 1));
  if (mode === 'line') return { line, ratio, by: 'line' };
  if (mode === 'diffBlock') return { line: Math.max(1, blocks ? mapLine(line, blocks) : line), ratio, by: 'line' };
  if (mode === 'ratio') return { line: 0, ratio, by: 'ratio' };
  return { line: 0, ratio: 0, by: 'ratio' };
}

export class EchoGuard {
  #until = -Infinity;
  #expected: { line: number; ratio: number } | null = null;
  constructor(private readonly now: () => number = () => performance.now()) {}

  /** A position just came from the other side. */
  acceptRemote(line: number, ratio: number): void {
    this.#until = this.now() + ECHO_MS;
    this.#expected = { line, ratio };
  }

  /** Whether a local position is news for the other side. */
  shouldSend(line: number, ratio: number): boolean {
    if (this.now() < this.#until) return false;
    const e = this.#expected;
    if (e) {
      this.#expected = null;
      if (Math.abs(line - e.line) <= ECHO_LINES || Math.abs(ratio - e.ratio) <= ECHO_RATIO) return false;
    }
    return true;
  }

  reset(): void {
    this.#until = -Infinity;
    this.#expected = null;
  }
}

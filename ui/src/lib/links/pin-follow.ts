// The pinned side panel following the main editor: a scroll of either pane is mapped through the
// follow mode (for 按差异块 through the line alignment of the two texts) and scrolls the other.
import { alignTexts, reverseBlocks, type Block } from './align';
import { EchoGuard, mapScroll, type FollowMode, type ScrollReport } from './follow';

/** What the window offers the follower: both panes' positions, scrolling, texts and their stamps. */
export interface PinFollowHost {
  mainReport(): ScrollReport | null;
  sideReport(): ScrollReport | null;
  mainToLine(line: number, fraction: number): void;
  mainToRatio(ratio: number): void;
  sideToLine(line: number, fraction: number): void;
  sideToRatio(ratio: number): void;
  /** Changes whenever the main text changes (its tab, change counter and length). */
  mainStamp(): string;
  sideStamp(): string;
  mainText(): string;
  sideText(): string;
}

export class PinFollower {
  host: PinFollowHost | null = null;
  #mode: FollowMode = 'none';
  // One guard per pane: a pane moved by the follower does not send its echo back, while the pane
  // the user drives keeps being followed frame by frame.
  #mainGuard: EchoGuard;
  #sideGuard: EchoGuard;
  #cache: { key: string; forward: Block[] | null; back: Block[] | null } | null = null;

  constructor(now: () => number = () => performance.now()) {
    this.#mainGuard = new EchoGuard(now);
    this.#sideGuard = new EchoGuard(now);
  }

  get mode(): FollowMode {
    return this.#mode;
  }
  setMode(mode: FollowMode): void {
    if (mode === this.#mode) return;
    this.#mode = mode;
    this.#cache = null;
  }
  invalidate(): void {
    this.#cache = null;
  }
  reset(): void {
    this.#cache = null;
    this.#mainGuard.reset();
    this.#sideGuard.reset();
  }

  /** The alignment main → side and side → main, or nulls when a text is too long to diff. */
  alignment(): { forward: Block[] | null; back: Block[] | null } {
    const h = this.host;
    if (!h) return { forward: null, back: null };
    const key = `${h.mainStamp()}\n${h.sideStamp()}`;
    if (this.#cache?.key === key) return this.#cache;
    const forward = alignTexts(h.mainText(), h.sideText());
    this.#cache = { key, forward, back: forward ? reverseBlocks(forward) : null };
    return this.#cache;
  }

  onMainScroll(): void {
    this.#follow('main');
  }
  onSideScroll(): void {
    this.#follow('side');
  }

  #follow(from: 'main' | 'side'): void {
    const h = this.host;
    const mode = this.#mode;
    if (!h || mode === 'none') return;
    const r = from === 'main' ? h.mainReport() : h.sideReport();
    if (!r) return;
    const own = from === 'main' ? this.#mainGuard : this.#sideGuard;
    if (!own.shouldSend(Math.round(r.line), r.ratio)) return;
    const blocks = mode === 'diffBlock' ? (from === 'main' ? this.alignment().forward : this.alignment().back) : null;
    const m = mapScroll(r, mode, blocks);
    (from === 'main' ? this.#sideGuard : this.#mainGuard).acceptRemote(m.by === 'line' ? m.line : 0, m.ratio);
    if (from === 'main') {
      if (m.by === 'line') h.sideToLine(m.line, r.fraction);
      else h.sideToRatio(m.ratio);
    } else if (m.by === 'line') h.mainToLine(m.line, r.fraction);
    else h.mainToRatio(m.ratio);
  }
}

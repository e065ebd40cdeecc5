// The host of one preview frame: writes its document (keeping writes made before the frame is
// ready), keeps link clicks from navigating, re-styles it with the settings, and maps between
// source lines (the data-line blocks) and vertical positions.
import { PREVIEW_STYLE_MARKER } from './style';

export interface MeasuredBlock {
  line: number;
  top: number;
  height: number;
}

/** The y of a source line among measured blocks, or null without blocks. */
export function yForLine(blocks: MeasuredBlock[], line: number): number | null {
  if (!blocks.length) return null;
  if (line < blocks[0].line) return blocks[0].top;
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (blocks[mid].line <= line) lo = mid;
    else hi = mid - 1;
  }
  const b = blocks[lo];
  const next = blocks[lo + 1];
  if (next && next.line > b.line) return b.top + ((line - b.line) / (next.line - b.line)) * (next.top - b.top);
  return b.top;
}

/** The (fractional) source line at a y among measured blocks, or null without blocks. */
export function lineForY(blocks: MeasuredBlock[], y: number): number | null {
  if (!blocks.length) return null;
  let i = 0;
  for (let k = 0; k < blocks.length; k++) {
    if (blocks[k].top <= y) i = k;
    else break;
  }
  const b = blocks[i];
  const fraction = b.height > 0 ? Math.min(1, Math.max(0, (y - b.top) / b.height)) : 0;
  const next = blocks[i + 1];
  if (next && next.line > b.line) return b.line + fraction * (next.line - b.line);
  return b.line + fraction;
}

/** The blocks a root shows: each block's HTML and the one element it became ('' for none). */
export interface ShownBlocks {
  root: Element;
  blocks: string[];
  elements: (Element | null)[];
}

function elementsOf(blocks: string[], nodes: ArrayLike<Node>): (Element | null)[] | null {
  const out: (Element | null)[] = [];
  let k = 0;
  for (const b of blocks) {
    if (b === '') {
      out.push(null);
      continue;
    }
    const n = nodes[k++];
    // Only one element per block can be replaced on its own; text or several nodes cannot.
    if (!n || n.nodeType !== 1) return null;
    out.push(n as Element);
  }
  return k === nodes.length ? out : null;
}

/**
 * Shows `blocks` in `root`. When `shown` still describes the root, only the blocks between the
 * unchanged head and tail are parsed and replaced; the result is the same as writing all the
 * blocks at once. Answers what the root shows now, or null when it cannot be patched next time.
 */
export function showBlocks(root: Element, blocks: string[], shown: ShownBlocks | null): ShownBlocks | null {
  const whole = (): ShownBlocks | null => {
    root.innerHTML = blocks.join('');
    const elements = elementsOf(blocks, root.childNodes);
    return elements ? { root, blocks, elements } : null;
  };
  if (!shown || shown.root !== root || !shown.elements.every((e) => e === null || e.parentNode === root)) return whole();
  const old = shown.blocks;
  let head = 0;
  const max = Math.min(old.length, blocks.length);
  while (head < max && old[head] === blocks[head]) head++;
  let tail = 0;
  while (tail < max - head && old[old.length - 1 - tail] === blocks[blocks.length - 1 - tail]) tail++;
  const fresh = blocks.slice(head, blocks.length - tail);
  const doc = root.ownerDocument;
  const box = doc.createElement(root.localName);
  box.innerHTML = fresh.join('');
  const made = elementsOf(fresh, box.childNodes);
  if (!made) return whole();
  const gone = shown.elements.slice(head, old.length - tail);
  // The first shown element after the changed run, where the new ones go in front of.
  let before: Node | null = null;
  for (let i = old.length - tail; i < old.length && !before; i++) before = shown.elements[i];
  for (const e of gone) e?.remove();
  const frag = doc.createDocumentFragment();
  while (box.firstChild) frag.appendChild(box.firstChild);
  root.insertBefore(frag, before);
  return {
    root,
    blocks,
    elements: [...shown.elements.slice(0, head), ...made, ...shown.elements.slice(old.length - tail)],
  };
}

export interface FrameHostHooks {
  onReady?(): void;
  onScroll?(line: number): void;
}

type StyleProvider = () => string;
let provider: StyleProvider | null = null;
const liveHosts = new Set<PreviewFrameHost>();

/** Registers the sheet every frame gets (theme and effective font size). */
export function setPreviewStyleProvider(p: StyleProvider | null): void {
  provider = p;
}

/** Re-applies the provider's sheet to every live frame. */
export function refreshAllPreviewStyles(): void {
  for (const h of liveHosts) h.applyProviderStyle();
}

export class PreviewFrameHost {
  readonly frame: HTMLIFrameElement;
  ready = false;
  #hooks: FrameHostHooks;
  #pendingDoc: string | null = null;
  #pendingRoot: { html: string; line: number | null } | null = null;
  #blocks: MeasuredBlock[] = [];
  /** The blocks changed since they were last measured: measured again when next asked for. */
  #stale = false;
  #style: HTMLStyleElement | null = null;
  #win: Window | null = null;
  #doc: Document | null = null;
  #destroyed = false;
  #shown: ShownBlocks | null = null;
  #expected: number | null = null;
  #lastTop = 0;
  #watching = 0;

  constructor(frame: HTMLIFrameElement, hooks: FrameHostHooks = {}) {
    this.frame = frame;
    this.#hooks = hooks;
    frame.addEventListener('load', this.#onLoad);
    liveHosts.add(this);
  }

  #onClick = (e: Event) => {
    const t = e.target as Element | null;
    const el = t && (t.nodeType === 1 ? t : (t as Node).parentElement);
    if (el?.closest?.('a,area')) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  #onSubmit = (e: Event) => e.preventDefault();
  #onScrollEvent = () => {
    this.#lastTop = this.scrollTop();
    // The scroll this host made itself is not the reader's: it is not reported.
    if (this.#expected !== null) {
      const e = this.#expected;
      this.#expected = null;
      if (Math.abs(this.scrollTop() - e) <= 4) return;
    }
    const blocks = this.#measured();
    if (!blocks.length) return;
    const line = lineForY(blocks, this.scrollTop());
    if (line !== null) this.#hooks.onScroll?.(line);
  };

  #onLoad = () => {
    if (this.#destroyed) return;
    this.#bind();
    this.ready = true;
    if (this.#pendingDoc !== null) {
      const d = this.#pendingDoc;
      this.#pendingDoc = null;
      this.setDocument(d);
    }
    if (this.#pendingRoot) {
      const r = this.#pendingRoot;
      this.#pendingRoot = null;
      this.setRoot(r.html, r.line);
    }
    this.measure();
    this.#hooks.onReady?.();
  };

  // The engine calls no listener inside a frame whose scripts are disabled, so the frame's own
  // scroll events never arrive: its position is read once per painted frame instead.
  #watch(): void {
    if (this.#watching || this.#destroyed || typeof requestAnimationFrame !== 'function') return;
    const tick = () => {
      if (this.#destroyed) {
        this.#watching = 0;
        return;
      }
      this.#watching = requestAnimationFrame(tick);
      if (this.ready && this.scrollTop() !== this.#lastTop) this.#onScrollEvent();
    };
    this.#watching = requestAnimationFrame(tick);
  }

  #unbind(): void {
    this.#doc?.removeEventListener('click', this.#onClick, true);
    this.#doc?.removeEventListener('auxclick', this.#onClick, true);
    this.#doc?.removeEventListener('submit', this.#onSubmit, true);
    this.#win?.removeEventListener('scroll', this.#onScrollEvent);
    this.#doc = null;
    this.#win = null;
  }

  #bind(): void {
    this.#unbind();
    const doc = this.frame.contentDocument;
    const win = this.frame.contentWindow;
    if (!doc || !win) return;
    this.#doc = doc;
    this.#win = win;
    doc.addEventListener('click', this.#onClick, true);
    doc.addEventListener('auxclick', this.#onClick, true);
    doc.addEventListener('submit', this.#onSubmit, true);
    win.addEventListener('scroll', this.#onScrollEvent, { passive: true });
    this.#lastTop = this.scrollTop();
    this.#watch();
    this.#style = null;
    this.applyProviderStyle();
  }

  mount(html: string): void {
    this.ready = false;
    this.#shown = null;
    this.#pendingDoc = null;
    this.#pendingRoot = null;
    this.#blocks = [];
    this.#stale = false;
    this.frame.srcdoc = html;
  }

  setDocument(html: string): void {
    if (!this.ready) {
      this.#pendingDoc = html;
      return;
    }
    const doc = this.frame.contentDocument;
    if (!doc) return;
    this.#shown = null;
    doc.open();
    doc.write(html);
    doc.close();
    this.#bind();
    this.measure();
  }

  setRoot(html: string, line: number | null = null): void {
    if (!this.ready) {
      this.#pendingRoot = { html, line };
      return;
    }
    const root = this.frame.contentDocument?.getElementById('sm-root');
    if (!root) {
      this.setDocument(html);
      return;
    }
    this.#shown = null;
    root.innerHTML = html;
    this.measure();
    if (line !== null) this.scrollToLine(line);
  }

  /**
   * Like `setRoot` with the blocks joined, replacing only the blocks that changed since the last
   * call. With `keepPlace` (and no line) what the reader sees at the top stays where it is. The
   * blocks are measured again only when a position is next asked for: an edit costs the frame
   * the replaced blocks and its own next layout, not a measure of every block.
   */
  setBlocks(blocks: string[], line: number | null = null, keepPlace = false): void {
    const root = this.ready ? this.frame.contentDocument?.getElementById('sm-root') : null;
    if (!root) {
      this.setRoot(blocks.join(''), line ?? (keepPlace ? this.anchorLine() : null));
      return;
    }
    const place = line === null && keepPlace ? this.#place() : null;
    const fallback = place && !place.length ? this.anchorLine() : null;
    this.#shown = showBlocks(root, blocks, this.#shown);
    this.#stale = true;
    if (line !== null) this.scrollToLine(line);
    else if (fallback !== null) this.scrollToLine(fallback);
    else if (place) this.#restorePlace(place);
  }

  /**
   * The first two shown blocks reaching below the frame's top, with their tops on screen; null
   * at the very top (where the frame stays), an empty list when the shown blocks are unknown.
   */
  #place(): { el: Element; top: number }[] | null {
    if (this.scrollTop() <= 0) return null;
    const shown = this.#shown;
    if (!shown) return [];
    const els = shown.elements.filter((e): e is Element => e !== null);
    let lo = 0;
    let hi = els.length;
    // The shown blocks are laid out one below the other: the first whose bottom is below the top.
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (els[mid].getBoundingClientRect().bottom > 0) hi = mid;
      else lo = mid + 1;
    }
    return els.slice(lo, lo + 2).map((el) => ({ el, top: el.getBoundingClientRect().top }));
  }

  #restorePlace(place: { el: Element; top: number }[]): void {
    // The first of them still shown (an edited block is a new element) keeps its place.
    const kept = place.find((p) => p.el.isConnected);
    if (!kept) return;
    const moved = kept.el.getBoundingClientRect().top - kept.top;
    if (Math.abs(moved) >= 1) this.scrollTo(this.scrollTop() + moved);
  }

  #styleElement(): HTMLStyleElement | null {
    if (this.#style?.isConnected) return this.#style;
    const doc = this.frame.contentDocument;
    this.#style = null;
    if (!doc?.head) return null;
    for (const s of Array.from(doc.head.querySelectorAll('style'))) {
      if ((s.textContent ?? '').includes(PREVIEW_STYLE_MARKER)) {
        this.#style = s;
        break;
      }
    }
    return this.#style;
  }

  applyProviderStyle(): void {
    if (provider) this.applyStyle(provider());
  }

  applyStyle(css: string): void {
    const s = this.#styleElement();
    if (s && s.textContent !== css) {
      s.textContent = css;
      this.measure();
    }
  }

  measure(): MeasuredBlock[] {
    const doc = this.frame.contentDocument;
    const out: MeasuredBlock[] = [];
    if (doc) {
      const offset = this.scrollTop();
      for (const el of Array.from(doc.querySelectorAll('[data-line]'))) {
        const line = Number(el.getAttribute('data-line'));
        if (!Number.isFinite(line)) continue;
        const r = el.getBoundingClientRect();
        out.push({ line, top: r.top + offset, height: r.height });
      }
    }
    this.#blocks = out;
    this.#stale = false;
    return out;
  }

  #measured(): MeasuredBlock[] {
    return this.#stale ? this.measure() : this.#blocks;
  }

  measuredBlocks(): MeasuredBlock[] {
    return this.#measured();
  }

  yForLine(line: number): number | null {
    return yForLine(this.#measured(), line);
  }

  lineForY(y: number): number | null {
    return lineForY(this.#measured(), y);
  }

  scrollToLine(line: number): boolean {
    const y = this.yForLine(line);
    if (y === null) return false;
    this.scrollTo(y);
    return true;
  }

  /** The whole source line at the top of the frame, or null. */
  anchorLine(): number | null {
    const l = this.lineForY(this.scrollTop());
    return l === null ? null : Math.floor(l);
  }

  scrollTop(): number {
    const doc = this.frame.contentDocument;
    return doc?.scrollingElement?.scrollTop ?? this.frame.contentWindow?.scrollY ?? 0;
  }

  scrollTo(y: number): void {
    const doc = this.frame.contentDocument;
    const el = doc?.scrollingElement;
    if (!el) return;
    const target = Math.min(Math.max(0, y), Math.max(0, el.scrollHeight - el.clientHeight));
    this.#expected = Math.abs(el.scrollTop - target) >= 1 ? target : null;
    el.scrollTop = target;
  }

  viewportHeight(): number {
    return this.frame.contentDocument?.scrollingElement?.clientHeight ?? this.frame.clientHeight ?? 0;
  }

  maxScroll(): number {
    const el = this.frame.contentDocument?.scrollingElement;
    return el ? Math.max(0, el.scrollHeight - el.clientHeight) : 0;
  }

  destroy(): void {
    this.#destroyed = true;
    if (this.#watching && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.#watching);
    this.#watching = 0;
    this.frame.removeEventListener('load', this.#onLoad);
    this.#unbind();
    liveHosts.delete(this);
  }
}

// A self-contained preview frame (the pinned side panel uses it): a sandboxed inner frame that
// renders Markdown, CSV or HTML text 180 ms after the last change and reports its scroll.
import { parseCsvText } from '../text/csv';
import { AppApi } from '../commands';
import { csvTableHtml, folderOf, htmlDocument, skeleton } from './documents';
import { PreviewFrameHost } from './frame-host';
import { prepareHtml } from './image-policy';
import type { PreviewKind } from './layout';
import type { OutlineEntry } from '../markdown/render';
import { markdownRenderer, type MarkdownRenderClient } from '../markdown/render-client';

export const RENDER_MS = 180;
export const TEXT_LIMIT = 2_000_000;

export interface PreviewFrameOptions {
  className?: string;
  title?: string;
  allowRemote(): boolean;
  /** Markdown renders with its outline while this says so. */
  withOutline?(): boolean;
  onOutline?(outline: OutlineEntry[]): void;
  onTooLarge?(on: boolean): void;
  fontSize(): number;
  /** Opens one shown picture (never its folder) to the asset scheme. */
  allowFile?(path: string): Promise<unknown>;
  onScroll?(r: { line: number; fraction: number; ratio: number }): void;
  /** Where Markdown renders (the page's shared render worker unless given). */
  renderer?: MarkdownRenderClient;
}

export class PreviewFrame {
  frame: HTMLIFrameElement | null = null;
  host: PreviewFrameHost | null = null;
  kind: PreviewKind = 'other';
  path: string | null = null;
  dark = false;
  text = '';
  tooLarge = false;
  #key = '';
  #timer: ReturnType<typeof setTimeout> | null = null;
  #lastHtml = '';
  #lastMd = '';
  #o: PreviewFrameOptions;

  constructor(o: PreviewFrameOptions) {
    this.#o = o;
  }

  #renderer(): MarkdownRenderClient {
    return this.#o.renderer ?? markdownRenderer();
  }

  #allowFile(path: string): void {
    void (this.#o.allowFile ?? ((p: string) => AppApi.allowAssetFile(p)))(path).catch(() => undefined);
  }

  mount(parent: HTMLElement): void {
    const f = document.createElement('iframe');
    f.className = this.#o.className ?? 'pin-frame';
    f.title = this.#o.title ?? '对照预览';
    f.setAttribute('sandbox', 'allow-same-origin');
    f.setAttribute('referrerpolicy', 'no-referrer');
    f.style.cssText = 'width:100%;height:100%;border:0;display:block';
    parent.appendChild(f);
    this.frame = f;
    this.host = new PreviewFrameHost(f, {
      onReady: () => this.renderNow(),
      onScroll: () => {
        // The frame's own return to its anchor after a render is not a move of the reader's.
        if (performance.now() < this.#muteUntil) return;
        const info = this.scrollInfo();
        if (info) this.#o.onScroll?.(info);
      },
    });
    this.#key = '';
    this.#writeSkeleton();
  }

  attach(parent: HTMLElement): void {
    if (!this.frame) this.mount(parent);
    else if (this.frame.parentElement !== parent) {
      parent.appendChild(this.frame);
      // A moved frame reloads its document.
      this.#key = '';
      this.#writeSkeleton();
    }
  }

  detach(): void {
    this.frame?.remove();
  }

  destroy(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#read = null;
    this.#renderer().forget(this);
    this.#mdSeq++;
    this.host?.destroy();
    this.frame?.remove();
    this.host = null;
    this.frame = null;
  }

  #skeletonKey(): string {
    return [this.kind, this.path ?? '', this.dark, this.#o.allowRemote()].join('|');
  }

  #writeSkeleton(): void {
    if (!this.host) return;
    const key = this.#skeletonKey();
    if (key === this.#key) return;
    this.#key = key;
    this.#lastHtml = '';
    this.#lastMd = '';
    this.#pendingMd = '';
    this.host.mount(skeleton({ kind: this.kind, path: this.path, dark: this.dark, fontSize: this.#o.fontSize(), allowRemote: this.#o.allowRemote() }));
  }

  /** A text over the limit: nothing is read or rendered, the frame is left empty. */
  showTooLarge(path: string | null, kind: PreviewKind): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#read = null;
    this.#timer = null;
    this.#overLimit = true;
    this.#lastMd = '';
    this.#pendingMd = '';
    this.text = '';
    this.path = path;
    this.kind = kind;
    this.#writeSkeleton();
    this.setTooLarge(true);
    if (this.host?.ready && kind !== 'html') this.host.setRoot('');
  }

  #overLimit = false;
  #muteUntil = 0;
  #mdSeq = 0;
  /** The render key of the Markdown render under way. */
  #pendingMd = '';
  /** A line asked for before anything was shown: the next render goes there. */
  #wantLine: number | null = null;

  setDocument(text: string, path: string | null, kind: PreviewKind): void {
    this.#overLimit = false;
    this.#read = null;
    const changed = text !== this.text || path !== this.path || kind !== this.kind;
    if (path !== this.path || kind !== this.kind) this.#wantLine = null;
    this.text = text;
    this.path = path;
    this.kind = kind;
    this.#writeSkeleton();
    if (kind === 'md') this.#renderer().warm();
    if (changed) this.schedule();
  }

  setDark(dark: boolean): void {
    if (dark === this.dark) return;
    this.dark = dark;
    this.#writeSkeleton();
    this.schedule();
  }

  /**
   * The shown Markdown's text changed: it is read (by `read`, null for nothing to show) when the
   * render is due, so that a keystroke costs no copy of the text, and a render under way is
   * stopped.
   */
  edited(read: () => Promise<string | null>): void {
    this.#read = read;
    this.#mdSeq++;
    // Its result would be dropped: the work is stopped rather than left to compete with typing.
    if (this.#pendingMd) this.#renderer().cancel(this);
    this.#pendingMd = '';
    this.schedule();
  }

  #read: (() => Promise<string | null>) | null = null;

  schedule(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.renderNow();
    }, RENDER_MS);
  }

  async renderNow(): Promise<void> {
    const host = this.host;
    if (!host || this.kind === 'other') return;
    this.#writeSkeleton();
    if (!host.ready || this.#overLimit) return;
    const read = this.#read;
    if (read) {
      this.#read = null;
      let t: string | null;
      try {
        t = await read();
      } catch {
        t = null;
      }
      // A newer edit reads again; nothing to show leaves the frame to whoever said so.
      if (this.#read || t === null || this.host !== host || this.#overLimit) return;
      this.text = t;
    }
    if (this.text.length > TEXT_LIMIT) {
      this.setTooLarge(true);
      return;
    }
    this.setTooLarge(false);
    const text = this.text;
    if (this.kind === 'md') {
      // The same text with the same options in the same document is already shown.
      const wantOutline = this.#o.withOutline?.() ?? false;
      const renderKey = `${this.#o.allowRemote()}|${wantOutline}|${text}`;
      if (renderKey === this.#lastMd || renderKey === this.#pendingMd) return;
      const seq = ++this.#mdSeq;
      this.#pendingMd = renderKey;
      const allowRemote = this.#o.allowRemote();
      let r;
      try {
        r = await this.#renderer().render(this, { text, allowRemote, withOutline: wantOutline, folder: folderOf(this.path) || undefined });
      } catch {
        r = null;
      }
      if (seq === this.#mdSeq) this.#pendingMd = '';
      // A render that a newer edit, document or option overtook while it ran is dropped: the
      // newer one is on its way.
      if (!r || seq !== this.#mdSeq || this.host !== host || text !== this.text || this.kind !== 'md') return;
      for (const f of r.files) this.#allowFile(f);
      this.#muteUntil = performance.now() + 150;
      const want = this.#wantLine;
      this.#wantLine = null;
      // Without a line asked for, the reader's place in the frame is kept.
      host.setBlocks(r.blocks, want, want === null);
      this.#lastMd = renderKey;
      this.#o.onOutline?.(r.outline);
    } else if (this.kind === 'csv') {
      const anchor = host.anchorLine();
      this.#muteUntil = performance.now() + 150;
      host.setRoot(csvTableHtml(parseCsvText(text)), anchor);
    } else {
      const p = prepareHtml(text, { allowRemote: this.#o.allowRemote(), folder: folderOf(this.path) || undefined });
      for (const f of p.files) this.#allowFile(f);
      const doc = htmlDocument(p.html, this.path, this.#o.allowRemote());
      if (doc === this.#lastHtml) {
        this.restoreRatio();
        return;
      }
      this.#lastHtml = doc;
      const max = host.maxScroll();
      const ratio = max > 0 ? host.scrollTop() / max : 0;
      // A fresh document for every render: the policy of the old one never lingers.
      this.#key = '';
      host.mount(doc);
      this.#key = this.#skeletonKey();
      this.#pendingRatio = ratio;
    }
  }

  #pendingRatio: number | null = null;

  setTooLarge(on: boolean): void {
    if (this.tooLarge !== on) {
      this.tooLarge = on;
      this.#o.onTooLarge?.(on);
    }
  }

  /** Renders again now, even an unchanged HTML document. */
  forceRender(): void {
    this.#lastHtml = '';
    this.#lastMd = '';
    this.#pendingMd = '';
    void this.renderNow();
  }

  /** Called after an HTML document loaded: back to the fraction it was scrolled to. */
  restoreRatio(): void {
    if (this.#pendingRatio === null || !this.host) return;
    this.#muteUntil = performance.now() + 150;
    this.host.scrollTo(this.#pendingRatio * this.host.maxScroll());
    this.#pendingRatio = null;
  }

  scrollInfo(): { line: number; fraction: number; ratio: number } | null {
    const h = this.host;
    if (!h || !h.measuredBlocks().length) return null;
    const l = h.lineForY(h.scrollTop());
    if (l === null) return null;
    const max = h.maxScroll();
    const line = Math.floor(l);
    return { line, fraction: Math.min(1, Math.max(0, l - line)), ratio: max > 0 ? Math.min(1, Math.max(0, h.scrollTop() / max)) : 0 };
  }

  scrollToLine(line: number, fraction = 0, ratio = 0): void {
    const h = this.host;
    if (!h) return;
    const y = h.yForLine(line + fraction);
    if (y === null) {
      // Nothing shown yet: the render on its way is shown at that line.
      if (!h.ready || this.#pendingMd) this.#wantLine = line + fraction;
      this.scrollToRatio(ratio);
    } else {
      this.#wantLine = null;
      h.scrollTo(y);
    }
  }

  scrollToRatio(r: number): void {
    const h = this.host;
    if (h) h.scrollTo(Math.min(1, Math.max(0, r)) * h.maxScroll());
  }
}

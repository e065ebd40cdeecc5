// The window links of one window: its copy of the back end's link list, the scroll, content
// and jump events exchanged with the peer window of each link, and the echo guards.
import { EchoGuard, LINK_MODES, mapScroll, type ScrollReport } from './follow';

export interface WindowLink {
  id: string;
  sourceLabel: string;
  targetLabel: string;
  kind: string;
  mode: string;
  peerPath: string | null;
  sourceTabId: string | null;
}

/** What the window offers the links: its label, its tabs and views. */
export interface LinkHost {
  myLabel: string;
  activeTabId(): string | null;
  activePath(): string | null;
  tabInfo(id: string): { path: string | null; title: string } | null;
  textOf(id: string): Promise<string>;
  scrollToLine(line: number, fraction: number, ratio: number): void;
  scrollToRatio(ratio: number): void;
  replaceContent(tabId: string, text: string): void;
  openAndGoto(path: string, line: number, column: number): void;
}

export interface LinkBridge {
  listen<T>(event: string, fn: (m: { payload: T }) => void): Promise<() => void>;
  emitTo(target: string, event: string, payload: unknown): Promise<void>;
  createLink(sourceLabel: string, targetLabel: string, kind: string, mode: string, peerPath: string | null, sourceTabId: string | null): Promise<unknown>;
  listLinks(label: string): Promise<unknown>;
  updateLinkMode(id: string, mode: string): Promise<unknown>;
  removeLink(id: string): Promise<unknown>;
}

export const CONTENT_DEBOUNCE_MS = 120;
export const CONTENT_LIMIT = 524_288;
const FETCH_AGAIN_MS = 800;

export class LinkController {
  links = $state<WindowLink[]>([]);
  host: LinkHost | null = null;
  #guards = new Map<string, EchoGuard>();
  #targets = new Map<string, string>();
  #contentTab: string | null = null;
  #stops: (() => void)[] = [];
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly bridge: LinkBridge,
    readonly now: () => number = () => performance.now(),
  ) {}

  get myLabel(): string {
    return this.host?.myLabel ?? '';
  }

  async init(host: LinkHost): Promise<void> {
    this.host = host;
    const on = <T>(event: string, fn: (p: T) => void) =>
      this.bridge.listen<T>(event, (m) => fn(m.payload)).then((stop) => this.#stops.push(stop));
    await Promise.all([
      on<WindowLink>('sm://link-created', (l) => this.#created(l)),
      on<WindowLink>('sm://link-updated', (l) => this.#updated(l)),
      on<{ id: string }>('sm://link-removed', (p) => this.#removed(p?.id)),
      on<Record<string, unknown>>('sm://link-scroll', (p) => this.#peerScroll(p)),
      on<Record<string, unknown>>('sm://link-content', (p) => this.#peerContent(p)),
      on<Record<string, unknown>>('sm://link-goto', (p) => this.#peerGoto(p)),
    ]);
    const fetch = () =>
      this.bridge.listLinks(host.myLabel).then(
        (list) => (Array.isArray(list) ? list : []).forEach((l) => this.#created(l as WindowLink)),
        () => undefined,
      );
    await fetch();
    setTimeout(() => void fetch(), FETCH_AGAIN_MS);
  }

  dispose(): void {
    this.#stops.forEach((f) => f());
    this.#stops = [];
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  peerOf(l: WindowLink): string | null {
    const me = this.myLabel;
    if (l.sourceLabel === me) return l.targetLabel;
    if (l.targetLabel === me) return l.sourceLabel;
    return null;
  }

  /** The links that concern a tab of this window (the tab strip's badge and the dialog). */
  linksOfTab(tab: { id: string; path: string | null }): WindowLink[] {
    const me = this.myLabel;
    return this.links.filter(
      (l) => (l.sourceLabel === me && l.sourceTabId === tab.id) || (l.targetLabel === me && tab.path !== null && l.peerPath === tab.path),
    );
  }

  async createLink(o: { sourceLabel: string; targetLabel: string; kind: string; mode: string; peerPath: string | null; sourceTabId: string | null }): Promise<string> {
    const link = (await this.bridge.createLink(o.sourceLabel, o.targetLabel, o.kind, o.mode, o.peerPath, o.sourceTabId)) as WindowLink;
    this.#created(link);
    return link.id;
  }

  async setMode(id: string, mode: string): Promise<void> {
    const updated = (await this.bridge.updateLinkMode(id, mode)) as WindowLink;
    this.#updated(updated);
  }

  async remove(id: string): Promise<void> {
    await this.bridge.removeLink(id);
    this.#removed(id);
  }

  /** A tab of this window was closed: the links that followed it are removed (their peers are
   *  told by the back end), except those that another open tab of the same file still serves. */
  async tabClosed(tab: { id: string; path: string | null }, open: readonly { id: string; path: string | null }[]): Promise<void> {
    const served = new Set(open.flatMap((t) => this.linksOfTab(t).map((l) => l.id)));
    for (const l of this.linksOfTab(tab)) {
      if (served.has(l.id)) continue;
      // A link the back end no longer knows is gone all the same.
      await this.remove(l.id).catch(() => this.#removed(l.id));
    }
  }

  bindContentTarget(tabId: string): void {
    this.#contentTab = tabId;
    for (const l of this.links) if (l.targetLabel === this.myLabel) this.#targets.set(l.id, tabId);
  }

  #created(l: WindowLink): void {
    if (!l || typeof l.id !== 'string' || this.links.some((x) => x.id === l.id)) return;
    this.links = [...this.links, l];
    this.#guards.set(l.id, new EchoGuard(this.now));
    if (l.targetLabel === this.myLabel && this.#contentTab) this.#targets.set(l.id, this.#contentTab);
  }
  #updated(l: WindowLink): void {
    if (!l || typeof l.id !== 'string') return;
    const i = this.links.findIndex((x) => x.id === l.id);
    if (i < 0) return this.#created(l);
    if (this.links[i].mode !== l.mode) this.links = this.links.map((x) => (x.id === l.id ? l : x));
  }
  #removed(id: unknown): void {
    if (typeof id !== 'string') return;
    this.links = this.links.filter((l) => l.id !== id);
    this.#guards.delete(id);
    this.#targets.delete(id);
  }

  #known(p: Record<string, unknown> | null | undefined): WindowLink | null {
    const l = p && this.links.find((x) => x.id === p.linkId);
    if (!l || !p) return null;
    // Events from a window that is not this link's peer are dropped.
    return this.peerOf(l) === p.from ? l : null;
  }

  // ---- local side -----------------------------------------------------------------------

  onLocalScroll(r: ScrollReport): void {
    for (const l of this.links) {
      const peer = this.peerOf(l);
      const mode = LINK_MODES.includes(l.mode as never) ? l.mode : 'none';
      if (!peer || mode === 'none') continue;
      const m = mapScroll(r, mode);
      if (!this.#guards.get(l.id)?.shouldSend(m.line, m.ratio)) continue;
      void this.bridge
        .emitTo(peer, 'sm://link-scroll', {
          linkId: l.id, from: this.myLabel, mode, line: m.line, fraction: r.fraction, ratio: m.ratio,
          path: this.host?.activePath() ?? null,
        })
        .catch(() => undefined);
    }
  }

  onLocalContent(tabId: string): void {
    const due = this.links.some((l) => l.sourceLabel === this.myLabel && (!l.sourceTabId || l.sourceTabId === tabId));
    if (!due || this.#timer) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#flushContent();
    }, CONTENT_DEBOUNCE_MS);
  }

  async #flushContent(): Promise<void> {
    const host = this.host;
    if (!host) return;
    for (const l of this.links) {
      if (l.sourceLabel !== this.myLabel) continue;
      const tabId = l.sourceTabId ?? host.activeTabId();
      if (!tabId) continue;
      let text: string;
      try {
        text = await host.textOf(tabId);
      } catch {
        continue;
      }
      if (text.length > CONTENT_LIMIT) continue;
      const info = host.tabInfo(tabId);
      await this.bridge
        .emitTo(l.targetLabel, 'sm://link-content', {
          linkId: l.id, from: this.myLabel, tabId, path: info?.path ?? null, title: info?.title ?? '', text,
        })
        .catch(() => undefined);
    }
  }

  async gotoPeers(path: string | null, line: number, column: number): Promise<void> {
    if (!path) return;
    for (const l of this.links) {
      const peer = this.peerOf(l);
      if (!peer) continue;
      await this.bridge.emitTo(peer, 'sm://link-goto', { linkId: l.id, from: this.myLabel, path, line, column }).catch(() => undefined);
    }
  }

  // ---- peer side ------------------------------------------------------------------------

  #peerScroll(p: Record<string, unknown>): void {
    const l = this.#known(p);
    if (!l || l.mode === 'none' || !LINK_MODES.includes(l.mode as never) || !this.host) return;
    const ratio = Number(p.ratio);
    const line = l.mode === 'ratio' ? 0 : Math.max(1, Math.round(Number(p.line) || 1));
    this.#guards.get(l.id)?.acceptRemote(line, Number.isFinite(ratio) ? ratio : 0);
    if (l.mode === 'ratio') this.host.scrollToRatio(Number.isFinite(ratio) ? ratio : 0);
    else this.host.scrollToLine(line, Number(p.fraction) || 0, Number.isFinite(ratio) ? ratio : 0);
  }

  #peerContent(p: Record<string, unknown>): void {
    const l = this.#known(p);
    const target = l ? this.#targets.get(l.id) : undefined;
    if (!l || !target || typeof p.text !== 'string' || !this.host) return;
    this.host.replaceContent(target, p.text);
  }

  #peerGoto(p: Record<string, unknown>): void {
    const l = this.#known(p);
    if (!l || typeof p.path !== 'string' || !p.path || !this.host) return;
    const line = Math.max(1, Math.round(Number(p.line) || 1));
    this.#guards.get(l.id)?.acceptRemote(line, 0);
    this.host.openAndGoto(p.path, line, Math.max(1, Math.round(Number(p.column) || 1)));
  }
}

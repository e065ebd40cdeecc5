// Which preview mode the active tab shows, remembered per tab (for the run) and per file kind
// (in the settings), with the reasons why a preview is off, the split ratio and the outline flag.
import { clampRatio, decidePreview, isPreviewMode, pinRule, REASONS, type PreviewKind, type PreviewMode } from './layout';

export const RATIO_SAVE_MS = 400;

export interface ModeSettings {
  current: { previewModes?: Record<string, unknown>; previewRatio?: unknown };
  patch(p: Record<string, unknown>): Promise<void> | void;
}

export { hasScript } from './image-policy';

export class PreviewModeStore {
  mode = $state<PreviewMode>('off');
  kind = $state<PreviewKind>('other');
  tabModes = $state<Record<string, PreviewMode>>({});
  modes = $state<Record<string, PreviewMode>>({});
  ratio = $state(0.5);
  supported = $state(false);
  reason = $state('');
  tier = $state('normal');
  lastMode = $state<PreviewMode>('split');
  outlineOpen = $state(false);
  refreshSeq = $state(0);
  scriptBlocked = $state(false);
  tooLarge = $state(false);
  csvStreaming = $state(false);
  pinActive = $state(false);
  tabId = $state<string | null>(null);
  #settings: ModeSettings | null;
  #ratioTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(settings: ModeSettings | null = null) {
    this.#settings = settings;
  }

  /** Takes the remembered modes per kind and the split ratio from the settings. */
  load(): void {
    const s = this.#settings?.current;
    const modes: Record<string, PreviewMode> = {};
    for (const [k, v] of Object.entries(s?.previewModes ?? {})) if (isPreviewMode(v)) modes[k] = v;
    this.modes = modes;
    const r = s?.previewRatio;
    this.ratio = typeof r === 'number' && Number.isFinite(r) && r >= 0.2 && r <= 0.8 ? r : 0.5;
  }

  /** The active tab changed (or its tier, or the side panel). Returns whether a split was suppressed by the pin. */
  sync(kind: PreviewKind, tier: string, tabId: string | null, pinActive: boolean): { splitSuppressed: boolean } {
    this.kind = kind;
    this.tier = tier;
    this.tabId = tabId;
    this.pinActive = pinActive;
    this.supported = kind !== 'other';
    const remembered = (tabId !== null ? this.tabModes[tabId] : undefined) ?? this.modes[kind];
    const d = decidePreview(kind, tier, remembered ?? null);
    let mode = d.mode;
    let reason = d.reason;
    if (d.lastMode !== 'none') this.lastMode = d.lastMode;
    let splitSuppressed = false;
    if (pinActive) {
      const p = pinRule(kind, mode);
      if (p.splitSuppressed) reason = REASONS.pinSplit;
      mode = p.mode;
      splitSuppressed = p.splitSuppressed;
    }
    this.mode = mode;
    this.reason = reason;
    return { splitSuppressed };
  }

  setMode(mode: string, tabId?: string | null): void {
    if (!isPreviewMode(mode)) return;
    if (mode === 'split' && this.pinActive) {
      this.reason = REASONS.pinSplit;
      return;
    }
    if (mode !== 'off' && !this.supported) return;
    if (mode !== 'off' && this.kind !== 'csv' && (this.tier === 'large' || this.tier === 'huge')) {
      this.mode = 'off';
      this.reason = this.tier === 'large' ? REASONS.large : REASONS.huge;
      return;
    }
    this.mode = mode;
    const id = tabId ?? this.tabId;
    if (id) this.tabModes = { ...this.tabModes, [id]: mode };
    this.modes = { ...this.modes, [this.kind]: mode };
    if (mode !== 'off') this.lastMode = mode;
    this.reason = mode === 'off' ? REASONS.off : '';
    void this.#settings?.patch({ previewModes: { ...this.modes } });
  }

  expand(): void {
    const want: PreviewMode = this.lastMode === 'preview' || this.pinActive ? 'preview' : 'split';
    this.setMode(want);
  }

  toggle(): void {
    if (this.mode === 'off') this.expand();
    else this.setMode('off');
  }

  toggleOutline(): void {
    if (this.mode === 'off') {
      this.setMode(this.pinActive ? 'preview' : 'split');
      if (this.mode === 'off') return;
      this.outlineOpen = true;
      return;
    }
    this.outlineOpen = !this.outlineOpen;
  }

  requestRefresh(): void {
    this.refreshSeq++;
  }

  setRatio(r: number): void {
    if (!Number.isFinite(r)) return;
    this.ratio = clampRatio(r);
    if (this.#ratioTimer) clearTimeout(this.#ratioTimer);
    this.#ratioTimer = setTimeout(() => {
      this.#ratioTimer = null;
      void this.#settings?.patch({ previewRatio: this.ratio });
    }, RATIO_SAVE_MS);
  }
}

// The language side of the tabs: which language each tab is highlighted as (detected from the path
// and the overrides, or chosen), loading the language packages on first use, the language
// compartment's content, folding, and the document information the status bar shows.
import type { EditorState, Extension, StateEffect } from '@codemirror/state';
import { indentUnitLabel, tabIndentUnit, type LanguageRegistry } from '../lib/languages';
import type { Settings } from '../lib/settings.svelte';
import { highlightRule } from '../lib/text/highlight-rule';
import { comp, type DocContext } from './extension-set';
import { PARTIAL_ORDER, updatePartialKinds } from './partial-highlighting';
import type { DocInfo, EditorHooks } from './types';

/** What the languages need of the editor states. */
export interface LanguageHost {
  readonly settings: Settings;
  readonly hooks: EditorHooks;
  readonly contexts: Map<string, DocContext>;
  stateOf(tab: string): EditorState | null;
  reconfigure(tab: string, effects: StateEffect<unknown>[]): void;
  tabs(): string[];
}

export class TabLanguages {
  readonly modes = new Map<string, string>();
  readonly detectedLanguages = new Map<string, string | null>();
  readonly loadedLanguages = new Map<string, Extension>();
  readonly highlightAllowed = new Map<string, boolean>();
  readonly partialKinds = new Map<string, Set<string>>();
  readonly rulesOverBudget = new Map<string, Set<string>>();

  constructor(
    private readonly host: LanguageHost,
    readonly registry: LanguageRegistry,
  ) {}

  /** A large text shown whole is never highlighted. */
  isLargePlain(tab: string | null): boolean {
    const ctx = tab ? this.host.contexts.get(tab) : null;
    return !!ctx && ctx.tier === 'large' && !ctx.window;
  }

  /** The language a path opens with under the current overrides. */
  resolve(path: string | null): string | null {
    return this.registry.resolveLanguage(path, this.#overrides());
  }

  effective(tab: string): string | null {
    return this.registry.effective(this.modes.get(tab), this.host.contexts.get(tab)?.langKey ?? null);
  }

  /** The language compartment's content: indentation, the loaded language and its folding. */
  part(tab: string | null): Extension {
    if (!tab || this.isLargePlain(tab) || !this.host.settings.syntaxHighlight) return tabIndentUnit;
    const lang = this.effective(tab);
    if (!lang) return tabIndentUnit;
    const parts: Extension[] = [tabIndentUnit];
    const loaded = this.loadedLanguages.get(lang);
    if (loaded) parts.push(loaded);
    const fold = this.registry.foldSetting(lang);
    if (fold && (fold !== 'syntax' || loaded)) parts.push(this.#foldPart(lang));
    return parts;
  }

  // One folding set per language, shared by its tabs (a new gutter per tab would be rebuilt on every swap).
  readonly #foldParts = new Map<string, Extension>();
  #foldPart(lang: string): Extension {
    let part = this.#foldParts.get(lang);
    if (!part) this.#foldParts.set(lang, (part = this.registry.foldExtensions(lang)));
    return part;
  }

  setMode(tab: string, mode: string): void {
    this.modes.set(tab, mode);
    this.rebuild(tab);
    void this.ensure(tab);
  }

  setPath(tab: string, path: string | null): void {
    const ctx = this.host.contexts.get(tab);
    if (!ctx) return;
    ctx.path = path;
    ctx.langKey = this.resolve(path);
    this.detectedLanguages.set(tab, ctx.langKey);
    this.rebuild(tab);
    void this.ensure(tab);
  }

  #overrides(): Record<string, string> {
    return this.registry.normaliseOverrides(this.host.settings.languageOverrides);
  }

  refresh(overrides?: Record<string, string>): void {
    this.#foldParts.clear();
    const o = overrides ? this.registry.normaliseOverrides(overrides) : this.#overrides();
    for (const [tab, ctx] of this.host.contexts) {
      ctx.langKey = this.registry.resolveLanguage(ctx.path, o);
      this.detectedLanguages.set(tab, ctx.langKey);
      this.rebuild(tab);
      void this.ensure(tab);
    }
  }

  refreshPlugins(): void {
    for (const p of this.registry.plugins()) this.loadedLanguages.delete(p.id);
    this.refresh();
  }

  rebuild(tab: string): void {
    this.partialKinds.delete(tab);
    this.rulesOverBudget.delete(tab);
    this.host.reconfigure(tab, [comp.language.reconfigure(this.part(tab))]);
    this.refreshDocInfo(tab);
  }

  /** Loads the tab's language on first use and rebuilds every tab that uses it. */
  async ensure(tab: string): Promise<void> {
    if (!this.host.settings.syntaxHighlight || this.isLargePlain(tab)) return;
    const lang = this.effective(tab);
    if (!lang || this.loadedLanguages.has(lang)) return;
    const ext = await this.registry.loadLanguage(lang);
    if (!ext) return;
    this.loadedLanguages.set(lang, ext);
    for (const t of this.host.tabs()) if (this.effective(t) === lang) this.rebuild(t);
  }

  reportPartial(tab: string, r: { kind: string; partial: boolean; ruleId?: string }): void {
    const kinds = this.partialKinds.get(tab) ?? new Set<string>();
    const rules = this.rulesOverBudget.get(tab) ?? new Set<string>();
    const changed = updatePartialKinds(kinds, rules, r);
    if (r.kind === 'budget') this.rulesOverBudget.set(tab, rules);
    this.partialKinds.set(tab, kinds);
    if (changed) this.refreshDocInfo(tab);
  }

  canFold(tab: string | null): boolean {
    if (!tab || this.isLargePlain(tab) || !this.host.settings.syntaxHighlight) return false;
    const lang = this.effective(tab);
    const fold = this.registry.foldSetting(lang);
    if (!fold) return false;
    return fold !== 'syntax' || (!!lang && this.loadedLanguages.has(lang));
  }

  docInfo(tab: string): DocInfo {
    const lang = this.effective(tab);
    const s = this.host.stateOf(tab);
    const ctx = this.host.contexts.get(tab);
    const verdict = highlightRule({
      tier: ctx?.tier ?? 'normal', window: !!ctx?.window, chars: s ? s.doc.length : null,
      largeFileMaxBytes: Number(this.host.settings.largeFileMaxBytes) || 16_777_216,
    });
    this.highlightAllowed.set(tab, verdict.allowed);
    const kinds = this.partialKinds.get(tab) ?? new Set<string>();
    return {
      lang: this.registry.languageLabel(lang),
      indent: indentUnitLabel('\t'),
      canFold: this.canFold(tab),
      canHighlight: verdict.allowed,
      highlightReason: verdict.reason,
      partialKinds: PARTIAL_ORDER.filter((k) => kinds.has(k)),
    };
  }

  refreshDocInfo(tab: string): void {
    if (this.host.contexts.has(tab)) this.host.hooks.onDocInfo?.(tab, this.docInfo(tab));
  }

  /** Forgets a closed tab. */
  drop(tab: string): void {
    for (const m of [this.modes, this.detectedLanguages, this.highlightAllowed, this.partialKinds, this.rulesOverBudget]) m.delete(tab);
  }
}

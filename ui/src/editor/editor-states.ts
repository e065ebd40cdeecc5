// One editor view per page and one editor state per tab: the tab's text, undo history, selection,
// folds, search query and colour highlights live in its state, swapped into the view when the
// shown tab changes. The page wires the hooks to its tab store.
import { history } from '@codemirror/commands';
import { foldAll as cmFoldAll, unfoldAll as cmUnfoldAll } from '@codemirror/language';
import { closeSearchPanel, findNext, findPrevious, searchPanelOpen } from '@codemirror/search';
import { searchWithColumn, stepSearchColumn } from './search-panel.svelte';
import { EditorState, Facet, type Extension, type StateEffect } from '@codemirror/state';
import {
  crosshairCursor, drawSelection, dropCursor, EditorView, highlightActiveLine, highlightActiveLineGutter,
  highlightSpecialChars, rectangularSelection, type Command, type ViewUpdate,
} from '@codemirror/view';
import { afterPaint } from '../lib/after-paint';
import { defaultSettings, stepZoom, normalizeZoom, type Settings } from '../lib/settings.svelte';
import { languages as defaultLanguages, readOnlyExtensions, type LanguageRegistry } from '../lib/languages';
import { clearColourHighlights, colourHighlightField, highlightsIn, setColourHighlights, type ColourHighlight } from './colour-highlights';
import {
  appearanceExtension, appearanceKeyOf, comp, editorKeys, lineNumbersExtension, novelOn, sharedPart, whitespaceExtension,
  type DocContext,
} from './extension-set';
import { foldAtCaretIn, unfoldAtCaretIn } from './folding';
import { lineOffsetField, setLineOffset } from './line-offset';
import { ownDoc } from './own-lines';
import { longLineField } from './long-lines';
import { editorPhrases } from './phrases';
import { openSearchIn, TabSearches, useSearchTermIn } from './search-control';
import { selectionMatchPlugin } from './selection-match';
import { steadyWidth } from './steady-width';
import { setSpellCheck, SPELL_DECISION_MS, spellCheckField, suitsSpellCheck } from './spell-check';
import { ShownText } from './shown-text';
import { TabLanguages } from './tab-languages';
import type { DocInfo, EditorHooks, SearchRecord } from './types';
import { selectedTextOf } from './view-position';

export type { Caret, DocInfo, EditorHooks, ScrollReport, SearchRecord } from './types';
export { SPELL_DECISION_MS } from './spell-check';

export interface EditorDeps {
  takeTabContent(tab: string): Promise<unknown>;
  peekTabContent(tab: string): Promise<unknown>;
  languages?: LanguageRegistry;
  log?: (...a: unknown[]) => void;
}

export const OUTSIDE_EDITOR_TEXT = '大文件为只读分块浏览模式，没有可编辑的内容（需要编辑请用「整份载入」）';
export const ZOOM_REPORT_MS = 350;

function textOfPayload(raw: unknown): string {
  if (typeof raw === 'string') return raw;
  const c = (raw as { content?: unknown } | null)?.content;
  return typeof c === 'string' ? c : '';
}

/** The tab a state belongs to (null: the empty state shown when no tab is). */
const stateTab = Facet.define<string | null, string | null>({ combine: (v) => v[0] ?? null });

// Parts every state holds, made once: the same values in every state keep a state swap cheap.
const commonParts = (): Extension =>
  sharedPart('common', () => [
    drawSelection(), dropCursor(), crosshairCursor(), rectangularSelection(), highlightSpecialChars(),
    highlightActiveLine(), highlightActiveLineGutter(), EditorState.allowMultipleSelections.of(true),
    lineOffsetField,
    steadyWidth,
    editorPhrases,
    editorKeys(),
  ]);
const historyPart = (): Extension => sharedPart('history', () => history());

export class EditorStates extends ShownText {
  readonly parked = new Set<string>();
  readonly parkedLengths = new Map<string, number>();
  readonly binaryTabs = new Set<string>();
  readonly outsideEditor = new Set<string>();
  readonly preparing = new Map<string, Promise<void>>();
  readonly detectedLanguages: Map<string, string | null>;
  readonly contexts = new Map<string, DocContext>();
  readonly highlightAllowed: Map<string, boolean>;
  readonly partialKinds: Map<string, Set<string>>;
  readonly rulesOverBudget: Map<string, Set<string>>;
  readonly colourHighlights = new Map<string, ColourHighlight[]>();
  readonly searchQueries: Map<string, SearchRecord>;
  readonly modes: Map<string, string>;
  readonly lineNumberChoices = new Map<string, boolean>();
  readonly novelChoices = new Map<string, boolean>();
  readonly scrollSnapshots = new Map<string, StateEffect<unknown>>();
  readonly loadedLanguages: Map<string, Extension>;
  settings: Settings = defaultSettings();
  dark = false;
  appearanceKey = '';
  searchPanelTab: string | null = null;
  hooks: EditorHooks = {};

  #seq = 0;
  #zoom = 100;
  #zoomTimer: ReturnType<typeof setTimeout> | null = null;
  #spellTimer: ReturnType<typeof setTimeout> | null = null;
  #scrollFrame = 0;
  readonly #searches = new TabSearches(() => this.hooks);
  #detach: (() => void) | null = null;
  readonly #deps: EditorDeps;
  readonly #langs: TabLanguages;

  constructor(deps: EditorDeps) {
    super();
    this.#deps = deps;
    const self = this;
    this.#langs = new TabLanguages({
      get settings() { return self.settings; },
      get hooks() { return self.hooks; },
      contexts: this.contexts,
      stateOf: (tab) => this.stateOf(tab),
      reconfigure: (tab, effects) => this.#reconfigure(tab, effects),
      tabs: () => this.#allTabs(),
    }, deps.languages ?? defaultLanguages);
    ({ modes: this.modes, detectedLanguages: this.detectedLanguages, loadedLanguages: this.loadedLanguages,
      highlightAllowed: this.highlightAllowed, partialKinds: this.partialKinds, rulesOverBudget: this.rulesOverBudget } = this.#langs);
    this.searchQueries = this.#searches.queries;
    this.appearanceKey = this.#appearanceKey();
  }

  // ---- set-up ------------------------------------------------------------------------------

  mount(parent: HTMLElement): void {
    if (this.view) return;
    // A tab shown before the view existed is the view's first state.
    const shown = this.current ? this.states.get(this.current) : undefined;
    const state = shown ?? this.#createState(null, '', { path: null, tier: 'normal', langKey: null, history: true, window: false }, 0);
    this.view = new EditorView({ state, parent });
    const dom = this.view.dom;
    const scroller = this.view.scrollDOM;
    const onWheel = (e: WheelEvent) => this.#onWheel(e);
    const onScroll = () => {
      if (this.#scrollFrame) return;
      this.#scrollFrame = requestAnimationFrame(() => {
        this.#scrollFrame = 0;
        this.hooks.onScroll?.(this.scrollInfo());
      });
    };
    dom.addEventListener('wheel', onWheel, { passive: false });
    scroller.addEventListener('scroll', onScroll, { passive: true });
    this.#detach = () => {
      dom.removeEventListener('wheel', onWheel);
      scroller.removeEventListener('scroll', onScroll);
    };
  }

  destroy(): void {
    this.#detach?.();
    this.#detach = null;
    for (const t of [this.#zoomTimer, this.#spellTimer]) if (t) clearTimeout(t);
    this.#caretReport?.();
    this.#caretReport = null;
    if (this.#scrollFrame) cancelAnimationFrame(this.#scrollFrame);
    if (this.current && this.view) this.states.set(this.current, this.view.state);
    this.view?.destroy();
    this.view = null;
  }

  setHooks(hooks: EditorHooks): void {
    this.hooks = hooks;
  }

  // ---- the extension set -----------------------------------------------------------------

  #appearance(): Extension {
    return appearanceExtension(this.settings, this.dark, this.#zoom);
  }

  #appearanceKey(): string {
    return appearanceKeyOf(this.settings, this.dark, this.#zoom);
  }

  #lineNumbers(on: boolean): Extension {
    return lineNumbersExtension(on);
  }

  #whitespace(): Extension {
    return whitespaceExtension(this.settings);
  }

  #isLargePlain(tab: string | null): boolean {
    return this.#langs.isLargePlain(tab);
  }

  effectiveLanguage(tab: string): string | null {
    return this.#langs.effective(tab);
  }

  #languagePart(tab: string | null): Extension {
    return this.#langs.part(tab);
  }

  #extensions(tab: string | null, ctx: DocContext): Extension[] {
    const s = this.settings;
    const lineNums = tab !== null && this.lineNumberChoices.has(tab) ? this.lineNumberChoices.get(tab)! : !!s.showLineNumbers;
    const caseSensitive = !!s.searchCaseSensitive;
    const wholeWord = !!s.searchWholeWord;
    return [
      commonParts(),
      sharedPart(`search|${caseSensitive}|${wholeWord}`, () => searchWithColumn({ caseSensitive, wholeWord })),
      selectionMatchPlugin,
      comp.appearance.of(this.#appearance()),
      comp.language.of(this.#languagePart(tab)),
      comp.history.of(ctx.history ? historyPart() : []),
      comp.readOnly.of(readOnlyExtensions),
      comp.novel.of(tab !== null && this.novelChoices.get(tab) ? novelOn : []),
      comp.lineNumbers.of(this.#lineNumbers(lineNums)),
      colourHighlightField, longLineField,
      this.#menuHandler,
      comp.whitespace.of(this.#whitespace()),
      spellCheckField,
      this.#updates,
      stateTab.of(tab),
    ];
  }

  // The page's own handlers, one value for every state this instance makes; a state names its tab.
  readonly #menuHandler: Extension = EditorView.domEventHandlers({
    contextmenu: (e, view) => {
      e.preventDefault();
      const text = selectedTextOf(view.state);
      this.hooks.onContextMenu?.({ x: e.clientX, y: e.clientY, text, hasSelection: text.length > 0 });
      return true;
    },
  });
  readonly #updates: Extension = EditorView.updateListener.of((u) => this.#onUpdate(u.state.facet(stateTab), u));

  #createState(tab: string | null, text: string, ctx: DocContext, lineOffset: number): EditorState {
    // A block of a large file is replaced by the next one over and over: its lines are copies,
    // so nothing the page keeps of a shown line holds a whole earlier block.
    const doc = ctx.window ? ownDoc(text) : text;
    const state = EditorState.create({ doc, extensions: this.#extensions(tab, ctx) });
    return lineOffset > 0 ? state.update({ effects: setLineOffset.of(lineOffset) }).state : state;
  }

  #onUpdate(tab: string | null, u: ViewUpdate): void {
    if (tab === null || tab !== this.current) return;
    this.states.set(tab, u.state);
    if (u.docChanged) {
      this.hooks.onDocChanged?.(tab);
      this.#scheduleSpell();
    }
    if (u.docChanged || u.selectionSet) this.#reportCaretAfterPaint();
    this.#searches.track(tab, u.state);
  }

  // The status bar's line, column and counts follow typing and caret moves in the frame after
  // the one that shows them: a burst of changes costs one report, none on the key's own path.
  #caretReport: (() => void) | null = null;
  #reportCaretAfterPaint(): void {
    this.#caretReport ??= afterPaint(() => {
      this.#caretReport = null;
      const tab = this.current;
      if (tab !== null && this.view) this.hooks.onCursor?.(tab, this.currentCursor());
    });
  }

  // ---- documents ---------------------------------------------------------------------------

  openDocument(tab: string, text: string, path: string | null, tier: string, historyOn?: boolean, lineOffset?: number): void {
    const window = lineOffset !== undefined;
    const langKey = this.#langs.resolve(path);
    const ctx: DocContext = {
      path, tier, langKey, window,
      history: historyOn ?? (window ? true : tier !== 'large'),
    };
    this.contexts.set(tab, ctx);
    this.detectedLanguages.set(tab, langKey);
    const offset = Math.max(0, lineOffset ?? 0);
    this.lineOffsets.set(tab, offset);
    let state = this.#createState(tab, text, ctx, offset);
    const kept = (this.colourHighlights.get(tab) ?? []).filter((h) => h.to <= text.length && h.from < h.to);
    if (kept.length) {
      this.colourHighlights.set(tab, kept);
      state = state.update({ effects: setColourHighlights.of(kept) }).state;
    } else this.colourHighlights.delete(tab);
    this.states.set(tab, state);
    this.parked.delete(tab);
    this.parkedLengths.delete(tab);
    if (tab === this.current && this.view) {
      this.view.setState(state);
      this.hooks.onCursor?.(tab, this.currentCursor());
    }
    this.refreshDocInfo(tab);
    void this.ensureLanguage(tab);
  }

  prepare(tab: string): Promise<void> {
    if (tab === this.current || this.states.has(tab) || this.outsideEditor.has(tab) || !this.parked.has(tab)) {
      return Promise.resolve();
    }
    const running = this.preparing.get(tab);
    if (running) return running;
    const job = (async () => {
      try {
        const text = textOfPayload(await this.#deps.takeTabContent(tab));
        const ctx = this.contexts.get(tab) ?? { path: null, tier: 'normal', langKey: null, history: true, window: false };
        const state = this.#createState(tab, text, ctx, this.lineOffsets.get(tab) ?? 0);
        const hl = this.colourHighlights.get(tab);
        this.states.set(tab, hl?.length ? state.update({ effects: setColourHighlights.of(hl) }).state : state);
        this.parked.delete(tab);
        this.parkedLengths.delete(tab);
      } finally {
        this.preparing.delete(tab);
      }
    })();
    this.preparing.set(tab, job);
    return job;
  }

  async activate(tab: string): Promise<void> {
    if (this.current === tab) return;
    const seq = ++this.#seq;
    await this.prepare(tab);
    if (seq !== this.#seq) return;
    this.show(tab);
  }

  /** Shows a tab whose state is in the page (null: no tab); the outgoing tab keeps its state and scroll. */
  show(tab: string | null): void {
    if (tab !== null && tab === this.current) return;
    this.#seq++;
    this.#storeCurrent();
    const state = tab !== null ? this.states.get(tab) : undefined;
    if (!state) {
      this.current = null;
      this.view?.setState(this.#createState(null, '', { path: null, tier: 'normal', langKey: null, history: false, window: false }, 0));
      return;
    }
    this.current = tab;
    const view = this.view;
    if (view) {
      view.setState(state);
      // setState keeps the scroller where the outgoing tab left it: a tab shown for the first
      // time starts at its first line. The editor may be hidden at this moment (a reader tab was
      // in front): a hidden scroller ignores a new offset and gets its old one back when it is
      // shown again, so the start is also handed to the view, which applies it once laid out.
      const snap = this.scrollSnapshots.get(tab!);
      if (snap) view.dispatch({ effects: snap });
      else {
        view.scrollDOM.scrollTop = 0;
        view.scrollDOM.scrollLeft = 0;
        // The scroller reads 0 now (a hidden one has no offset): this snapshot is the start.
        view.dispatch({ effects: view.scrollSnapshot() });
      }
      if (this.#wantsFocus(view)) view.focus();
    }
    this.#decideSpell();
    this.hooks.onCursor?.(tab!, this.currentCursor());
    this.hooks.onActivate?.(tab!);
  }

  /**
   * Whether a shown state has to take the focus: setState keeps a focus the view had, and a
   * read-only view cannot take it (focusing it would only make the page work out the new text's
   * styles early), unless a selection made in it with the pointer has to follow the new state.
   */
  #wantsFocus(view: EditorView): boolean {
    if (view.hasFocus) return false;
    if (view.state.facet(EditorView.editable)) return true;
    const anchor = view.dom.ownerDocument.getSelection()?.anchorNode;
    return !!anchor && view.contentDOM.contains(anchor);
  }

  #storeCurrent(): void {
    const out = this.current;
    if (!out || !this.view) return;
    if (this.states.has(out) && !this.parked.has(out)) {
      this.states.set(out, this.view.state);
      this.scrollSnapshots.set(out, this.view.scrollSnapshot());
    }
  }

  forget(tab: string): void {
    const st = this.states.get(tab);
    if (st) {
      this.parkedLengths.set(tab, st.doc.length);
      // the highlights as edits left them come back with the text
      const marks = highlightsIn(st.field(colourHighlightField));
      if (marks.length) this.colourHighlights.set(tab, marks);
      else this.colourHighlights.delete(tab);
    }
    this.states.delete(tab);
    this.highlightAllowed.delete(tab);
    this.parked.add(tab);
  }

  unpark(tab: string): void {
    this.parked.delete(tab);
    this.parkedLengths.delete(tab);
  }

  markOutsideEditor(tab: string): void {
    this.outsideEditor.add(tab);
    this.states.delete(tab);
  }
  markInsideEditor(tab: string): void {
    this.outsideEditor.delete(tab);
  }

  dropState(tab: string): void {
    for (const m of [
      this.states, this.parkedLengths, this.preparing, this.contexts, this.lineOffsets, this.colourHighlights,
      this.lineNumberChoices, this.novelChoices, this.scrollSnapshots,
    ] as Map<string, unknown>[]) m.delete(tab);
    this.#searches.drop(tab);
    this.#langs.drop(tab);
    this.parked.delete(tab);
    this.binaryTabs.delete(tab);
    this.outsideEditor.delete(tab);
    if (this.current === tab) {
      this.current = null;
      this.show(null);
    }
  }

  replaceContent(tab: string, text: string): boolean {
    const changes = (s: EditorState) => ({ from: 0, to: s.doc.length, insert: text });
    if (tab === this.current && this.view) {
      this.view.dispatch({ changes: changes(this.view.state) });
      return true;
    }
    const st = this.states.get(tab);
    if (!st) return false;
    this.states.set(tab, st.update({ changes: changes(st) }).state);
    return true;
  }

  setBinary(tab: string, flag: boolean): void {
    if (flag) this.binaryTabs.add(tab);
    else this.binaryTabs.delete(tab);
  }
  isTabBinary(tab: string): boolean {
    return this.binaryTabs.has(tab);
  }

  // ---- parked and outside texts --------------------------------------------------------

  async textOf(tab: string): Promise<string> {
    if (this.outsideEditor.has(tab)) throw new Error(OUTSIDE_EDITOR_TEXT);
    const s = this.stateOf(tab);
    // The lines joined in one go make one flat string: a body of the copy and save calls is
    // encoded and sent from it markedly faster than from the concatenated string `toString` builds.
    if (s) return s.doc.toJSON().join('\n');
    return textOfPayload(await this.#deps.peekTabContent(tab));
  }
  docLength(tab: string): number {
    const s = this.stateOf(tab);
    if (s) return s.doc.length;
    return this.parkedLengths.get(tab) ?? -1;
  }
  isOutsideEditor(tab: string): boolean {
    return this.outsideEditor.has(tab);
  }
  /** File lines before the editor's first line of a windowed tab; 0 otherwise. */
  lineOffsetOf(tab: string): number {
    return this.stateOf(tab)?.field(lineOffsetField, false) ?? 0;
  }

  /** Extensions of a second, read-only view that looks like the current tab's. */
  paneExtensions(tab: string): Extension[] {
    return [
      lineOffsetField, readOnlyExtensions, this.#appearance(), this.#languagePart(tab),
      this.#lineNumbers(this.lineNumberChoices.get(tab) ?? !!this.settings.showLineNumbers),
      colourHighlightField, longLineField,
    ];
  }
  run(command: Command): boolean {
    return this.view ? command(this.view) : false;
  }

  // ---- modes -------------------------------------------------------------------------------

  #reconfigure(tab: string, effects: StateEffect<unknown>[]): void {
    if (tab === this.current && this.view) this.view.dispatch({ effects });
    else {
      const st = this.states.get(tab);
      if (st) this.states.set(tab, st.update({ effects }).state);
    }
  }
  #allTabs(): string[] {
    return [...this.states.keys()];
  }

  setEditable(flag: boolean): void {
    if (!this.current) return;
    const s = this.currentState();
    if (!s || (comp.readOnly.get(s) !== readOnlyExtensions) === flag) return;
    this.#reconfigure(this.current, [comp.readOnly.reconfigure(flag ? [] : readOnlyExtensions)]);
  }
  isEditable(): boolean {
    const s = this.currentState();
    return !!s && comp.readOnly.get(s) !== readOnlyExtensions;
  }
  setNovelFormat(flag: boolean): void {
    if (!this.current) return;
    this.novelChoices.set(this.current, flag);
    if (this.novelFormat() !== flag) this.#reconfigure(this.current, [comp.novel.reconfigure(flag ? novelOn : [])]);
  }
  novelFormat(): boolean {
    const s = this.currentState();
    return !!s && comp.novel.get(s) === novelOn;
  }
  setLineNumbers(flag: boolean): void {
    if (!this.current) return;
    const was = this.lineNumberChoices.get(this.current) ?? !!this.settings.showLineNumbers;
    this.lineNumberChoices.set(this.current, flag);
    if (was === flag) return;
    this.#reconfigure(this.current, [comp.lineNumbers.reconfigure(this.#lineNumbers(flag))]);
  }
  setLanguage(tab: string, mode: string): void {
    this.#langs.setMode(tab, mode);
  }
  languageMode(tab: string): string {
    return this.modes.get(tab) ?? 'auto';
  }
  setPath(tab: string, path: string | null): void {
    this.#langs.setPath(tab, path);
  }
  refreshLanguages(overrides?: Record<string, string>): void {
    this.#langs.refresh(overrides);
  }
  refreshPluginLanguages(): void {
    this.#langs.refreshPlugins();
  }
  ensureLanguage(tab: string): Promise<void> {
    return this.#langs.ensure(tab);
  }
  /** Incomplete highlighting reported by a highlighter of the tab. */
  reportPartial(tab: string, r: { kind: string; partial: boolean; ruleId?: string }): void {
    this.#langs.reportPartial(tab, r);
  }
  canFold(tab: string | null = this.current): boolean {
    return this.#langs.canFold(tab);
  }
  docInfo(tab: string): DocInfo {
    return this.#langs.docInfo(tab);
  }
  refreshDocInfo(tab: string): void {
    this.#langs.refreshDocInfo(tab);
  }

  applySettings(settings: Settings, dark: boolean): void {
    const prev = this.settings;
    this.settings = settings;
    this.dark = dark;
    this.#zoom = normalizeZoom(settings.zoom);
    const key = this.#appearanceKey();
    const appearance = key !== this.appearanceKey;
    this.appearanceKey = key;
    const hl = prev.syntaxHighlight !== settings.syntaxHighlight;
    const maxBytes = prev.largeFileMaxBytes !== settings.largeFileMaxBytes;
    const markers = prev.showLineBreak !== settings.showLineBreak || prev.showTab !== settings.showTab;
    const nums = prev.showLineNumbers !== settings.showLineNumbers;
    const overrides = JSON.stringify(prev.languageOverrides ?? {}) !== JSON.stringify(settings.languageOverrides ?? {});
    for (const tab of this.#allTabs()) {
      const effects: StateEffect<unknown>[] = [];
      if (appearance) effects.push(comp.appearance.reconfigure(this.#appearance()));
      if (nums && !this.lineNumberChoices.has(tab)) effects.push(comp.lineNumbers.reconfigure(this.#lineNumbers(!!settings.showLineNumbers)));
      if (hl) effects.push(comp.language.reconfigure(this.#languagePart(tab)));
      if (markers) effects.push(comp.whitespace.reconfigure(this.#whitespace()));
      if (effects.length) this.#reconfigure(tab, effects);
    }
    if (hl && settings.syntaxHighlight) for (const tab of this.#allTabs()) void this.ensureLanguage(tab);
    if (hl || maxBytes) for (const tab of this.contexts.keys()) this.refreshDocInfo(tab);
    if (overrides) this.refreshLanguages();
    if (prev.spellCheck !== settings.spellCheck) this.#decideSpell();
  }

  // ---- spell check and zoom ----------------------------------------------------------------

  spellCheckWanted(tab: string | null = this.current): boolean {
    if (!tab || tab !== this.current || !this.settings.spellCheck || this.#isLargePlain(tab)) return false;
    const s = this.currentState();
    return !!s && suitsSpellCheck(s);
  }
  #decideSpell(): void {
    const tab = this.current;
    if (!tab) return;
    const want = this.spellCheckWanted(tab);
    const s = this.currentState();
    if (s && s.field(spellCheckField) !== want) this.#reconfigure(tab, [setSpellCheck.of(want)]);
  }
  #scheduleSpell(): void {
    if (this.#spellTimer) clearTimeout(this.#spellTimer);
    this.#spellTimer = setTimeout(() => {
      this.#spellTimer = null;
      this.#decideSpell();
    }, SPELL_DECISION_MS);
  }

  get zoom(): number {
    return this.#zoom;
  }
  /** One Ctrl+wheel step: all states take the new size at once; the zoom is reported 350 ms after the last step. */
  stepZoom(direction: 1 | -1): void {
    this.#zoom = stepZoom(this.#zoom, direction);
    this.appearanceKey = this.#appearanceKey();
    const effects = () => [comp.appearance.reconfigure(this.#appearance())];
    for (const tab of this.#allTabs()) this.#reconfigure(tab, effects());
    if (!this.current && this.view) this.view.dispatch({ effects: effects() });
    if (this.#zoomTimer) clearTimeout(this.#zoomTimer);
    this.#zoomTimer = setTimeout(() => {
      this.#zoomTimer = null;
      this.hooks.onZoomChange?.(this.#zoom);
    }, ZOOM_REPORT_MS);
  }
  #onWheel(e: WheelEvent): void {
    if (!e.ctrlKey || e.deltaY === 0) return;
    e.preventDefault();
    this.stepZoom(e.deltaY < 0 ? 1 : -1);
  }

  // ---- colour highlights -------------------------------------------------------------------

  addHighlight(color: string): { from: number; to: number } | null {
    const s = this.currentState();
    const tab = this.current;
    if (!s || !tab || s.selection.main.empty) return null;
    const { from, to } = s.selection.main;
    const kept = this.highlightsOf(tab).filter((h) => h.to <= from || h.from >= to);
    this.setHighlights(tab, [...kept, { from, to, color }]);
    return { from, to };
  }
  setHighlights(tab: string, list: ColourHighlight[]): void {
    // a tab shown without marks (most are) gets no view update after its switch
    if (list.length === 0 && this.highlightsOf(tab).length === 0) {
      this.colourHighlights.delete(tab);
      return;
    }
    const sorted = [...list].sort((a, b) => a.from - b.from);
    if (sorted.length) this.colourHighlights.set(tab, sorted);
    else this.colourHighlights.delete(tab);
    this.#reconfigure(tab, [setColourHighlights.of(sorted)]);
  }
  highlightsOf(tab: string): ColourHighlight[] {
    const s = this.stateOf(tab);
    if (s) return highlightsIn(s.field(colourHighlightField));
    return this.colourHighlights.get(tab) ?? [];
  }
  clearHighlights(): void {
    if (!this.current) return;
    this.colourHighlights.delete(this.current);
    this.#reconfigure(this.current, [clearColourHighlights.of(null)]);
  }
  highlightCount(): number {
    return this.current ? this.highlightsOf(this.current).length : 0;
  }
  selectionHasHighlight(): boolean {
    const s = this.currentState();
    if (!s || !this.current) return false;
    const { from, to } = s.selection.main;
    return this.highlightsOf(this.current).some((h) => h.from < Math.max(to, from + 1) && h.to > from);
  }

  // ---- search ------------------------------------------------------------------------------

  isSearchPanelOpen(): boolean {
    const s = this.currentState();
    return !!s && searchPanelOpen(s);
  }
  openSearch(replace = false): void {
    const v = this.view;
    const tab = this.current;
    if (!v || !tab) return;
    openSearchIn(v, this.searchQueries.get(tab), this.settings, replace);
    this.searchPanelTab = tab;
  }
  stepSearch(dir: 1 | -1): boolean {
    if (!this.view) return false;
    return stepSearchColumn(this.view, dir) || (dir > 0 ? findNext(this.view) : findPrevious(this.view));
  }
  useSearchTerm(term: string): void {
    if (this.view) useSearchTermIn(this.view, term, this.settings);
  }
  closeSearch(): void {
    if (this.view) closeSearchPanel(this.view);
  }
  commitSearchTerm(tab: string): void {
    this.#searches.commit(tab);
  }

  // ---- folding -----------------------------------------------------------------------------

  foldAtCursor(): boolean {
    return !!this.view && this.canFold() && foldAtCaretIn(this.view);
  }
  unfoldAtCursor(): boolean {
    return !!this.view && unfoldAtCaretIn(this.view);
  }
  toggleFold(): boolean {
    return this.unfoldAtCursor() || this.foldAtCursor();
  }
  foldAll(): boolean {
    return !!this.view && this.canFold() && cmFoldAll(this.view);
  }
  unfoldAll(): boolean {
    return !!this.view && cmUnfoldAll(this.view);
  }
}

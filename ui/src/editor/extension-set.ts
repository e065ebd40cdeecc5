// The switchable parts of every tab's extension set: one compartment per part, and the builders
// of the parts that depend on the settings (appearance, line numbers, whitespace markers, keys).
import { defaultKeymap, historyKeymap } from '@codemirror/commands';
import { findNext, findPrevious, searchKeymap, searchPanelOpen } from '@codemirror/search';
import { stepSearchColumn } from './search-panel.svelte';
import { Compartment, type Extension } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, type Command } from '@codemirror/view';
import { scaledSize, type Settings } from '../lib/settings.svelte';
import { lineOffsetField } from './line-offset';
import { paletteFor } from './palette';
import { editorTheme } from './theme';
import { whitespaceMarkers } from './whitespace';
import { editorFontStack } from '../lib/font-stack';

/** What a tab's text is: where it comes from, its size tier, its language and whether it keeps undo. */
export interface DocContext {
  path: string | null;
  tier: string;
  langKey: string | null;
  history: boolean;
  window: boolean;
}

export const comp = {
  appearance: new Compartment(),
  language: new Compartment(),
  history: new Compartment(),
  readOnly: new Compartment(),
  novel: new Compartment(),
  lineNumbers: new Compartment(),
  whitespace: new Compartment(),
};

/** The reading layout: line classes for chapters and paragraph starts, and the look of a book column. */
export { novelOn } from './novel-lines';

// Every tab's state is built from the same extension values while the settings stay the same: the
// view swaps such states without mounting new style modules (new theme classes restyle the whole
// page) or rebuilding its key maps and plug-ins' configuration.
const shared = new Map<string, Extension>();
const SHARED_MAX = 32;

export function sharedPart(key: string, make: () => Extension): Extension {
  let ext = shared.get(key);
  if (ext === undefined) {
    if (shared.size >= SHARED_MAX) shared.clear();
    ext = make();
    shared.set(key, ext);
  }
  return ext;
}

export function appearanceExtension(settings: Settings, dark: boolean, zoom: number): Extension {
  return sharedPart('appearance|' + appearanceKeyOf(settings, dark, zoom), () => buildAppearance(settings, dark, zoom));
}

function buildAppearance(settings: Settings, dark: boolean, zoom: number): Extension {
  return editorTheme({
    dark,
    palette: paletteFor(dark, settings.colorScheme),
    fontFamily: editorFontStack(String(settings.fontFamily)),
    fontSize: scaledSize(Number(settings.fontSize) || 14, zoom),
    lineHeight: Number(settings.lineHeight) || 1.5,
    wordWrap: !!settings.wordWrap,
  });
}

/** Changes whenever the appearance has to be rebuilt. */
export function appearanceKeyOf(settings: Settings, dark: boolean, zoom: number): string {
  const s = settings;
  return [dark ? 'dark' : 'light', s.colorScheme, s.fontFamily, s.fontSize, zoom, s.lineHeight, s.wordWrap, s.showLineNumbers].join('|');
}

/** Line numbers count from the tab's line offset, so a window of a large file shows file lines;
 * a state built without the offset (a read-only copy) counts from its first line. */
const numberedLines: Extension = lineNumbers({ formatNumber: (n, state) => String(n + (state.field(lineOffsetField, false) ?? 0)) });

export function lineNumbersExtension(on: boolean): Extension {
  return on ? numberedLines : [];
}

export function whitespaceExtension(settings: Settings): Extension {
  const showTab = !!settings.showTab;
  const showLineBreak = !!settings.showLineBreak;
  return sharedPart(`whitespace|${showTab}|${showLineBreak}`, () => whitespaceMarkers({ showTab, showLineBreak }));
}

/** The editor's keys; F3 and Shift+F3 step through matches only while the search panel is open. */
export function editorKeys(): Extension {
  return sharedPart('keys', buildKeys);
}

function buildKeys(): Extension {
  const step = (dir: 1 | -1): Command => (view) => {
    if (!searchPanelOpen(view.state)) return false;
    return stepSearchColumn(view, dir) || (dir > 0 ? findNext(view) : findPrevious(view));
  };
  const searchKeys = searchKeymap.filter((k) => k.key !== 'Mod-g' && k.key !== 'Shift-Mod-g');
  return keymap.of([{ key: 'F3', run: step(1), shift: step(-1) }, ...defaultKeymap, ...historyKeymap, ...searchKeys]);
}

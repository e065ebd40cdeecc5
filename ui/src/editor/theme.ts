// The editor theme built from a palette: the look of the text, gutters, panels and marks, the
// syntax colours of language packages and the token classes of plug-in rules.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import type { Palette } from './palette';

export interface Appearance {
  dark: boolean;
  palette: Palette;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  wordWrap: boolean;
}

export function highlightStyle(p: Palette): HighlightStyle {
  return HighlightStyle.define([
    { tag: t.comment, color: p.comment, fontStyle: 'italic' },
    { tag: [t.keyword, t.modifier, t.operatorKeyword], color: p.keyword },
    { tag: [t.string, t.special(t.string)], color: p.string },
    { tag: [t.number, t.bool, t.null], color: p.number },
    { tag: [t.typeName, t.className, t.namespace], color: p.typeName },
    { tag: [t.variableName, t.propertyName, t.definition(t.variableName)], color: p.variable },
    { tag: t.tagName, color: p.tag },
    { tag: t.attributeName, color: p.attribute },
    { tag: t.heading, color: p.heading, fontWeight: String(p.headingWeight) },
    { tag: [t.link, t.url], color: p.link, textDecoration: 'underline' },
    { tag: [t.meta, t.processingInstruction], color: p.meta },
    { tag: t.emphasis, fontStyle: 'italic' },
    { tag: t.strong, fontWeight: '700' },
    { tag: t.strikethrough, textDecoration: 'line-through' },
    { tag: t.invalid, color: p.error },
  ]);
}

/** Classes of plug-in token roles: "sm-tok-" + role. */
function tokenRules(p: Palette): Record<string, Record<string, string>> {
  const r: Record<string, Record<string, string>> = {};
  const set = (roles: string[], style: Record<string, string>) => {
    for (const role of roles) r[`.sm-tok-${role}`] = style;
  };
  set(['comment'], { color: p.comment, fontStyle: 'italic' });
  set(['string'], { color: p.string });
  set(['number', 'boolean', 'constant'], { color: p.number });
  set(['keyword'], { color: p.keyword });
  set(['type', 'function'], { color: p.typeName });
  set(['variable'], { color: p.variable });
  set(['tag'], { color: p.tag });
  set(['attribute', 'key'], { color: p.attribute });
  set(['meta'], { color: p.meta });
  set(['heading'], { color: p.heading, fontWeight: String(p.headingWeight) });
  set(['error'], { color: p.error, fontWeight: '600' });
  set(['warn'], { color: p.warn, fontWeight: '600' });
  set(['info'], { color: p.info });
  set(['debug'], { color: p.debug, fontStyle: 'italic' });
  return r;
}

export function editorTheme(a: Appearance): Extension {
  const p = a.palette;
  const theme = EditorView.theme(
    {
      '&': { color: p.text, backgroundColor: p.bg, fontSize: `${a.fontSize}px`, height: '100%' },
      '.cm-scroller': { fontFamily: a.fontFamily, lineHeight: String(a.lineHeight) },
      '.cm-content': { caretColor: p.caret, padding: '10px 0' },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: p.caret },
      '.cm-gutters': {
        backgroundColor: p.gutterBg, color: p.gutterText, borderRight: '1px solid transparent', paddingRight: '4px',
      },
      '.cm-activeLine': { backgroundColor: p.activeLine },
      '.cm-activeLineGutter': { backgroundColor: p.activeLine, color: p.text },
      '.cm-searchMatch': { backgroundColor: p.selectionMatch, outline: `1px solid ${p.accent}` },
      '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: p.selection },
      '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
        { backgroundColor: p.selection },
      '.cm-selectionMatch': { backgroundColor: p.selectionMatch },
      '.cm-panels': { backgroundColor: p.panelBg, color: p.text },
      '.cm-panels.cm-panels-bottom': { borderTop: `1px solid ${p.panelBorder}` },
      '.cm-panels.cm-panels-top': { borderBottom: `1px solid ${p.panelBorder}` },
      '.cm-panel input, .cm-panel button, .cm-panel label': { font: 'inherit', fontSize: '12px' },
      '.cm-panel input[type=text], .cm-textfield': {
        backgroundColor: p.inputBg, border: `1px solid ${p.inputBorder}`, color: p.text,
      },
      '.cm-panel button:hover, .cm-button:hover': { backgroundColor: p.buttonHover },
      '.cm-foldGutter .sm-fold-marker': { color: p.foldGutterText, cursor: 'pointer', padding: '0 2px' },
      '.cm-foldGutter .sm-fold-marker:hover': { color: p.foldGutterHover },
      '.cm-foldPlaceholder': {
        backgroundColor: p.buttonHover, border: `1px solid ${p.inputBorder}`, borderRadius: '3px', color: p.text,
      },
      '.sm-hl-yellow': { backgroundColor: 'rgba(250, 204, 21, 0.42)' },
      '.sm-hl-green': { backgroundColor: 'rgba(74, 222, 128, 0.38)' },
      '.sm-hl-blue': { backgroundColor: 'rgba(96, 165, 250, 0.38)' },
      '.sm-hl-pink': { backgroundColor: 'rgba(244, 114, 182, 0.38)' },
      '.sm-hl-purple': { backgroundColor: 'rgba(167, 139, 250, 0.40)' },
      '.sm-ws-break': { color: p.textFaint, opacity: '0.7', pointerEvents: 'none' },
      '.sm-ws-tab': {
        backgroundImage: `linear-gradient(to right, transparent calc(100% - 1px), ${p.indentGuide} calc(100% - 1px))`,
        position: 'relative',
      },
      '.sm-ws-tab::before': { content: '"→"', position: 'absolute', left: '1px', color: p.textFaint, opacity: '0.7' },
      '.sm-ws-tab-alt': { backgroundColor: p.activeLine },
      '.sm-long-line': {
        padding: '6px 10px', margin: '2px 0', border: `1px dashed ${p.inputBorder}`, borderRadius: '4px',
        backgroundColor: p.panelBg, fontFamily: 'inherit', whiteSpace: 'normal',
      },
      '.sm-long-line-preview': { color: p.textFaint, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
      '.sm-long-line-text': { color: p.warn, marginRight: '10px' },
      '.sm-long-line-btn': {
        border: `1px solid ${p.inputBorder}`, backgroundColor: p.inputBg, color: p.accent, borderRadius: '3px',
        padding: '1px 10px', cursor: 'pointer', font: 'inherit',
      },
      ...tokenRules(p),
    },
    { dark: a.dark },
  );
  return [theme, syntaxHighlighting(highlightStyle(p)), a.wordWrap ? EditorView.lineWrapping : []];
}

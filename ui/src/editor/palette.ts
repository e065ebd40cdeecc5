// The editor's light and dark palettes and the colour-scheme backgrounds.
import { schemeOf } from '../lib/settings.svelte';

export interface Palette {
  bg: string; text: string; gutterBg: string; gutterText: string; activeLine: string; selection: string;
  selectionMatch: string; caret: string; indentGuide: string; accent: string; heading: string; link: string;
  string: string; number: string; keyword: string; comment: string; typeName: string; variable: string;
  tag: string; attribute: string; meta: string; error: string; warn: string; info: string; debug: string;
  panelBg: string; panelBorder: string; inputBg: string; inputBorder: string; buttonHover: string;
  textFaint: string; foldGutterText: string; foldGutterHover: string; headingWeight: number;
}

export const LIGHT_PALETTE: Palette = {
  bg: '#ffffff', text: '#1c2024', gutterBg: '#ffffff', gutterText: '#9aa3ae', activeLine: 'rgba(15, 23, 42, 0.04)',
  selection: '#fde9a6', selectionMatch: '#c2f0cb', caret: '#2563eb', indentGuide: '#eceef1', accent: '#2563eb',
  heading: '#0b5cad', link: '#0b5cad', string: '#0a7d43', number: '#b35309', keyword: '#8250df', comment: '#6b7480',
  typeName: '#953800', variable: '#1c2024', tag: '#116329', attribute: '#0550ae', meta: '#6b7480', error: '#d92d20',
  warn: '#b54708', info: '#0550ae', debug: '#6b7480', panelBg: '#f6f7f9', panelBorder: '#e4e7eb', inputBg: '#ffffff',
  inputBorder: '#d3d8de', buttonHover: '#e3e7ec', textFaint: '#9aa3ae', foldGutterText: '#9aa3ae',
  foldGutterHover: '#2563eb', headingWeight: 700,
};

export const DARK_PALETTE: Palette = {
  bg: '#1c1f24', text: '#d3d8de', gutterBg: '#1c1f24', gutterText: '#586170', activeLine: 'rgba(255, 255, 255, 0.035)',
  selection: '#6f6120', selectionMatch: '#31724e', caret: '#6f9bf0', indentGuide: '#2a2f36', accent: '#5b8def',
  heading: '#8ab0d6', link: '#8ab0d6', string: '#8bb894', number: '#cfa271', keyword: '#b09dd2', comment: '#78828f',
  typeName: '#cfa271', variable: '#d3d8de', tag: '#8bb894', attribute: '#8ab0d6', meta: '#78828f', error: '#d98b83',
  warn: '#d0a65a', info: '#8ab0d6', debug: '#78828f', panelBg: '#16191d', panelBorder: '#292e35', inputBg: '#14171b',
  inputBorder: '#343a44', buttonHover: '#252a31', textFaint: '#5e6774', foldGutterText: '#586170',
  foldGutterHover: '#5b8def', headingWeight: 600,
};

/** The palette of the dark flag with the backgrounds of a colour scheme that has its own. */
export function paletteFor(dark: boolean, colorScheme: unknown): Palette {
  const base = dark ? DARK_PALETTE : LIGHT_PALETTE;
  const scheme = schemeOf(colorScheme);
  if (!scheme.editorBg) return base;
  return { ...base, bg: scheme.editorBg, gutterBg: scheme.gutterBg ?? scheme.editorBg };
}

export const HIGHLIGHT_COLORS = ['yellow', 'green', 'blue', 'pink', 'purple'] as const;
export type HighlightColor = (typeof HIGHLIGHT_COLORS)[number];
export const HIGHLIGHT_LABELS: Record<HighlightColor, string> = {
  yellow: '黄色', green: '绿色', blue: '蓝色', pink: '粉色', purple: '紫色',
};
export function highlightColor(c: unknown): HighlightColor {
  return (HIGHLIGHT_COLORS as readonly string[]).includes(c as string) ? (c as HighlightColor) : 'yellow';
}

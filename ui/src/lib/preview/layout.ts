// Which preview a tab gets and how editor, preview and the pinned side panel share the width.

export type PreviewMode = 'off' | 'split' | 'preview';
export type PreviewKind = 'md' | 'html' | 'csv' | 'other';

export const PREVIEW_MODES: PreviewMode[] = ['split', 'off', 'preview'];
export const MODE_LABELS: Record<PreviewMode, string> = { off: '编辑模式', split: '双栏模式', preview: '预览模式' };
export const MODE_SHORT_LABELS: Record<PreviewMode, string> = { off: '编辑', split: '双栏', preview: '预览' };
export const SIDE_CONTENT_LABELS = { edit: '原文', preview: '预览' } as const;

export const REASONS = {
  unsupported: '该文件类型不支持实时预览（仅 Markdown / HTML）',
  large: '大文件模式：已自动关闭预览，以保证编辑流畅',
  huge: '超大文件为只读探查模式，不提供预览',
  off: '预览已关闭',
  pinSplit: '固定侧边面板占位时不能用双栏（一个窗体最多两个标签视图）',
  pinCollapsed: '固定侧边面板占位时，当前文档的预览已收起（一个窗体最多两个标签视图）。解除固定后恢复原样。',
  search: '搜索面板打开时预览区暂时收起（关闭搜索后可切换）',
} as const;

export const SIDE_TOOLTIPS = {
  preview: '侧边面板现在显示渲染后的样子（点一下切回原文）',
  edit: '侧边面板现在显示原文（点一下切成渲染后的样子）',
  none: '这个文件类型不支持预览',
} as const;

export function isPreviewMode(v: unknown): v is PreviewMode {
  return v === 'off' || v === 'split' || v === 'preview';
}

/** The preview kind of a file name (case-insensitive ending). */
export function previewKind(fileName: string | null | undefined): PreviewKind {
  const p = (fileName ?? '').toLowerCase();
  if (p.endsWith('.md') || p.endsWith('.markdown')) return 'md';
  if (p.endsWith('.html') || p.endsWith('.htm')) return 'html';
  if (p.endsWith('.csv') || p.endsWith('.tsv')) return 'csv';
  return 'other';
}

export function defaultMode(kind: PreviewKind): PreviewMode {
  return kind === 'other' ? 'off' : 'split';
}

export interface PreviewDecision {
  mode: PreviewMode;
  lastMode: PreviewMode | 'none';
  reason: string;
}

export function decidePreview(kind: PreviewKind, tier: string, storedMode: PreviewMode | null | undefined): PreviewDecision {
  if (kind === 'other') return { mode: 'off', lastMode: 'none', reason: REASONS.unsupported };
  const mode = storedMode && isPreviewMode(storedMode) ? storedMode : defaultMode(kind);
  const lastMode = mode === 'split' || mode === 'preview' ? mode : 'none';
  if (kind !== 'csv' && tier === 'large') return { mode: 'off', lastMode, reason: REASONS.large };
  if (kind !== 'csv' && tier === 'huge') return { mode: 'off', lastMode, reason: REASONS.huge };
  if (mode === 'off') return { mode: 'off', lastMode: 'none', reason: REASONS.off };
  return { mode, lastMode, reason: '' };
}

/** With a pinned side panel only two tab views fit: split (or any unsupported preview) turns off. */
export function pinRule(kind: PreviewKind, mode: PreviewMode): { mode: PreviewMode; splitSuppressed: boolean } {
  if (kind === 'other') return { mode: 'off', splitSuppressed: false };
  if (mode === 'split') return { mode: 'off', splitSuppressed: true };
  return { mode, splitSuppressed: false };
}

export function clampRatio(r: unknown, lo = 0.2, hi = 0.8): number {
  return typeof r === 'number' && Number.isFinite(r) ? Math.min(hi, Math.max(lo, r)) : 0.5;
}

function pct(r: number): string {
  return `${Math.round(r * 10000) / 100}%`;
}

export interface FlexShares {
  editor: string;
  preview: string;
  pin?: string;
}

/** Flex of editor and preview (and the pinned panel when one is shown). */
export function flexShares(o: { mode: PreviewMode; ratio: number; findOpen?: boolean; pinned?: boolean; pinRatio?: number }): FlexShares {
  if (o.pinned) {
    const r = clampRatio(o.pinRatio ?? 0.5);
    if (o.mode === 'preview') return { editor: '0 0 0px', preview: `0 0 ${pct(r)}`, pin: '1 1 auto' };
    return { editor: `0 0 ${pct(r)}`, preview: '0 0 0px', pin: '1 1 auto' };
  }
  if (o.findOpen) return { editor: '1 1 auto', preview: '0 0 0px' };
  if (o.mode === 'preview') return { editor: '0 0 0px', preview: '1 1 auto' };
  if (o.mode === 'split') return { editor: `0 0 ${pct(clampRatio(o.ratio))}`, preview: '1 1 auto' };
  return { editor: '1 1 auto', preview: '0 0 0px' };
}

/** What the side panel shows and its content toggle's tooltip. */
export function sideContent(previewable: boolean, chosen: 'edit' | 'preview'): { content: 'edit' | 'preview'; tooltip: string } {
  if (!previewable) return { content: 'edit', tooltip: SIDE_TOOLTIPS.none };
  return { content: chosen, tooltip: chosen === 'preview' ? SIDE_TOOLTIPS.preview : SIDE_TOOLTIPS.edit };
}

/** Why the preview modes cannot be chosen now (toolbar), or "". */
export function modeReason(o: { kind: PreviewKind; tier: string; findOpen: boolean }): string {
  if (o.kind === 'other') return '该文件类型不支持实时预览';
  if (o.findOpen) return REASONS.search;
  if (o.kind !== 'csv' && o.tier === 'huge') return REASONS.huge;
  if (o.kind !== 'csv' && o.tier === 'large') return '大文件模式：已自动关闭预览，以保证浏览流畅';
  return '';
}

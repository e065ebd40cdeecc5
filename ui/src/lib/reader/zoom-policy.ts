// Which zoom a tab follows (the global one, its own, or none) and what one zoom step does.
import { normalizeZoom } from '../settings.svelte';
import type { ReaderTabState } from './state';

export interface ZoomPolicy {
  source: 'global' | 'file' | 'none';
  canZoom: boolean;
  needsManualFit: boolean;
  reset: 'fitWidth' | 'zoom100' | 'none';
  reason: string | null;
}

const NO_ZOOM: Record<string, string> = {
  comic: '漫画视图不支持缩放（用「适宽 / 整页 / 原始」）',
  office: '办公文档用视图工具条上的字号调节',
  media: '影音视图不支持缩放',
  archive: '归档浏览的图片预览有自己的缩放按钮',
};
const OTHER = '这个格式不支持缩放';

/** The policy of a tab: `reader` null for a text tab; engine null while the document opens. */
export function zoomPolicy(reader: Pick<ReaderTabState, 'engine'> | null | undefined): ZoomPolicy {
  if (!reader) return { source: 'global', canZoom: true, needsManualFit: false, reset: 'zoom100', reason: null };
  const e = reader.engine;
  if (!e) return { source: 'none', canZoom: false, needsManualFit: false, reset: 'none', reason: '正在打开文档…' };
  if (e === 'pdf' || e === 'image' || e === 'diagram')
    return { source: 'file', canZoom: true, needsManualFit: true, reset: 'fitWidth', reason: null };
  if (e === 'epub') return { source: 'file', canZoom: true, needsManualFit: false, reset: 'zoom100', reason: null };
  if (e === 'comic') return { source: 'none', canZoom: false, needsManualFit: false, reset: 'fitWidth', reason: NO_ZOOM.comic };
  return { source: 'none', canZoom: false, needsManualFit: false, reset: 'none', reason: NO_ZOOM[e] ?? OTHER };
}

/** The zoom of a reader tab with its own zoom. */
export function fileZoom(reader: Pick<ReaderTabState, 'zoom'>): number {
  return normalizeZoom(reader.zoom ?? 100);
}

/**
 * One zoom step of a reader tab; a refusal text when its engine cannot zoom. Readers that need a
 * manual fit leave their fit mode for manual at 100 ± 10.
 */
export function zoomReader(reader: ReaderTabState, direction: 1 | -1 | 0): string | null {
  const p = zoomPolicy(reader);
  if (direction === 0) {
    if (p.reset === 'fitWidth') {
      reader.fit = 'width';
      if (p.canZoom) reader.zoom = 100;
      return null;
    }
    if (p.reset === 'zoom100') {
      reader.zoom = 100;
      return null;
    }
    return p.reason;
  }
  if (!p.canZoom) return p.reason;
  if (p.needsManualFit && reader.fit !== 'manual') {
    reader.fit = 'manual';
    reader.zoom = normalizeZoom(100 + 10 * direction);
  } else {
    reader.zoom = normalizeZoom(fileZoom(reader) + 10 * direction);
  }
  return null;
}

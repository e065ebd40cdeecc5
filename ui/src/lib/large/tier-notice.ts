// The notice the main window shows when a large or huge text becomes the active tab, or when the
// pinned side panel took the place of its preview; a notice from anywhere else is never replaced.
import type { Notice } from '../tabs/notice';
import { formatBytes, formatMB } from '../text/formats';
import { normalRuleText, overLimitReasons, type TierLimits } from './limits';

export const PIN_COLLAPSED_TEXT = '固定侧边面板占位时，当前文档的预览已收起（一个窗体最多两个标签视图）。解除固定后恢复原样。';
const LARGE_TAIL = '只按需读取片段，不整体载入（需要通读整份可在探查面板里「整份载入」）';

export interface TierTab {
  id: string;
  kind: 'md' | 'html' | 'csv' | 'other';
  tier: string;
  size: number;
  /** null while the line count is not known */
  lines: number | null;
}

/** The notice text for a tab of the large or huge tier, or null for a normal one. */
export function tierNoticeText(t: TierTab, l: TierLimits | null): string | null {
  if (t.tier === 'huge') {
    const how = t.kind === 'other' || t.kind === 'csv' ? '按需分块读取，不整体载入' : '按需分块读取，不整体载入；Markdown / HTML 不提供整篇预览';
    return l ? `超大文件模式：文件大小 ${formatBytes(t.size)} 超过上限 ${formatMB(l.largeMaxBytes)}。${how}` : `超大文件模式：${how}`;
  }
  if (t.tier === 'large') {
    let head = '大文件模式';
    if (l) {
      const reasons = overLimitReasons(t.size, t.lines, l);
      head = reasons.length ? `大文件模式：${reasons.join('；')}` : `大文件模式：${normalRuleText(l)}的文件走这条路径`;
    }
    return `${head}。${LARGE_TAIL}`;
  }
  return null;
}

/** The key under which a tab's situation is shown once. */
export function tierNoticeKey(t: TierTab | null, pin: boolean): string {
  return t ? [t.id, t.kind, t.tier, t.size, t.lines ?? '', pin ? 'pin' : ''].join('|') : `||||${pin ? 'pin' : ''}`;
}

/**
 * Remembers what it showed last. `step` answers the notice to show (a notice, null to clear it)
 * or undefined to leave the showing one alone.
 */
export class TierNoticeRule {
  #key = '';
  #shown: Notice | null = null;

  step(o: { key: string; active: boolean; text: string | null; collapsed: boolean }, showing: Notice | null): Notice | null | undefined {
    if (o.key === this.#key) return undefined;
    const mine = showing !== null && this.#shown !== null && showing.kind === this.#shown.kind && showing.text === this.#shown.text;
    if (!o.active || (showing !== null && !mine)) return undefined;
    this.#key = o.key;
    if (o.text) return (this.#shown = { kind: 'warn', text: o.text });
    if (o.collapsed) return (this.#shown = { kind: 'warn', text: PIN_COLLAPSED_TEXT });
    this.#shown = null;
    // What this rule showed for the tab before does not stay over a tab it does not concern.
    return mine ? null : undefined;
  }
}

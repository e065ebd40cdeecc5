// The open decision for texts over the normal size tier and the texts that explain it: the tier
// rules, why a file is over them, the notice when the large-file mode is off, the question at
// restore and the whole-load tooltip.
import { formatBytes, formatMB, linesLabel } from '../text/formats';

export interface TierLimits {
  normalMaxBytes: number;
  normalMaxLines: number;
  largeMaxBytes: number;
}

/** A large file held back at restore, to be asked about. */
export interface LargeFileEntry {
  path: string;
  title: string;
  size: number;
}

export type LargeOpenMode = 'normal' | 'ask' | 'windowed' | 'blocked';

export function largeOpenMode(
  tier: string,
  o: { largeFileMode: boolean; largeFileAutoOpen: boolean; restoring: boolean },
): LargeOpenMode {
  if (tier === 'normal') return 'normal';
  if (o.restoring && !o.largeFileAutoOpen) return 'ask';
  if (tier === 'huge' || o.largeFileMode) return 'windowed';
  return 'blocked';
}

/** "超过 16 MB 或 20 万行" */
export function normalRuleText(l: TierLimits): string {
  return `超过 ${formatMB(l.normalMaxBytes)} 或 ${linesLabel(l.normalMaxLines)}`;
}

/** "超过 2 GB" */
export function largeRuleText(l: TierLimits): string {
  return `超过 ${formatMB(l.largeMaxBytes)}`;
}

/** Why a file of this size and line count (null: not counted) is over the normal tier. */
export function overLimitReasons(size: number, lines: number | null, l: TierLimits): string[] {
  const out: string[] = [];
  const overBytes = size > l.normalMaxBytes;
  if (overBytes) out.push(`文件大小 ${formatBytes(size)} 超过上限 ${formatMB(l.normalMaxBytes)}`);
  if (lines === null) {
    if (!overBytes) out.push(`行数超过上限 ${linesLabel(l.normalMaxLines)}`);
  } else if (lines > l.normalMaxLines) {
    out.push(`行数 ${lines.toLocaleString('en-US')} 超过上限 ${linesLabel(l.normalMaxLines)}`);
  }
  return out;
}

export function overLimitText(size: number, lines: number | null, l: TierLimits): string {
  return overLimitReasons(size, lines, l).join('；');
}

/** The notice for a large file refused because the large-file mode is off. */
export function largeModeOffNote(name: string, reason: string): string {
  const tail = (reason ? `${reason}，` : '') + '大文件模式已关闭';
  const limit = Math.max(4, 48 - tail.length - 2);
  const chars = Array.from(name);
  const shown = chars.length > limit ? chars.slice(0, limit - 1).join('') + '…' : name;
  return `「${shown}」${tail}`;
}

/** The question asked at restore about held-back large files. */
export function largeRestoreQuestion(n: number, rule: string): string {
  const lead = n > 1 ? `以下 ${n} 个文件都是大文件` : '这个文件是大文件';
  return (
    `${lead}（${rule}）。\n\n` +
    '本文件是大文件，请及时处理和关闭，避免影响性能。\n' +
    '自动打开会明显拖慢启动、占用也更高；可以先不打开，处理完再手动打开。'
  );
}

export function wholeLoadTooltip(size: number): string {
  const mb = (size / 1_048_576).toFixed(1);
  return `把整份文件载入编辑器（${mb} MB）：可以通读通改，但整个文件都会进内存，内存占用会明显上升`;
}

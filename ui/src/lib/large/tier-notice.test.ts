import { describe, expect, it } from 'vitest';
import type { TierLimits } from './limits';
import { PIN_COLLAPSED_TEXT, TierNoticeRule, tierNoticeKey, tierNoticeText, type TierTab } from './tier-notice';

const MiB = 1_048_576;
const limits: TierLimits = { normalMaxBytes: 16 * MiB, normalMaxLines: 200_000, largeMaxBytes: 2048 * MiB };
const LARGE_TAIL = '只按需读取片段，不整体载入（需要通读整份可在探查面板里「整份载入」）';
const tab = (o: Partial<TierTab>): TierTab => ({ id: 't1', kind: 'other', tier: 'normal', size: 100, lines: 10, ...o });

describe('tier notice text', () => {
  it.each([
    [tab({ tier: 'large', size: 20 * MiB, lines: null }), limits, `大文件模式：文件大小 20.0 MB 超过上限 16 MB。${LARGE_TAIL}`],
    [tab({ tier: 'large', size: MiB, lines: 250_000 }), limits, `大文件模式：行数 250,000 超过上限 20 万行。${LARGE_TAIL}`],
    [tab({ tier: 'large', size: MiB, lines: 100 }), limits, `大文件模式：超过 16 MB 或 20 万行的文件走这条路径。${LARGE_TAIL}`],
    [tab({ tier: 'large', size: 20 * MiB }), null, `大文件模式。${LARGE_TAIL}`],
    [tab({ tier: 'huge', size: 3 * 1024 * MiB }), limits, '超大文件模式：文件大小 3.0 GB 超过上限 2 GB。按需分块读取，不整体载入'],
    [tab({ tier: 'huge', kind: 'md', size: 3 * 1024 * MiB }), limits, '超大文件模式：文件大小 3.0 GB 超过上限 2 GB。按需分块读取，不整体载入；Markdown / HTML 不提供整篇预览'],
    [tab({ tier: 'huge', kind: 'csv' }), null, '超大文件模式：按需分块读取，不整体载入'],
    [tab({ tier: 'normal' }), limits, null],
  ])('%o', (t, l, want) => expect(tierNoticeText(t, l)).toBe(want));
});

describe('tier notice rule', () => {
  const large = tab({ tier: 'large', size: 20 * MiB, lines: null });
  const input = (t: TierTab | null, o: { pin?: boolean; collapsed?: boolean } = {}) => ({
    key: tierNoticeKey(t, !!o.pin), active: t !== null, text: t ? tierNoticeText(t, limits) : null, collapsed: !!o.collapsed,
  });

  it('shows once per key, and gives way to a notice from elsewhere until the key changes', () => {
    const r = new TierNoticeRule();
    const first = r.step(input(large), null);
    expect(first).toEqual({ kind: 'warn', text: `大文件模式：文件大小 20.0 MB 超过上限 16 MB。${LARGE_TAIL}` });
    expect(r.step(input(large), first!)).toBeUndefined();
    // An error is showing: the rule does not replace it, not even for another large tab.
    const error = { kind: 'error' as const, text: '打开失败：x' };
    expect(r.step(input({ ...large, id: 't2' }), error)).toBeUndefined();
    // Gone: the next change shows the notice.
    expect(r.step(input({ ...large, id: 't3' }), null)?.kind).toBe('warn');
  });

  it('a switch to a normal tab takes its own notice away, and leaves others alone', () => {
    const r = new TierNoticeRule();
    const shown = r.step(input(large), null)!;
    expect(r.step(input(tab({ id: 'n1' })), { ...shown })).toBeNull();
    expect(r.step(input(tab({ id: 'n2' })), { kind: 'info', text: '已保存' })).toBeUndefined();
  });

  it('the pinned panel taking the preview\'s place warns, and the warning goes with the pin', () => {
    const r = new TierNoticeRule();
    const md = tab({ kind: 'md' });
    const w = r.step(input(md, { pin: true, collapsed: true }), null);
    expect(w).toEqual({ kind: 'warn', text: PIN_COLLAPSED_TEXT });
    expect(r.step(input(md), w ?? null)).toBeNull();
  });

  it('nothing without an active tab', () => {
    expect(new TierNoticeRule().step(input(null), null)).toBeUndefined();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Notice } from './tabs/notice';
import { createNoticeTimer, failureText, noticeLifetime, noticeOutlived, toastKind } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toast timing', () => {
  it.each([
    [{ kind: 'warn', text: '' }, 1200],
    [{ kind: 'info', text: '' }, 800],
    [{ kind: 'success', text: '' }, 800],
    [{ kind: 'error', text: '' }, null],
    [{ kind: 'info', text: '', action: { label: 'x', run: () => undefined } }, null],
  ] as [Notice, number | null][])('%o lives %s ms', (n, ms) => expect(noticeLifetime(n)).toBe(ms));

  it('success shows as info', () => expect(toastKind({ kind: 'success', text: '' })).toBe('info'));

  it('a warning clears after 1,200 ms, not before', () => {
    let current: Notice | null = { kind: 'warn', text: 'w' };
    const t = createNoticeTimer(() => current, () => (current = null));
    t.shown(current);
    vi.advanceTimersByTime(1199);
    expect(current).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(current).toBeNull();
  });

  it('a warning replaced within 1,200 ms does not clear the new notice', () => {
    const first: Notice = { kind: 'warn', text: 'w' };
    let current: Notice | null = first;
    const clear = vi.fn(() => (current = null));
    const t = createNoticeTimer(() => current, clear);
    t.shown(first);
    vi.advanceTimersByTime(500);
    current = { kind: 'error', text: 'e' };
    // even when the view does not report the replacement, the old timer checks identity
    vi.advanceTimersByTime(1000);
    expect(clear).not.toHaveBeenCalled();
    expect(current?.text).toBe('e');
  });
});

describe('notices about one tab', () => {
  const about = (tabId?: string): Notice => ({ kind: 'error', text: 'x', tabId });
  it.each([
    ['the tab in front keeps it', about('a'), 'a', false],
    ['another tab in front drops it', about('a'), 'b', true],
    ['no tab left drops it', about('a'), null, true],
    ['a notice about no tab stays on a switch', about(), 'b', false],
    ['no notice', null, 'a', false],
  ])('%s', (_name, n, active, gone) => {
    expect(noticeOutlived(n, active)).toBe(gone);
  });

  it.each([
    ['PDF 结构损坏', '打开失败：PDF 结构损坏'],
    ['PDF 打开失败：文档有密码保护', 'PDF 打开失败：文档有密码保护'],
  ])('failureText(%s)', (message, want) => {
    expect(failureText('打开失败：', message)).toBe(want);
  });
});

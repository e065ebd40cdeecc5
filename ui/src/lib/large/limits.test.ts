import { describe, expect, it } from 'vitest';
import { largeModeOffNote, largeOpenMode, normalRuleText, overLimitText, type TierLimits } from './limits';

const limits: TierLimits = { normalMaxBytes: 16 * 1_048_576, normalMaxLines: 200_000, largeMaxBytes: 2 * 1_073_741_824 };
const MiB = 1_048_576;

describe('largeOpenMode', () => {
  it.each([
    ['normal', false, false, false, 'normal'],
    ['large', false, false, false, 'blocked'],
    ['huge', false, false, false, 'windowed'],
    ['large', true, false, false, 'windowed'],
    ['large', true, false, true, 'ask'],
    ['huge', true, false, true, 'ask'],
    ['large', true, true, true, 'windowed'],
    ['large', false, true, true, 'blocked'],
  ] as const)('%s, mode %s, auto-open %s, restoring %s → %s', (tier, largeFileMode, largeFileAutoOpen, restoring, want) => {
    expect(largeOpenMode(tier, { largeFileMode, largeFileAutoOpen, restoring })).toBe(want);
  });
});

describe('over-limit reasons', () => {
  it.each([
    [20 * MiB, null, '文件大小 20.0 MB 超过上限 16 MB'],
    [1 * MiB, null, '行数超过上限 20 万行'],
    [20 * MiB, 250_000, '文件大小 20.0 MB 超过上限 16 MB；行数 250,000 超过上限 20 万行'],
    [1 * MiB, 250_000, '行数 250,000 超过上限 20 万行'],
    [1 * MiB, 100, ''],
  ])('%d bytes, %s lines', (size, lines, want) => {
    expect(overLimitText(size, lines, limits)).toBe(want);
  });

  it('names the normal rule', () => {
    expect(normalRuleText(limits)).toBe('超过 16 MB 或 20 万行');
  });
});

describe('largeModeOffNote', () => {
  it('ends with the mode and keeps a short name whole', () => {
    expect(largeModeOffNote('mid.log', '文件大小 70.0 MB 超过上限 16 MB')).toBe(
      '「mid.log」文件大小 70.0 MB 超过上限 16 MB，大文件模式已关闭',
    );
  });
  it('cuts a 60-character name with "…"', () => {
    const name = 'n'.repeat(56) + '.log';
    const reason = '文件大小 70.0 MB 超过上限 16 MB';
    const note = largeModeOffNote(name, reason);
    const tail = `${reason}，大文件模式已关闭`;
    const limit = Math.max(4, 48 - tail.length - 2);
    expect(note).toBe(`「${'n'.repeat(limit - 1)}…」${tail}`);
    expect(note.endsWith('大文件模式已关闭')).toBe(true);
  });
  it('counts characters, not UTF-16 units', () => {
    const note = largeModeOffNote('𠀀'.repeat(60), '');
    expect(Array.from(note.slice(1, note.indexOf('」'))).length).toBe(48 - '大文件模式已关闭'.length - 2);
  });
});

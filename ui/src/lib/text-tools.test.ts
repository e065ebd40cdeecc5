import { describe, expect, it } from 'vitest';
import { copyName, countKeyword, parseLineNumber } from './text-tools';

describe('keyword count', () => {
  it.each([
    ['aaaa', 'aa', false, false, 2],
    ['aaaa', 'aa', false, true, 0],
    ['aa aa', 'aa', false, true, 2],
    ['AaA', 'a', true, false, 1],
    ['AaA', 'a', false, false, 3],
    ['阅读，读者，读书', '读', false, true, 0],
    ['读 读', '读', false, true, 2],
    ['x_a a', 'a', false, true, 1],
    ['é a', 'e', false, true, 0],
    ['𝐀a 𝐀', '𝐀', false, true, 1],
    ['', 'a', false, false, 0],
    ['abc', '', false, false, 0],
  ])('%j / %j case=%s whole=%s → %i', (text, kw, cs, ww, n) => {
    expect(countKeyword(text, kw, cs, ww)).toBe(n);
  });
});

describe('go to line entry', () => {
  it.each([
    ['0', { error: '行号要从 1 起（没有第 0 行）' }],
    [' 12 ', { line: 12 }],
    ['1e3', { error: '请输入行号（正整数），比如 128' }],
    ['-3', { error: '请输入行号（正整数），比如 128' }],
    ['', { error: '请输入行号（正整数），比如 128' }],
    ['99999999999999999999', { error: '行号要从 1 起（没有第 0 行）' }],
  ])('%j', (raw, want) => {
    expect(parseLineNumber(raw)).toEqual(want);
  });
});

describe('copy name', () => {
  it.each([
    ['/home/u/notes.txt', '/home/u/notes 副本.txt'],
    ['/home/u/README', '/home/u/README 副本'],
    ['/home/u/.bashrc', '/home/u/.bashrc 副本'],
    ['C:\\d\\a.b.md', 'C:\\d\\a.b 副本.md'],
  ])('%s', (p, want) => expect(copyName(p)).toBe(want));
});

import { describe, expect, it } from 'vitest';
import { editorFontStack, LINUX_SANS, withLinuxFamilies } from './font-stack';

describe('editorFontStack', () => {
  it.each([
    [
      'the stored default keeps its families and gains the Linux ones before the generic family',
      "Consolas, 'Microsoft YaHei UI', 'PingFang SC', monospace",
      "Consolas, 'Microsoft YaHei UI', 'PingFang SC', 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji', monospace",
    ],
    [
      'a family already named is not repeated',
      "'DejaVu Sans Mono', monospace",
      "'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji', monospace",
    ],
    [
      'a stack without a generic family ends with monospace',
      "'My Font'",
      "'My Font', 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji', monospace",
    ],
    [
      'commas inside a quoted name are part of the name',
      "'A, B', serif",
      "'A, B', 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji', serif",
    ],
    [
      'a quoted name that reads like a generic family is a family',
      "'monospace', sans-serif",
      "'monospace', 'DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji', sans-serif",
    ],
  ])('%s', (_name, stored, want) => {
    expect(editorFontStack(stored)).toBe(want);
  });

  it('works for sans stacks', () => {
    expect(withLinuxFamilies("'Segoe UI', system-ui, sans-serif", LINUX_SANS, 'sans-serif')).toBe(
      "'Segoe UI', 'DejaVu Sans', 'Noto Sans CJK SC', 'Noto Color Emoji', system-ui, sans-serif",
    );
  });
});

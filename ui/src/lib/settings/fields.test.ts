import { describe, expect, it } from 'vitest';
import {
  assocStatusText, bytesToMb, filterFonts, firstFamily, fontDisplayName, fontValue, formatLanguageOverrides, linesToWan, mbToBytes,
  parseLanguageOverrides, parseNumberField, splitIgnoredDirs, wanToLines, FONT_PRESETS,
} from './fields';

describe('number fields', () => {
  it.each([
    ['abc', 1, 0, null],
    ['', 1, 0, null],
    ['  ', 1, 0, null],
    ['14.7', 1, 0, 14],
    ['1.55', 1, 1, 1.6],
    ['2.3', 1, 1, 2.3],
    ['16', 1_048_576, 0, 16_777_216],
    ['16.5', 1_048_576, 0, 17_301_504],
    ['0.5', 1_048_576, 0, 524_288],
    ['20', 10_000, 0, 200_000],
    ['2.55', 10_000, 0, 25_500],
  ] as const)('%s ×%d (%d decimals) → %s', (text, scale, dec, want) => {
    expect(parseNumberField(text, scale, dec)).toBe(want);
  });
  it('converts the units both ways', () => {
    expect(mbToBytes(16)).toBe(16_777_216);
    expect(wanToLines(20)).toBe(200_000);
    expect(bytesToMb(16_777_216)).toBe(16);
    expect(bytesToMb(5_000_000)).toBe(4.77);
    expect(linesToWan(123_456)).toBe(12.3);
  });
});

describe('language overrides', () => {
  const known = (id: string) => ['md', 'js', 'toml'].includes(id);
  it('reads extension = language lines, skipping comments and unknown languages', () => {
    expect(parseLanguageOverrides('LOG = MD\n# x\n.ini : toml\na = nosuch', known)).toEqual({ log: 'md', ini: 'toml' });
  });
  it.each([
    ['a=md; b：js', { a: 'md', b: 'js' }],
    ['a = md\na = js', { a: 'js' }],
    ['a b = md', {}],
    ['= md', {}],
    ['log = md = js', {}],
  ])('%s', (text, want) => expect(parseLanguageOverrides(text, known)).toEqual(want));
  it('shows one pair a line', () => expect(formatLanguageOverrides({ log: 'md', ini: 'toml' })).toBe('log = md\nini = toml'));
});

describe('ignored folders', () => {
  it.each([
    ['a, b; c', ['a', 'b', 'c']],
    ['\n .git \n\n node_modules\n', ['.git', 'node_modules']],
    ['', []],
  ])('%j', (text, want) => expect(splitIgnoredDirs(text)).toEqual(want));
});

describe('fonts', () => {
  it('quotes an installed family and adds the fallbacks', () => {
    expect(fontValue("O'Neil Mono")).toMatch(/^'O\\'Neil Mono', 'Noto Sans CJK SC', 'DejaVu Sans Mono'/);
    expect(fontValue('a\\b')).toMatch(/^'a\\\\b',/);
  });
  it.each([
    ["'O\\'Neil Mono', monospace", "O'Neil Mono"],
    ['Consolas, monospace', 'Consolas'],
    ['"Fira Code", x', 'Fira Code'],
    ['', ''],
  ])('first family of %s', (v, want) => expect(firstFamily(v)).toBe(want));
  it('names presets by label', () => {
    expect(fontDisplayName(FONT_PRESETS[0].value)).toBe('系统等宽');
    expect(fontDisplayName(fontValue('DejaVu Sans Mono'))).toBe('DejaVu Sans Mono');
  });
  it('filters presets and installed families, listing an unknown current value first', () => {
    const r = filterFonts('', ['DejaVu Sans', 'DejaVu Sans Mono'], "'Weird', monospace");
    expect(filterFonts('dejavu', ['DejaVu Sans', 'Noto Sans'], "'Weird', monospace").system.map((i) => i.label)).toEqual(['DejaVu Sans']);
    expect(filterFonts('dejavu', [], FONT_PRESETS[0].value).presets).toEqual([]);
    expect(filterFonts('consolas', [], FONT_PRESETS[0].value).presets.map((p) => p.label)).toEqual(['系统等宽']);
    expect(r.system.map((i) => i.label)).toEqual(['Weird（当前设置）', 'DejaVu Sans', 'DejaVu Sans Mono']);
    const none = filterFonts('', ['A'], fontValue('A'));
    expect(none.presets).toHaveLength(4);
    expect(none.system.map((i) => i.label)).toEqual(['A']);
  });
});

describe('association status', () => {
  it.each([
    [null, true, '读取中…'],
    [{ registered: true, pathMatches: true, extensions: ['txt', 'md'] }, false, '已登记（2 种后缀）'],
    [{ registered: true, pathMatches: false, extensions: [] }, false, '已登记，但程序位置变了 —— 需要重新登记'],
    [{ registered: false }, false, '未登记'],
  ])('%j', (s, loading, want) => expect(assocStatusText(s, loading)).toBe(want));
});

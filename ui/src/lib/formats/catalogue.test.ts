import { describe, expect, it } from 'vitest';
import { CATALOGUE, formatRowCount, formatRows, lookupFormat, nextSort, sortFormatRows, stars, levelCounts } from './catalogue';
import { currentBuildRow } from './pages-data';

describe('format catalogue', () => {
  it('holds 122 rows with distinct extensions, sorted by extension for the page', () => {
    expect(formatRowCount).toBe(122);
    expect(new Set(CATALOGUE.map((r) => r.ext)).size).toBe(122);
    expect(formatRows.map((r) => r.ext)).toEqual([...formatRows.map((r) => r.ext)].sort());
  });
  it.each([
    [1, '★☆☆☆'],
    [3, '★★★☆'],
    [4, '★★★★'],
  ])('level %d reads %s', (n, s) => expect(stars(n)).toBe(s));
  it('sorts by support: first click descending, second ascending; ties by extension', () => {
    let sort = nextSort({ key: 'ext', dir: 1 }, 'support');
    expect(sort).toEqual({ key: 'support', dir: -1 });
    const first = sortFormatRows(formatRows, sort.key, sort.dir);
    expect(first[0].support).toBe(4);
    sort = nextSort(sort, 'support');
    const second = sortFormatRows(formatRows, sort.key, sort.dir);
    expect(second[0].support).toBe(1);
    const ones = second.filter((r) => r.support === 1).map((r) => r.ext);
    expect(ones).toEqual([...ones].sort());
    expect(second.slice(0, ones.length).map((r) => r.ext)).toEqual(ones);
  });
  it.each([
    ['nature', 1],
    ['genre', 1],
    ['ext', 1],
  ] as const)('another key (%s) starts ascending', (key, dir) => expect(nextSort({ key: 'support', dir: -1 }, key).dir).toBe(dir));
  it.each([
    ['cr3', '佳能 Canon'],
    ['.CR3', '佳能 Canon'],
    ['drawio', 'draw.io 图表编辑器（diagrams.net）'],
  ])('looks up %s', (ext, producer) => expect(lookupFormat(ext)?.producer).toBe(producer));
  it('has no row for mp4 and no video nature', () => {
    expect(lookupFormat('mp4')).toBeNull();
    expect(CATALOGUE.some((r) => r.nature === '视频')).toBe(false);
    expect(CATALOGUE.filter((r) => r.genre === 'media').every((r) => r.nature === '音频')).toBe(true);
  });
  it('counts the current build from the catalogue', () => {
    const row = currentBuildRow();
    expect(row.total).toBe(122);
    expect(row.levels.reduce((a, b) => a + b, 0)).toBe(122);
    expect(currentBuildRow([...CATALOGUE, { ...CATALOGUE[0], ext: 'new' }]).total).toBe(123);
    expect(levelCounts()).toEqual(row.levels);
  });
});

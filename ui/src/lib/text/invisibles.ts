// The census of invisible characters in a search term or a text.

export interface CensusEntry {
  char: string;
  name: string;
  count: number;
}

export const INVISIBLES: readonly [string, string][] = [
  ['\u3000', '全角空格'],
  ['\u00a0', '不间断空格'],
  ['\u200b', '零宽空格'],
  ['\u200c', '零宽不连字'],
  ['\u200d', '零宽连接符'],
  ['\u2060', '单词连接符'],
  ['\ufeff', 'BOM / 零宽不换行空格'],
];
export const TRAILING_NAME = '行尾空白';

export function invisibleCensus(text: string): CensusEntry[] {
  const counts = new Map<string, number>();
  for (const ch of text) if (INVISIBLES.some(([c]) => c === ch)) counts.set(ch, (counts.get(ch) ?? 0) + 1);
  const out: CensusEntry[] = [];
  for (const [char, name] of INVISIBLES) {
    const count = counts.get(char);
    if (count) out.push({ char, name, count });
  }
  let trailing = 0;
  for (const line of text.split('\n')) if (/[ \t]\r?$/.test(line)) trailing++;
  if (trailing) out.push({ char: '', name: TRAILING_NAME, count: trailing });
  return out;
}

export function censusText(list: readonly CensusEntry[]): string {
  return list.map((e) => `${e.name} ×${e.count}`).join('、');
}

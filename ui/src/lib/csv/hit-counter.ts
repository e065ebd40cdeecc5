// The CSV table's hit counter: empty until there is something to search for, "无命中" when a
// query found nothing, else the current hit of the total.

export interface HitState {
  query: string;
  hits: readonly unknown[];
  hitTotal: number;
  hitIndex: number;
}

export function hitCounterText(m: HitState): string {
  if (m.query.trim() === '') return '';
  if (m.hits.length === 0) return '无命中';
  const more = m.hits.length < m.hitTotal ? `（仅列出前 ${m.hits.length.toLocaleString('zh-CN')}）` : '';
  return `${(m.hitIndex + 1).toLocaleString('zh-CN')} / ${m.hitTotal.toLocaleString('zh-CN')}${more}`;
}

// The filter operators of the CSV views, in the order the choices list them, with their labels.

export type FilterOp =
  | 'contains' | 'notContains' | 'equals' | 'notEquals' | 'gt' | 'gte'
  | 'lt' | 'lte' | 'startsWith' | 'endsWith' | 'isEmpty' | 'notEmpty';

export const FILTER_OPS: readonly { op: FilterOp; label: string }[] = [
  { op: 'contains', label: '包含' },
  { op: 'notContains', label: '不包含' },
  { op: 'equals', label: '等于' },
  { op: 'notEquals', label: '不等于' },
  { op: 'gt', label: '大于' },
  { op: 'gte', label: '大于等于' },
  { op: 'lt', label: '小于' },
  { op: 'lte', label: '小于等于' },
  { op: 'startsWith', label: '开头是' },
  { op: 'endsWith', label: '结尾是' },
  { op: 'isEmpty', label: '为空' },
  { op: 'notEmpty', label: '不为空' },
];

const NUMERIC = new Set<string>(['gt', 'gte', 'lt', 'lte']);
const NO_VALUE = new Set<string>(['isEmpty', 'notEmpty']);

/** gt, gte, lt and lte compare numbers. */
export function isNumericOp(op: string): boolean {
  return NUMERIC.has(op);
}

/** isEmpty and notEmpty take no value. */
export function needsNoValue(op: string): boolean {
  return NO_VALUE.has(op);
}

export function opLabel(op: string): string {
  return FILTER_OPS.find((o) => o.op === op)?.label ?? op;
}

/** A column's name in choices: its header, or "列 n" (1-based) when the header is blank. */
export function columnName(header: readonly string[], col: number): string {
  const h = header[col] ?? '';
  return h.trim() === '' ? `列 ${col + 1}` : h;
}

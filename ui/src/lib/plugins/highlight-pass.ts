// One highlighting pass of plug-in rules over the lines near the view, bounded by a time budget
// (checked every 32 lines or 64 matches), a line length and a span count.
export const LINE_LIMIT = 2000;
export const PASS_BUDGET_MS = 50;
export const MAX_SPANS = 50000;

export interface RuleSource {
  id: string;
  pattern: string;
  role?: string;
  roles?: Record<string, string>;
}

export interface PassRequest {
  type: 'pass';
  seq: number;
  rules: RuleSource[];
  /** Lines for single-role rules: [offset in the document, text]. */
  lines: [number, string][];
  /** The range for rules with several roles. */
  range: { from: number; text: string } | null;
  budgetMs?: number;
  /** A pair fold's start and end patterns, tried on `foldLines` ([line number, text]). */
  fold?: { start: string; end: string } | null;
  foldLines?: [number, string][];
}

export interface PassResult {
  seq: number;
  /** [from, to, role] in document offsets, sorted, not overlapping. */
  spans: [number, number, string][];
  overBudget: string[];
  longLine: boolean;
  /** Line numbers matching the pair fold's start and end, and the last line looked at. */
  fold?: { starts: number[]; ends: number[]; to: number } | null;
}

export function highlightPass(req: PassRequest, now: () => number = () => performance.now()): PassResult {
  const budget = req.budgetMs ?? PASS_BUDGET_MS;
  const spans: [number, number, string][] = [];
  const overBudget: string[] = [];
  let longLine = false;
  for (const rule of req.rules) {
    const start = now();
    let over = false;
    if (rule.role) {
      let re: RegExp;
      try {
        re = new RegExp(rule.pattern, 'g');
      } catch {
        continue;
      }
      for (let i = 0; i < req.lines.length && !over; i++) {
        if (i % 32 === 0 && now() - start > budget) over = true;
        const [from, text] = req.lines[i];
        if (text.length > LINE_LIMIT) {
          longLine = true;
          continue;
        }
        re.lastIndex = 0;
        for (let m = re.exec(text); m; m = re.exec(text)) {
          if (m[0] === '') {
            re.lastIndex++;
            continue;
          }
          spans.push([from + m.index, from + m.index + m[0].length, rule.role]);
          if (spans.length >= MAX_SPANS) break;
        }
      }
    } else if (rule.roles && req.range) {
      let re: RegExp;
      try {
        re = new RegExp(rule.pattern, 'gdm');
      } catch {
        continue;
      }
      const { from, text } = req.range;
      let n = 0;
      for (let m = re.exec(text); m; m = re.exec(text)) {
        if (++n % 64 === 0 && now() - start > budget) {
          over = true;
          break;
        }
        const idx = (m as RegExpExecArray & { indices?: { groups?: Record<string, [number, number] | undefined> } }).indices?.groups ?? {};
        for (const [g, role] of Object.entries(rule.roles)) {
          const r = idx[g];
          if (r && r[1] > r[0]) spans.push([from + r[0], from + r[1], role]);
        }
        if (m[0] === '' || re.lastIndex <= m.index) re.lastIndex = m.index + 1;
        if (spans.length >= MAX_SPANS) break;
      }
    }
    if (over || now() - start > budget) overBudget.push(rule.id);
  }
  let fold: PassResult['fold'] = null;
  if (req.fold && req.foldLines) {
    try {
      const start = new RegExp(req.fold.start);
      const end = new RegExp(req.fold.end);
      const t0 = now();
      const starts: number[] = [];
      const ends: number[] = [];
      let to = 0;
      for (let i = 0; i < req.foldLines.length; i++) {
        if (i % 32 === 0 && now() - t0 > budget) break;
        const [n, text] = req.foldLines[i];
        to = n;
        if (text.length > LINE_LIMIT) continue;
        if (start.test(text)) starts.push(n);
        if (end.test(text)) ends.push(n);
      }
      fold = { starts, ends, to };
    } catch {
      fold = null;
    }
  }
  spans.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const kept: [number, number, string][] = [];
  for (const s of spans) {
    const last = kept[kept.length - 1];
    if (last && (s[0] < last[1] || (s[0] === last[0] && s[1] === last[1]))) continue;
    kept.push(s);
  }
  return { seq: req.seq, spans: kept, overBudget, longLine, fold };
}

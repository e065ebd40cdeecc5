// Highlighting by plug-in rules. The rules never run on the page thread: the lines near the view
// go to a worker, and a pass that does not answer within its budget × 2 + 200 ms ends with the
// worker terminated and replaced, the pass counted as over budget for every rule.
import type { EditorState, Extension, Text } from '@codemirror/state';
import { RangeSetBuilder } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view';
import { PASS_BUDGET_MS, type PassRequest, type PassResult, type RuleSource } from '../lib/plugins/highlight-pass';
import type { WorkerLike } from '../lib/search/search-runner';

export type HighlightWorkerFactory = () => WorkerLike;
export const defaultHighlightWorker: HighlightWorkerFactory = () =>
  new Worker(new URL('../lib/plugins/highlight.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

/** Where incomplete highlighting is reported (the editor states set it to the shown tab's report). */
export const partialReporter: { current: ((r: { kind: string; partial: boolean; ruleId?: string }) => void) | null } = { current: null };

const MARGIN_LINES = 20;
// How long a new worker may take to load before it is replaced.
const STARTUP_MS = 10_000;
const WHOLE_LIMIT = 65536;
const NEAR_CHARS = 20000;
// Inside one very long line: the characters before and after the screen sent with it. A pass runs
// from its start, so the short margin before the screen lets a pass cut short by its budget still
// reach the screen; the long one after it spares a new pass on most steps down.
const LONG_LINE_BEFORE = 4000;
const LONG_LINE_AFTER = NEAR_CHARS;
const NEAR_LIMIT = 204800;
const marks = new Map<string, Decoration>();
const markOf = (role: string) => {
  let m = marks.get(role);
  if (!m) marks.set(role, (m = Decoration.mark({ class: `sm-tok-${role}` })));
  return m;
};

export interface PairFold {
  start: string;
  end: string;
}

/** The worker's last answer for a pair fold, by the document it was computed on. */
const pairResults = new WeakMap<Text, { starts: Set<number>; ends: number[]; to: number }>();

/** The fold that starts at `lineStart`, from the worker's last answer for this document. */
export function pairFoldAt(state: EditorState, lineStart: number): { from: number; to: number } | null {
  const r = pairResults.get(state.doc);
  if (!r) return null;
  const doc = state.doc;
  const line = doc.lineAt(lineStart);
  if (line.from !== lineStart || !r.starts.has(line.number)) return null;
  const limit = Math.min(doc.lines, line.number + 2000);
  const end = r.ends.find((n) => n > line.number && n <= limit);
  let last: number;
  if (end !== undefined) last = end - 1;
  else if (r.to >= limit) last = doc.lines;
  else return null;
  if (last <= line.number) return null;
  return { from: line.to, to: doc.line(last).to };
}

/** What a pass covered: its line window and its range, on the document it was made for. */
interface Covered {
  doc: Text;
  lines: [number, number] | null;
  /** From, to, and how near the screen may come to its start and to its end before a new pass. */
  range: [number, number, number, number] | null;
}

/** The text on screen: its first and last line numbers and its first and last offsets. */
function onScreen(view: EditorView): { first: number; last: number; from: number; to: number } {
  const doc = view.state.doc;
  const vis = view.visibleRanges;
  const from = vis.length ? vis[0].from : view.viewport.from;
  const to = vis.length ? vis[vis.length - 1].to : view.viewport.to;
  return { first: doc.lineAt(from).number, last: doc.lineAt(to).number, from, to };
}

/**
 * Whether the last pass still covers the text on screen with room to scroll: a scroll that stays
 * inside it needs no new pass (the colours are already there), one that nears its edge does.
 */
export function stillCovered(c: Covered | null, doc: Text, s: { first: number; last: number; from: number; to: number }): boolean {
  if (!c || c.doc !== doc) return false;
  if (c.lines) {
    const [a, b] = c.lines;
    if (s.first - a < MARGIN_LINES / 2 && a > 1) return false;
    if (b - s.last < MARGIN_LINES / 2 && b < doc.lines) return false;
  }
  if (c.range) {
    const [a, b, nearStart, nearEnd] = c.range;
    if (a === 0 && b === doc.length) return true;
    if (s.from - a < nearStart && a > 0) return false;
    if (b - s.to < nearEnd && b < doc.length) return false;
  }
  return true;
}

function request(view: EditorView, rules: RuleSource[], seq: number, pair: PairFold | null): { req: PassRequest; covered: Covered } {
  const doc = view.state.doc;
  const lines: [number, string][] = [];
  const screen = onScreen(view);
  const covered: Covered = { doc, lines: null, range: null };
  const lineWindow: [number, number] = [Math.max(1, screen.first - MARGIN_LINES), Math.min(doc.lines, screen.last + MARGIN_LINES)];
  if (rules.some((r) => r.role)) {
    covered.lines = lineWindow;
    for (let n = lineWindow[0]; n <= lineWindow[1]; n++) {
      const l = doc.line(n);
      lines.push([l.from, l.length > 2000 ? ' '.repeat(2001) : l.text]);
    }
  }
  let range: PassRequest['range'] = null;
  let near = [0, 0];
  if (rules.some((r) => r.roles)) {
    if (doc.length <= WHOLE_LIMIT) range = { from: 0, text: doc.toString() };
    else {
      // Whole lines around the text on screen; inside one very long line, the characters on
      // screen and a margin either side, so the colours follow the scroll through that line.
      let from = doc.lineAt(Math.max(0, screen.from - NEAR_CHARS)).from;
      let to = doc.lineAt(Math.min(doc.length, screen.to + NEAR_CHARS)).to;
      near = [NEAR_CHARS / 2, NEAR_CHARS / 2];
      if (to - from > NEAR_LIMIT) {
        from = Math.max(0, screen.from - LONG_LINE_BEFORE);
        to = Math.min(doc.length, screen.to + LONG_LINE_AFTER);
        near = [LONG_LINE_BEFORE / 2, LONG_LINE_AFTER / 2];
      }
      if (to - from > NEAR_LIMIT) {
        const caret = view.state.selection.main.head;
        from = Math.max(0, Math.min(caret - NEAR_LIMIT / 2, doc.length - NEAR_LIMIT));
        to = from + NEAR_LIMIT;
      }
      range = { from, text: doc.sliceString(from, to) };
    }
    covered.range = [range.from, range.from + range.text.length, near[0], near[1]];
  }
  let foldLines: [number, string][] | undefined;
  if (pair) {
    foldLines = [];
    const vis = view.visibleRanges;
    const first = doc.lineAt(vis.length ? vis[0].from : 0).number;
    const last = doc.lineAt(vis.length ? vis[vis.length - 1].to : 0).number;
    for (let n = Math.max(1, first - MARGIN_LINES); n <= Math.min(doc.lines, last + MARGIN_LINES + 2000); n++) {
      const l = doc.line(n);
      foldLines.push([n, l.length > 2000 ? ' '.repeat(2001) : l.text]);
    }
  }
  // the pair fold's answers are looked up from the lines on screen, so they are renewed as the
  // highlight lines are
  if (pair) covered.lines = lineWindow;
  return { req: { type: 'pass', seq, rules, lines, range, budgetMs: PASS_BUDGET_MS, fold: pair, foldLines }, covered };
}

export function pluginHighlighter(rules: RuleSource[], pair: PairFold | null = null, factory: HighlightWorkerFactory = defaultHighlightWorker): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet = Decoration.none;
      #worker: WorkerLike | null = null;
      #seq = 0;
      #watchdog: ReturnType<typeof setTimeout> | null = null;
      #pending: ReturnType<typeof setTimeout> | null = null;
      #over = new Map<string, number>();
      #within = new Map<string, number>();
      #degraded = new Set<string>();

      constructor(readonly view: EditorView) {
        this.#schedule();
      }

      /** What the last pass asked for; a view change inside it runs no new pass. */
      #covered: Covered | null = null;

      update(u: ViewUpdate) {
        if (u.docChanged) this.decorations = this.decorations.map(u.changes);
        if (u.docChanged) this.#schedule();
        else if (u.viewportChanged && !stillCovered(this.#covered, u.state.doc, onScreen(this.view))) this.#schedule();
      }

      // Whether the worker has loaded: loading it can take longer than a pass's whole allowance on
      // a busy machine, so a pass is timed from the worker's "ready", and a worker that never
      // loads is replaced after STARTUP_MS.
      #ready = false;
      #startup: ReturnType<typeof setTimeout> | null = null;

      #start(): WorkerLike {
        if (this.#worker) return this.#worker;
        const w = factory();
        this.#ready = false;
        w.onmessage = (e: MessageEvent) => {
          const data = e.data as PassResult | { type?: string };
          if ((data as { type?: string })?.type === 'ready') return this.#onReady();
          this.#answer(data as PassResult);
        };
        w.onerror = () => this.#restart();
        this.#worker = w;
        this.#startup = setTimeout(() => this.#restart(), STARTUP_MS);
        return w;
      }

      #onReady() {
        this.#ready = true;
        if (this.#startup) clearTimeout(this.#startup);
        this.#startup = null;
        // a pass posted while the worker loaded is timed from now
        if (this.#awaiting) this.#armWatchdog();
      }

      #awaiting = false;

      #armWatchdog() {
        if (this.#watchdog) clearTimeout(this.#watchdog);
        this.#watchdog = setTimeout(() => this.#restart(), PASS_BUDGET_MS * 2 + 200);
      }

      #restart() {
        this.#worker?.terminate();
        this.#worker = null;
        this.#ready = false;
        this.#awaiting = false;
        if (this.#watchdog) clearTimeout(this.#watchdog);
        this.#watchdog = null;
        if (this.#startup) clearTimeout(this.#startup);
        this.#startup = null;
        this.#account(rules.map((r) => r.id));
        // the pass was lost with the worker: the next view change asks again
        this.#covered = null;
      }

      #schedule() {
        if (this.#pending) return;
        this.#pending = setTimeout(() => {
          this.#pending = null;
          this.#pass();
        }, 0);
      }

      #pass() {
        const seq = ++this.#seq;
        let w: WorkerLike;
        try {
          w = this.#start();
        } catch {
          return;
        }
        const { req, covered } = request(this.view, rules, seq, pair);
        this.#covered = covered;
        w.postMessage(req);
        this.#awaiting = true;
        if (this.#ready) this.#armWatchdog();
      }

      #answer(r: PassResult) {
        if (r.seq !== this.#seq) return;
        this.#awaiting = false;
        if (this.#watchdog) clearTimeout(this.#watchdog);
        this.#watchdog = null;
        const b = new RangeSetBuilder<Decoration>();
        const len = this.view.state.doc.length;
        for (const [from, to, role] of r.spans) if (to <= len) b.add(from, to, markOf(role));
        this.decorations = b.finish();
        if (r.fold) pairResults.set(this.view.state.doc, { starts: new Set(r.fold.starts), ends: r.fold.ends, to: r.fold.to });
        partialReporter.current?.({ kind: 'long-line', partial: r.longLine });
        const degradedBefore = this.#degraded.size;
        this.#account(r.overBudget);
        if (r.overBudget.length) {
          // a pass cut short by its budget (often a busy machine) may have stopped before the text
          // on screen: it covers nothing, and it is tried once more unless a rule has just been
          // found too slow (that one is reported instead)
          this.#covered = null;
          if (this.#degraded.size === degradedBefore && !r.overBudget.some((id) => this.#degraded.has(id))) this.#schedule();
        }
        this.view.dispatch({});
      }

      /** A rule is degraded after two passes over budget in a row, and recovers after three within it. */
      #account(overIds: string[]) {
        const over = new Set(overIds);
        for (const rule of rules) {
          if (over.has(rule.id)) {
            this.#within.set(rule.id, 0);
            this.#over.set(rule.id, (this.#over.get(rule.id) ?? 0) + 1);
            if ((this.#over.get(rule.id) ?? 0) >= 2 && !this.#degraded.has(rule.id)) {
              this.#degraded.add(rule.id);
              partialReporter.current?.({ kind: 'budget', partial: true, ruleId: rule.id });
            }
          } else {
            this.#over.set(rule.id, 0);
            this.#within.set(rule.id, (this.#within.get(rule.id) ?? 0) + 1);
            if ((this.#within.get(rule.id) ?? 0) >= 3 && this.#degraded.has(rule.id)) {
              this.#degraded.delete(rule.id);
              partialReporter.current?.({ kind: 'budget', partial: false, ruleId: rule.id });
            }
          }
        }
      }

      destroy() {
        if (this.#watchdog) clearTimeout(this.#watchdog);
        if (this.#startup) clearTimeout(this.#startup);
        if (this.#pending) clearTimeout(this.#pending);
        this.#worker?.terminate();
        this.#worker = null;
      }
    },
    { decorations: (v) => v.decorations },
  );
}

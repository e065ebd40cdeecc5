// @vitest-environment jsdom
// The plug-in highlighter's worker handling: a pass is timed from the worker's "ready", so a worker
// that loads slowly still highlights, while a pass that runs away is ended.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { highlightPass, type PassRequest } from '../lib/plugins/highlight-pass';
import type { WorkerLike } from '../lib/search/search-runner';
import { partialReporter, pluginHighlighter, stillCovered } from './plugin-highlight';

class SlowWorker implements WorkerLike {
  static all: SlowWorker[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  inbox: PassRequest[] = [];
  constructor() {
    SlowWorker.all.push(this);
  }
  postMessage(msg: unknown): void {
    this.inbox.push(msg as PassRequest);
  }
  terminate(): void {
    this.terminated = true;
  }
  ready(): void {
    this.onmessage?.({ data: { type: 'ready' } } as MessageEvent);
  }
  answerAll(): void {
    for (const req of this.inbox.splice(0)) this.onmessage?.({ data: highlightPass(req) } as MessageEvent);
  }
}

describe('plug-in highlighter', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    SlowWorker.all = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    partialReporter.current = null;
    document.body.innerHTML = '';
  });

  const make = () =>
    new EditorView({
      state: EditorState.create({
        doc: 'name = 1\nother = 2\n',
        extensions: pluginHighlighter([{ id: 'k', pattern: '^\\w+(?= =)', role: 'keyword' }], null, () => new SlowWorker()),
      }),
      parent: document.body,
    });

  it('a worker that takes two seconds to load still highlights, and nothing is reported over budget', async () => {
    const reports: unknown[] = [];
    partialReporter.current = (r) => reports.push(r);
    const view = make();
    await vi.advanceTimersByTimeAsync(2000);
    const w = SlowWorker.all[0];
    expect(w.terminated).toBe(false);
    w.ready();
    w.answerAll();
    expect(view.dom.querySelectorAll('.sm-tok-keyword').length).toBe(2);
    expect(reports.filter((r) => (r as { kind: string }).kind === 'budget')).toEqual([]);
    view.destroy();
  });

  it('a loaded worker that does not answer is ended; one that never loads is replaced after ten seconds', async () => {
    const view = make();
    await vi.advanceTimersByTimeAsync(10);
    SlowWorker.all[0].ready();
    await vi.advanceTimersByTimeAsync(400);
    expect(SlowWorker.all[0].terminated).toBe(true);
    view.dispatch({ changes: { from: 0, insert: 'x' } });
    await vi.advanceTimersByTimeAsync(9000);
    expect(SlowWorker.all[1].terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1100);
    expect(SlowWorker.all[1].terminated).toBe(true);
    view.destroy();
  });
});

describe('a scroll inside what the last pass covered needs no new pass', () => {
  // 10,000 lines of 10 characters: line n starts at (n - 1) * 11
  const doc = EditorState.create({ doc: Array.from({ length: 10000 }, () => 'abcdefghij').join('\n') }).doc;
  const at = (first: number, last: number) => ({ first, last, from: (first - 1) * 11, to: (last - 1) * 11 + 10 });
  const other = EditorState.create({ doc: 'x' }).doc;
  it.each([
    ['no pass yet', null, at(100, 130), false],
    ['another document', { doc: other, lines: [80, 150], range: null }, at(100, 130), false],
    ['lines well inside', { doc, lines: [80, 150], range: null }, at(100, 130), true],
    ['near the window\'s end', { doc, lines: [80, 150], range: null }, at(110, 145), false],
    ['near its start', { doc, lines: [80, 150], range: null }, at(85, 115), false],
    ['the window at the text\'s start', { doc, lines: [1, 60], range: null }, at(1, 30), true],
    ['the window at the text\'s end', { doc, lines: [9950, 10000], range: null }, at(9970, 10000), true],
    ['the whole text as the range', { doc, lines: null, range: [0, doc.length, 10000, 10000] }, at(500, 530), true],
    ['a range with room either side', { doc, lines: null, range: [20000, 80000, 10000, 10000] }, at(3000, 3030), true],
    ['a range whose end nears the screen', { doc, lines: null, range: [20000, 40000, 10000, 10000] }, at(3000, 3030), false],
    ['a range whose start nears the screen', { doc, lines: null, range: [30000, 80000, 10000, 10000] }, at(3000, 3030), false],
    ['inside a long line, a small range with room', { doc, lines: null, range: [31000, 40000, 1500, 5000] }, at(3000, 3030), true],
    ['inside a long line, the screen near its end', { doc, lines: null, range: [31000, 36000, 1500, 5000] }, at(3000, 3030), false],
    ['inside a long line, the screen near its start', { doc, lines: null, range: [32000, 40000, 1500, 5000] }, at(3000, 3030), false],
    ['lines inside, the range not', { doc, lines: [2980, 3050], range: [20000, 40000, 10000, 10000] }, at(3000, 3030), false],
  ] as const)('%s', (_label, covered, screen, expected) => {
    expect(stillCovered(covered as Parameters<typeof stillCovered>[0], doc, screen)).toBe(expected);
  });
});

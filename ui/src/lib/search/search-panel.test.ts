// @vitest-environment jsdom
// The search column's model over a real editor view: debounced scans, the cross-tab rules for
// reader and oversized tabs, and when an expression query reaches the editor.
import { getSearchQuery, search } from '@codemirror/search';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchHost, SearchTab } from './host';
import { CROSS_DEBOUNCE_MS, LOCAL_DEBOUNCE_MS } from './panel-logic';
import { KeptTexts, type WorkerScanRequest } from './kept-texts';
import { scanText } from './scan';
import { SearchPanelModel } from './search-panel.svelte';
import type { WorkerLike } from './search-runner';

/** A worker that scans in this thread; `hold` keeps its answer back until `release`. */
class InlineWorker implements WorkerLike {
  static scans = 0;
  static textsSent = 0;
  static hold = false;
  static held: (() => Promise<void>)[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  #dead = false;
  #kept = new KeptTexts();
  postMessage(msg: unknown): void {
    const m = msg as { type: string; request: WorkerScanRequest; slots: string[]; version: number };
    if (m.type === 'drop') return this.#kept.drop(m.slots);
    if (m.type === 'cancel') {
      void Promise.resolve().then(() => this.onmessage?.({ data: { type: 'cancelled', version: m.version } } as MessageEvent));
      return;
    }
    InlineWorker.scans++;
    const req = m.request;
    if (req.text !== undefined) InlineWorker.textsSent++;
    const found = this.#kept.take(req);
    if (!found) {
      void Promise.resolve().then(() => this.onmessage?.({ data: { type: 'missing', version: req.version } } as MessageEvent));
      return;
    }
    const go = () =>
      scanText({ ...req, text: found.text }, (batch) => !this.#dead && this.onmessage?.({ data: { type: 'batch', batch } } as MessageEvent), { memo: found.memo });
    if (InlineWorker.hold) InlineWorker.held.push(go);
    else void Promise.resolve().then(go);
  }
  terminate(): void {
    this.#dead = true;
  }
  static async release(): Promise<void> {
    const all = InlineWorker.held.splice(0);
    for (const go of all) await go();
  }
}

function view(doc: string): EditorView {
  return new EditorView({ state: EditorState.create({ doc, extensions: [search()] }), parent: document.body });
}

function host(tabs: (SearchTab & { text: string; length?: number })[], active: string | null): SearchHost {
  return {
    tabs: () => tabs,
    activeTab: () => active,
    textOf: async (id) => tabs.find((t) => t.id === id)!.text,
    docLength: (id) => {
      const t = tabs.find((x) => x.id === id)!;
      return t.length ?? t.text.length;
    },
    lineOffsetOf: () => 0,
    isOutsideEditor: () => false,
    versionOf: () => 'v1',
    activate: async () => true,
    editMode: () => false,
    settings: () => ({}),
    patchSettings: () => undefined,
    onSearchUsed: () => undefined,
    onJump: () => undefined,
  };
}

const tab = (id: string, text: string, extra: Partial<SearchTab> & { length?: number } = {}) => ({
  id, title: `${id}.txt`, path: `/t/${id}.txt`, reader: false, windowed: false, text, ...extra,
});

// Lets the scan's promises settle while the clock stands still.
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe('search column model', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    InlineWorker.scans = 0;
    InlineWorker.textsSent = 0;
    InlineWorker.hold = false;
    InlineWorker.held = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('two keys 100 ms apart start one scan', async () => {
    const v = view('cat and cat\ndog\n');
    const m = new SearchPanelModel(v, host([tab('a', '')], 'a'), () => new InlineWorker());
    m.setQuery({ search: 'c' });
    await vi.advanceTimersByTimeAsync(100);
    m.setQuery({ search: 'ca' });
    await vi.advanceTimersByTimeAsync(LOCAL_DEBOUNCE_MS + 50);
    await settle();
    expect(InlineWorker.scans).toBe(1);
    expect(m.total).toBe(2);
    expect(m.counter).toBe('- / 1 行');
  });

  it('across tabs a 40,000,000-character tab is skipped and a PDF tab counted as a reader tab', async () => {
    const v = view('needle\n');
    const tabs = [tab('a', 'needle\nneedle\n'), tab('big', '', { length: 40_000_000 }), tab('pdf', '', { reader: true }), tab('b', 'x needle needle\n')];
    const m = new SearchPanelModel(v, host(tabs, 'a'), () => new InlineWorker());
    m.setCross(true);
    m.setQuery({ search: 'needle' });
    await vi.advanceTimersByTimeAsync(CROSS_DEBOUNCE_MS + 50);
    for (let i = 0; i < 5; i++) await settle();
    // two hits of one line make one row, and the list is not truncated
    expect([m.crossSkipped, m.crossReader, m.crossTotal]).toEqual([1, 1, 4]);
    expect([m.crossRows.length, m.crossTruncated, m.counter]).toEqual([3, false, '1 / 3 行']);
    expect(m.summary).toContain('1 个阅读类标签');
    expect(m.summary).toContain('1 个标签已跳过');
  });

  it('an expression reaches the editor only once its scan is accepted; an edit empties it in the same update', async () => {
    const v = view('a1 b22 c333\n');
    const m = new SearchPanelModel(v, host([tab('a', '')], 'a'), () => new InlineWorker());
    InlineWorker.hold = true;
    m.setQuery({ search: '\\d+', regexp: true });
    expect(getSearchQuery(v.state).search).toBe('');
    expect(m.deferred).toBe(true);
    await vi.advanceTimersByTimeAsync(LOCAL_DEBOUNCE_MS + 50);
    expect(getSearchQuery(v.state).search).toBe('');
    await InlineWorker.release();
    await settle();
    expect(getSearchQuery(v.state).search).toBe('\\d+');
    expect(m.deferred).toBe(false);
    expect(m.total).toBe(3);
  });

  it('the worker keeps the text: the same document crosses over once, an edit sends the new one', async () => {
    const v = view('cat and cat\ndog\n');
    const m = new SearchPanelModel(v, host([tab('a', '')], 'a'), () => new InlineWorker());
    const scan = async (q: string) => {
      m.setQuery({ search: q });
      await vi.advanceTimersByTimeAsync(LOCAL_DEBOUNCE_MS + 50);
      await settle();
    };
    await scan('cat');
    await scan('dog');
    await scan('ca');
    expect([InlineWorker.scans, InlineWorker.textsSent, m.total]).toEqual([3, 1, 2]);
    v.dispatch({ changes: { from: 0, insert: 'cat ' } });
    m.docChanged();
    await vi.advanceTimersByTimeAsync(LOCAL_DEBOUNCE_MS + 50);
    await settle();
    expect([InlineWorker.textsSent, m.total]).toEqual([2, 3]);
  });

  it('across tabs each tab text is fetched once per version', async () => {
    const v = view('needle\n');
    const tabs = [tab('a', 'needle\nneedle\n'), tab('b', 'x needle\n')];
    const h = host(tabs, 'a');
    let fetched = 0;
    const textOf = h.textOf;
    h.textOf = (id) => (fetched++, textOf(id));
    const m = new SearchPanelModel(v, h, () => new InlineWorker());
    m.setCross(true);
    for (const q of ['needle', 'need', 'x']) {
      m.setQuery({ search: q });
      await vi.advanceTimersByTimeAsync(CROSS_DEBOUNCE_MS + 50);
      for (let i = 0; i < 5; i++) await settle();
    }
    expect([fetched, m.crossTotal]).toEqual([2, 1]);
  });
});

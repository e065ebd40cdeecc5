import { describe, expect, it, vi } from 'vitest';
import { makeAnchor } from '../../lib/text/anchor';
import { pushHistory } from './search-memory';
import {
  addTextHighlight, clearTextHighlights, ExcerptDialog, EXCERPT_SAVED, lineOfPos, resolveMarks, type MarksApi,
  type StoredAnnotation,
} from './text-marks.svelte';

const text = 'first line\nthe quick brown fox\njumps over the lazy dog\n';
const ann = (id: string, quote: string, position: number, withAnchor = true, color = 'yellow'): StoredAnnotation => ({
  id, path: '/t.txt', engine: 'text', position, color, quote, note: null,
  anchor: withAnchor ? makeAnchor(text, text.indexOf(quote), quote) : null,
});

function fakeApi(list: StoredAnnotation[], failAdd = false) {
  const store = [...list];
  const api: MarksApi = {
    listAnnotations: vi.fn(async () => [...store]),
    addAnnotation: vi.fn(async (a) => {
      if (failAdd) throw { message: '写不进阅读库' };
      store.push({ ...a, id: `n${store.length}` } as StoredAnnotation);
    }),
    removeAnnotation: vi.fn(async (id: string) => {
      store.splice(store.findIndex((a) => a.id === id), 1);
    }),
    addExcerpt: vi.fn(async () => undefined),
  };
  return { api, store };
}

describe('text marks', () => {
  it('resolves by anchor, else by the quote in its line, and drops overlaps and lost quotes', () => {
    const marks = resolveMarks(
      text,
      [ann('b', 'quick brown', 2), ann('a', 'brown fox', 2), ann('c', 'lazy', 3, false), ann('gone', 'cat', 2), ann('pdf', 'the', 2)].map(
        (a) => (a.id === 'pdf' ? { ...a, engine: 'pdf' } : a),
      ),
      0,
    );
    expect(marks.map((m) => [m.id, text.slice(m.from, m.to)])).toEqual([['b', 'quick brown'], ['c', 'lazy']]);
  });

  it('finds an anchorless quote in its stored line with the line offset', () => {
    const a = { ...ann('x', 'the', 1_000_003, false) };
    const m = resolveMarks(text, [a], 1_000_000);
    expect(m[0].from).toBe(text.indexOf('the', text.indexOf('jumps')));
  });

  it('replaces every stored highlight the new one overlaps', async () => {
    const { api, store } = fakeApi([ann('a', 'quick', 2), ann('b', 'fox', 2), ann('c', 'lazy', 3)]);
    const from = text.indexOf('quick');
    await addTextHighlight(api, { path: '/t.txt', text, range: { from, to: from + 'quick brown fox'.length }, color: 'green', lineOffset: 0 });
    expect(store.map((a) => [a.quote, a.color, a.position])).toEqual([['lazy', 'yellow', 3], ['quick brown fox', 'green', 2]]);
    expect(store[1].anchor).toEqual(makeAnchor(text, from, 'quick brown fox'));
  });

  it('removes nothing when the add fails', async () => {
    const { api, store } = fakeApi([ann('a', 'quick', 2)], true);
    const from = text.indexOf('quick');
    await expect(addTextHighlight(api, { path: '/t.txt', text, range: { from, to: from + 5 }, color: 'yellow', lineOffset: 0 })).rejects.toEqual({
      message: '写不进阅读库',
    });
    expect(store.map((a) => a.id)).toEqual(['a']);
    expect(api.removeAnnotation).not.toHaveBeenCalled();
  });

  it('clears the text annotations of a file', async () => {
    const { api, store } = fakeApi([ann('a', 'quick', 2), { ...ann('p', 'x', 1), engine: 'pdf' }]);
    await clearTextHighlights(api, '/t.txt');
    expect(store.map((a) => a.id)).toEqual(['p']);
  });

  it('counts lines with the offset', () => {
    expect([lineOfPos(text, 0, 0), lineOfPos(text, 11, 0), lineOfPos(text, 12, 10)]).toEqual([1, 2, 12]);
  });
});

describe('excerpt dialog', () => {
  function dialog(active = 't1', failAdd = false) {
    const { api } = fakeApi([]);
    if (failAdd) api.addExcerpt = vi.fn(async () => Promise.reject({ message: '磁盘满了', detail: 'ENOSPC' }));
    const notes: [string, string][] = [];
    let current = active;
    let body = text;
    const d = new ExcerptDialog({
      api, activeTab: () => current, textOf: () => body, notify: (k, t) => notes.push([k, t]),
    });
    return { d, api, notes, switchTo: (t: string) => (current = t), edit: (t: string) => (body = t) };
  }
  const range = { from: text.indexOf('quick'), to: text.indexOf('quick') + 5 };

  it('needs a selection and a path', () => {
    const { d, notes } = dialog();
    expect(d.show({ tab: 't1', path: '/t.txt', range: null, text, lineOffset: 0 })).toBe(false);
    expect(d.show({ tab: 't1', path: null, range, text, lineOffset: 0 })).toBe(false);
    expect(notes.map((n) => n[1])).toEqual(['先选中一段文字，再点「摘录」', '这份文档没有可标记的文件路径']);
  });

  it('saves with trimmed fields and closes with the notice', async () => {
    const { d, api, notes } = dialog();
    d.show({ tab: 't1', path: '/t.txt', range, text, lineOffset: 0 });
    d.title = '  标题 ';
    d.body = ' 想法 ';
    expect(await d.confirm()).toBe(true);
    expect(api.addExcerpt).toHaveBeenCalledWith(expect.objectContaining({
      kind: 'quote', path: '/t.txt', engine: 'text', position: 2, quote: 'quick', title: '标题', body: '想法', color: 'yellow',
    }));
    expect(d.open).toBe(false);
    expect(notes).toEqual([['success', EXCERPT_SAVED]]);
  });

  it.each([
    ['another tab', (h: ReturnType<typeof dialog>) => h.switchTo('t2'), '已经切到别的文档了 —— 回到原来的文档再保存'],
    ['a changed text', (h: ReturnType<typeof dialog>) => h.edit('ab'), '选区已经变了，这条没能记下'],
  ])('refuses after %s', async (_n, change, error) => {
    const h = dialog();
    h.d.show({ tab: 't1', path: '/t.txt', range, text, lineOffset: 0 });
    change(h);
    expect(await h.d.confirm()).toBe(false);
    expect(h.d.error).toBe(error);
    expect(h.d.open).toBe(true);
  });

  it('shows a failed save in the dialog', async () => {
    const { d } = dialog('t1', true);
    d.show({ tab: 't1', path: '/t.txt', range, text, lineOffset: 0 });
    expect(await d.confirm()).toBe(false);
    expect(d.error).toBe('保存失败：磁盘满了（ENOSPC）');
  });
});

describe('search history', () => {
  it.each([
    [['a', 'b'], 'c', 10, ['c', 'a', 'b']],
    [['a', 'b'], 'b', 10, ['b', 'a']],
    [['b', 'a'], 'b', 10, null],
    [['a', 'b'], '  ', 10, null],
    [['a', 'b'], 'c', 0, ['c']],
    [['a', 'b', 'c'], 'd', 2, ['d', 'a']],
  ])('%j + %j (limit %d) → %j', (history, term, limit, want) => expect(pushHistory(history, term, limit)).toEqual(want));
});

describe('text progress', async () => {
  const { progressKey, textPosition } = await import('./text-progress');
  const tab = (over: Record<string, unknown>) => ({ path: '/n/novel.txt', size: 10, mtime: 5, container: null, reader: null, ...over }) as never;
  it.each([
    [{}, { path: '/n/novel.txt', size: 10, mtime: 5 }],
    [{ path: '/n/README.md' }, null],
    [{ path: '/n/app.LOG' }, { path: '/n/app.LOG', size: 10, mtime: 5 }],
    [{ mtime: null }, null],
    [{ container: {} }, null],
    [{ reader: { engine: 'pdf', path: 'x' } }, null],
    [{ path: null }, null],
  ])('progressKey %j', (over, want) => expect(progressKey(tab(over))).toEqual(want));
  it.each([
    [500, 1000, 500, 50], [0, 10, 0, 0], [3, 0, 3, 0], [12, 10, 12, 100],
  ])('line %d of %d → %d, %d%%', (line, count, position, percent) => expect(textPosition(line, count)).toEqual({ position, percent }));
});

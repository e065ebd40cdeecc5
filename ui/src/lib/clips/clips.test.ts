import { describe, expect, it } from 'vitest';
import type { Annotation, Excerpt } from '../reader/types';
import { barHeight, minutesText } from '../reading/stats-format';
import {
  allClips, escapeHtml, exportFileName, exportHtml, exportMarkdown, exportText, filterClips, fromAnnotation, KIND_LABELS, PAGE_SIZE, sameRecords,
  samePath, sourceLabel, textCache, timeText, type Clip,
} from './clips';

const t1 = new Date(2026, 0, 2, 3, 4).getTime();
const t2 = new Date(2026, 0, 3, 13, 5).getTime();
const ann = (o: Partial<Annotation>): Annotation =>
  ({ id: 'a', path: '/books/moby.epub', engine: 'epub', position: 3, color: 'yellow', quote: 'Call me Ishmael.', createdAt: t1, ...o }) as Annotation;
const exc = (o: Partial<Excerpt>): Excerpt =>
  ({ id: 'e', kind: 'quote', path: '/t/notes.txt', engine: 'text', position: 12, quote: 'line one\nline two', body: '好句子', title: '', color: 'yellow', createdAt: t2, ...o }) as Excerpt;

describe('clips', () => {
  it.each([
    [null, 'highlight'],
    ['', 'highlight'],
    ['  ', 'highlight'],
    ['a note', 'annot'],
  ])('an annotation with note %j is a %s', (note, kind) => expect(fromAnnotation(ann({ note })).kind).toBe(kind));

  it('labels the source by name and position', () => {
    const [e, a] = allClips([ann({})], [exc({})]);
    expect(sourceLabel(e)).toBe('notes.txt · 第 12 行');
    expect(sourceLabel(a)).toBe('moby.epub · 第 3 章');
    expect(sourceLabel({ ...a, path: null, position: 0 })).toBe('（未指定来源）');
  });

  it('filters by kind, file and search', () => {
    const all = allClips([ann({}), ann({ id: 'b', note: 'x' })], [exc({})]);
    expect(filterClips(all, { kind: 'annot', file: '', search: '' }).map((c) => c.id)).toEqual(['b']);
    expect(filterClips(all, { kind: 'all', file: 'notes.txt', search: '' }).map((c) => c.id)).toEqual(['e']);
    expect(filterClips(all, { kind: 'all', file: '', search: 'ISHMAEL' }).map((c) => c.id)).toEqual(['a', 'b']);
    const none = filterClips(all, { kind: 'all', file: '', search: '  ' });
    expect(none).toEqual(all);
    expect(none).not.toBe(all);
  });

  it('shows 300 at a time and exports all 750', () => {
    const many = allClips(Array.from({ length: 750 }, (_, i) => ann({ id: `a${i}`, createdAt: i })), []);
    const filtered = filterClips(many, { kind: 'all', file: '', search: '' });
    expect(filtered.slice(0, PAGE_SIZE)).toHaveLength(300);
    expect(filtered.slice(0, PAGE_SIZE * 2)).toHaveLength(600);
    expect(exportText(filtered).split('\n').filter((l) => l === '-'.repeat(40))).toHaveLength(750);
  });

  const two = () => allClips([ann({})], [exc({})]);
  it('writes plain text', () => {
    expect(exportText(two())).toBe(
      [
        '我的摘录', '='.repeat(40), '',
        'notes.txt · 第 12 行 | 摘录 | 2026-01-03 13:05', '', 'line one\nline two', '', '    我的笔记：好句子', '', '-'.repeat(40), '',
        'moby.epub · 第 3 章 | 高亮 | 2026-01-02 03:04', '', 'Call me Ishmael.', '', '-'.repeat(40), '',
      ].join('\n'),
    );
  });
  // The layout line by line, as the format reads: the one-pass builder must give the same bytes.
  const textByLines = (clips: readonly Clip[]) => {
    const out = ['我的摘录', '='.repeat(40), ''];
    for (const c of clips) {
      out.push([c.title || sourceLabel(c), KIND_LABELS[c.kind], timeText(c.createdAt)].join(' | '), '');
      if (c.quote) out.push(c.quote);
      if (c.body) out.push('', `    我的笔记：${c.body}`);
      out.push('', '-'.repeat(40), '');
    }
    return out.join('\n');
  };
  it.each([
    ['no clips', []],
    ['two clips', two()],
    ['no quote, no body', allClips([ann({ quote: '' })], [exc({ quote: '', body: '', title: '' })])],
    ['titles, CR LF and blank lines kept', allClips([], [exc({ title: '题', quote: 'a\r\nb\n\n', body: '\n' }), exc({ id: 'f', kind: 'note', path: null, quote: '', position: 0 })])],
    ['5,000 clips', allClips(Array.from({ length: 2500 }, (_, i) => ann({ id: `a${i}`, createdAt: t1 + i * 61000, note: i % 3 ? '' : 'n' })),
      Array.from({ length: 2500 }, (_, i) => exc({ id: `e${i}`, createdAt: t2 + i, position: i })))],
  ])('plain text of %s is byte for byte the line layout', (_, clips) => expect(exportText(clips)).toBe(textByLines(clips)));

  it('works out times and source labels once per minute and path, with the same texts', () => {
    const cache = textCache();
    const times = [t1, t1 + 59_999, t1 + 60_000, t2, 0, -1, 1e13];
    expect(times.map((t) => cache.time(t))).toEqual(times.map(timeText));
    const clips = allClips([ann({}), ann({ id: 'b', path: undefined, position: 0 }), ann({ id: 'c', position: 0 })], [exc({}), exc({ id: 'f', path: 'C:\\x\\y.txt' })]);
    expect(clips.map((c) => cache.label(c))).toEqual(clips.map(sourceLabel));
  });

  it.each([
    [[], [], true],
    [[{ id: 'a', n: 1 }], [{ id: 'a', n: 1 }], true],
    [[{ id: 'a', anchor: { line: 1 } }], [{ id: 'a', anchor: { line: 1 } }], true],
    [[{ id: 'a', anchor: { line: 1 } }], [{ id: 'a', anchor: { line: 2 } }], false],
    [[{ id: 'a', anchor: null }], [{ id: 'a', anchor: { line: 2 } }], false],
    [[{ id: 'a', n: 1 }], [{ id: 'a', n: 2 }], false],
    [[{ id: 'a', n: 1 }], [{ id: 'a', n: 1, m: 1 }], false],
    [[{ id: 'a' }], [{ id: 'a' }, { id: 'b' }], false],
    [[{ id: 'a' }, { id: 'b' }], [{ id: 'b' }, { id: 'a' }], false],
  ])('same records %j / %j → %s', (a, b, same) => expect(sameRecords(a, b)).toBe(same));

  it('writes Markdown grouped by source', () => {
    expect(exportMarkdown(two())).toBe(
      [
        '# 我的摘录', '',
        '## notes.txt', '', '### 摘录 · 第 12 行 · 2026-01-03', '', '> line one\n> line two', '', '好句子', '',
        '## moby.epub', '', '### 高亮 · 第 3 章 · 2026-01-02', '', '> Call me Ishmael.', '',
      ].join('\n'),
    );
  });
  it('writes an escaped HTML document', () => {
    const html = exportHtml(allClips([ann({ quote: '<b>&' })], [exc({ title: 'T' })]));
    expect(html).toContain('<html lang="zh-CN">');
    expect(html).toContain('<blockquote>&lt;b&gt;&amp;</blockquote>');
    expect(html).toContain('<h2>notes.txt</h2>\n<article>\n<h3>T</h3>\n<p class="meta">摘录 · 第 12 行 · 2026-01-03 13:05</p>');
    expect(html).not.toContain('<b>&');
    expect(escapeHtml('<b>&')).toBe('&lt;b&gt;&amp;');
  });
  it('names the export file by local time', () => {
    expect(exportFileName('md', new Date(2026, 4, 6, 7, 8))).toBe('摘录-20260506-0708.md');
  });
  it.each([
    ['/a/B.txt', '/a/b.txt', 'linux', false],
    ['/a/b.txt', '/a/b.txt', 'linux', true],
    ['C:/A/b.txt', 'c:\\a\\B.TXT', 'windows', true],
  ])('%s vs %s on %s', (a, b, p, same) => expect(samePath(a, b, p)).toBe(same));
});

describe('reading page numbers', () => {
  it.each([
    [125, '2 小时 5 分钟'],
    [59, '59 分钟'],
    [0, '0 分钟'],
    [-3, '0 分钟'],
    [60, '1 小时 0 分钟'],
  ])('%d minutes → %s', (m, s) => expect(minutesText(m)).toBe(s));
  it.each([
    [0.04, 2],
    [10, 72],
    [4, 36],
    [0, 2],
  ])('%d hours → %d px', (h, px) => expect(barHeight(h)).toBe(px));
});

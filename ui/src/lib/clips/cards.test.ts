// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Excerpt } from '../reader/types';
import { cardAction, clipCard } from './cards';
import { allClips } from './clips';

const at = new Date(2026, 0, 3, 13, 5).getTime();
const exc = (o: Partial<Excerpt>): Excerpt =>
  ({ id: 'e1', kind: 'quote', path: '/t/notes.txt', engine: 'text', position: 12, quote: 'q', body: 'b', title: '', color: 'yellow', createdAt: at, ...o }) as Excerpt;
const card = (o: Partial<Excerpt>) => clipCard(document, allClips([], [exc(o)])[0]);
const texts = (e: Element, css: string) => [...e.querySelectorAll(css)].map((x) => x.textContent);

describe('clip cards', () => {
  it.each([
    ['an excerpt with everything', { title: 'T' }, 'clip quote', ['摘录', 'notes.txt · 第 12 行', '2026-01-03 13:05'], ['T'], ['q'], ['b'], ['跳到 第 12 行', '删除']],
    ['a note without a file', { kind: 'note', path: null, position: 0, quote: '', body: '想法' }, 'clip note', ['笔记', '（未指定来源）', '2026-01-03 13:05'], [], [], ['想法'], ['删除']],
    ['a quote without a position', { position: 0, body: '' }, 'clip quote', ['摘录', 'notes.txt', '2026-01-03 13:05'], [], ['q'], [], ['跳到 原文', '删除']],
  ])('%s', (_, o, cls, meta, title, quote, body, acts) => {
    const c = card(o as Partial<Excerpt>);
    expect(c.className).toBe(cls);
    expect(c.dataset.clip).toBe('e1');
    expect(texts(c, '.meta span')).toEqual(meta);
    expect(texts(c, 'h3')).toEqual(title);
    expect(texts(c, 'blockquote')).toEqual(quote);
    expect(texts(c, 'p.body')).toEqual(body);
    expect(texts(c, '.acts button')).toEqual(acts);
  });

  it('keeps document text as text and the path as the tooltip', () => {
    const c = card({ quote: '<img src=x onerror=alert(1)>&', title: '<b>t</b>', path: '/a/"x".txt' });
    expect(c.querySelector('img, b')).toBeNull();
    expect(c.querySelector('blockquote')!.textContent).toBe('<img src=x onerror=alert(1)>&');
    expect(c.querySelector('.src')!.getAttribute('title')).toBe('/a/"x".txt');
  });

  it('tells which card and which action a click hit', () => {
    const c = card({});
    const [jump, del] = c.querySelectorAll('button');
    expect(cardAction(jump)).toEqual({ id: 'e1', act: 'jump' });
    expect(cardAction(del)).toEqual({ id: 'e1', act: 'remove' });
    expect(cardAction(c.querySelector('blockquote'))).toBeNull();
    expect(cardAction(null)).toBeNull();
  });
});

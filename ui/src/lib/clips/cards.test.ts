// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Excerpt } from '../reader/types';
import { CardCache, cardAction, clipCard, longText } from './cards';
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

  it('builds a card once per clip and hands it over to the same record read again', () => {
    const cache = new CardCache();
    const [a, b] = allClips([], [exc({ id: 'a' }), exc({ id: 'b', createdAt: at - 1 })]);
    const first = cache.card(document, a);
    expect(cache.card(document, a)).toBe(first);
    expect(cache.card(document, b)).not.toBe(first);
    const [a2, b2] = allClips([], [exc({ id: 'a' }), exc({ id: 'b', createdAt: at - 1 })]);
    cache.adopt([a, b], [a2, b2]);
    expect(cache.card(document, a2)).toBe(first);
    expect(cache.card(document, b2)).toBe(cache.card(document, b));
    const other = document.implementation.createHTMLDocument('');
    const moved = cache.card(other, a2);
    expect(moved).not.toBe(first);
    expect(moved.ownerDocument).toBe(other);
  });

  it("shows a kept card's contents only while filled, the same nodes each time, and keeps the focused one", () => {
    const cache = new CardCache();
    const [a] = allClips([], [exc({ title: 'T' })]);
    const shell = cache.card(document, a);
    expect(shell.className).toBe('clip quote');
    expect(shell.childNodes.length).toBe(0);
    cache.fill(shell);
    expect(shell.outerHTML).toBe(clipCard(document, a).outerHTML);
    const quote = shell.querySelector('blockquote');
    cache.park(shell);
    expect(shell.childNodes.length).toBe(0);
    cache.fill(shell);
    cache.fill(shell);
    expect(shell.querySelector('blockquote')).toBe(quote);
    expect(shell.querySelectorAll('blockquote').length).toBe(1);
    document.body.append(shell);
    shell.querySelector('button')!.focus();
    cache.park(shell);
    expect(shell.contains(document.activeElement)).toBe(true);
    shell.remove();
    cache.park(document.createElement('article'));
  });

  it.each([
    ['a short quote', 'q', false],
    ['240 characters', 'x'.repeat(240), false],
    ['241 characters', 'x'.repeat(241), true],
    ['eight lines', 'a\n'.repeat(7) + 'a', false],
    ['nine short lines', 'a\n'.repeat(8) + 'a', true],
    ['a 1 MB quote', '引'.repeat(1 << 20), true],
  ])('%s scrolls in its own box: %s', (_, quote, long) => {
    expect(longText(quote)).toBe(long);
    expect(card({ quote }).querySelector('blockquote')!.classList.contains('long')).toBe(long);
  });
});

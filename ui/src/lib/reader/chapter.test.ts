// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { chapterPolicy, dirOf, EPUB_TYPO_KEY, linkBlocked, prepareChapter, readStoredTypography, resolveLink, writeStoredTypography } from './chapter';
import { applyAnnotation, bodyText, clearFind, markFind, markRange, offsetOf, setActiveFind } from './chapter-marks';
import { EPUB_TYPOGRAPHY } from './typography';
import { decodePosition } from '../reading/position-code';

const BASE = 'tl://localhost/doc/d1/res/OPS/';
const prep = (html: string, xhtml = false) => prepareChapter(html, BASE, 100, { ...EPUB_TYPOGRAPHY }, { xhtml });
const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

describe('prepareChapter', () => {
  it.each([
    ['absolute src dropped', '<img src="https://evil.test/a.png">', 'img:not([src])', 1],
    ['relative src kept', '<img src="../Images/a.png">', 'img[src="../Images/a.png"]', 0],
    ['protocol-relative dropped', '<img src="//evil.test/a.png">', 'img:not([src])', 1],
    ['onclick removed', '<p onclick="x()">t</p>', 'p:not([onclick])', 1],
    ['script gone', '<p>t</p><script>alert(1)</script>', 'p', 1],
    ['iframe gone', '<iframe src="a.html"></iframe><p>t</p>', 'p', 1],
    ['object gone', '<object data="a.swf"></object><p>t</p>', 'p', 1],
    ['embed gone', '<embed src="a.swf"><p>t</p>', 'p', 1],
    ['base gone', '<base href="https://evil.test/"><p>t</p>', 'p', 1],
    // the mended cases: blanks before the scheme, srcset entries, SVG links, a refresh
    ['leading blanks before the scheme', '<img src=" \u0001https://evil.test/a.png">', 'img:not([src])', 1],
    ['srcset: remote entries dropped', '<img srcset="a.png 1x, https://evil.test/b.png 2x">', 'img[srcset="a.png 1x"]', 1],
    ['svg xlink:href away', '<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="https://evil.test/"><text>x</text></a></svg>', 'svg a:not([href])', 1],
    ['refresh meta gone', '<head><meta http-equiv="refresh" content="0;url=https://evil.test/"></head><p>t</p>', 'p', 1],
    // a book's sound waits for its play button; not an outside reference, so not counted
    ['autoplay dropped', '<audio autoplay controls src="../Audio/a.mp3"></audio>', 'audio[controls]:not([autoplay])', 0],
  ])('%s', (_name, html, selector, removed) => {
    const r = prep(html);
    const doc = parse(r.html);
    expect(doc.querySelector(selector)).not.toBeNull();
    expect(doc.querySelectorAll('script, iframe, object, embed, meta[http-equiv="refresh"]').length).toBe(0);
    expect(r.removed).toBe(removed);
    expect(r.html.includes('evil.test') && !r.html.includes('url=https://evil.test')).toBe(false);
  });

  it('two columns are pages of screen-high columns, or balanced down a flowing chapter; one column has none', () => {
    const two = prepareChapter('<p>t</p>', BASE, 100, { ...EPUB_TYPOGRAPHY, dual: true }).html;
    expect(two).toContain('column-count:2');
    expect(two).toContain('column-fill:auto');
    expect(two).toContain('html{height:100%;overflow:hidden}');
    const flowing = prepareChapter('<p>t</p>', BASE, 100, { ...EPUB_TYPOGRAPHY, dual: true }, { flowing: true }).html;
    expect(flowing).toContain('max-width:74em');
    expect(flowing).toContain('column-count:2;column-gap:3em');
    expect(flowing).not.toContain('column-fill:auto');
    expect(flowing).not.toContain('overflow:hidden');
    const one = prep('<p>t</p>').html;
    expect(one).not.toContain('column-count');
    expect(one).not.toContain('overflow:hidden');
  });

  it('svg xlink:href away is gone from the markup', () => {
    const r = prep('<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="https://evil.test/"><text>x</text></a></svg>');
    expect(r.html).not.toContain('evil.test');
  });

  it('a chapter policy allowing scripts leaves only the inserted one; head order', () => {
    const r = prep(`<html><head><meta http-equiv="Content-Security-Policy" content="script-src 'unsafe-inline'"><title>t</title></head><body><p>x</p></body></html>`);
    const doc = parse(r.html);
    const csp = doc.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]');
    expect(csp.length).toBe(1);
    expect(csp[0].getAttribute('content')).toBe(chapterPolicy(BASE));
    const kids = Array.from(doc.head.children);
    expect(kids[0].getAttribute('charset')).toBe('utf-8');
    expect(kids[1]).toBe(csp[0]);
    expect(kids[2].tagName).toBe('BASE');
    expect(kids[2].getAttribute('href')).toBe(BASE);
    expect(kids.at(-1)!.id).toBe('tl-reader-style');
    expect(r.html.startsWith('<!doctype html>')).toBe(true);
  });

  it('an XHTML <title/> keeps the body', () => {
    const x = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title/></head><body><p>Body text<a id="p5"/> goes on.</p></body></html>`;
    const doc = parse(prep(x, true).html);
    expect(doc.body.textContent).toContain('Body text goes on.');
  });

  it('a chapter that is not well-formed XML falls back to HTML', () => {
    const x = `<html xmlns="http://www.w3.org/1999/xhtml"><body><p>This paragraph has an unclosed tag.</body></html>`;
    expect(parse(prep(x, true).html).body.textContent).toContain('This paragraph has an unclosed tag.');
  });
});

describe('chapterPolicy', () => {
  it('names the book origin', () => {
    const p = chapterPolicy('tl://localhost/doc/d1/res/OPS/');
    expect(p).toContain('img-src tl://localhost data: blob:');
    expect(p).toContain("script-src 'none'");
    expect(p).toContain("default-src 'none'");
  });
  it('an unparsable base gives an empty origin', () => {
    expect(chapterPolicy('not a url')).toContain('img-src data: blob:');
  });
});

describe('stored typography', () => {
  const store = (v: string | null) => {
    const m = new Map<string, string>();
    if (v !== null) m.set(EPUB_TYPO_KEY, v);
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, s: string) => m.set(k, s), m } as unknown as Storage & { m: Map<string, string> };
  };
  it.each([
    ['v 2 is none', '{"v":2,"size":18}', null],
    ['unreadable is none', '{', null],
    ['size 30 → 24', '{"v":1,"size":30}', { size: 24 }],
    ['paraGap 0.333 → 0.33', '{"v":1,"paraGap":0.333}', { paraGap: 0.33 }],
    ['unknown paper → white', '{"v":1,"paper":"sepia"}', { paper: 'white' }],
  ])('%s', (_n, raw, want) => {
    const got = readStoredTypography(store(raw));
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });
  it('writes v 1 and the record', () => {
    const s = store(null);
    writeStoredTypography({ ...EPUB_TYPOGRAPHY, size: 20, paper: 'night' }, s);
    expect(JSON.parse(s.m.get(EPUB_TYPO_KEY)!)).toMatchObject({ v: 1, size: 20, paper: 'night' });
  });
});

describe('find marks', () => {
  it('"Fox" marks fox, FOX and Fox, none inside <style>; again leaves the text unchanged', () => {
    const doc = parse('<body><style>.fox{}</style><p>The fox and the FOX.</p><p>Fox!</p></body>');
    const before = doc.body.textContent;
    const marks = markFind(doc, 'Fox');
    expect(marks.map((m) => m.map((p) => p.textContent).join(''))).toEqual(['fox', 'FOX', 'Fox']);
    expect(doc.querySelector('style mark')).toBeNull();
    expect(setActiveFind(marks, 1)).toBe(marks[1][0]);
    expect(doc.querySelectorAll('.tl-find-active').length).toBe(1);
    expect(markFind(doc, 'Fox').length).toBe(3);
    expect(doc.body.textContent).toBe(before);
    expect(markFind(doc, '  ').length).toBe(0);
    expect(doc.querySelectorAll('mark').length).toBe(0);
  });
});

describe('find across highlight edges', () => {
  const hl = (t: string) => `<mark class="tl-ann">${t}</mark>`;
  it.each([
    ['inside one node', `<p>in the end</p>`, [['the']]],
    ['across a highlight\'s start', `<p>t${hl('he end')}</p>`, [['t', 'he']]],
    ['across a highlight\'s end', `<p>${hl('in th')}e end</p>`, [['th', 'e']]],
    ['spanning a whole highlight', `<p>t${hl('h')}e</p>`, [['t', 'h', 'e']]],
    ['across two adjacent highlights', `<p>${hl('in t')}${hl('he')} end</p>`, [['t', 'he']]],
    ['inside emphasis in a highlight', `<p>${hl('<em>t</em>h')}e</p>`, [['t', 'h', 'e']]],
    ['not across paragraphs', `<p>in t</p><p>he end</p>`, []],
    ['not across a line break', `<p>t<br>he</p>`, []],
    ['not around a nested block', `<div>t<p>x</p>he</div>`, []],
    ['in document order, one count each', `<p>The ${hl('cat th')}e dog, the</p><p>${hl('THE')}</p>`, [['The'], ['th', 'e'], ['the'], ['THE']]],
  ])('%s', (_name, html, want) => {
    const doc = parse(`<body>${html}</body>`);
    const before = doc.body.innerHTML;
    const hits = markFind(doc, 'the');
    expect(hits.map((h) => h.map((m) => m.textContent))).toEqual(want);
    expect(doc.querySelectorAll('mark.tl-find').length).toBe(want.flat().length);
    clearFind(doc);
    expect(doc.body.innerHTML).toBe(before);
  });

  it('the current hit lights all its pieces and no other hit', () => {
    const doc = parse(`<body><p>the t${hl('h')}e the</p></body>`);
    const hits = markFind(doc, 'THE');
    expect(hits.map((h) => h.length)).toEqual([1, 3, 1]);
    for (const i of [1, 2, 0]) {
      expect(setActiveFind(hits, i)).toBe(hits[i][0]);
      const active = [...doc.querySelectorAll('.tl-find-active')];
      expect(active).toEqual(hits[i]);
    }
    expect(setActiveFind(hits, 3)).toBeNull();
    expect(doc.querySelectorAll('.tl-find-active').length).toBe(0);
  });
});

describe('annotation marks and anchors', () => {
  const html = '<body><p>Call me Ishmael. Some years ago.</p><p>Call me Ishmael. Again here.</p><p>Call me Ishmael. Last.</p></body>';
  it('occurrence 1 with matching context is the second', () => {
    const doc = parse(html);
    const text = bodyText(doc);
    const second = text.indexOf('Call me Ishmael.', 5);
    const anchor = { prefix: text.slice(second - 24, second), suffix: text.slice(second + 16, second + 40), occurrence: 1 };
    const marks = applyAnnotation(doc, 'Call me Ishmael.', anchor, (m) => m.classList.add('c-green'));
    expect(marks.map((m) => m.textContent).join('')).toBe('Call me Ishmael.');
    expect(marks[0].closest('p')).toBe(doc.querySelectorAll('p')[1]);
  });
  it('context edited: occurrence 1 of all', () => {
    const doc = parse(html);
    const marks = applyAnnotation(doc, 'Call me Ishmael.', { prefix: 'nothing like it', suffix: 'elsewhere', occurrence: 1 }, () => undefined);
    expect(marks[0].closest('p')).toBe(doc.querySelectorAll('p')[1]);
  });
  it('a range over two elements gives a mark in each; offsets count the body text', () => {
    const doc = parse('<body><p>ab<b>cd</b>ef</p></body>');
    const b = doc.querySelector('b')!;
    expect(offsetOf(doc, b.firstChild!, 1)).toBe(3);
    expect(offsetOf(doc, doc.querySelector('p')!, 1)).toBe(2);
    const marks = markRange(doc, 1, 5, (m) => m.classList.add('c-blue'));
    expect(marks.map((m) => m.textContent)).toEqual(['b', 'cd', 'e']);
    expect(bodyText(doc)).toBe('abcdef');
  });
});

describe('positions and links', () => {
  it.each([
    [3, 3, 0],
    [3500, 3, 0.5005],
    [3999, 3, 1],
  ])('position %i → chapter %i at %f', (v, ch, f) => {
    const p = decodePosition(v);
    expect(p.chapter).toBe(ch);
    expect(p.fraction).toBeCloseTo(f, 3);
  });
  it('a relative link resolves against the chapter folder', () => {
    expect(resolveLink('OEBPS/Text/ch02.xhtml', '../Text/ch05.xhtml#note3')).toEqual({ path: 'OEBPS/Text/ch05.xhtml', fragment: 'note3' });
    expect(resolveLink('OEBPS/Text/ch02.xhtml', 'a%20b.xhtml')).toEqual({ path: 'OEBPS/Text/a b.xhtml', fragment: '' });
    expect(resolveLink('OEBPS/ch.xhtml', '/x/y.xhtml')).toEqual({ path: 'x/y.xhtml', fragment: '' });
    expect(dirOf('ch.xhtml')).toBe('');
  });
  it.each(['javascript:alert(1)', ' JavaScript:x', 'data:text/html,x', 'vbscript:x', ''])('%s is blocked', (h) => {
    expect(linkBlocked(h)).toBe(true);
  });
  it('a chapter link is not blocked', () => expect(linkBlocked('ch2.xhtml#a')).toBe(false));
});

// @vitest-environment jsdom
// The chapter cleaning against markup that changes meaning between parsers: every case is
// cleaned, written out, parsed again as the frame parses it, and looked at in that last form.
import { describe, expect, it } from 'vitest';
import { CHAPTER_MAX_CHARS, CHAPTER_MAX_ELEMENTS, ChapterRefused, chapterRefusal, linkedSheets, chapterPolicy, clampBookCss, prepareChapter } from './chapter';
import { EPUB_TYPOGRAPHY } from './typography';

const BASE = 'tl://localhost/doc/d1/res/OPS/';
const prep = (html: string, xhtml = false) => prepareChapter(html, BASE, 100, { ...EPUB_TYPOGRAPHY }, { xhtml });
const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const X = (head: string, body: string, before = '') =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg">${before}<head>${head}<title>t</title></head><body>${body}</body></html>`;

const LIVE = 'script, iframe, frame, frameset, object, embed, applet, portal, noscript, xmp, noembed, noframes, plaintext, template, link[href]:not([rel~="stylesheet"])';

/** What the frame would find in the document: nothing that runs, loads or moves it. */
function expectInert(html: string): Document {
  const doc = parse(html);
  expect(html.startsWith('<!doctype html>')).toBe(true);
  // written out again, the document reads back the same: the frame sees what was cleaned
  expect('<!doctype html>' + doc.documentElement.outerHTML).toBe(html);
  expect(doc.querySelectorAll(LIVE).length).toBe(0);
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) {
      expect(a.name.toLowerCase().startsWith('on'), `${el.localName} ${a.name}`).toBe(false);
      expect(a.name.toLowerCase()).not.toBe('srcdoc');
      expect(/^\s*(javascript|vbscript|data:text\/html)/i.test(a.value), `${el.localName} ${a.name}=${a.value}`).toBe(false);
    }
  }
  const metas = doc.querySelectorAll('meta');
  expect(metas.length).toBe(2);
  const kids = Array.from(doc.head.children);
  expect(kids[0].getAttribute('charset')).toBe('utf-8');
  expect(kids[1].getAttribute('http-equiv')).toBe('Content-Security-Policy');
  expect(kids[1].getAttribute('content')).toBe(chapterPolicy(BASE));
  expect(kids[2].localName).toBe('base');
  expect(doc.querySelectorAll('base').length).toBe(1);
  for (const s of Array.from(doc.querySelectorAll('style'))) expect(s.textContent).not.toMatch(/</);
  return doc;
}

const POP = '<img src=x onerror=alert(1)>';
const POP_X = '&lt;img src=x onerror=alert(1)&gt;';

describe('chapter cleaning: known mutation cases, after a full round trip', () => {
  it.each([
    // XHTML style text is written raw by HTML: its escaped markup must stay text
    ['xhtml style closing itself', X(`<style>&lt;/style&gt;${POP_X}&lt;script&gt;alert(1)&lt;/script&gt;&lt;iframe src="app://localhost/index.html"&gt;&lt;/iframe&gt;</style>`, '<p>x</p>'), true],
    ['xhtml style before the head', X('', '<p>x</p>', '<style>&lt;/style&gt;&lt;meta http-equiv="refresh" content="0;url=app://localhost/index.html"/&gt;</style>'), true],
    ['xhtml style in the body', X('', `<p>x</p><style>p{color:red}&lt;/style&gt;${POP_X}</style>`), true],
    ['xhtml svg style', X('', `<svg:svg><svg:style>&lt;/svg:style&gt;&lt;/svg:svg&gt;${POP_X}</svg:style></svg:svg>`), true],
    ['xhtml style attribute breaking out', X(`<style title="&lt;/style&gt;${POP_X}">p{}</style>`, '<p>x</p>'), true],
    // processing instructions and character data
    ['xhtml processing instruction', X('', `<p>a<?x ><img src=x onerror=alert(1)>?>b</p>`), true],
    ['xhtml CDATA', X('', `<p><![CDATA[</p>${POP}<p>]]></p>`), true],
    ['xhtml CDATA in svg', X('', `<svg:svg><![CDATA[>${POP}]]></svg:svg>`), true],
    ['html CDATA in svg', `<svg><![CDATA[>${POP}]]></svg>`, false],
    // elements whose text HTML parses raw
    ['xhtml xmp', X('', `<xmp>&lt;/xmp&gt;${POP_X}</xmp>`), true],
    ['xhtml noscript', X('', `<noscript>&lt;/noscript&gt;${POP_X}</noscript>`), true],
    ['xhtml title text', X('', '<p>x</p>').replace('<title>t</title>', `<title>&lt;/title&gt;${POP_X}</title>`), true],
    ['xhtml plaintext', X('', `<plaintext>${POP_X}</plaintext><p>after</p>`), true],
    ['noscript attribute', `<noscript><p title="</noscript>${POP}"></p></noscript>`, false],
    ['xmp attribute', `<xmp><p title="</xmp>${POP}"></xmp>`, false],
    ['noembed attribute', `<noembed><p title="</noembed>${POP}"></noembed>`, false],
    ['listing text', `<listing>&lt;img src=x onerror=alert(1)&gt;</listing>`, false],
    ['textarea text', `<textarea>${POP}</textarea>`, false],
    // comments
    ['comment closed early', `<!--><img src=x onerror=alert(1)>-->`, false],
    ['comment closed by --!>', `<!-- --!>${POP} -->`, false],
    ['xhtml comment with markup', X('', `<!-- &lt;/style&gt; --><p>x</p><!-- </p>${POP_X} -->`), true],
    ['comment in a style', `<style><!--</style>${POP}--></style>`, false],
    // namespace confusion
    ['math mglyph style', `<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>`, false],
    ['svg p style', `<svg></p><style><a id="</style>${POP}">`, false],
    // nested forms read back differently: refused by the second reading
    ['form math mglyph', `<form><math><mtext></form><form><mglyph><style></math>${POP}`, false, 'refused'],
    ['math annotation-xml', `<math><annotation-xml encoding="text/html"><style><img src=x onerror=alert(1)></style></annotation-xml></math>`, false],
    ['svg foreignObject iframe', `<svg><foreignObject><iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe></foreignObject></svg>`, false],
    ['svg desc closing', `<svg><desc><style></desc></svg>${POP}</style>`, false],
    // "</style>" and other closers inside attributes
    ['</style> in an attribute', `<style>p{}</style><p title="</style>${POP}">x</p>`, false],
    ['</title> in an attribute', `<p title="</title>${POP}">x</p>`, false],
    ['xhtml </style> in an attribute', X('', `<p title="&lt;/style&gt;${POP_X}">x</p>`), true],
    // classics
    ['javascript link with a tab', '<a href="java&#x09;script:alert(1)">x</a>', false],
    ['svg javascript link', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>', false],
    ['srcdoc frame', `<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>`, false],
    ['svg animate href', '<svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a></svg>', false],
    ['program page frame', '<iframe src="app://localhost/index.html"></iframe><object data="app://localhost/index.html"></object>', false],
    ['refresh meta in the body', '<p>x</p><meta http-equiv="refresh" content="0;url=app://localhost/index.html">', false],
    ['second policy after ours', `<head><meta http-equiv="Content-Security-Policy" content="script-src 'unsafe-inline'"></head><p>x</p>`, false],
    ['base of another place', '<base href="app://localhost/"><p>x</p>', false],
    ['template content', `<template>${POP}<script>alert(1)</script></template>`, false],
  ] as [string, string, boolean, string?][])('%s', (_name, html, xhtml, outcome) => {
    if (outcome === 'refused') {
      expect(() => prep(html, xhtml)).toThrow(ChapterRefused);
      return;
    }
    const r = prep(html, xhtml);
    const doc = expectInert(r.html);
    expect(doc.querySelector('img[onerror]')).toBeNull();
  });

  it('escaped style text keeps its meaning as CSS', () => {
    const doc = expectInert(prep(X('<style>p::before{content:"&lt;b&gt;"}</style>', '<p>x</p>'), true).html);
    const book = Array.from(doc.querySelectorAll('style')).find((s) => s.id !== 'tl-reader-style')!;
    expect(book.textContent).toBe('p::before{content:"\\3c b>"}');
  });

  it('the title stays as text', () => {
    const doc = expectInert(prep(X('', '<p>x</p>').replace('<title>t</title>', `<title>&lt;/title&gt;${POP_X}</title>`), true).html);
    expect(doc.title).toBe(`</title>${POP}`);
    expect(doc.querySelectorAll('img').length).toBe(0);
  });

  it('an XHTML cover picture in SVG keeps its book address', () => {
    const body = '<div><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 600 800">' +
      '<image width="600" height="800" xlink:href="../Images/cover.jpg"/></svg></div>';
    const doc = expectInert(prep(X('', body), true).html);
    const image = doc.querySelector('svg image')!;
    expect(image.getAttributeNS('http://www.w3.org/1999/xlink', 'href')).toBe('../Images/cover.jpg');
    expect(doc.querySelector('svg')!.getAttribute('viewBox')).toBe('0 0 600 800');
  });

  it('xml:lang becomes the lang of the element', () => {
    const doc = expectInert(prep(X('', '<p xml:lang="zh-CN">中文</p>'), true).html);
    expect(doc.querySelector('p')!.getAttribute('lang')).toBe('zh-CN');
  });

  it('a reader address of another document leads away; the own book stays', () => {
    const r = prep('<img id="a" src="tl://localhost/doc/d2/page/1"><img id="b" src="../../../d2/res/x.png"><img id="c" src="tl://localhost/doc/d1/res/Images/x.png"><img id="d" src="../Images/x.png">');
    const doc = expectInert(r.html);
    expect(doc.querySelector('#a')!.hasAttribute('src')).toBe(false);
    expect(doc.querySelector('#b')!.hasAttribute('src')).toBe(false);
    expect(doc.querySelector('#c')!.getAttribute('src')).toBe('tl://localhost/doc/d1/res/Images/x.png');
    expect(doc.querySelector('#d')!.getAttribute('src')).toBe('../Images/x.png');
    expect(r.removed).toBe(2);
  });

  it('a form stays, its address away is taken out and counted', () => {
    const r = prep('<form action="https://evil.test/f"><button id="send">s</button></form>');
    const doc = expectInert(r.html);
    expect(doc.querySelector('form:not([action]) #send')).not.toBeNull();
    expect(r.removed).toBe(1);
  });

  it('a link element serves only as a style sheet', () => {
    const doc = expectInert(prep('<head><link rel="stylesheet" href="../Styles/a.css"><link rel="prefetch" href="../x.html"></head><p>x</p>').html);
    expect(doc.querySelectorAll('link[href]').length).toBe(1);
    expect(doc.querySelector('link[href]')!.getAttribute('href')).toBe('../Styles/a.css');
  });
});

describe('chapter budgets and declarations', () => {
  const refused = (text: string, xhtml = true): string => {
    try {
      prep(text, xhtml);
    } catch (e) {
      expect(e).toBeInstanceOf(ChapterRefused);
      return (e as Error).message;
    }
    return '';
  };
  const LAUGHS = '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>' +
    '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>&c;</p></body></html>';

  it.each([
    ['an entity bomb', LAUGHS, true, '内部文档类型声明'],
    ['an entity bomb read as HTML', LAUGHS, false, '内部文档类型声明'],
    ['an internal subset with no entity', '<!DOCTYPE html [ ]><html><body><p>x</p></body></html>', true, '内部文档类型声明'],
    ['an entity declaration outside a doctype', '<html><body><!ENTITY a "b"><p>x</p></body></html>', false, '内部文档类型声明'],
    ['too many characters', `<p>${'x'.repeat(CHAPTER_MAX_CHARS)}</p>`, false, '章节过大'],
    ['too many elements', '<i></i>'.repeat(CHAPTER_MAX_ELEMENTS + 1), false, '章节元素过多'],
  ])('%s is refused before it is parsed', (_n, text, xhtml, message) => {
    expect(refused(text, xhtml)).toContain(message);
  });

  it.each([
    ['the XHTML 1.1 doctype', '<?xml version="1.0"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>x</p></body></html>'],
    ['a bracket inside a quoted identifier', '<!DOCTYPE html PUBLIC "-//X//[y]//EN" "x.dtd"><html xmlns="http://www.w3.org/1999/xhtml"><body><p>x</p></body></html>'],
  ])('%s is shown', (_n, text) => {
    expect(refused(text)).toBe('');
  });

  it('the budgets hold exactly at their limits', () => {
    expect(chapterRefusal('<i></i>'.repeat(CHAPTER_MAX_ELEMENTS))).toBeNull();
    expect(chapterRefusal('<i></i>'.repeat(CHAPTER_MAX_ELEMENTS + 1))).toContain('章节元素过多');
    expect(chapterRefusal('x'.repeat(CHAPTER_MAX_CHARS))).toBeNull();
    expect(chapterRefusal('x'.repeat(CHAPTER_MAX_CHARS + 1))).toContain('章节过大');
  });

  it.each([
    ['font-size:10000000px', 'font-size:240px'],
    ['font-size:1e7px', 'font-size:240px'],
    ['font:bold 9000pt/1e6 serif', 'font:bold 180pt/1000 serif'],
    ['columns:100000', 'columns:8'],
    ['column-count:99999;column-gap:1em', 'column-count:8;column-gap:1em'],
    ['filter:blur(500px)', 'filter:blur(32px)'],
    ['box-shadow:0 0 900px 900px red', 'box-shadow:0 0 64px 64px red'],
    ['text-shadow:-5000px 0 1em #100000', 'text-shadow:-64px 0 1em #100000'],
    ['width:100000000px;height:1e9vh', 'width:20000px;height:2000vh'],
    ['transform:scale(100000) translateX(1e8px)', 'transform:scale(10) translateX(20000px)'],
    ['width:calc(100000 * 1000px)', 'width:calc(100 * 1000px)'],
    ['--big:1e9px', '--big:20000px'],
    ['f\\ont-size:1e9px;color:red', ';color:red'],
    // ordinary values stay
    ['margin:0 auto;font-size:1.2em;line-height:1.6', 'margin:0 auto;font-size:1.2em;line-height:1.6'],
    ['background:url(a100000px.png);content:"1000000px"', 'background:url(a100000px.png);content:"1000000px"'],
    ['h1:nth-child(200000){color:red}', 'h1:nth-child(200000){color:red}'],
  ])('%s → %s', (css, want) => {
    expect(clampBookCss(css)).toBe(want);
  });

  it('linked style sheets are read into the chapter, held, with their addresses made absolute', () => {
    const text = '<html><head><link rel="stylesheet" type="text/css" href="../Styles/a.css"/><link rel="stylesheet" href="gone.css"/></head><body><p>x</p></body></html>';
    expect(linkedSheets(text)).toEqual(['../Styles/a.css', 'gone.css']);
    const sheets = new Map([['../Styles/a.css', '@font-face{font-family:f;src:url("../Fonts/f.ttf")}p{font-size:1e7px;columns:100000}</style><script>']]);
    const doc = expectInert(prepareChapter(text, BASE, 100, { ...EPUB_TYPOGRAPHY }, { sheets }).html);
    const book = Array.from(doc.querySelectorAll('style')).find((s) => s.id !== 'tl-reader-style')!;
    expect(book.textContent).toBe('@font-face{font-family:f;src:url("tl://localhost/doc/d1/res/Fonts/f.ttf")}p{font-size:240px;columns:8}\\3c /style>\\3c script>');
    // a sheet that could not be fetched stays a link
    expect(doc.querySelector('link[href="gone.css"]')).not.toBeNull();
  });

  it('book styles are held in style elements and style attributes of the chapter', () => {
    const doc = expectInert(prep('<style>p{font-size:10000000px;columns:100000}</style><p style="filter:blur(500px)">x</p>').html);
    const book = Array.from(doc.querySelectorAll('style')).find((s) => s.id !== 'tl-reader-style')!;
    expect(book.textContent).toBe('p{font-size:240px;columns:8}');
    expect(doc.querySelector('p')!.getAttribute('style')).toBe('filter:blur(32px)');
  });
});

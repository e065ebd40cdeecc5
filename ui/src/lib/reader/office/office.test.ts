// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  activeByTop, collectOutline, firstPartCut, fontSizeOf, growLargeGrids, LARGE_GRID_CLASS, markFirstPart, splitLargeGrids, officePlainText, officeSanitizer, restoredPage, SlideGrowth,
  stepFontScale,
} from '.';

const fragment = (html: string) => {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
};

describe('office outline', () => {
  it('lists slides by title, an untitled slide by its number', () => {
    const el = fragment(`<div class="tl-doc">
      <section class="tl-ppt-slide" data-idx="1"><div class="tl-ppt-title"> Opening </div></section>
      <section class="tl-ppt-slide" data-idx="2"><div class="tl-ppt-title">Plan</div><h2>inside</h2></section>
      <section class="tl-ppt-slide" data-idx="3"><p class="tl-ppt-p">no title</p></section>
      <section class="tl-ppt-slide"><div class="tl-ppt-title">  </div></section></div>`);
    expect(collectOutline(el, true).items).toEqual([
      { label: 'Opening', index: 0, level: 0 },
      { label: 'Plan', index: 1, level: 0 },
      { label: '第 3 张幻灯片', index: 2, level: 0 },
      { label: '第 4 张幻灯片', index: 3, level: 0 },
    ]);
  });

  it('lists sheets and headings in document order with their levels', () => {
    const el = fragment(`<h2 class="tl-doc-sheet">Sheet 1</h2><p>x</p><h1>Top</h1><div><h3>Deep  one</h3></div><h6>Six</h6>`);
    expect(collectOutline(el, false).items.map((i) => [i.label, i.level])).toEqual([
      ['Sheet 1', 0],
      ['Top', 1],
      ['Deep one', 3],
      ['Six', 6],
    ]);
  });

  it.each([
    [[10, 60, 68, 69, 200], 68, 2],
    [[100, 200], 68, -1],
    [[], 68, -1],
  ])('the active item of tops %j at line %s is %s', (tops, line, want) => expect(activeByTop(tops, line)).toBe(want));
});

describe('office plain text', () => {
  it.each([
    ['<p>a</p><details class="tl-ppt-notes"><summary>备注</summary><p>secret</p></details><p>b</p>', 'a\nb'],
    ['<p>Tom &amp; Jerry &lt;3 &gt; &quot;x&quot;</p>', 'Tom & Jerry <3 > "x"'],
    ['<p>&amp;lt;</p>', '&lt;'],
    ['<h1>T</h1><ul><li>one</li><li>two</li></ul>', 'T\none\ntwo'],
    ['<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>', 'ab\nc'],
    ['a<br>b<br/>c', 'a\nb\nc'],
    ['<p>a</p>\n\n\n\n<p>b</p>', 'a\n\nb'],
    ['  <div> </div>  ', ''],
  ])('%j reads %j', (html, text) => expect(officePlainText(html)).toBe(text));
});

describe('font scale', () => {
  it.each([
    [200, 1, 200],
    [190, 1, 200],
    [60, -1, 60],
    [70, -1, 60],
    [100, 1, 110],
    [Number.NaN, 1, 110],
  ])('%s stepped %s is %s', (s, d, want) => expect(stepFontScale(s, d as 1 | -1)).toBe(want));
  it.each([
    [100, '1.00rem'],
    [150, '1.50rem'],
    [60, '0.60rem'],
  ])('scale %s sets the font size %s', (s, want) => expect(fontSizeOf(s)).toBe(want));
});

describe('stored page', () => {
  it.each([
    [12, 9, 9],
    [2, 9, 2],
    [0, 9, 1],
    [null, 9, null],
    [3, 0, null],
  ])('stored %s of %s pages opens %s', (stored, count, want) => expect(restoredPage(stored, count)).toBe(want));
});

describe('slide growth', () => {
  it('for the same content the grown height never shrinks, even when a measure rounds lower', () => {
    const g = new SlideGrowth();
    expect(g.next('100', 720, 600)).toBe(720);
    expect(g.next('100', 720, 1100.2)).toBe(1101);
    // measured again at the new scale: a pixel lower
    expect(g.next('100', 720, 1099.6)).toBe(1101);
    expect(g.next('100', 720, 1100)).toBe(1101);
    // a new font scale measures afresh
    expect(g.next('60', 720, 800)).toBe(800);
    g.reset();
    expect(g.next('60', 720, 500)).toBe(720);
  });
});

describe('office sanitiser', () => {
  const s = officeSanitizer(window);
  const clean = (html: string) => s.html(html);
  // the tree the page takes, written out for the same checks
  const cleanTree = (html: string) => {
    const host = document.createElement('div');
    host.appendChild(s.fragment(html));
    return host.innerHTML;
  };
  const forms = [
    ['text', clean],
    ['tree', cleanTree],
  ] as const;

  const hostile: [string, string, RegExp][] = [
    ['an onerror image', '<img src="x" onerror="alert(1)">', /onerror|alert/],
    ['a javascript: link', '<a href="javascript:alert(1)">go</a>', /href|javascript/],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=http://evil">', /meta|refresh/],
    ['a base element', '<base href="http://evil/">', /base|evil/],
    ['a style element', '<style>body{background:url(http://evil/x)}</style>', /style|evil/],
    ['an iframe with srcdoc', '<iframe srcdoc="<script>alert(1)</script>"></iframe>', /iframe|srcdoc|script/],
    ['a script', '<p>a</p><script>alert(1)</script>', /script|alert/],
    ['a remote image', '<img class="tl-doc-img" src="http://127.0.0.1:9/x.png">', /http/],
    ['an image srcset', '<img src="tl://localhost/doc/d/res/a.png" srcset="http://evil/a.png 2x">', /srcset|evil/],
    ['url() in a style', '<p style="color:red;background:url(http://evil/x.png)">a</p>', /url|evil/],
    ['an escaped url() in a style', '<p style="background:\\75rl(http://evil/x.png)">a</p>', /evil/],
    ['@import in a style', '<p style="@import \'http://evil/a.css\'">a</p>', /import|evil/],
    ['expression() in a style', '<p style="width:expression(alert(1))">a</p>', /expression|alert/],
    ['an svg with script', '<svg><script>alert(1)</script><image href="http://evil/x"/></svg>', /svg|script|evil/],
    ['a form', '<form action="http://evil"><input name="a"></form>', /form|input|evil/],
    ['an object and an embed', '<object data="http://evil/x"></object><embed src="http://evil/y">', /object|embed|evil/],
    ['a link element', '<link rel="stylesheet" href="http://evil/a.css">', /link|evil/],
    ['an event handler on a cell', '<table><tr><td onclick="alert(1)">a</td></tr></table>', /onclick|alert/],
    ['a tl: address outside img', '<div title="t" data-x="1" style="color:red">a</div><p src="tl://x">b</p>', /src=|data-x/],
    ['a javascript: image', '<img src="javascript:alert(1)"><img src=" JaVaScRiPt:alert(1)">', /src|alert/],
    ['a data: image', '<img src="data:image/svg+xml,<svg onload=alert(1)>">', /src|data:|alert/],
    ['remote links', '<a href="http://evil/">a</a><area href="https://evil/"><p cite="http://evil/">c</p>', /href|cite|evil|<area/],
    ['a protocol-relative image', '<img src="//evil/x.png">', /src|evil/],
    ['an svg foreignObject', '<svg><foreignObject><img src="x" onerror="alert(1)"><a href="javascript:1">x</a></foreignObject></svg>', /svg|foreign|onerror|href|alert/],
    ['an svg image and use', '<svg><image href="http://evil/x.png"/><use href="http://evil/s.svg#a"/></svg>', /svg|image|use|evil/],
    ['math with a link', '<math><mtext><a href="javascript:alert(1)">x</a></mtext></math>', /math|href|alert/],
    ['form actions on buttons', '<button formaction="http://evil/" form="f">b</button><input formaction="http://evil/">', /formaction|button|input|evil/],
    ['a style image-set and a url with an escape', '<p style="background:image-set(\'http://evil/a.png\' 1x)">a</p><p style="b\\ackground:u\\rl(x)">b</p>', /image-set|evil|\\/],
    ['a style attribute on a kept tag with a comment', '<span style="color:red;/**/background:url(http://evil/a)">a</span>', /evil|url/],
    ['a noscript break-out', '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>', /onerror|alert/],
    ['a template with a script', '<template><script>alert(1)</script><img src=x onerror=alert(1)></template>', /template|script|onerror/],
    ['event handlers of every case', '<p OnMouseOver="alert(1)" onfocus="alert(2)" tabindex="1">a</p>', /onmouseover|onfocus|alert/i],
    ['an id and a name (clobbering)', '<img name="body" id="cookie" src="tl://localhost/a.png"><p id="location">x</p>', /name=|id=/],
  ];
  describe.each(forms)('as %s', (_form, out) => {
    it.each(hostile)('removes %s', (_name, html, bad) => expect(out(html)).not.toMatch(bad));
  });

  it('keeps a tl:// image, the classes, the data attributes of pages and the table spans', () => {
    const out = clean(
      '<div class="tl-doc"><div class="tl-page" data-page="2">' +
        '<img class="tl-doc-img" src="tl://localhost/doc/d1/res/word%2Fmedia%2Fa.png" alt="pic" title="t">' +
        '<section class="tl-ppt-slide" data-idx="3"><p class="tl-ppt-p" data-lvl="1">x</p></section>' +
        '<table class="tl-doc-table"><tr><td colspan="2" rowspan="3">a</td></tr></table>' +
        '<p style="color: red; font-weight: bold">s</p><details><summary>n</summary>m</details></div></div>',
    );
    expect(out).toContain('src="tl://localhost/doc/d1/res/word%2Fmedia%2Fa.png"');
    expect(out).toContain('class="tl-doc-img"');
    expect(out).toContain('alt="pic"');
    expect(out).toContain('data-page="2"');
    expect(out).toContain('data-idx="3"');
    expect(out).toContain('data-lvl="1"');
    expect(out).toContain('colspan="2"');
    expect(out).toContain('rowspan="3"');
    expect(out).toContain('style="color: red; font-weight: bold"');
    expect(out).toContain('<details><summary>n</summary>m</details>');
  });

  it('shows the text of markup as text', () => {
    const out = clean('<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>');
    const el = fragment(out);
    expect(el.textContent).toBe('<script>alert(1)</script>');
    expect(el.querySelector('script')).toBeNull();
  });

  it('builds a fragment for the page', () => {
    const f = s.fragment('<p class="a">x</p><script>1</script>');
    expect(f.childNodes.length).toBe(1);
    expect((f.firstChild as Element).className).toBe('a');
  });
});

describe('first part of the paged layout', () => {
  // p: a page block (tl-page), x: any other block
  const blocks = (spec: string) => {
    const doc = document.createElement('div');
    for (const c of spec) {
      const b = document.createElement('div');
      if (c === 'p') b.className = 'tl-page';
      doc.appendChild(b);
    }
    return doc.children;
  };
  it.each([
    ['', 2, 0],
    ['pp', 2, 0],
    ['ppp', 2, 2],
    ['xpxpxp', 2, 5],
    ['pxxpxxpxx', 1, 3],
    ['xxxx', 2, 0],
    ['pppppp', 4, 4],
  ])('cuts %j for %i pages before block %i', (spec, pages, want) => expect(firstPartCut(blocks(spec), pages)).toBe(want));

  it('marks the cut inside the document element, or nothing for a short one', () => {
    const el = document.createElement('div');
    el.innerHTML = '<div class="tl-doc">' + '<section class="tl-page tl-ppt-slide">s</section>'.repeat(6) + '</div>';
    expect(markFirstPart(el, 4)).toBe(true);
    const slides = el.querySelectorAll('section');
    expect([...slides].map((s) => s.classList.contains('part-cut'))).toEqual([false, false, false, false, true, false]);
    const short = document.createElement('div');
    short.innerHTML = '<div class="tl-doc"><section class="tl-page">a</section></div>';
    expect(markFirstPart(short, 4)).toBe(false);
    expect(short.querySelector('.part-cut')).toBeNull();
  });
});

describe('sheet grids', () => {
  const grid = (rows: number, cols: number) =>
    `<table class="tl-doc-table">${Array.from({ length: rows }, () => `<tr>${'<td>x</td>'.repeat(cols)}</tr>`).join('')}</table>`;
  it.each([
    ['a small sheet', `<h2 class="tl-doc-sheet">A</h2>${grid(20, 5)}`, []],
    ['a sheet of 100 × 41 cells', `<h2 class="tl-doc-sheet">A</h2>${grid(100, 41)}`, [60]],
    ['a large table that is not a sheet', `<h2>Doc</h2>${grid(100, 41)}`, []],
    ['two sheets, one large', `<h2 class="tl-doc-sheet">A</h2>${grid(3, 3)}<h2 class="tl-doc-sheet">B</h2>${grid(100, 41)}`, [60]],
    ['a large sheet without its table closed', `<h2 class="tl-doc-sheet">A</h2>${grid(100, 41).replace('</table>', '')}`, []],
  ])('splits off the later rows of %s when large', (_, html, want) => {
    const split = splitLargeGrids(html, 40);
    expect(split.later.map((l) => l.length)).toEqual(want);
    const el = fragment(split.html);
    expect(el.querySelectorAll(`table.${LARGE_GRID_CLASS}`).length).toBe(want.length);
    // every row is kept: shown at once or waiting
    expect(el.querySelectorAll('tr').length + want.reduce((a, b) => a + b, 0)).toBe(fragment(html).querySelectorAll('tr').length);
  });
});

describe('a large grid grows by frames', () => {
  const html = () =>
    `<h2 class="tl-doc-sheet">A</h2><table class="tl-doc-table">${Array.from({ length: 100 }, (_, i) => `<tr><td>r${i}</td>${'<td>x</td>'.repeat(40)}</tr>`).join('')}</table><p class="tl-doc-note">cut</p>`;
  const order = (el: HTMLElement) => [...el.querySelectorAll('tr')].map((r) => r.cells[0].textContent);
  const sanitize = (h: string) => officeSanitizer(window).fragment(h);
  const shown = (h: string) => {
    const el = document.createElement('div');
    el.append(sanitize(h));
    return el;
  };

  it('keeps the first rows, then adds the rest in order one step per frame, each step sanitised', () => {
    const split = splitLargeGrids(html(), 10);
    expect(split.later.map((l) => l.length)).toEqual([90]);
    const el = shown(split.html);
    expect(order(el).length).toBe(10);
    expect(el.querySelector('.tl-doc-note')?.textContent).toBe('cut');
    const frames: (() => void)[] = [];
    const seen: string[] = [];
    growLargeGrids(el, split.later, (h) => (seen.push(h), sanitize(h)), { step: 40, schedule: (fn) => frames.push(fn) });
    const counts: number[] = [];
    while (frames.length) {
      frames.shift()!();
      counts.push(el.querySelectorAll('tr').length);
    }
    expect(counts).toEqual([50, 90, 100]);
    expect(seen.length).toBe(3);
    expect(order(el)).toEqual(Array.from({ length: 100 }, (_, i) => `r${i}`));
    // the later rows in tables of their own under the first, the note still after them all
    expect([...el.querySelectorAll('table')].map((t) => t.rows.length)).toEqual([10, 40, 40, 10]);
    expect(el.querySelectorAll(`table.${LARGE_GRID_CLASS}`).length).toBe(4);
    expect(el.lastElementChild?.className).toBe('tl-doc-note');
  });

  it('sanitises the rows that join later', () => {
    const hostile = html().replace('<td>r50</td>', '<td>r50<img src="http://127.0.0.1:9/x.png" onerror="alert(1)"><script>alert(2)</script></td>');
    const split = splitLargeGrids(hostile, 10);
    const el = shown(split.html);
    const frames: (() => void)[] = [];
    growLargeGrids(el, split.later, sanitize, { step: 40, schedule: (fn) => frames.push(fn) });
    while (frames.length) frames.shift()!();
    expect(el.querySelectorAll('script, [onerror]').length).toBe(0);
    expect(el.querySelector('img')?.getAttribute('src') ?? null).toBeNull();
    expect(order(el)).toContain('r50');
  });

  it('adds nothing more once stopped (the document going away)', () => {
    const split = splitLargeGrids(html(), 10);
    const el = shown(split.html);
    const frames: (() => void)[] = [];
    const stop = growLargeGrids(el, split.later, sanitize, { step: 40, schedule: (fn) => frames.push(fn) });
    frames.shift()!();
    stop();
    for (const f of frames.splice(0)) f();
    expect(frames).toEqual([]);
    expect(order(el).length).toBe(50);
  });
});

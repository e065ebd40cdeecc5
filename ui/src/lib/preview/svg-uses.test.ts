// @vitest-environment jsdom
// SVG carried in the page (data: pictures, inline <svg>) reaches the frames without its `<use>`
// elements, on every path that shows it: the Markdown and HTML previews and the chapter cleaning.
import { describe, expect, it } from 'vitest';
import { SVG_DATA_REFUSED_NOTE, hasInternalSubset, svgDataUrlWithoutUses } from './svg-uses';
import { imageDecision, prepareHtml } from './image-policy';
import { runMarkdownJob } from '../markdown/render-job';
import { prepareChapter } from '../reader/chapter';
import { EPUB_TYPOGRAPHY } from '../reader/typography';

/** Ten `<use>` of the group before, `levels` times over: 10^levels shapes. */
function bomb(levels: number, attr = 'href'): string {
  let s = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><g id="u0"><rect width="1" height="1"/></g>';
  for (let i = 1; i <= levels; i++) s += `<g id="u${i}">` + `<use ${attr}="#u${i - 1}"/>`.repeat(10) + '</g>';
  return s + `</defs><use ${attr}="#u${levels}" x="0"></use></svg>`;
}

const b64 = (s: string) => btoa(unescape(encodeURIComponent(s)));
const decoded = (url: string) => {
  const m = /^data:image\/svg\+xml;base64,(.*)$/.exec(url);
  return m ? atob(m[1]) : decodeURIComponent(url.slice(url.indexOf(',') + 1));
};

describe('data: SVG pictures', () => {
  const cases: [string, string, 'same' | 'cleaned' | 'refused'][] = [
    ['base64 bomb', `data:image/svg+xml;base64,${b64(bomb(6))}`, 'cleaned'],
    ['percent-encoded bomb', `data:image/svg+xml,${encodeURIComponent(bomb(6))}`, 'cleaned'],
    ['written as it is, xlink:href', `data:image/svg+xml;utf8,${bomb(6, 'xlink:href')}`, 'cleaned'],
    ['upper-case type and charset', `DATA:Image/SVG+XML;charset=utf-8;base64,${b64(bomb(6))}`, 'cleaned'],
    ['prefixed use', `data:image/svg+xml,${encodeURIComponent(bomb(5).replace(/<use /g, '<svg:use ').replace('</use>', '</svg:use>').replace('<svg ', '<svg xmlns:svg="http://www.w3.org/2000/svg" '))}`, 'cleaned'],
    ['"&gt;" in a value', `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"><g id="a"/><use data-x="a>b" href="#a"/></svg>')}`, 'cleaned'],
    ['no use', `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>')}`, 'same'],
    ['a PNG', 'data:image/png;base64,iVBORw0KGgo=', 'same'],
    ['entity declarations', `data:image/svg+xml,${encodeURIComponent('<!DOCTYPE svg [<!ENTITY a "aa">]><svg xmlns="http://www.w3.org/2000/svg">&a;</svg>')}`, 'refused'],
    ['a picture in the picture', `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg"><image href="data:image/svg+xml;base64,${b64(bomb(6))}"/></svg>`)}`, 'refused'],
    ['UTF-16', `data:image/svg+xml;base64,${btoa('\xff\xfe' + bomb(2).split('').join('\0') + '\0')}`, 'refused'],
    ['an unclosed use', `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"><g id="a"/><use href="#a">' + '<use href="#a">'.repeat(3))}`, 'refused'],
    ['bad base64', 'data:image/svg+xml;base64,%%%%@@@', 'refused'],
  ];
  it.each(cases)('%s', (_name, url, want) => {
    const got = svgDataUrlWithoutUses(url);
    if (want === 'same') expect(got).toBe(url);
    else if (want === 'refused') expect(got).toBeNull();
    else {
      expect(got).not.toBeNull();
      expect(got).not.toBe(url);
      const text = decoded(got!);
      expect(text).not.toMatch(/<(\w+:)?use[\s/>]/);
      expect(text).toMatch(/<rect|<g id="a"/);
      // what is left is still a well-formed picture
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      expect(doc.querySelector('parsererror')).toBeNull();
    }
  });

  it('stays linear on a text of unclosed tags', () => {
    const url = `data:image/svg+xml,${'<use href="#a">'.repeat(50_000)}`;
    const t = performance.now();
    expect(svgDataUrlWithoutUses(url)).toBeNull();
    expect(performance.now() - t).toBeLessThan(5_000);
  });

  it('finds internal subsets as the chapter check does', () => {
    expect(hasInternalSubset('<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x"><svg><style><![CDATA[a{}]]></style></svg>')).toBe(false);
    expect(hasInternalSubset('<!DOCTYPE svg [ ]><svg/>')).toBe(true);
  });
});

describe('the previews and the chapter cleaning', () => {
  const url = `data:image/svg+xml;base64,${b64(bomb(6))}`;
  const refused = `data:image/svg+xml,${encodeURIComponent('<!DOCTYPE svg [<!ENTITY a "aa">]><svg/>')}`;

  it('a Markdown picture: drawn without its uses, or a note in its place', () => {
    const r = runMarkdownJob({ text: `![a](${url})\n\n![b](${refused})\n`, allowRemote: false, withOutline: false });
    const html = r.blocks.join('');
    const src = /<img src="([^"]*)"/.exec(html)![1];
    expect(src.startsWith('data:image/svg+xml;base64,')).toBe(true);
    expect(decoded(src)).not.toContain('<use');
    expect(html).toContain(`<span class="sm-img-blocked">${SVG_DATA_REFUSED_NOTE}</span>`);
    expect(imageDecision(refused, { allowRemote: false })).toEqual({ blocked: true, note: SVG_DATA_REFUSED_NOTE });
  });

  it('an HTML preview: inline <svg>, <img>, <image href> and xlink:href without uses', () => {
    const p = prepareHtml(
      `<!DOCTYPE html><html><body>${bomb(6)}<img id="i" src="${url}"><img id="r" src="${refused}">` +
        `<svg><image id="h" href="${url}"/><image id="x" xlink:href="${refused}"/></svg></body></html>`,
      { allowRemote: false },
    );
    const doc = new DOMParser().parseFromString(p.html, 'text/html');
    expect(doc.querySelectorAll('use').length).toBe(0);
    expect(doc.querySelectorAll('g').length).toBe(7);
    expect(decoded(doc.getElementById('i')!.getAttribute('src')!)).not.toContain('<use');
    expect(doc.getElementById('r')).toBeNull();
    expect(doc.body.textContent).toContain(SVG_DATA_REFUSED_NOTE);
    expect(decoded(doc.getElementById('h')!.getAttribute('href')!)).not.toContain('<use');
    expect(doc.getElementById('x')!.hasAttribute('xlink:href')).toBe(false);
  });

  it('a chapter: inline uses dropped, data: pictures cleaned or dropped', () => {
    const html =
      `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${bomb(6)}` +
      `<img id="i" src="${url}"/><img id="r" src="${refused}"/></body></html>`;
    const c = prepareChapter(html, 'tl://localhost/doc/d1/res/OPS/', 100, { ...EPUB_TYPOGRAPHY }, { xhtml: true });
    const doc = new DOMParser().parseFromString(c.html, 'text/html');
    expect(doc.querySelectorAll('use').length).toBe(0);
    expect(decoded(doc.getElementById('i')!.getAttribute('src')!)).not.toContain('<use');
    expect(doc.getElementById('r')!.hasAttribute('src')).toBe(false);
  });
});

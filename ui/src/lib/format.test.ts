import { describe, expect, it } from 'vitest';
import { baseName, clampPercent, shownName, eolMixText, formatSize, hoursText, markupMessage, pickRecentTexts, relativeTime } from './format';
import { placeMenu } from './context-menu.svelte';

const now = Date.UTC(2026, 5, 1, 12, 0, 0);
describe('start page formatting', () => {
  it.each([
    [now - 59_000, '刚刚'],
    [now - 5 * 60_000, '5 分钟前'],
    [now - 61 * 60_000, '1 小时前'],
    [now - 47 * 3600_000, '1 天前'],
    [null, ''],
  ])('relativeTime(%s)', (t, want) => expect(relativeTime(t, now)).toBe(want));

  it('30 days ago shows a date', () => {
    expect(relativeTime(now - 30 * 86400_000, now)).toBe(new Date(now - 30 * 86400_000).toLocaleDateString());
  });

  it.each([['/a/b/c.txt', 'c.txt'], ['/a/dir/', 'dir'], ['plain', 'plain'], ['', ''],
    // "\\" is an ordinary character of a Linux name
    ['/d/Q3 report.pdf\\holiday.jpg', 'Q3 report.pdf\\holiday.jpg'], ['C:\\x\\y\\', 'C:\\x\\y\\'],
    // A name that is not UTF-8, as the back end escapes it: readable, U+FFFD for the stray byte.
    ['file:///d/%E5%90%8D%FF.txt', '名\uFFFD.txt'], ['file:///d/中%FF%25.txt', '中\uFFFD%.txt']])(
    'baseName(%s)', (p, want) => expect(baseName(p)).toBe(want));

  it.each([
    ['invoice-\u202Egnp.txt', 'invoice-[U+202E]gnp.txt'],
    ['/d/\u202A\u202B\u202C\u202D.txt', '/d/[U+202A][U+202B][U+202C][U+202D].txt'],
    ['\u2066a\u2067b\u2068c\u2069', '[U+2066]a[U+2067]b[U+2068]c[U+2069]'],
    // right-to-left letters and the marks outside the listed controls stay as they are
    ['\u05E9\u05DC\u05D5\u05DD.txt', '\u05E9\u05DC\u05D5\u05DD.txt'], ['plain.txt', 'plain.txt'],
  ])('shownName(%j)', (name, want) => expect(shownName(name)).toBe(want));

  it.each([[42.4, 42], [-3, 0], [180, 100], [NaN, 0]])('clampPercent(%s)', (x, want) => expect(clampPercent(x)).toBe(want));
  it.each([[0.04, '0.0 小时'], [0, '—'], [2.25, '2.3 小时']])('hoursText(%s)', (h, want) => expect(hoursText(h)).toBe(want));

  it('pickRecentTexts drops excluded paths and repeats, at most n', () => {
    expect(pickRecentTexts(['/a', '/b', '/a', '/c', '/d'], ['/b'], 2)).toEqual(['/a', '/c']);
    const many = Array.from({ length: 15 }, (_, i) => `/f${i}`);
    expect(pickRecentTexts(many, [], 10)).toHaveLength(10);
  });
});

describe('status texts', () => {
  it.each([[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [150 * 1024, '150 KB'], [5 * 1024 ** 3, '5.0 GB']])(
    'formatSize(%i)', (b, want) => expect(formatSize(b)).toBe(want));

  it('mixed line endings', () => {
    expect(eolMixText({ dominant: 'crlf', counts: { crlf: 3, lf: 2, cr: 0 }, minority: [{ line: 7, kind: 'lf' }], mixed: true }))
      .toBe('混排：3 CRLF + 2 LF（第 7 行是 LF）');
  });

  it('dialog messages escape tags and make **runs** bold', () => {
    expect(markupMessage('<b>x</b> & **粗体**')).toBe('&lt;b&gt;x&lt;/b&gt; &amp; <strong>粗体</strong>');
    expect(markupMessage('**a\nb**')).toBe('**a\nb**');
  });

  it('menus stay inside the window', () => {
    expect(placeMenu(990, 700, 200, 300, 1000, 720)).toEqual({ left: 792, top: 412 });
    expect(placeMenu(-5, -5, 10, 10, 1000, 720)).toEqual({ left: 4, top: 4 });
  });
});

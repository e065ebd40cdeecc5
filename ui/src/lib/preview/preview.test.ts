// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { decidePreview, flexShares, modeReason, previewKind, REASONS } from './layout';
import { PreviewModeStore } from './mode-store.svelte';
import { hasScript, imageDecision, imageResolver, prepareHtml, relativeImageFile, REMOTE_BLOCKED_NOTE } from './image-policy';
import { baseOf, insertIntoHead, previewPolicy, skeleton } from './documents';
import { lineForY, yForLine } from './frame-host';
import { previewStyle } from './style';
import { PreviewFollow } from './follow';

describe('line geometry', () => {
  const blocks = [
    { line: 10, top: 100, height: 150 },
    { line: 20, top: 300, height: 40 },
  ];
  it.each([
    [15, 200],
    [5, 100],
    [10, 100],
    [25, 300],
  ])('line %d → y %d', (line, y) => expect(yForLine(blocks, line)).toBe(y));
  it.each([
    [175, 15],
    [50, 10],
    [320, 20.5],
  ])('y %d → line %d', (y, line) => expect(lineForY(blocks, y)).toBe(line));
  it('no blocks: no positions', () => {
    expect(yForLine([], 3)).toBeNull();
    expect(lineForY([], 3)).toBeNull();
  });
});

describe('layout rules', () => {
  it.each([
    ['A.MD', 'md'], ['x.markdown', 'md'], ['a.htm', 'html'], ['b.HTML', 'html'], ['c.tsv', 'csv'], ['d.xml', 'other'], [null, 'other'],
  ])('previewKind(%s) = %s', (n, k) => expect(previewKind(n)).toBe(k));

  it.each([
    ['md', 'large', 'split', { mode: 'off', lastMode: 'split', reason: REASONS.large }],
    ['csv', 'large', 'split', { mode: 'split', lastMode: 'split', reason: '' }],
    ['md', 'huge', null, { mode: 'off', lastMode: 'split', reason: REASONS.huge }],
    ['other', 'normal', 'split', { mode: 'off', lastMode: 'none', reason: REASONS.unsupported }],
    ['html', 'normal', 'off', { mode: 'off', lastMode: 'none', reason: '预览已关闭' }],
    ['md', 'normal', 'preview', { mode: 'preview', lastMode: 'preview', reason: '' }],
  ] as const)('decidePreview(%s, %s, %s)', (k, t, m, want) => expect(decidePreview(k, t, m)).toEqual(want));

  it.each([
    [{ mode: 'split', ratio: 0.35 }, { editor: '0 0 35%', preview: '1 1 auto' }],
    [{ mode: 'preview', ratio: 0.5 }, { editor: '0 0 0px', preview: '1 1 auto' }],
    [{ mode: 'split', ratio: 0.5, findOpen: true }, { editor: '1 1 auto', preview: '0 0 0px' }],
    [{ mode: 'off', ratio: 0.5, pinned: true, pinRatio: 0.9 }, { editor: '0 0 80%', preview: '0 0 0px', pin: '1 1 auto' }],
    [{ mode: 'preview', ratio: 0.5, pinned: true, pinRatio: 0.1 }, { editor: '0 0 0px', preview: '0 0 20%', pin: '1 1 auto' }],
  ] as const)('flexShares %j', (o, want) => expect(flexShares(o)).toEqual(want));

  it('mode reason of the toolbar', () => {
    expect(modeReason({ kind: 'md', tier: 'normal', findOpen: true })).toBe(REASONS.search);
    expect(modeReason({ kind: 'csv', tier: 'large', findOpen: false })).toBe('');
  });
});

describe('mode store', () => {
  const settings = () => {
    const s = { current: { previewModes: {} as Record<string, unknown>, previewRatio: 0.5 as unknown }, patch: vi.fn((p: Record<string, unknown>) => void Object.assign(s.current, p)) };
    return s;
  };
  it('a kind remembers the last choice; a tab keeps its own', () => {
    const s = settings();
    const m = new PreviewModeStore(s);
    m.load();
    m.sync('md', 'normal', 'b', false);
    m.setMode('split');
    m.sync('md', 'normal', 'a', false);
    m.setMode('preview');
    expect(s.current.previewModes).toEqual({ md: 'preview' });
    m.sync('md', 'normal', 'c', false);
    expect(m.mode).toBe('preview');
    m.sync('md', 'normal', 'b', false);
    expect(m.mode).toBe('split');
  });
  it('split while pinned only says why', () => {
    const m = new PreviewModeStore(settings());
    expect(m.sync('md', 'normal', 'b', true).splitSuppressed).toBe(true);
    m.sync('md', 'normal', 'a', true);
    m.setMode('preview');
    m.setMode('split');
    expect(m.mode).toBe('preview');
    expect(m.reason).toBe(REASONS.pinSplit);
  });
  it('a large tab turns the preview off with its reason', () => {
    const m = new PreviewModeStore(settings());
    m.sync('md', 'large', 'a', false);
    expect([m.mode, m.reason, m.lastMode]).toEqual(['off', REASONS.large, 'split']);
    m.setMode('split');
    expect(m.mode).toBe('off');
  });
  it('load keeps only valid values; ratio saved after a pause', () => {
    vi.useFakeTimers();
    const s = settings();
    s.current.previewModes = { md: 'preview', html: 'bogus' };
    s.current.previewRatio = 3;
    const m = new PreviewModeStore(s);
    m.load();
    expect(m.modes).toEqual({ md: 'preview' });
    expect(m.ratio).toBe(0.5);
    m.setRatio(0.1);
    m.setRatio(0.9);
    expect(s.patch).not.toHaveBeenCalled();
    vi.advanceTimersByTime(400);
    expect(s.patch).toHaveBeenCalledWith({ previewRatio: 0.8 });
    vi.useRealTimers();
  });
  it('toggle and outline', () => {
    const m = new PreviewModeStore(settings());
    m.sync('md', 'normal', 'a', false);
    m.setMode('off');
    m.toggleOutline();
    expect([m.mode, m.outlineOpen]).toEqual(['split', true]);
    m.toggle();
    expect(m.mode).toBe('off');
    m.toggle();
    expect(m.mode).toBe('split');
  });
});

describe('image policy', () => {
  it.each([
    ['https://ex.com/a.png', false, { blocked: true, note: REMOTE_BLOCKED_NOTE }],
    ['https://ex.com/a.png', true, { src: 'smpreview://localhost/img/https%3A%2F%2Fex.com%2Fa.png', file: null }],
    ['/home/u/my pics/a b.png', false, { src: 'asset://localhost/home/u/my%20pics/a%20b.png', file: '/home/u/my pics/a b.png' }],
    ['file:///home/u/x.JPG', false, { src: 'asset://localhost/home/u/x.JPG', file: '/home/u/x.JPG' }],
    ['file://localhost/srv/p%20q/y.svg', false, { src: 'asset://localhost/srv/p%20q/y.svg', file: '/srv/p q/y.svg' }],
    ['/etc/passwd', false, { src: 'asset://localhost/etc/passwd', file: null }],
    ['pics/a.png', false, null],
    ['//host/a.png', false, null],
  ] as const)('%s (remote %s)', (src, allowRemote, want) => expect(imageDecision(src, { allowRemote })).toEqual(want));

  it('windows paths stay pure code', () => {
    expect(imageDecision('C:\\Users\\u\\my pics\\a b.png', { allowRemote: false, platform: 'windows' })).toEqual({
      src: 'asset://localhost/C%3A/Users/u/my%20pics/a%20b.png', file: 'C:/Users/u/my pics/a b.png',
    });
    expect(imageDecision('file:///D:/x/y.gif', { allowRemote: false, platform: 'windows' })).toMatchObject({ file: 'D:/x/y.gif' });
  });

  it('the resolver collects each picture once, never a folder', () => {
    const files: string[] = [];
    const r = imageResolver({ allowRemote: false }, files);
    r('/a/b.png');
    r('/a/c.png');
    r('/a/b.png');
    r('/etc/passwd');
    r('/.ssh/');
    expect(files).toEqual(['/a/b.png', '/a/c.png']);
    expect(r('rel.png')).toBeUndefined();
  });

  it.each([
    ['a.png', '/d/e', '/d/e/a.png'],
    ['./pics/b%20c.JPG', '/d/e', '/d/e/pics/b c.JPG'],
    ['../up.gif?v=1#x', '/d/e', '/d/up.gif'],
    ['../../../../x.png', '/d/e', null],
    ['../../../../etc/x.png', '/d/e', '/etc/x.png'],
    ['sub/../s.svg', 'C:/Users/u', 'C:/Users/u/s.svg'],
    ['photo', '/d/e', null],
    ['notes.txt', '/d/e', null],
    ['pics/', '/d/e', null],
    ['/abs.png', '/d/e', null],
    ['//host/x.png', '/d/e', null],
    ['https://h.x/x.png', '/d/e', null],
    ['data:image/png;base64,AA', '/d/e', null],
    ['#top', '/d/e', null],
    ['a.png', undefined, null],
  ] as const)('a relative picture %j from %j names %j', (ref, folder, want) =>
    expect(relativeImageFile(ref, folder)).toBe(want));

  it('an HTML preview asks for its relative pictures one by one', () => {
    const p = prepareHtml('<img src="a.png"><img src="sub/b.gif"><img src="photo"><img src="a.png"><img src="/x/c.png">', {
      allowRemote: false, folder: '/d',
    });
    expect(p.files).toEqual(['/d/a.png', '/d/sub/b.gif', '/x/c.png']);
    expect(p.html).toContain('<img src="a.png">');
  });

  it.each([
    ['<SCRIPT>x', true], ['<script\nsrc=a>', true], ['<scripts>', false], ['no', false],
  ])('hasScript(%j) = %s', (t, want) => expect(hasScript(t)).toBe(want));
});

describe('documents', () => {
  it.each([
    ['<!DOCTYPE html><html lang="x"><head><title>t</title></head>', '<!DOCTYPE html><html lang="x"><head>B<title>t</title></head>'],
    ['<html><body>x</body></html>', '<html>B<body>x</body></html>'],
    ['<!doctype html><p>x', '<!doctype html>B<p>x'],
    ['<p>x', 'B<p>x'],
  ])('insertIntoHead(%j)', (html, want) => expect(insertIntoHead(html, 'B')).toBe(want));

  it('skeletons carry the policy before anything of the file', () => {
    const md = skeleton({ kind: 'md', path: '/d/my notes/a.md', dark: true, fontSize: 16, allowRemote: false });
    expect(md).toMatch(/^<!DOCTYPE html><html class="sm-dark"><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src asset: data:; style-src 'unsafe-inline' asset:; font-src asset: data:; media-src asset:">/);
    expect(md).toContain('<base href="asset://localhost/d/my%20notes/">');
    expect(md).toContain('<div id="sm-root"></div>');
    expect(previewPolicy(true)).toContain('img-src asset: data: smpreview:');
    expect(baseOf('a.md')).toBe('');
  });

  it('a hostile HTML file loses scripts, frames, handlers, refresh and remote sources', () => {
    const text = `<img src="http://127.0.0.1:9/early.png"><!DOCTYPE html><html><head>
      <meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/r"><base href="http://127.0.0.1:9/">
      <link rel="prefetch" href="http://127.0.0.1:9/p"></head>
      <body onload="x()"><script>window.webkit.messageHandlers.ipc.postMessage(1)</script>
      <iframe src="http://127.0.0.1:9/f"></iframe><img src="/home/u/p.png" srcset="http://127.0.0.1:9/s.png 2x" onerror="y()">
      <a href="javascript:z()">j</a><video poster="https://127.0.0.1:9/v.png"></video></body></html>`;
    const p = prepareHtml(text, { allowRemote: false });
    expect(p.html).not.toMatch(/<script|<iframe|onload|onerror|refresh|<base|prefetch|srcset|poster/i);
    expect(p.html).not.toMatch(/(src|href)="http/);
    expect(p.html).toContain('class="sm-img-blocked"');
    expect(p.html).toContain('src="asset://localhost/home/u/p.png"');
    expect(p.files).toEqual(['/home/u/p.png']);
    const on = prepareHtml('<img src="https://h.x/a.png">', { allowRemote: true });
    expect(on.html).toContain('src="smpreview://localhost/img/https%3A%2F%2Fh.x%2Fa.png"');
  });

  it('the style sheet carries its marker, size and Linux fonts', () => {
    const css = previewStyle(false, 0);
    expect(css).toContain('sm-preview-style');
    expect(css).toContain('font-size:14px');
    expect(css).toContain('"DejaVu Sans", "Noto Sans CJK SC", sans-serif');
    expect(css).toContain('"DejaVu Sans Mono", monospace');
  });
});

describe('editor and preview following', () => {
  const setup = () => {
    let now = 0;
    let top = 0;
    const editor = vi.fn();
    const f = new PreviewFollow(() => now);
    f.scroller = { yForLine: (l) => l * 10, maxScroll: () => 1000, scrollTop: () => top, scrollTo: (y) => (top = y) };
    f.editor = { scrollToLine: editor };
    return { f, editor, tick: (ms: number) => (now += ms), top: () => top, setTop: (y: number) => (top = y) };
  };
  it('an editor scroll moves the preview, and its echo does not move the editor back', () => {
    const s = setup();
    s.f.onEditorScroll({ line: 20, fraction: 0.5, ratio: 0 });
    expect(s.top()).toBe(205);
    s.tick(300);
    s.f.onPreviewScroll(20.5);
    expect(s.editor).not.toHaveBeenCalled();
  });
  it('a target beyond the end is clamped, so the stopped frame is still its echo', () => {
    const s = setup();
    s.f.onEditorScroll({ line: 500, fraction: 0, ratio: 1 });
    expect(s.top()).toBe(1000);
    s.tick(300);
    s.f.onPreviewScroll(100);
    expect(s.editor).not.toHaveBeenCalled();
  });
  it('a reader scroll of the preview moves the editor once; the editor echo stays', () => {
    const s = setup();
    s.setTop(400);
    s.f.onPreviewScroll(40.25);
    expect(s.editor).toHaveBeenCalledWith(40, 0.25);
    s.f.onEditorScroll({ line: 40, fraction: 0.25, ratio: 0 });
    expect(s.top()).toBe(400);
  });
});

describe('a previewed HTML file, read again as the frame reads it', () => {
  it.each([
    ['a link to the program page', '<a href="app://localhost/index.html">x</a>', 'a:not([href])'],
    ['a link to a local file scheme', '<a href="asset://localhost/etc/passwd">x</a>', 'a:not([href])'],
    ['an svg link to the program page', '<svg><a xlink:href="app://localhost/index.html"><text>x</text></a></svg>', 'svg a'],
    ['a web link stays', '<a href="https://example.org/">x</a>', 'a[href="https://example.org/"]'],
    ['a fragment link stays', '<a href="#s2">x</a>', 'a[href="#s2"]'],
    ['a handler inside a template', '<template><img src="a.png" onerror="x()"></template><p>t</p>', 'p'],
    ['an animation setting a handler', '<svg><set attributeName="onmouseover" to="x()"/><circle r="5"/></svg>', 'circle'],
    ['an animation setting an address', '<svg><a><animate attributeName="href" values="app://localhost/"/><text>x</text></a></svg>', 'text'],
    ['a harmless animation stays', '<svg><animate attributeName="opacity" values="0;1"/></svg>', 'animate'],
    ['noscript breaking out in a scripted reading', '<noscript><p title="</noscript><img src=x onerror=y()>"></noscript>', 'body'],
  ])('%s', (_n, text, selector) => {
    const p = prepareHtml(text, { allowRemote: false });
    const doc = new DOMParser().parseFromString(p.html, 'text/html');
    expect(doc.querySelector(selector)).not.toBeNull();
    expect(doc.querySelectorAll('template, set, [onerror], [onmouseover], script').length).toBe(0);
    expect(p.html).not.toMatch(/app:\/\/|asset:\/\/localhost\/etc|onerror|onmouseover/);
  });
});

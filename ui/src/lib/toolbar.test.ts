import { describe, expect, it } from 'vitest';
import { customiseIcon, toolbarLayout, toolbarScopeInfo, visibleIcons } from './toolbar';

const tab = (path: string, reader = false, virtual = false) => toolbarScopeInfo({ path, reader, virtual, container: virtual });

describe('quick toolbar scopes', () => {
  it.each([
    ['daily', '/d/a.pdf', true, ['file.open', 'file.openDir', 'file.info', 'edit.find']],
    ['daily', '/d/a.cbz', true, ['file.open', 'file.openDir', 'file.info', 'image.slideshow', 'comic.thumbs']],
    ['daily', '/d/a.png', true, ['file.open', 'file.openDir', 'file.info', 'image.film', 'image.slideshow']],
    ['daily', '/d/a.txt', false, ['file.open', 'file.openDir', 'file.info', 'edit.find', 'edit.wordWrap', 'edit.highlight', 'edit.lineNumbers', 'edit.novelFormat', 'view.structure']],
    ['daily', '/d/a.csv', false, ['file.open', 'file.openDir', 'file.info', 'edit.find', 'edit.wordWrap', 'edit.lineNumbers', 'edit.novelFormat']],
    ['unknown', '/d/a.pdf', true, ['file.open', 'file.openDir', 'file.info', 'edit.find']],
  ])('%s %s', (mode, path, reader, want) => {
    expect(visibleIcons(tab(path, reader), mode, [])).toEqual(want);
  });

  it('the advanced mode adds paper reading and typography to a .log tab but not to a .md tab', () => {
    expect(visibleIcons(tab('/d/a.log'), 'advanced', [])).toEqual(expect.arrayContaining(['edit.novelPaper', 'edit.typoParams']));
    expect(visibleIcons(tab('/d/a.md'), 'advanced', [])).not.toContain('edit.novelPaper');
    expect(visibleIcons(tab('/d/a.md'), 'advanced', [])).not.toContain('edit.typoParams');
  });

  it('a file inside an archive gets no writing icons', () => {
    const icons = visibleIcons(tab('/d/a.zip/b.txt', false, true), 'advanced', []);
    expect(icons).toContain('archive.sidebar');
    expect(icons).not.toContain('edit.editMode');
    expect(icons).not.toContain('edit.highlight');
  });

  it('with no tab the toolbar sees a text tab without path', () => {
    expect(visibleIcons(toolbarScopeInfo(null), 'daily', [])).toEqual([
      'file.open', 'file.openDir', 'file.info', 'edit.find', 'edit.wordWrap', 'edit.highlight', 'edit.lineNumbers', 'edit.novelFormat', 'view.structure',
    ]);
  });

  it('unticking word wrap in the daily mode hides it and everything outside the daily set', () => {
    const r = customiseIcon('edit.wordWrap', false, 'daily', []);
    expect(r.mode).toBe('custom');
    expect(r.hiddenToolbarIcons).toContain('edit.wordWrap');
    expect(r.hiddenToolbarIcons).toContain('edit.dual');
    expect(r.hiddenToolbarIcons).not.toContain('edit.find');
    const before = visibleIcons(tab('/d/a.txt'), 'daily', []);
    expect(visibleIcons(tab('/d/a.txt'), 'custom', r.hiddenToolbarIcons)).toEqual(before.filter((i) => i !== 'edit.wordWrap'));
  });

  it('fixed icons stay in the custom mode even when listed as hidden', () => {
    expect(visibleIcons(tab('/d/a.pdf', true), 'custom', ['file.open', 'file.openDir', 'edit.find'])).toEqual(['file.open', 'file.openDir', 'file.info', 'view.immersive']);
    expect(customiseIcon('file.open', false, 'custom', []).hiddenToolbarIcons).not.toContain('file.open');
  });

  it('separators stand between neighbouring clusters and before the right end', () => {
    const l = toolbarLayout(['file.open', 'image.slideshow', 'file.info']);
    expect(l.map((c) => [c.ids, c.separatorBefore])).toEqual([
      [['file.open'], false],
      [['image.slideshow'], false],
      [['file.info'], true],
    ]);
    expect(toolbarLayout(['file.open', 'edit.find']).map((c) => c.separatorBefore)).toEqual([false, true]);
    expect(toolbarLayout(['file.info']).map((c) => c.separatorBefore)).toEqual([false]);
  });
});

import { describe, expect, it } from 'vitest';
import { breadcrumbs, DirectoryTree, parentFolder, type DirEntry } from './directory-tree.svelte';

const listing: Record<string, DirEntry[]> = {
  '/a': [
    { name: 'b', path: '/a/b', isDir: true },
    { name: 'x.pdf', path: '/a/x.pdf', isDir: false },
  ],
  '/a/b': [{ name: 'y.txt', path: '/a/b/y.txt', isDir: false }],
};

describe('directory tree', () => {
  it.each([
    ['/a/b', [['/', '/'], ['a', '/a'], ['b', '/a/b']]],
    ['/', [['/', '/']]],
  ])('crumbs of %s', (p, want) => expect(breadcrumbs(p).map((c) => [c.label, c.path])).toEqual(want));

  it.each([
    ['/a/b/c.txt', '/a/b'],
    ['/c.txt', '/'],
    ['/', null],
    ['rel', null],
  ])('folder of %s is %s', (p, f) => expect(parentFolder(p)).toBe(f));

  it('a file path roots the tree at its folder, listing sub-folders and files', async () => {
    const t = new DirectoryTree({ listDir: async (p) => listing[p] ?? [] });
    await t.show('/a/x.pdf');
    expect(t.root?.path).toBe('/a');
    expect(t.root?.children.map((c) => [c.path, c.expanded, c.loaded])).toEqual([['/a/b', false, false]]);
    expect(t.files.map((f) => f.name)).toEqual(['x.pdf']);
    await t.toggle(t.root!.children[0]);
    expect(t.root!.children[0].loaded).toBe(true);
  });

  it('no root for a file in "/"', async () => {
    const t = new DirectoryTree({ listDir: async () => [] });
    await t.show('/c.txt');
    expect([t.open, t.root]).toEqual([true, null]);
  });

  it('only the latest file listing counts; a failure shows its text', async () => {
    const waits: Record<string, (v: DirEntry[]) => void> = {};
    const t = new DirectoryTree({
      listDir: (p) => (p === '/bad' ? Promise.reject('读不了这个目录：x') : new Promise((r) => (waits[p] = r))),
    });
    const first = t.loadFiles('/one');
    const second = t.loadFiles('/two');
    waits['/two']([{ name: 'two.txt', path: '/two/two.txt', isDir: false }]);
    await second;
    waits['/one']([{ name: 'one.txt', path: '/one/one.txt', isDir: false }]);
    await first;
    expect([t.files.map((f) => f.name), t.loading]).toEqual([['two.txt'], false]);
    await t.loadFiles('/bad');
    expect([t.files, t.filesError]).toEqual([[], '读不了这个目录：x']);
  });
});

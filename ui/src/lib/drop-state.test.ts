import { describe, expect, it } from 'vitest';
import { confirmLabel, DropState, dropHint, markerOffset, nearestEdge, wireDrops } from './drop-state.svelte';
import { flush } from './testing/fake-bridge';

const screen = (width = 1000, height = 800, ratio = 1) => () => ({ width, height, ratio });

describe('drop state', () => {
  it.each([
    [10, 10, 1000, 800, 'left'],
    [500, 5, 1000, 800, 'top'],
    [995, 400, 1000, 800, 'right'],
    [500, 798, 1000, 800, 'bottom'],
    [5, 5, 0, 800, 'left'],
    [5, 5, NaN, 800, 'left'],
  ])('(%d, %d) in %d×%d → %s', (x, y, w, h, want) => {
    expect(nearestEdge(x, y, w, h)).toBe(want);
  });

  it('150 %: x 300 → 200', () => {
    const d = new DropState(screen(1000, 800, 1.5));
    d.begin(['/a'], 300, 30);
    expect(d.x).toBe(200);
    expect(d.y).toBe(20);
    expect(d.edge).toBe('top');
    expect(d.marker).toEqual({ left: 130, top: 0, width: 140, height: 3 });
  });

  it.each([
    [500, 1000, 430],
    [10, 1000, 0],
    [995, 1000, 860],
    [50, 100, 0],
    [-20, 1000, 0],
  ])('marker at %d along %d px → %d', (along, len, want) => {
    expect(markerOffset(along, len)).toBe(want);
  });

  it.each([
    [0, false, false, '松开鼠标打开'],
    [1, false, false, '松开鼠标打开 1 个文件'],
    [2, true, true, '松开鼠标打开 2 个文件夹'],
    [2, true, false, '松开鼠标打开 2 项（含文件夹）'],
  ])('hint for %d paths', (n, hasDir, allDirs, want) => {
    expect(dropHint(n, hasDir, allDirs)).toBe(want);
  });

  it('a late folder check changes nothing', () => {
    const d = new DropState(screen());
    const gen = d.begin(['/d1', '/d2'], 10, 10);
    d.end();
    d.setKinds(2, 2, gen);
    expect(d.hasDir).toBe(false);
    const gen2 = d.begin(['/d1'], 10, 10);
    d.setKinds(1, 1, gen);
    expect(d.allDirs).toBe(false);
    d.setKinds(1, 1, gen2);
    expect(d.allDirs).toBe(true);
  });

  it.each([
    [3, '继续打开（3 个）'],
    [1, '继续打开'],
    [0, '继续打开'],
  ])('confirm label for %d ticked', (n, want) => {
    expect(confirmLabel(n)).toBe(want);
  });

  it('is fed by the drag events, counts folders and opens dropped paths', async () => {
    const handlers = new Map<string, (m: { payload: unknown }) => void>();
    const opened: string[][] = [];
    const d = new DropState(screen());
    await wireDrops(d, {
      listen: async (event, fn) => {
        handlers.set(event, fn as (m: { payload: unknown }) => void);
        return () => undefined;
      },
      isDir: async (p) => p.startsWith('/dir'),
      open: (paths) => opened.push(paths),
    });
    handlers.get('drag-enter')!({ payload: { paths: [], position: { x: 1, y: 1 } } });
    expect(d.active).toBe(false);
    handlers.get('drag-enter')!({ payload: { paths: ['/dir1', '/f.log'], position: { x: 500, y: 5 } } });
    expect(d.hint).toBe('松开鼠标打开 2 个文件');
    await flush();
    expect(d.hint).toBe('松开鼠标打开 2 项（含文件夹）');
    handlers.get('drag-over')!({ payload: { position: { x: 5, y: 400 } } });
    expect(d.edge).toBe('left');
    handlers.get('drag-drop')!({ payload: { paths: ['/dir1', '/f.log'], position: { x: 5, y: 400 } } });
    expect(d.active).toBe(false);
    expect(opened).toEqual([['/dir1', '/f.log']]);
  });
});

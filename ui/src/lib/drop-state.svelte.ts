// Feedback while files are dragged over the main window: the nearest window edge, where its
// marker line lies, and the hint of what releasing the mouse opens.

export type Edge = 'left' | 'top' | 'right' | 'bottom';

export const MARKER_LENGTH = 140;

export function nearestEdge(x: number, y: number, width: number, height: number): Edge {
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return 'left';
  const d: [Edge, number][] = [
    ['left', x],
    ['top', y],
    ['right', width - x],
    ['bottom', height - y],
  ];
  let best = d[0];
  for (const c of d.slice(1)) if (c[1] < best[1]) best = c;
  return best[0];
}

/** The marker's offset along its edge: centred under the pointer, kept inside the edge. */
export function markerOffset(along: number, edgeLength: number): number {
  const p = Math.min(Math.max(along, 0), Math.max(0, edgeLength));
  return Math.min(Math.max(0, p - MARKER_LENGTH / 2), Math.max(0, edgeLength - MARKER_LENGTH));
}

export function dropHint(n: number, hasDir: boolean, allDirs: boolean): string {
  if (n === 0) return '松开鼠标打开';
  if (allDirs) return `松开鼠标打开 ${n} 个文件夹`;
  if (hasDir) return `松开鼠标打开 ${n} 项（含文件夹）`;
  return `松开鼠标打开 ${n} 个文件`;
}

/** The confirm button of the large-file question. */
export function confirmLabel(ticked: number): string {
  return ticked > 1 ? `继续打开（${ticked} 个）` : '继续打开';
}

export class DropState {
  active = $state(false);
  paths = $state<string[]>([]);
  edge = $state<Edge>('left');
  x = $state(0);
  y = $state(0);
  width = $state(0);
  height = $state(0);
  hasDir = $state(false);
  allDirs = $state(false);
  /** Counts drags, so a late folder check of an earlier drag changes nothing. */
  generation = 0;

  constructor(
    private measure: () => { width: number; height: number; ratio: number } = () => ({
      width: window.innerWidth,
      height: window.innerHeight,
      ratio: window.devicePixelRatio,
    }),
  ) {}

  begin(paths: string[], x: number, y: number): number {
    this.paths = paths;
    this.active = true;
    this.hasDir = this.allDirs = false;
    const m = this.measure();
    this.width = m.width;
    this.height = m.height;
    this.move(x, y);
    return ++this.generation;
  }

  move(x: number, y: number): void {
    const r = this.measure().ratio;
    const ratio = Number.isFinite(r) && r > 0 ? r : 1;
    this.x = x / ratio;
    this.y = y / ratio;
    this.edge = nearestEdge(this.x, this.y, this.width, this.height);
  }

  end(): void {
    this.active = false;
    this.paths = [];
    this.hasDir = this.allDirs = false;
    this.generation++;
  }

  /** Applies a folder count, only while the drag it was counted for lasts. */
  setKinds(folders: number, total: number, generation = this.generation): void {
    if (!this.active || generation !== this.generation) return;
    this.hasDir = folders > 0;
    this.allDirs = total > 0 && folders === total;
  }

  get hint(): string {
    return dropHint(this.paths.length, this.hasDir, this.allDirs);
  }

  /** The marker line's box in page pixels. */
  get marker(): { left: number; top: number; width: number; height: number } {
    const horizontal = this.edge === 'top' || this.edge === 'bottom';
    if (horizontal) {
      const left = markerOffset(this.x, this.width);
      return { left, top: this.edge === 'top' ? 0 : this.height - 3, width: MARKER_LENGTH, height: 3 };
    }
    const top = markerOffset(this.y, this.height);
    return { left: this.edge === 'left' ? 0 : this.width - 3, top, width: 3, height: MARKER_LENGTH };
  }
}

interface DragPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

export interface DropWiring {
  listen<T>(event: string, fn: (m: { payload: T }) => void): Promise<() => void>;
  isDir(path: string): Promise<boolean>;
  open(paths: string[]): void;
}

/**
 * Feeds a drop state from the shell's drag events and opens what is dropped. A drag of plain
 * text carries no paths: it shows nothing and opens nothing.
 */
export async function wireDrops(drop: DropState, d: DropWiring): Promise<(() => void)[]> {
  const pos = (p: DragPayload | null | undefined) => p?.position ?? { x: 0, y: 0 };
  const regs = await Promise.allSettled([
    d.listen<DragPayload>('drag-enter', (m) => {
      const paths = m.payload?.paths ?? [];
      if (paths.length === 0) return;
      const { x, y } = pos(m.payload);
      const gen = drop.begin(paths, x, y);
      void Promise.all(paths.map((p) => d.isDir(p).then((v) => !!v, () => false))).then((dirs) =>
        drop.setKinds(dirs.filter(Boolean).length, paths.length, gen),
      );
    }),
    d.listen<DragPayload>('drag-over', (m) => {
      if (!drop.active) return;
      const { x, y } = pos(m.payload);
      drop.move(x, y);
    }),
    d.listen<null>('drag-leave', () => drop.end()),
    d.listen<DragPayload>('drag-drop', (m) => {
      drop.end();
      const paths = m.payload?.paths ?? [];
      if (paths.length > 0) d.open(paths);
    }),
  ]);
  return regs.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
}

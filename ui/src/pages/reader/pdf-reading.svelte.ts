// What the PDF view does with the text of its pages: the text layers of the three layouts,
// the highlights and notes, the selection pop-up, the search, the context menu and the find
// functions the main window reaches.
import { contextMenu } from '../../lib/context-menu.svelte';
import { pageSettings } from '../../lib/settings.svelte';
import { ReaderApi } from '../../lib/reader/api';
import { errorMessage, positionLabel } from '../../lib/reader/bookmarks';
import type { FindFunctions } from '../../lib/reader/find-slot';
import { byPage, LayoutCache, nextColor, pruneLowest, type ColorId } from '../../lib/reader/pdf-annotations';
import { spreadPair } from '../../lib/reader/pdf-layout';
import { DocSearch } from '../../lib/reader/pdf-search.svelte';
import { readerMenuItems } from '../../lib/reader/reader-context-menu';
import { selectionRects } from '../../lib/reader/selection';
import { pageCount, type ReaderTabState } from '../../lib/reader/state';
import type { Annotation, Rect } from '../../lib/reader/types';
import type { HitBox, TextItem } from './PdfTextLayer.svelte';

export interface ReadingDeps {
  state: () => ReaderTabState;
  notify: (kind: 'error' | 'success' | 'info', text: string) => void;
  goto: (page: number) => void;
  log?: (...a: unknown[]) => void;
}

export interface Popup {
  quote: string;
  rects: Rect[];
  x: number;
  y: number;
  page: number;
}

const layouts = new LayoutCache<TextItem>();

export class PdfReading {
  wrap = $state<HTMLElement | null>(null);
  singleLayer = $state<TextItem[]>([]);
  spreadLayers = $state(new Map<number, TextItem[]>());
  contLayers = $state(new Map<number, TextItem[]>());
  annotations = $state<Annotation[]>([]);
  popup = $state<Popup | null>(null);
  noteMode = $state(false);
  noteText = $state('');
  opsOpen = $state(false);
  opsTab = $state<'search' | 'annots'>('search');
  opsWidth = $state(Number(pageSettings.current.opsPanelWidth) || 300);
  searchInput = $state<HTMLInputElement | null>(null);
  readonly search: DocSearch;

  #d: ReadingDeps;
  #byPage = $derived(byPage(this.annotations));
  #annotationsLoaded = false;

  constructor(d: ReadingDeps) {
    this.#d = d;
    this.search = new DocSearch({ docId: () => d.state().docId, goto: (p) => d.goto(p) });
    // The single page's layer: the cached list at once, else asked; a late answer is dropped.
    $effect(() => {
      const s = d.state();
      const docId = s.docId;
      const page = s.page;
      if (s.flow !== 'paged' || s.spread || !docId) return;
      let cancelled = false;
      const cached = layouts.get(docId, page);
      this.singleLayer = cached ?? [];
      if (!cached)
        this.#layout(docId, page).then(
          (items) => {
            if (!cancelled) this.singleLayer = items;
          },
          () => {
            if (!cancelled) (d.log ?? console.warn)(`[Kestrolane] 第 ${page} 页文本层加载失败`);
          },
        );
      return () => {
        cancelled = true;
      };
    });
    // The two layers of a pair, in order; pruned to the pair afterwards.
    $effect(() => {
      const s = d.state();
      const docId = s.docId;
      if (s.flow !== 'paged' || !s.spread || !docId) return;
      const pair = spreadPair(s.page, pageCount(s));
      if (pair.length !== 2) return;
      void (async () => {
        for (const p of pair) {
          let items = layouts.get(docId, p);
          if (!items) {
            try {
              items = await this.#layout(docId, p);
            } catch {
              (d.log ?? console.warn)(`[Kestrolane] 第 ${p} 页文本层加载失败`);
              items = [];
            }
          }
          if (d.state().docId !== docId) return;
          const now = spreadPair(d.state().page, pageCount(d.state()));
          if (items.length > 0 && now.includes(p)) this.spreadLayers = new Map(this.spreadLayers).set(p, items);
        }
        const now = spreadPair(d.state().page, pageCount(d.state()));
        this.spreadLayers = new Map([...this.spreadLayers].filter(([p]) => now.includes(p)));
      })();
    });
  }

  async #layout(docId: string, page: number): Promise<TextItem[]> {
    const items = ((await ReaderApi.pageTextLayout(docId, page)) as TextItem[]) ?? [];
    layouts.put(docId, page, items);
    return items;
  }

  /** The layer of a continuous slot, after its image was asked for; failures are silent. */
  async loadContinuousLayer(docId: string, page: number): Promise<void> {
    let items = layouts.get(docId, page);
    if (!items) {
      try {
        items = await this.#layout(docId, page);
      } catch {
        return;
      }
    }
    if (items.length === 0 || this.#d.state().docId !== docId) return;
    this.contLayers = pruneLowest(new Map(this.contLayers).set(page, items), 160);
  }

  resetContinuous(): void {
    this.contLayers = new Map();
  }

  /** The text of a page for read-aloud: the layer's runs, one per line. */
  async pageText(page: number): Promise<string | null> {
    const docId = this.#d.state().docId;
    try {
      const items = layouts.get(docId, page) ?? (await this.#layout(docId, page));
      const text = items.map((i) => i.text).join('\n');
      return text || null;
    } catch {
      return null;
    }
  }

  // ---- annotations ----------------------------------------------------------------------------

  async loadAnnotations(): Promise<void> {
    const s = this.#d.state();
    if (this.#annotationsLoaded || s.virtual || !s.file.path) return;
    this.#annotationsLoaded = true;
    try {
      this.annotations = (await ReaderApi.listAnnotations(s.file.path)) ?? [];
    } catch {
      this.annotations = [];
    }
  }

  annotationsOf(page: number): Annotation[] {
    return this.#byPage.get(page) ?? [];
  }

  hitsOf(page: number): HitBox[] {
    const hits = this.search.hits;
    const out: HitBox[] = [];
    hits.forEach((h, i) => {
      if (h.page === page) out.push({ rects: h.rects, active: i === this.search.current });
    });
    return out;
  }

  /** The mouse went up on a layer: the selection becomes the pop-up, or the pop-up closes. */
  selectionEnded(layer: HTMLElement, page: number): void {
    const s = this.#d.state();
    if (s.virtual) return;
    const shape = selectionRects(layer, window.getSelection());
    if (!shape) {
      this.popup = null;
      return;
    }
    const wrap = this.wrap;
    const sel = window.getSelection();
    const r = sel && sel.rangeCount ? sel.getRangeAt(0).getBoundingClientRect() : layer.getBoundingClientRect();
    const box = wrap?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
    const x = Math.max(0, Math.min(r.left - box.left, Math.max(0, box.width - 260)));
    const y = Math.max(0, Math.min(r.bottom - box.top + 6, Math.max(0, box.height - 120)));
    this.popup = { ...shape, x, y, page };
    this.noteMode = false;
  }

  closePopup(): void {
    this.popup = null;
    this.noteMode = false;
  }

  async addAnnotation(color: ColorId, note: string | null, from: Popup | null = this.popup): Promise<void> {
    const s = this.#d.state();
    if (!from || s.virtual) return;
    try {
      const saved = await ReaderApi.addAnnotation({
        path: s.file.path, engine: 'pdf', position: from.page, color, quote: from.quote, note, rects: from.rects,
      });
      this.annotations = [saved, ...this.annotations];
      this.closePopup();
      this.noteText = '';
      window.getSelection()?.removeAllRanges();
    } catch (e) {
      this.#d.notify('error', `保存标注失败：${errorMessage(e)}`);
    }
  }

  saveNote(): Promise<void> {
    const note = this.noteText.trim();
    return this.addAnnotation('yellow', note ? note : null);
  }

  async cycleColor(a: Annotation): Promise<void> {
    const color = nextColor(a.color);
    try {
      await ReaderApi.updateAnnotation(a.id, a.note ?? null, color);
      this.annotations = this.annotations.map((x) => (x.id === a.id ? { ...x, color } : x));
    } catch {
      // the row keeps its colour
    }
  }

  async removeAnnotation(a: Annotation): Promise<void> {
    try {
      await ReaderApi.removeAnnotation(a.id);
      this.annotations = this.annotations.filter((x) => x.id !== a.id);
    } catch {
      // the row stays
    }
  }

  get currentPage(): number {
    return this.#d.state().page;
  }

  jump(page: number): void {
    this.#d.goto(page);
  }

  // ---- operations panel and search ------------------------------------------------------------

  toggleOps(tab: 'search' | 'annots'): void {
    if (this.opsOpen && this.opsTab === tab) this.closeOps();
    else this.openOps(tab);
  }

  openOps(tab: 'search' | 'annots'): void {
    this.opsTab = tab === 'annots' && this.#d.state().virtual ? 'search' : tab;
    this.opsOpen = true;
  }

  closeOps(): void {
    this.opsOpen = false;
    this.search.clear();
  }

  openSearch(query?: string | null): void {
    this.openOps('search');
    if (query) {
      this.search.query = query;
      void this.search.run();
    }
    queueMicrotask(() => requestAnimationFrame(() => this.searchInput?.focus()));
  }

  findFunctions(): FindFunctions {
    return {
      open: () => this.openSearch(),
      // With no hits to step through, the search field is where the user goes next.
      next: () => (this.search.hits.length ? this.search.next() : this.openSearch()),
      prev: () => (this.search.hits.length ? this.search.prev() : this.openSearch()),
    };
  }

  // ---- context menu ---------------------------------------------------------------------------

  contextMenu(e: MouseEvent): void {
    e.preventDefault();
    const s = this.#d.state();
    const layer = (e.target as Element | null)?.closest?.('.pdf-text-layer') as HTMLElement | null;
    const page = layer ? Number(layer.dataset.page) || s.page : s.page;
    const shape = layer ? selectionRects(layer, window.getSelection()) : null;
    const quote = shape?.quote ?? null;
    contextMenu.show(
      { x: e.clientX, y: e.clientY },
      readerMenuItems({
        quote,
        virtual: s.virtual,
        copy: () => void this.#copy(quote ?? ''),
        highlight: () => {
          if (shape) void this.addAnnotation('yellow', null, { ...shape, x: 0, y: 0, page });
        },
        bookmark: () => void this.#addBookmark(page),
        search: (q) => this.openSearch(q),
        showInfo: () => {
          const st = this.#d.state();
          const z = st.fit === 'manual' ? `${Math.round(st.zoom)}%` : '自适应';
          this.#d.notify('info', `第 ${page} / ${pageCount(st)} 页 · 缩放 ${z}`);
        },
      }),
    );
  }

  async #copy(text: string): Promise<void> {
    try {
      if (!navigator.clipboard) throw new Error('剪贴板不可用');
      await navigator.clipboard.writeText(text);
      this.#d.notify('success', '已复制选中文字');
    } catch (e) {
      this.#d.notify('error', `复制失败：${errorMessage(e)}`);
    }
  }

  onBookmark: ((page: number) => Promise<unknown> | void) | null = null;

  async #addBookmark(page: number): Promise<void> {
    if (this.onBookmark) await this.onBookmark(page);
    else {
      const s = this.#d.state();
      try {
        await ReaderApi.addBookmark(s.file.path, page, positionLabel(page, 'pdf'));
      } catch (e) {
        this.#d.notify('error', `添加书签失败：${errorMessage(e)}`);
      }
    }
  }

  dispose(): void {
    this.search.dispose();
    this.closePopup();
  }
}

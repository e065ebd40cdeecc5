// Highlights and excerpts of a text tab stored in the reading database: resolving stored
// annotations to ranges of the current text, adding one that replaces the ones it overlaps,
// clearing, and the excerpt dialog's store.
import { formatCommandError } from '../../lib/commands';
import { locate, makeAnchor, type TextAnchor } from '../../lib/text/anchor';

export interface StoredAnnotation {
  id: string;
  path: string;
  engine: string;
  position: number;
  color: string;
  quote: string;
  note?: string | null;
  anchor?: TextAnchor | null;
}

/** The reading-database calls the text marks need. */
export interface MarksApi {
  listAnnotations(path: string): Promise<StoredAnnotation[]>;
  addAnnotation(input: Omit<StoredAnnotation, 'id'>): Promise<StoredAnnotation | unknown>;
  removeAnnotation(id: string): Promise<unknown>;
  addExcerpt(input: {
    kind: 'quote'; path: string; engine: 'text'; position: number; quote: string; body: string; title: string;
    color: 'yellow'; anchor: TextAnchor;
  }): Promise<unknown>;
}

export interface Range {
  from: number;
  to: number;
}
export interface ResolvedMark extends Range {
  id: string;
  color: string;
}

function lineStart(text: string, line: number): number {
  let pos = 0;
  for (let n = 1; n < line; n++) {
    const nl = text.indexOf('\n', pos);
    if (nl < 0) return -1;
    pos = nl + 1;
  }
  return pos;
}

/** A stored annotation's range in the text: by its anchor, else by its quote in the stored line. */
export function resolveAnnotation(text: string, a: StoredAnnotation, lineOffset: number): Range | null {
  if (!a.quote) return null;
  if (a.anchor) {
    const r = locate(text, a.quote, a.anchor);
    if (r) return { from: r.start, to: r.end };
  }
  const start = lineStart(text, a.position - lineOffset);
  if (start < 0) return null;
  const nl = text.indexOf('\n', start);
  const lineText = text.slice(start, nl < 0 ? text.length : nl);
  const i = lineText.indexOf(a.quote);
  if (i < 0) return null;
  return { from: start + i, to: start + i + a.quote.length };
}

/** Resolved marks sorted by start; a mark starting before the end of the previous kept one is dropped. */
export function resolveMarks(text: string, list: readonly StoredAnnotation[], lineOffset: number): ResolvedMark[] {
  const found: ResolvedMark[] = [];
  for (const a of list) {
    if (a.engine !== 'text') continue;
    const r = resolveAnnotation(text, a, lineOffset);
    if (r) found.push({ ...r, id: a.id, color: a.color });
  }
  found.sort((x, y) => x.from - y.from);
  const kept: ResolvedMark[] = [];
  for (const m of found) if (!kept.length || m.from >= kept[kept.length - 1].to) kept.push(m);
  return kept;
}

/** The 1-based line of a position, plus the tab's line offset. */
export function lineOfPos(text: string, pos: number, lineOffset: number): number {
  let line = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < pos; i = text.indexOf('\n', i + 1)) line++;
  return line + lineOffset;
}

/**
 * Stores a highlight for a range: the new annotation is added first and the stored ones it
 * overlaps are removed only after that succeeded, so a failed add loses nothing.
 */
export async function addTextHighlight(
  api: MarksApi,
  p: { path: string; text: string; range: Range; color: string; lineOffset: number },
): Promise<void> {
  const quote = p.text.slice(p.range.from, p.range.to);
  const existing = await api.listAnnotations(p.path);
  const overlapped = resolveOverlaps(p.text, existing, p.lineOffset, p.range);
  await api.addAnnotation({
    path: p.path, engine: 'text', position: lineOfPos(p.text, p.range.from, p.lineOffset), color: p.color, quote,
    note: null, anchor: makeAnchor(p.text, p.range.from, quote),
  });
  for (const id of overlapped) await api.removeAnnotation(id);
}

function resolveOverlaps(text: string, list: readonly StoredAnnotation[], lineOffset: number, r: Range): string[] {
  const ids: string[] = [];
  for (const a of list) {
    if (a.engine !== 'text') continue;
    const got = resolveAnnotation(text, a, lineOffset);
    if (got && got.from < r.to && got.to > r.from) ids.push(a.id);
  }
  return ids;
}

/** Removes the text highlights of `path`; answers how many there were. */
export async function clearTextHighlights(api: MarksApi, path: string): Promise<number> {
  let n = 0;
  for (const a of await api.listAnnotations(path)) {
    if (a.engine !== 'text') continue;
    await api.removeAnnotation(a.id);
    n++;
  }
  return n;
}

export const EXCERPT_SAVED = '已记进摘录库（在「我的摘录」里能翻到、能导出）';

/** The excerpt dialog: what was selected when it opened and the two fields. */
export class ExcerptDialog {
  open = $state(false);
  quote = $state('');
  title = $state('');
  body = $state('');
  error = $state('');
  busy = $state(false);
  #range: Range | null = null;
  #path = '';
  #tab = '';
  #lineOffset = 0;

  constructor(
    private readonly deps: {
      api: MarksApi;
      activeTab: () => string | null;
      textOf: (tab: string) => string | null;
      notify: (kind: 'warn' | 'success' | 'error', text: string) => void;
    },
  ) {}

  show(p: { tab: string; path: string | null; range: Range | null; text: string; lineOffset: number }): boolean {
    if (!p.range || p.range.to <= p.range.from) {
      this.deps.notify('warn', '先选中一段文字，再点「摘录」');
      return false;
    }
    if (!p.path) {
      this.deps.notify('warn', '这份文档没有可标记的文件路径');
      return false;
    }
    this.#range = p.range;
    this.#path = p.path;
    this.#tab = p.tab;
    this.#lineOffset = p.lineOffset;
    this.quote = p.text.slice(p.range.from, p.range.to);
    this.title = '';
    this.body = '';
    this.error = '';
    this.open = true;
    return true;
  }

  cancel(): void {
    this.open = false;
  }

  async confirm(): Promise<boolean> {
    if (this.busy || !this.#range) return false;
    if (this.deps.activeTab() !== this.#tab) {
      this.error = '已经切到别的文档了 —— 回到原来的文档再保存';
      return false;
    }
    const text = this.deps.textOf(this.#tab) ?? '';
    const quote = text.slice(this.#range.from, this.#range.to);
    if (!quote) {
      this.error = '选区已经变了，这条没能记下';
      return false;
    }
    this.busy = true;
    try {
      await this.deps.api.addExcerpt({
        kind: 'quote', path: this.#path, engine: 'text', position: lineOfPos(text, this.#range.from, this.#lineOffset),
        quote, body: this.body.trim(), title: this.title.trim(), color: 'yellow', anchor: makeAnchor(text, this.#range.from, quote),
      });
    } catch (e) {
      this.error = '保存失败：' + formatCommandError(e);
      return false;
    } finally {
      this.busy = false;
    }
    this.open = false;
    this.deps.notify('success', EXCERPT_SAVED);
    return true;
  }
}

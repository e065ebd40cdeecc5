// Highlights and notes of a book: the list (newest first), the selection pop-up and the card of
// a clicked mark, and drawing a chapter's marks by their anchors.
import { ReaderApi } from '../../../lib/reader/api';
import { errorMessage } from '../../../lib/reader/bookmarks';
import { applyAnnotation, bodyText, clearAnnotations, offsetOf } from '../../../lib/reader/chapter-marks';
import { byPage, colorOf, nextColor, type ColorId } from '../../../lib/reader/pdf-annotations';
import type { Annotation, TextAnchor } from '../../../lib/reader/types';
import { makeAnchor } from '../../../lib/text/anchor';

export const MAX_QUOTE = 2000;

export interface Picked {
  quote: string;
  anchor: TextAnchor;
}

export interface Popup extends Picked {
  chapter: number;
  x: number;
  y: number;
}

export interface Card {
  id: string;
  x: number;
  y: number;
}

/** The selection of a chapter document as a quote with its anchor; none when it does not count. */
export function pickSelection(doc: Document): Picked | null {
  const sel = doc.getSelection();
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  const range = sel.getRangeAt(0);
  const body = doc.body;
  if (!body || !body.contains(range.commonAncestorContainer)) return null;
  const raw = range.toString();
  const quote = raw.trim();
  if (!quote || quote.length > MAX_QUOTE) return null;
  const lead = raw.length - raw.trimStart().length;
  const start = offsetOf(doc, range.startContainer, range.startOffset) + lead;
  return { quote, anchor: makeAnchor(bodyText(doc), start, quote) };
}

export interface AnnotationDeps {
  path: () => string | null;
  notify: (kind: 'error' | 'info' | 'success', text: string) => void;
  /** The document showing a chapter now, if any. */
  docOf: (chapter: number) => Document | null;
  goto: (chapter: number) => void;
  current: () => number;
  /** Brings a mark into view (a two-column chapter turns to its page). */
  reveal?: (mark: Element) => void;
}

export class EpubAnnotations {
  list = $state<Annotation[]>([]);
  popup = $state<Popup | null>(null);
  noteMode = $state(false);
  noteText = $state('');
  card = $state<Card | null>(null);
  /** An annotation to scroll to once its chapter has drawn it. */
  showId: string | null = null;

  #deps: AnnotationDeps;
  #loaded = false;
  #byChapter = $derived(byPage(this.list));

  constructor(deps: AnnotationDeps) {
    this.#deps = deps;
  }

  async load(): Promise<void> {
    const path = this.#deps.path();
    if (this.#loaded || !path) return;
    this.#loaded = true;
    try {
      this.list = (await ReaderApi.listAnnotations(path)) ?? [];
    } catch {
      this.list = [];
    }
  }

  of(chapter: number): Annotation[] {
    return this.#byChapter.get(chapter) ?? [];
  }

  byId(id: string | null | undefined): Annotation | undefined {
    return this.list.find((a) => a.id === id);
  }

  /** Redraws the marks of a chapter in the document that shows it. */
  draw(doc: Document | null, chapter: number): void {
    if (!doc) return;
    try {
      clearAnnotations(doc);
      for (const a of this.of(chapter)) {
        if (!a.anchor || !a.quote) continue;
        const marks = applyAnnotation(doc, a.quote, a.anchor, (m) => {
          m.classList.add(`c-${colorOf(a.color)}`);
          m.dataset.annId = a.id;
          if (a.note) m.title = `批注：${a.note}`;
        });
        if (this.showId === a.id && marks[0]) {
          this.showId = null;
          if (this.#deps.reveal) this.#deps.reveal(marks[0]);
          else marks[0].scrollIntoView({ block: 'center' });
        }
      }
    } catch (e) {
      console.warn('[Kestrolane] 标注绘制失败', e);
    }
  }

  redraw(chapter: number): void {
    this.draw(this.#deps.docOf(chapter), chapter);
  }

  closeAll(): void {
    this.popup = null;
    this.noteMode = false;
    this.card = null;
  }

  async add(color: ColorId, note: string | null, from: Popup | null = this.popup): Promise<void> {
    const path = this.#deps.path();
    if (!from || !path) return;
    try {
      const saved = await ReaderApi.addAnnotation({
        path, engine: 'epub', position: from.chapter, color, quote: from.quote, note, anchor: from.anchor,
      });
      this.list = [saved, ...this.list];
      this.popup = null;
      this.noteMode = false;
      this.noteText = '';
      const doc = this.#deps.docOf(from.chapter);
      doc?.getSelection()?.removeAllRanges();
      this.redraw(from.chapter);
    } catch (e) {
      this.#deps.notify('error', `保存标注失败：${errorMessage(e)}`);
    }
  }

  saveNote(): Promise<void> {
    const note = this.noteText.trim();
    return this.add('yellow', note ? note : null);
  }

  async cycle(a: Annotation): Promise<void> {
    const color = nextColor(a.color);
    try {
      await ReaderApi.updateAnnotation(a.id, a.note ?? null, color);
      this.list = this.list.map((x) => (x.id === a.id ? { ...x, color } : x));
      this.redraw(Math.round(a.position));
    } catch (e) {
      this.#deps.notify('error', `修改标注失败：${errorMessage(e)}`);
    }
  }

  async remove(a: Annotation): Promise<void> {
    try {
      await ReaderApi.removeAnnotation(a.id);
      this.list = this.list.filter((x) => x.id !== a.id);
      if (this.card?.id === a.id) this.card = null;
      this.redraw(Math.round(a.position));
    } catch (e) {
      this.#deps.notify('error', `删除标注失败：${errorMessage(e)}`);
    }
  }

  /** Shows an annotation: in the current chapter at once, else after its chapter loads. */
  show(a: Annotation): void {
    const ch = Math.round(a.position);
    this.showId = a.id;
    if (ch === this.#deps.current()) this.redraw(ch);
    else this.#deps.goto(ch);
  }
}

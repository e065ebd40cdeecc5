// The clip cards of the list, built straight as elements: one list can hold hundreds of cards
// that never change once drawn (a reload or a filter draws the list again), so they carry no
// per-card reactive state. Texts go in as text nodes, never as markup.
import { KIND_LABELS, positionLabel, sourceLabel, timeText, type Clip } from './clips';

/** What a click on a card asks for. */
export type CardAction = 'jump' | 'remove';

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** Quotes up to this many characters and lines fit the quote's box in any panel width. */
const SHORT_CHARS = 240;
const SHORT_LINES = 8;

/** Whether a text may outgrow the quote's box (16 em high) in a narrow panel. */
export function longText(t: string): boolean {
  if (t.length > SHORT_CHARS) return true;
  let lines = 1;
  for (let i = t.indexOf('\n'); i >= 0; i = t.indexOf('\n', i + 1)) if (++lines > SHORT_LINES) return true;
  return false;
}

/** One card: kind, source (tooltip: the path), time, title, quote, body, jump and delete. */
export function clipCard(doc: Document, c: Clip): HTMLElement {
  const card = el(doc, 'article', `clip ${c.kind}`);
  card.dataset.clip = c.id;
  const meta = el(doc, 'div', 'meta');
  const src = el(doc, 'span', 'src', sourceLabel(c));
  src.title = c.path ?? '';
  meta.append(el(doc, 'span', 'k', KIND_LABELS[c.kind]), src, el(doc, 'span', 'time', timeText(c.createdAt)));
  card.append(meta);
  if (c.title) card.append(el(doc, 'h3', '', c.title));
  // Only a quote that may outgrow its box scrolls inside it: a scrolling box for every card
  // would cost each opening of a long list its layout.
  if (c.quote) card.append(el(doc, 'blockquote', longText(c.quote) ? 'long' : '', c.quote));
  if (c.body) card.append(el(doc, 'p', 'body', c.body));
  const acts = el(doc, 'div', 'acts');
  if (c.path) {
    const jump = el(doc, 'button', 'link', `跳到 ${positionLabel(c) || '原文'}`);
    jump.dataset.act = 'jump';
    acts.append(jump);
  }
  const del = el(doc, 'button', 'link danger', '删除');
  del.dataset.act = 'remove';
  acts.append(del);
  card.append(acts);
  return card;
}

/**
 * Built cards kept by clip, across drawings and openings of the list: a clip's card is built
 * once, and a list drawn again (the panel opened again, a filter cleared) takes the cards as
 * they are. A card belongs to one list at a time: appending it elsewhere moves it.
 */
export class CardCache {
  #cards = new WeakMap<Clip, HTMLElement>();

  card(doc: Document, c: Clip): HTMLElement {
    let e = this.#cards.get(c);
    if (!e || e.ownerDocument !== doc) {
      e = clipCard(doc, c);
      this.#cards.set(c, e);
    }
    return e;
  }

  /** `next` holds the same records as `prev` (the lists read again): its clips take over the cards. */
  adopt(prev: readonly Clip[], next: readonly Clip[]): void {
    const n = Math.min(prev.length, next.length);
    for (let i = 0; i < n; i++) {
      const e = this.#cards.get(prev[i]);
      if (e && prev[i] !== next[i]) this.#cards.set(next[i], e);
    }
  }
}

/** The card and the action of a click inside a list of cards, or null. */
export function cardAction(target: EventTarget | null): { id: string; act: CardAction } | null {
  const button = target instanceof Element ? target.closest('button[data-act]') : null;
  const card = button?.closest('article[data-clip]');
  if (!button || !(card instanceof HTMLElement)) return null;
  const act = (button as HTMLElement).dataset.act;
  if (act !== 'jump' && act !== 'remove') return null;
  return { id: card.dataset.clip ?? '', act };
}

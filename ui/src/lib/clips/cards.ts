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

/** The card itself, without its contents: the list's place for the clip. */
function cardShell(doc: Document, c: Clip): HTMLElement {
  const card = el(doc, 'article', `clip ${c.kind}`);
  card.dataset.clip = c.id;
  return card;
}

/** What a card shows: kind, source (tooltip: the path), time, title, quote, body, jump and delete. */
function cardContents(doc: Document, c: Clip): HTMLElement[] {
  const out: HTMLElement[] = [];
  const meta = el(doc, 'div', 'meta');
  const src = el(doc, 'span', 'src', sourceLabel(c));
  src.title = c.path ?? '';
  meta.append(el(doc, 'span', 'k', KIND_LABELS[c.kind]), src, el(doc, 'span', 'time', timeText(c.createdAt)));
  out.push(meta);
  if (c.title) out.push(el(doc, 'h3', '', c.title));
  // Only a quote that may outgrow its box scrolls inside it: a scrolling box for every card
  // would cost each opening of a long list its layout.
  if (c.quote) out.push(el(doc, 'blockquote', longText(c.quote) ? 'long' : '', c.quote));
  if (c.body) out.push(el(doc, 'p', 'body', c.body));
  const acts = el(doc, 'div', 'acts');
  if (c.path) {
    const jump = el(doc, 'button', 'link', `跳到 ${positionLabel(c) || '原文'}`);
    jump.dataset.act = 'jump';
    acts.append(jump);
  }
  const del = el(doc, 'button', 'link danger', '删除');
  del.dataset.act = 'remove';
  acts.append(del);
  out.push(acts);
  return out;
}

/** One card with its contents. */
export function clipCard(doc: Document, c: Clip): HTMLElement {
  const card = cardShell(doc, c);
  card.append(...cardContents(doc, c));
  return card;
}

/** How many cards of a list drawn anew show their contents at once: more than a screen holds. */
export const FIRST_CARDS = 20;

type Kept = { card: HTMLElement; clip: Clip; contents: Node[] | null };

/**
 * Built cards kept by clip, across drawings and openings of the list: a clip's card is built
 * once, and a list drawn again (the panel opened again, a filter cleared) takes the cards as
 * they are. A card belongs to one list at a time: appending it elsewhere moves it.
 *
 * A card's contents are attached only while it is near the screen (`fill`) and set aside when
 * it is far from it (`park`): every element in the page costs each opening of the list its
 * style, and a list of hundreds of cards would pay for ten elements a card it does not show.
 * Set-aside contents are kept, so a card filled again shows the same nodes.
 */
export class CardCache {
  #byClip = new WeakMap<Clip, Kept>();
  #byCard = new WeakMap<Element, Kept>();

  /** The clip's card, with or without its contents as it was left. */
  card(doc: Document, c: Clip): HTMLElement {
    let k = this.#byClip.get(c);
    if (!k || k.card.ownerDocument !== doc) {
      k = { card: cardShell(doc, c), clip: c, contents: null };
      this.#byClip.set(c, k);
      this.#byCard.set(k.card, k);
    }
    return k.card;
  }

  /** Shows the card's contents (built on the first call). */
  fill(card: Element): void {
    const k = this.#byCard.get(card);
    if (!k || card.firstChild) return;
    k.contents ??= cardContents(card.ownerDocument, k.clip);
    card.append(...k.contents);
  }

  /** Sets the card's contents aside, unless the focus is in them. */
  park(card: Element): void {
    const k = this.#byCard.get(card);
    if (!k || !card.firstChild || card.contains(card.ownerDocument.activeElement)) return;
    k.contents = [...card.childNodes];
    card.replaceChildren();
  }

  /** `next` holds the same records as `prev` (the lists read again): its clips take over the cards. */
  adopt(prev: readonly Clip[], next: readonly Clip[]): void {
    const n = Math.min(prev.length, next.length);
    for (let i = 0; i < n; i++) {
      const k = this.#byClip.get(prev[i]);
      if (k && prev[i] !== next[i]) this.#byClip.set(next[i], k);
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

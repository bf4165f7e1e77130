// The cards the arrange dialog lists: the shared order with each card's front and meaning, found by
// front, meaning or id, six to a page.
import type { Picked } from '../controls/pick';

export const PAGE_SIZE = 6;

export interface ArrangeEntry {
  /** Position in the shared order, counted from 1. */
  position: number;
  id: string;
  /** The card's front; null for a card the deck does not hold (yet), which shows its id. */
  front: string | null;
  /** The meaning with its language; null for a card without one. */
  meaning: Picked | null;
}

interface CardLike {
  id: string;
  text: string;
  meaning?: Record<string, string> | null;
}

/** The meaning in the interface language, else the card's first meaning. */
function meaning_of(card: CardLike | undefined, locale: string): Picked | null {
  const meaning = card?.meaning;
  if (!meaning) return null;
  const lang = Object.hasOwn(meaning, locale) ? locale : Object.keys(meaning)[0];
  return lang === undefined ? null : { text: meaning[lang], lang };
}

/** The shared order as entries. */
export function arrange_entries(order: readonly string[], cards: readonly CardLike[], locale: string): ArrangeEntry[] {
  const byId = new Map(cards.map((card) => [card.id, card]));
  return order.map((id, index) => {
    const card = byId.get(id);
    return { position: index + 1, id, front: card?.text ?? null, meaning: meaning_of(card, locale) };
  });
}

/** The entries whose front, meaning or id holds the query, compared in lower case of the locale. */
export function find_entries(entries: readonly ArrangeEntry[], query: string, locale: string): ArrangeEntry[] {
  const needle = query.trim().toLocaleLowerCase(locale);
  if (needle === '') return [...entries];
  return entries.filter((entry) =>
    [entry.front ?? '', entry.meaning?.text ?? '', entry.id].some((text) => text.toLocaleLowerCase(locale).includes(needle)),
  );
}

/** The number of pages for `count` entries (at least one). */
export function page_count(count: number): number {
  return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

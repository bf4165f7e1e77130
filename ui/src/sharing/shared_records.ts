// The field checks that the deleted-cards and editing-history dialogs apply to every answer of the
// service, and the check of one card sent for display in them.
import type { CardRecord } from '../controls/card_record';
import { validate_deck } from './deck_check';

export type Fields = Record<string, unknown>;

const MAX_TIME = 8_640_000_000_000_000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const CARD_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;

export function is_object(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** An integer of at least `min`. */
export function is_count(value: unknown, min = 0): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min;
}

/** Whole milliseconds since the epoch, 1 to 8,640,000,000,000,000. */
export function is_time(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= MAX_TIME;
}

export function is_uuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

export function is_card_id(value: unknown): value is string {
  return typeof value === 'string' && CARD_ID.test(value);
}

/** A text of `min` to `max` Unicode code points. */
export function is_text(value: unknown, max: number, min = 0): value is string {
  if (typeof value !== 'string') return false;
  const length = [...value].length;
  return length >= min && length <= max;
}

/** Null or a text of 1 to `max` code points. */
export function is_name(value: unknown, max: number): value is string | null {
  return value === null || is_text(value, max, 1);
}

export function is_remote(value: unknown): value is string {
  return is_text(value, 128, 1);
}

/** Null or a preview line of at most 160 code points. */
export function is_preview(value: unknown): value is string | null {
  return value === null || is_text(value, 160);
}

/** Distinct values, in the order given. */
export function distinct(values: readonly unknown[]): boolean {
  return new Set(values).size === values.length;
}

const CARD_BYTES = 65_536;
const encoder = new TextEncoder();

const LIST_LIMITS: [key: string, max: number][] = [
  ['words', 40],
  ['forms', 12],
  ['examples', 8],
  ['compare', 6],
  ['tags', 16],
];

function parts_within(words: unknown): boolean {
  return !Array.isArray(words) || words.every((word) => !is_object(word) || !Array.isArray(word.parts) || word.parts.length <= 8);
}

/** A card with the format fields it came with, as one of these dialogs shows it. */
export interface PreviewCard {
  card: CardRecord;
  format: number;
  language: string;
  custom_languages: Fields;
}

/** Whether `card` with these format fields can be shown: its JSON is at most 65,536 bytes, a one-card
 * deck holding it passes the deck check, and its lists stay within what the faces show. */
export function check_preview_card(card: unknown, format: unknown, language: unknown, custom: unknown): PreviewCard | null {
  if (!is_object(card)) return null;
  if (custom !== undefined && custom !== null && !is_object(custom)) return null;
  let json: string;
  try {
    json = JSON.stringify(card);
  } catch {
    return null;
  }
  if (encoder.encode(json).length > CARD_BYTES) return null;
  for (const [key, max] of LIST_LIMITS) {
    const list = card[key];
    if (Array.isArray(list) && list.length > max) return null;
  }
  if (!parts_within(card.words)) return null;
  if (Array.isArray(card.examples) && !card.examples.every((example) => !is_object(example) || parts_within(example.words))) {
    return null;
  }
  const languages = is_object(custom) ? custom : {};
  if (!valid_deck(format, language, languages, [card])) return null;
  return { card: card as unknown as CardRecord, format: format as number, language: language as string, custom_languages: languages };
}

/** Whether these format fields with these cards form a deck the deck check accepts. */
export function valid_deck(format: unknown, language: unknown, custom: Fields, cards: unknown[]): boolean {
  const deck: Fields = { format, id: 'preview', title: 'Preview', language, cards };
  if (format === 3) deck.custom_languages = custom;
  return validate_deck(deck);
}

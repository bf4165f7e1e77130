// The card as the editor edits it: a form with a text box for every answer language, examples
// with stable keys, and the rules that make a form, check it, build the card back from it, guess
// its kind, choose a new card's id and compare cards.
import type { CardRecord } from '../controls/card_record';
import { BackendError } from '../lib/backend';

export type Kind = 'basic' | 'word' | 'phrase' | 'grammar';
export const KINDS: readonly Kind[] = ['basic', 'word', 'phrase', 'grammar'];

type Localized = Record<string, string>;
type CardExample = NonNullable<CardRecord['examples']>[number];

export interface ExampleRow {
  key: number;
  text: string;
  meaning: Localized;
  origin: CardExample | null;
}

export interface CardForm {
  text: string;
  kind: Kind;
  meaning: Localized;
  note: Localized;
  romanization: string;
  pos: string;
  lemma: string;
  hanja: string;
  register: string;
  examples: ExampleRow[];
  reverse: boolean | null;
}

export type Problem = 'front' | 'text' | 'back' | 'translation' | 'example' | 'long';

/** The longest text a field may hold, in code points after trimming and NFC. */
export const LONGEST = 2000;

let keys = 0;

const empty_map = (languages: readonly string[]): Localized =>
  Object.fromEntries(languages.map((tag) => [tag, '']));

export function new_form(languages: readonly string[], kind: Kind = 'word'): CardForm {
  return {
    text: '',
    kind,
    meaning: empty_map(languages),
    note: empty_map(languages),
    romanization: '',
    pos: '',
    lemma: '',
    hanja: '',
    register: '',
    examples: [],
    reverse: null,
  };
}

export function new_example(languages: readonly string[]): ExampleRow {
  return { key: ++keys, text: '', meaning: empty_map(languages), origin: null };
}

function filled(map: Readonly<Record<string, unknown>> | null | undefined, languages: readonly string[]): Localized {
  const result: Localized = {};
  for (const [tag, text] of Object.entries(map ?? {})) if (typeof text === 'string' && text !== '') result[tag] = text;
  for (const tag of languages) if (!Object.hasOwn(result, tag)) result[tag] = '';
  return result;
}

const text_of = (value: unknown): string => (typeof value === 'string' ? value : '');

export function form_from_card(card: CardRecord, languages: readonly string[]): CardForm {
  const kind = KINDS.includes(card.kind as Kind) ? (card.kind as Kind) : 'basic';
  return {
    text: text_of(card.text),
    kind,
    meaning: filled(card.meaning, languages),
    note: filled(card.note, languages),
    romanization: text_of(card.romanization),
    pos: text_of(card.pos),
    lemma: text_of(card.lemma),
    hanja: text_of(card.hanja),
    register: text_of(card.register),
    examples: (card.examples ?? []).map((example) => ({
      key: ++keys,
      text: text_of(example.text),
      meaning: filled(example.meaning, languages),
      origin: example,
    })),
    reverse: typeof card.reverse === 'boolean' ? card.reverse : null,
  };
}

function distinct(tags: readonly string[]): string[] {
  return tags.filter((tag, index) => tag !== '' && tags.indexOf(tag) === index);
}

export interface AnswerLanguageInput {
  declared: readonly string[] | null;
  basic: boolean;
  deckLanguage: string;
  own: readonly string[];
  written: readonly string[];
  preferred: readonly string[];
}

/** The languages a card of the deck offers a text box for. */
export function answer_languages(input: AnswerLanguageInput): string[] {
  if (input.declared && input.declared.length > 0) return [...input.declared];
  const list = distinct([...(input.basic ? [input.deckLanguage] : []), ...input.own, ...input.written]);
  if (list.length > 0) return list;
  return [input.preferred[0] ?? input.deckLanguage];
}

const has_text = (value: unknown): boolean => typeof value === 'string' && value.trim() !== '';

function written_in(map: unknown, into: Set<string>): void {
  if (typeof map !== 'object' || map === null) return;
  for (const [tag, text] of Object.entries(map)) if (has_text(text)) into.add(tag);
}

/** Every language a card has text in. */
export function written_languages(card: CardRecord | null): string[] {
  const found = new Set<string>();
  if (!card) return [];
  written_in(card.meaning, found);
  written_in(card.note, found);
  written_in(card.literal, found);
  written_in(card.pattern, found);
  for (const word of card.words ?? []) {
    written_in(word.gloss, found);
    written_in((word as { note?: unknown }).note, found);
    for (const part of (word as { parts?: { gloss?: unknown }[] }).parts ?? []) written_in(part?.gloss, found);
  }
  for (const form of card.forms ?? []) written_in(form.label, found);
  for (const example of card.examples ?? []) {
    written_in(example.meaning, found);
    for (const word of example.words ?? []) written_in(word.gloss, found);
  }
  for (const comparison of card.compare ?? []) {
    written_in(comparison.meaning, found);
    written_in(comparison.note, found);
  }
  return [...found];
}

/** The languages a save of `card` adds to its deck: written now, neither known to the deck (its
 * declared answer languages, else its languages) nor written in the card before. */
export function added_languages(card: CardRecord, known: readonly string[], before: CardRecord | null): string[] {
  const earlier = new Set(written_languages(before));
  return written_languages(card).filter((tag) => !known.includes(tag) && !earlier.has(tag));
}

export function offered_languages(offered: readonly string[], card: readonly string[], added: readonly string[]): string[] {
  return distinct([...offered, ...card, ...added]);
}

export function default_kind(purpose: string | null | undefined, deckLanguage: string, basicLanguages: readonly string[]): Kind {
  if (purpose === 'general') return 'basic';
  if (purpose === 'language') return 'word';
  return basicLanguages.includes(deckLanguage) ? 'basic' : 'word';
}

export function guess_kind(text: string): Kind {
  const trimmed = text.trim();
  if (trimmed.startsWith('~') || trimmed.startsWith('-')) return 'grammar';
  if (/\s/u.test(trimmed) || /[?!.]$/u.test(trimmed)) return 'phrase';
  return 'word';
}

/** The answer language to show first. */
export function first_language(
  offered: readonly string[],
  preferred: string | null,
  meanings: Readonly<Record<string, unknown>> | null,
): string | null {
  if (meanings) {
    const written = Object.keys(meanings).filter((tag) => has_text(meanings[tag]));
    if (preferred !== null && offered.includes(preferred) && written.includes(preferred)) return preferred;
    if (written.length > 0) return written[0];
    return offered[0] ?? null;
  }
  if (preferred !== null && offered.includes(preferred)) return preferred;
  return offered[0] ?? null;
}

const length_of = (text: string): number => [...text.trim().normalize('NFC')].length;
const any_text = (map: Localized): boolean => Object.values(map).some(has_text);

export function form_problem(form: CardForm): Problem | null {
  const basic = form.kind === 'basic';
  if (!has_text(form.text)) return basic ? 'front' : 'text';
  if (!any_text(form.meaning)) return basic ? 'back' : 'translation';
  if (form.examples.some((example) => has_text(example.text) && !any_text(example.meaning))) return 'example';
  const texts = [form.text, ...Object.values(form.meaning), ...Object.values(form.note)];
  if (!basic) {
    texts.push(form.romanization, form.lemma, form.hanja);
    for (const example of form.examples) texts.push(example.text, ...Object.values(example.meaning));
  }
  if (texts.some((text) => length_of(text) > LONGEST)) return 'long';
  return null;
}

function trimmed_map(map: Localized): Localized | undefined {
  const result: Localized = {};
  for (const [tag, text] of Object.entries(map)) if (text.trim() !== '') result[tag] = text.trim();
  return Object.keys(result).length > 0 ? result : undefined;
}

const BASIC_DROPS = ['pos', 'lemma', 'romanization', 'hanja', 'register', 'pattern', 'literal', 'words', 'forms', 'examples', 'compare'];

/** The card a form stands for; fields the editor does not show come from the card it was made
 * from. */
export function build_card(form: CardForm, base: CardRecord | null, id: string): CardRecord {
  const text = form.text.trim();
  const card: Record<string, unknown> = { ...(base ?? {}) };
  const examples = form.examples
    .filter((row) => row.text.trim() !== '')
    .map((row) => {
      const example: Record<string, unknown> = { text: row.text.trim() };
      const meaning = trimmed_map(row.meaning);
      if (meaning) example.meaning = meaning;
      if (row.origin?.register) example.register = row.origin.register;
      if (row.origin?.words && row.origin.text === example.text) example.words = row.origin.words;
      return example;
    });
  const set = (key: string, value: unknown) => {
    card[key] = value;
  };
  set('id', id);
  set('kind', form.kind);
  set('text', text);
  if (!(base && base.text === text)) delete card.words;
  set('meaning', trimmed_map(form.meaning));
  set('note', trimmed_map(form.note));
  for (const key of ['romanization', 'lemma', 'hanja'] as const) set(key, form[key].trim() || undefined);
  set('pos', form.pos || undefined);
  set('register', form.register || undefined);
  set('examples', examples);
  set('reverse', form.reverse);
  if (form.kind === 'basic') for (const key of BASIC_DROPS) delete card[key];
  for (const [key, value] of Object.entries(card)) {
    if (value === null || value === undefined || (Array.isArray(value) && value.length === 0)) delete card[key];
  }
  return card as unknown as CardRecord;
}

const SLUG_MAX = 48;
const LATIN_ONLY = /^[\p{Script=Latin}\p{Nd}\p{P}\p{M}\s]*$/u;

/** A text as part of an id: letters without accents, lower case, words joined by "-"; empty when
 * nothing of it is left. */
export function slug(text: string): string {
  const parts = text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .split(/[^a-z0-9]+/);
  while (parts.length > 0 && parts[0] === '') parts.shift();
  while (parts.length > 0 && parts[parts.length - 1] === '') parts.pop();
  return parts.join('-').slice(0, SLUG_MAX).replace(/-+$/, '');
}

const random_part = (): string => {
  const [value] = crypto.getRandomValues(new Uint32Array(1));
  return (value % 36 ** 6).toString(36).padStart(6, '0');
};

/** The id of a new card: the slug of its romanization, or of a front written in Latin letters;
 * else, or when taken, "c-" and six random base-36 digits not yet taken. */
export function new_card_id(form: Pick<CardForm, 'text' | 'romanization'>, taken: Iterable<string>, random = random_part): string {
  const used = new Set(taken);
  const romanization = form.romanization.trim();
  const source = romanization !== '' ? romanization : LATIN_ONLY.test(form.text) ? form.text : '';
  const base = slug(source);
  if (base !== '' && !used.has(base)) return base;
  for (;;) {
    const id = `c-${random()}`;
    if (!used.has(id)) return id;
  }
}

function canonical(value: unknown): unknown {
  if (typeof value === 'string') return value.normalize('NFC');
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value === 'object' && value !== null) {
    const result: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      const member = (value as Record<string, unknown>)[key];
      if (member === null || member === undefined || (Array.isArray(member) && member.length === 0)) continue;
      result[key] = canonical(member);
    }
    return result;
  }
  return value;
}

export function cards_equal(a: unknown, b: unknown): boolean {
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

/** Saves a card; a "conflict" whose stored card equals the one sent (an earlier try that reached
 * the deck unseen) counts as done. Answers the save's reply, or null for such a repeat. */
export async function save_checked<T>(
  card: CardRecord,
  save: () => Promise<T>,
  stored: () => Promise<readonly unknown[]>,
): Promise<T | null> {
  try {
    return await save();
  } catch (error) {
    if (!(error instanceof BackendError) || error.code !== 'conflict') throw error;
    let cards: readonly unknown[];
    try {
      cards = await stored();
    } catch {
      throw error;
    }
    const same = cards.find((entry) => (entry as { id?: unknown } | null)?.id === card.id);
    if (same !== undefined && cards_equal(same, card)) return null;
    throw error;
  }
}

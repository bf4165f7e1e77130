// The rows of a change's detail: for each version of the card (before, in the file, on the
// service), its non-empty fields in a fixed order, the union of the rows over the versions in order
// of first appearance, one value per version, and the language the row's values are written in.
import type { Messages } from '../lib/i18n/catalog';

export interface DetailRow {
  key: string;
  label: string;
  values: (string | null)[];
  /** The language of the values: the deck's for the card's own texts, a translation's own; null
   * for values in the interface's words or in no known language. */
  lang: string | null;
}

type Card = Record<string, unknown>;

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function localized(value: unknown): [string, string][] {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return [];
  return Object.entries(value as Record<string, unknown>).flatMap(([tag, entry]) => {
    const said = text(entry);
    return said === null ? [] : [[tag, said] as [string, string]];
  });
}

function texts_of(value: unknown): string | null {
  if (!Array.isArray(value)) return null;
  const parts = value
    .map((item) => (typeof item === 'object' && item !== null ? text((item as Card).text) : null))
    .filter((part): part is string => part !== null);
  return parts.length === 0 ? null : parts.join(' · ');
}

function own(table: Record<string, string>, key: unknown): string | null {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : null;
}

interface Field {
  key: string;
  label: string;
  value: string;
  lang: string | null;
}

/** The labelled fields of one version, in their fixed order; the card's own texts (front, forms,
 * examples and the like) are in the deck's language `deck`. */
function fields(card: Card, m: Messages, name: (tag: string) => string, deck: string | null): Field[] {
  const editor = m.editing.editor;
  const face = m.study.card;
  const review = m.review;
  const rows: Field[] = [];
  const add = (key: string, label: string, value: string | null, lang: string | null = null) => {
    if (value !== null) rows.push({ key, label, value, lang });
  };
  const per_language = (key: string, label: string, value: unknown) => {
    for (const [tag, said] of localized(value)) add(`${key}/${tag}`, `${label} · ${name(tag)}`, said, tag);
  };
  add('kind', editor.kind, own(editor.kinds, card.kind) ?? text(card.kind));
  add('text', editor.front, text(card.text), deck);
  per_language('meaning', editor.translation, card.meaning);
  add('pos', editor.pos, own(face.pos, card.pos) ?? text(card.pos));
  add('lemma', editor.lemma, text(card.lemma), deck);
  add('romanization', editor.romanization, text(card.romanization));
  add('hanja', editor.hanja, text(card.hanja), deck);
  add('register', editor.register, own(face.registers, card.register) ?? text(card.register));
  per_language('pattern', review.fieldPattern, card.pattern);
  per_language('literal', review.fieldLiteral, card.literal);
  per_language('note', editor.note, card.note);
  add('words', review.fieldWords, texts_of(card.words), deck);
  add('forms', face.forms, texts_of(card.forms), deck);
  add('examples', face.examples, texts_of(card.examples), deck);
  add('compare', face.compare, texts_of(card.compare), deck);
  const tags = Array.isArray(card.tags) ? card.tags.map(text).filter((tag): tag is string => tag !== null) : [];
  add('tags', review.fieldTags, tags.length === 0 ? null : tags.join(', '));
  if (typeof card.reverse === 'boolean') add('reverse', review.fieldReverse, card.reverse ? review.reverseOn : review.reverseOff);
  return rows;
}

/** The detail's rows over the given versions (null for a version that does not exist), the card's
 * own texts in the deck's language `deck`. */
export function detail_rows(
  versions: readonly unknown[],
  m: Messages,
  name: (tag: string) => string,
  deck: string | null,
): DetailRow[] {
  const rows = new Map<string, DetailRow>();
  versions.forEach((version, index) => {
    if (typeof version !== 'object' || version === null || Array.isArray(version)) return;
    for (const { key, label, value, lang } of fields(version as Card, m, name, deck)) {
      let row = rows.get(key);
      if (!row) rows.set(key, (row = { key, label, values: versions.map(() => null), lang }));
      row.values[index] = value;
    }
  });
  return [...rows.values()];
}

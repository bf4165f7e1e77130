import { describe, expect, it } from 'vitest';
// @ts-expect-error: the generator is a plain script without types.
import { generate } from '../scripts/deck_check.mjs';
import generated from '../src/sharing/deck_check.generated.js?raw';
import schema from '../src/sharing/deck.schema.json?raw';
import { validate_deck } from '../src/sharing/deck_check';

const CUSTOM = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';

function card(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: 'c1', kind: 'word', text: '사과', meaning: { en: 'apple' }, ...extra };
}

function deck(extra: Record<string, unknown> = {}, cards: unknown[] = [card()]): Record<string, unknown> {
  return { format: 3, id: 'preview', title: 'Preview', language: 'ko', custom_languages: {}, cards, ...extra };
}

function languages(count: number): Record<string, string> {
  const tags = ['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl', 'cs', 'sk', 'hu', 'ro', 'bg', 'el'];
  return Object.fromEntries(tags.slice(0, count).map((tag) => [tag, 'x']));
}

const cases: { name: string; value: unknown; valid: boolean }[] = [
  { name: 'a format-3 preview with custom_languages an empty object', value: deck(), valid: true },
  { name: 'a deck without cards (an absent history version)', value: deck({}, []), valid: true },
  { name: 'a format-2 deck with a basic card', value: deck({ format: 2, custom_languages: undefined }, [card({ kind: 'basic' })]), valid: true },
  { name: 'a format-1 deck with a basic card', value: deck({ format: 1, custom_languages: undefined }, [card({ kind: 'basic' })]), valid: false },
  { name: 'format 1 with a word card', value: deck({ format: 1, custom_languages: undefined }), valid: true },
  { name: 'format 2 with language zh-Hant', value: deck({ format: 2, custom_languages: undefined, language: 'zh-Hant' }), valid: false },
  { name: 'format 3 with language zh-Hant', value: deck({ language: 'zh-Hant' }), valid: true },
  { name: 'format 2 with purpose null (present counts)', value: deck({ format: 2, custom_languages: undefined, purpose: null }), valid: false },
  { name: 'format 2 with custom_languages', value: deck({ format: 2 }), valid: false },
  { name: 'a Localized of 16 languages', value: deck({}, [card({ meaning: languages(16) })]), valid: true },
  { name: 'a Localized of 17 languages', value: deck({}, [card({ meaning: languages(17) })]), valid: false },
  { name: 'an empty Localized', value: deck({}, [card({ meaning: {} })]), valid: false },
  { name: 'a Text of 2000 emoji (surrogate pairs)', value: deck({ title: '😀'.repeat(2000) }), valid: true },
  { name: 'a Text of 2001 emoji', value: deck({ title: '😀'.repeat(2001) }), valid: false },
  { name: 'a Text of spaces only', value: deck({ title: '   ' }), valid: false },
  { name: 'a custom name with U+200E', value: deck({ custom_languages: { [CUSTOM]: { name: 'Elvish\u200e' } } }), valid: false },
  { name: 'a custom name with a lone surrogate', value: deck({ custom_languages: { [CUSTOM]: { name: 'Elv\ud800ish' } } }), valid: false },
  { name: 'a custom name of 40 characters', value: deck({ custom_languages: { [CUSTOM]: { name: 'e'.repeat(40) } } }), valid: true },
  { name: 'a custom name of 41 characters', value: deck({ custom_languages: { [CUSTOM]: { name: 'e'.repeat(41) } } }), valid: false },
  { name: 'a custom definition under a standard tag', value: deck({ custom_languages: { en: { name: 'English' } } }), valid: false },
  { name: 'a custom id in upper case', value: deck({ custom_languages: { [CUSTOM.toUpperCase().replace('X-FW', 'x-fw')]: { name: 'E' } } }), valid: false },
  { name: 'a card with an unknown property', value: deck({}, [card({ colour: 'red' })]), valid: false },
  { name: 'a deck with reverse null', value: deck({ reverse: null }), valid: false },
  { name: 'a card with reverse null', value: deck({}, [card({ reverse: null })]), valid: true },
  { name: 'a basic card with a pos', value: deck({}, [card({ kind: 'basic', pos: 'noun' })]), valid: false },
  { name: 'a basic card with pos null', value: deck({}, [card({ kind: 'basic', pos: null })]), valid: true },
  { name: 'a deck id that starts with a dash', value: deck({ id: '-preview' }), valid: false },
  { name: 'format 1.5', value: deck({ format: 1.5 }), valid: false },
  { name: 'format NaN', value: deck({ format: Number.NaN }), valid: false },
  { name: 'format 4', value: deck({ format: 4 }), valid: false },
  { name: 'a missing title', value: deck({ title: undefined }), valid: false },
  { name: 'answer_languages of 17', value: deck({ answer_languages: Object.keys(languages(17)) }), valid: false },
  { name: 'answer_languages null', value: deck({ answer_languages: null }), valid: true },
  { name: 'an array in place of the deck', value: [deck()], valid: false },
  { name: 'null', value: null, valid: false },
  { name: 'a string', value: 'deck', valid: false },
  { name: 'cards as an object', value: deck({ cards: { 0: card() } }), valid: false },
];

describe('validate_deck', () => {
  it.each(cases)('$name: $valid', ({ value, valid }) => {
    expect(validate_deck(value)).toBe(valid);
    if (valid) expect(validate_deck.errors).toBeNull();
    else expect(validate_deck.errors?.length).toBeGreaterThan(0);
  });

  it('reports where and why a value was refused', () => {
    expect(validate_deck(deck({}, [card({ 'a/b~c': 1 })]))).toBe(false);
    expect(validate_deck.errors?.[0]).toMatchObject({
      instancePath: '/cards/0',
      keyword: 'additionalProperties',
      params: { additionalProperty: 'a/b~c' },
      message: 'must NOT have additional properties',
    });
    expect(validate_deck({ format: 3 })).toBe(false);
    expect(validate_deck.errors?.[0].message).toBe("must have required property 'id'");
  });

  it('never throws, even on a value whose getter does', () => {
    const hostile = deck();
    Object.defineProperty(hostile, 'title', {
      enumerable: true,
      get() {
        throw new Error('no');
      },
    });
    expect(validate_deck(hostile)).toBe(false);
    expect(validate_deck(new Proxy({}, { ownKeys: () => { throw new Error('no'); } }))).toBe(false);
  });

  it('is the code generated from the schema copy', () => {
    expect(generated).toBe(generate(schema));
  });
});

import { describe, expect, it } from 'vitest';
import {
  answer_languages,
  build_card,
  cards_equal,
  default_kind,
  first_language,
  form_from_card,
  form_problem,
  guess_kind,
  new_card_id,
  new_example,
  new_form,
  save_checked,
  type CardForm,
} from '../src/editing/card_form';
import { EditorMemory, MEMORY_KEY, memory_scope } from '../src/editing/editor_memory';
import { BackendError } from '../src/lib/backend';
import { MemoryStorage } from './fake_bridge';

const form = (extra: Partial<CardForm>): CardForm => ({ ...new_form(['en']), ...extra });

describe('the id of a new card', () => {
  it.each([
    { name: 'a romanization of two words', text: '생각', romanization: 'saeng gak', id: 'saeng-gak' },
    { name: 'a Latin front with a cedilla and a question mark', text: 'Ça va?', romanization: '', id: 'ca-va' },
    { name: 'a front that starts with punctuation', text: '¿Qué tal?', romanization: '', id: 'que-tal' },
    { name: 'digits and spaces', text: '  10 Apples  ', romanization: '', id: '10-apples' },
    { name: 'a long front is cut to 48 characters without a trailing hyphen', text: `${'a'.repeat(47)} bcd`, romanization: '', id: 'a'.repeat(47) },
  ])('$name -> $id', ({ text, romanization, id }) => {
    expect(new_card_id({ text, romanization }, [])).toBe(id);
  });

  it.each([
    { name: 'Hangul without romanization', text: '생각', romanization: '', taken: [] as string[] },
    { name: 'only punctuation', text: '?!', romanization: '', taken: [] },
    { name: 'a taken slug', text: 'hello', romanization: '', taken: ['hello'] },
  ])('$name gives "c-" and six base-36 characters', ({ text, romanization, taken }) => {
    expect(new_card_id({ text, romanization }, taken)).toMatch(/^c-[0-9a-z]{6}$/);
  });

  it('draws again until the random id is free and pads it with zeros', () => {
    const draws = ['00000a', '00000b'];
    expect(new_card_id({ text: '생각', romanization: '' }, ['c-00000a'], () => draws.shift()!)).toBe('c-00000b');
  });
});

describe('the problem of a form', () => {
  const long = 'x'.repeat(2001);
  it.each([
    { name: 'basic without front', form: form({ kind: 'basic' }), problem: 'front' },
    { name: 'word without front', form: form({ kind: 'word' }), problem: 'text' },
    { name: 'basic without back', form: form({ kind: 'basic', text: 'q' }), problem: 'back' },
    { name: 'word without translation', form: form({ text: 'q', meaning: { en: '  ' } }), problem: 'translation' },
    { name: 'an untranslated example', form: form({ text: 'q', meaning: { en: 'a' }, examples: [{ ...new_example(['en']), text: 's' }] }), problem: 'example' },
    { name: '2,000 characters pass', form: form({ text: 'q', meaning: { en: 'a' }, note: { en: ` ${'é'.repeat(2000)} ` } }), problem: null },
    { name: 'a 2,001-character note', form: form({ text: 'q', meaning: { en: 'a' }, note: { en: long } }), problem: 'long' },
    { name: 'a long romanization of a word', form: form({ text: 'q', meaning: { en: 'a' }, romanization: long }), problem: 'long' },
    { name: 'a basic card ignores its hidden romanization', form: form({ kind: 'basic', text: 'q', meaning: { en: 'a' }, romanization: long }), problem: null },
  ])('$name -> $problem', ({ form: value, problem }) => {
    expect(form_problem(value)).toBe(problem);
  });
});

describe('building the card', () => {
  const base = {
    id: 'old',
    kind: 'word',
    text: '사과',
    meaning: { en: 'apple' },
    words: [{ text: '사과' }],
    tags: ['fruit'],
    pattern: { en: 'N' },
    examples: [{ text: '사과 주세요', meaning: { en: 'An apple, please' }, register: 'polite', words: [{ text: '사과' }] }],
  };

  it('keeps hidden fields, the words of an unchanged text and an example origin', () => {
    const value = form_from_card(base, ['en', 'de']);
    value.meaning.de = ' Apfel ';
    const card = build_card(value, base, 'old');
    expect(card).toEqual({ ...base, meaning: { en: 'apple', de: 'Apfel' } });
  });

  it('drops the words once the text changes, and empty fields', () => {
    const value = form_from_card(base, ['en']);
    value.text = ' 배 ';
    value.examples[0].text = '배 주세요';
    const card = build_card(value, base, 'old');
    expect(card.words).toBeUndefined();
    expect(card.text).toBe('배');
    expect(card.examples).toEqual([{ text: '배 주세요', meaning: { en: 'An apple, please' }, register: 'polite' }]);
    expect(Object.keys(card)).not.toContain('note');
  });

  it('never gives a basic card examples or language details', () => {
    const value = form({ kind: 'basic', text: 'q', meaning: { en: 'a' }, romanization: 'r', pos: 'noun', examples: [{ ...new_example(['en']), text: 's', meaning: { en: 't' } }] });
    const card = build_card(value, base, 'id');
    expect(card).toEqual({ id: 'id', kind: 'basic', text: 'q', meaning: { en: 'a' }, tags: ['fruit'] });
  });
});

describe('kinds and languages', () => {
  it.each([
    { purpose: 'general', language: 'ko', kind: 'basic' },
    { purpose: 'language', language: 'en', kind: 'word' },
    { purpose: null, language: 'en', kind: 'basic' },
    { purpose: null, language: 'ko', kind: 'word' },
  ])('default kind of purpose $purpose in $language -> $kind', ({ purpose, language, kind }) => {
    expect(default_kind(purpose, language, ['en'])).toBe(kind);
  });

  it.each([
    ['잘 지내요?', 'phrase'],
    ['~는데', 'grammar'],
    ['-(으)세요', 'grammar'],
    ['사과', 'word'],
    ['Bonjour!', 'phrase'],
  ])('%s is guessed as %s', (text, kind) => expect(guess_kind(text)).toBe(kind));

  it.each([
    { name: 'declared languages win', input: { declared: ['de'], basic: true, own: ['en'], written: ['fr'] }, result: ['de'] },
    { name: 'basic cards offer the deck language first', input: { declared: null, basic: true, own: ['en'], written: ['fr', 'en'] }, result: ['ko', 'en', 'fr'] },
    { name: 'else own and written', input: { declared: [], basic: false, own: ['en'], written: ['fr'] }, result: ['en', 'fr'] },
    { name: 'else the first preferred', input: { declared: null, basic: false, own: [], written: [] }, result: ['es'] },
  ])('answer languages: $name', ({ input, result }) => {
    expect(answer_languages({ deckLanguage: 'ko', preferred: ['es'], ...input })).toEqual(result);
  });

  it.each([
    { preferred: 'de', meanings: { en: 'x', de: 'y' }, first: 'de' },
    { preferred: 'de', meanings: { en: 'x', de: '' }, first: 'en' },
    { preferred: 'fr', meanings: null, first: 'en' },
    { preferred: 'de', meanings: null, first: 'de' },
  ])('shows $first first for $preferred over $meanings', ({ preferred, meanings, first }) => {
    expect(first_language(['en', 'de'], preferred, meanings)).toBe(first);
  });
});

describe('cards compared and saved with a conflict check', () => {
  const card = { id: 'a', kind: 'basic', text: 'Cafe\u0301', meaning: { en: 'x' } };
  it('treats NFC forms, key order and empty members as equal', () => {
    expect(cards_equal(card, { meaning: { en: 'x' }, text: 'Café', kind: 'basic', id: 'a', tags: [], note: null })).toBe(true);
    expect(cards_equal(card, { ...card, meaning: { en: 'y' } })).toBe(false);
  });

  const conflict = () => Promise.reject(new BackendError('changed', 'conflict'));
  it('counts a conflict over an equal stored card as done', async () => {
    await expect(save_checked(card, conflict, async () => [{ ...card, text: 'Café' }])).resolves.toBeNull();
  });
  it.each([
    { name: 'a different stored card', stored: async () => [{ ...card, text: 'other' }] },
    { name: 'no stored card', stored: async () => [] },
    { name: 'a failed read', stored: () => Promise.reject(new Error('gone')) },
  ])('keeps the conflict with $name', async ({ stored }) => {
    await expect(save_checked(card, conflict, stored)).rejects.toMatchObject({ code: 'conflict' });
  });
});

describe('the editor memory', () => {
  const scope = memory_scope(null, '/lib');
  it('remembers per scope and deck, and drops the oldest of 201 languages', () => {
    const storage = new MemoryStorage();
    let now = 0;
    const memory = new EditorMemory(storage, () => ++now);
    for (let i = 0; i < 201; i += 1) memory.chooseLanguage(scope, `deck-${i}`, 'de');
    expect(memory.language(scope, 'deck-0')).toBeNull();
    expect(memory.language(scope, 'deck-1')).toBe('de');
    expect(memory.language(scope, 'deck-200')).toBe('de');
    expect(memory.language(memory_scope('acc', '/lib'), 'deck-200')).toBeNull();
    memory.addedTo(scope, 'deck-7');
    expect(memory.lastDeck(scope)).toBe('deck-7');
    expect(memory.lastDeck(memory_scope(null, ''))).toBeNull();
  });

  it.each([
    { name: 'a record over 262,144 characters', text: JSON.stringify({ decks: { [scope]: { value: 'd', at: 1 } }, pad: 'x'.repeat(262_144) }) },
    { name: 'a record that is no JSON', text: '{' },
    { name: 'a record that is an array', text: '[]' },
    { name: 'an entry without a time', text: JSON.stringify({ decks: { [scope]: { value: 'd' } } }) },
    { name: 'an entry with a long value', text: JSON.stringify({ decks: { [scope]: { value: 'd'.repeat(129), at: 1 } } }) },
  ])('ignores $name', ({ text }) => {
    const storage = new MemoryStorage();
    storage.setItem(MEMORY_KEY, text);
    expect(new EditorMemory(storage).lastDeck(scope)).toBeNull();
  });

  it('survives a storage that fails', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    storage.failReads = true;
    const memory = new EditorMemory(storage);
    expect(() => memory.addedTo(scope, 'd')).not.toThrow();
    expect(memory.lastDeck(scope)).toBeNull();
  });
});

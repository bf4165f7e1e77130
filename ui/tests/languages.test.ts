import { describe, expect, it } from 'vitest';
import {
  clean_name,
  custom_names,
  direction,
  is_custom_id,
  LANGUAGES,
  languageName,
  minimal,
  native_name,
  new_custom_id,
  ordered_tags,
  same_language,
  search,
  title_language,
  titled,
} from '../src/controls/languages';
import { pick } from '../src/controls/pick';

const CUSTOM = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';
const OTHER = 'x-fw-ffffffff-00000000-ffffffff-00000000';

function all_candidates(locale = 'en', custom: string[] = []): string[] {
  return [...custom, ...ordered_tags(locale)];
}

describe('the built-in list', () => {
  it('holds 174 languages with unique tags, each with English and native names', () => {
    expect(LANGUAGES).toHaveLength(174);
    expect(new Set(LANGUAGES.map((row) => row.tag)).size).toBe(174);
    for (const row of LANGUAGES) {
      expect(row.english, row.tag).not.toBe('');
      expect(native_name(row.tag), row.tag).toBeTruthy();
    }
    expect(ordered_tags('de')).toHaveLength(174);
  });
});

describe('naming', () => {
  const cases: { tag: string; locale: string; definitions?: Record<string, { name: string }>; name: string }[] = [
    { tag: 'de', locale: 'en', name: 'German' },
    { tag: 'de', locale: 'fr', name: 'allemand' },
    { tag: 'ko', locale: 'ko', name: '한국어' },
    { tag: CUSTOM, locale: 'en', definitions: { [CUSTOM]: { name: 'Elvish' } }, name: 'Elvish' },
    { tag: CUSTOM, locale: 'en', name: 'Unnamed language' },
    { tag: CUSTOM, locale: 'de', name: 'Unbenannte Sprache' },
    { tag: CUSTOM, locale: 'pt', name: 'Unnamed language' },
    // The platform has no name of its own: the list's English name, else the tag.
    { tag: 'tok', locale: 'en', name: 'Toki Pona' },
    { tag: 'qqq', locale: 'en', name: 'qqq' },
  ];
  it.each(cases)('$tag in $locale is $name', ({ tag, locale, definitions, name }) => {
    expect(languageName(tag, locale, definitions)).toBe(name);
  });

  it('gives no native name to custom languages and the language’s own name to others', () => {
    expect(native_name(CUSTOM)).toBeNull();
    expect(native_name('ko')).toBe('한국어');
    expect(native_name('ase')).toBe('American Sign Language');
  });

  it('tells shared custom names apart by the decks they come from', () => {
    const names = custom_names(
      { [CUSTOM]: { name: 'Elvish' }, [OTHER]: { name: 'ÉLVISH' } },
      { [CUSTOM]: 'Tolkien', [OTHER]: ['Games', 'Poems'] },
    );
    expect(names).toEqual({ [CUSTOM]: 'Elvish · Tolkien', [OTHER]: 'ÉLVISH · Games, Poems' });
    expect(custom_names({ [CUSTOM]: { name: 'Elvish' } }, { [CUSTOM]: 'Tolkien' })).toEqual({ [CUSTOM]: 'Elvish' });
  });
});

describe('direction, scripts and minimal forms', () => {
  it.each(['ar', 'he', 'fa', 'ur', 'dv', 'ckb', 'yi', 'fa-AF'])('%s is right to left', (tag) => {
    expect(direction(tag)).toBe('rtl');
  });
  it.each(['sr-Latn', 'sr', 'en', 'ko', 'zh-Hant'])('%s is left to right', (tag) => {
    expect(direction(tag)).toBe('ltr');
  });
  it('leaves custom and unparsable tags to the text', () => {
    expect(direction(CUSTOM)).toBe('auto');
    expect(direction('not a tag')).toBe('auto');
  });
  it('minimises likely subtags', () => {
    expect(minimal('en-Latn-US')).toBe('en');
    expect(minimal('zh-Hant-TW')).toBe('zh-TW');
    expect(minimal(CUSTOM)).toBe(CUSTOM);
    expect(minimal('%%')).toBe('%%');
  });
  it('tells the same language by primary subtag and likely script', () => {
    expect(same_language('pt-BR', 'pt')).toBe(true);
    expect(same_language('zh-Hant', 'zh-Hans')).toBe(false);
    expect(same_language('sr', 'sr-Latn')).toBe(false);
    expect(same_language(CUSTOM, CUSTOM)).toBe(true);
    expect(same_language(CUSTOM, OTHER)).toBe(false);
  });
});

describe('the language of a deck title', () => {
  // A title takes the deck's language where its Han characters need that language's forms.
  it.each([
    ['yue', { lang: 'yue' }],
    ['zh-Hant', { lang: 'zh-Hant' }],
    ['zh-Hans', { lang: 'zh-Hans' }],
    ['nan', { lang: 'nan' }],
    ['ja', { lang: 'ja' }],
    ['ko', {}],
    ['en', {}],
    ['ar', {}],
    [null, {}],
  ])('a deck in %s', (tag, attributes) => {
    expect(title_language(tag)).toEqual(attributes);
  });
  it('gives a custom language none', () => {
    expect(title_language(CUSTOM)).toEqual({});
  });

  // Inside the interface's words, the title alone takes the deck's language.
  const korean_object = (title: string) => `${title}${/[가-힣]$/.test(title) && (title.charCodeAt(title.length - 1) - 0xac00) % 28 !== 0 ? '을' : '를'} 삭제할까요?`;
  it.each([
    ['the title between words', (title: string) => `Delete ${title}?`, '日本語', 'ja', [{ text: 'Delete ' }, { text: '日本語', lang: 'ja' }, { text: '?' }]],
    ['the title first', (title: string) => `${title} を削除しますか？`, '廣東話 今日', 'yue', [{ text: '廣東話 今日', lang: 'yue' }, { text: ' を削除しますか？' }]],
    ['the title alone', (title: string) => title, '漢字', 'zh-Hant', [{ text: '漢字', lang: 'zh-Hant' }]],
    ['a title the words around it also hold', (title: string) => `Delete ${title}?`, 'e', 'ja', [{ text: 'Delete ' }, { text: 'e', lang: 'ja' }, { text: '?' }]],
    ['a Korean deck', (title: string) => `Delete ${title}?`, '漢字', 'ko', [{ text: 'Delete 漢字?' }]],
    ['a deck of no known language', (title: string) => `Delete ${title}?`, '漢字', null, [{ text: 'Delete 漢字?' }]],
    ['words that change with the title', korean_object, '日本 책', 'ja', [{ text: '日本 책을 삭제할까요?' }]],
    ['words without the title', () => 'Delete the deck?', '日本', 'ja', [{ text: 'Delete the deck?' }]],
    ['the title twice', (title: string) => `${title} (${title})`, '日本', 'ja', [{ text: '日本 (日本)' }]],
  ])('cuts %s', (_, template, title, language, parts) => {
    expect(titled(template, title, language)).toEqual(parts);
  });
});

describe('custom ids and names', () => {
  it('makes ids from a UUID', () => {
    expect(new_custom_id('0123ABCD-0123-abcd-0123-ABCD0123abcd')).toBe('x-fw-0123abcd-0123abcd-0123abcd-0123abcd');
    expect(is_custom_id(new_custom_id())).toBe(true);
  });
  const cases: { text: string; name: string | null }[] = [
    { text: 'E'.repeat(45), name: 'E'.repeat(40) },
    { text: '\u0001\u0002\u007f\u0085', name: null },
    { text: '  Old\t\n  Norse  ', name: 'Old Norse' },
    { text: 'Ele\u202evish\u2066', name: 'Elevish' },
    { text: 'e\u0301', name: 'é' },
    { text: `${'😀'.repeat(39)} x`, name: '😀'.repeat(39) },
    { text: '', name: null },
  ];
  it.each(cases)('cleans $text', ({ text, name }) => {
    expect(clean_name(text)).toBe(name);
  });
});

describe('search', () => {
  const cases: { text: string; locale: string; first: string }[] = [
    { text: 'farsi', locale: 'en', first: 'fa' },
    { text: 'deutsch', locale: 'en', first: 'de' },
    { text: 'allemand', locale: 'en', first: 'de' },
    { text: 'pt-br', locale: 'en', first: 'pt-BR' },
    { text: 'Koreanisch', locale: 'en', first: 'ko' },
    { text: 'espanol', locale: 'en', first: 'es' },
    { text: '中文', locale: 'en', first: 'zh-Hans' },
  ];
  it.each(cases)('$text finds $first first ($locale)', ({ text, locale, first }) => {
    const result = search(text, all_candidates(locale), locale);
    expect(result.tags[0]).toBe(first);
  });

  it('ranks a later key (another interface language) after a first key', () => {
    // "allemand" is only the French name: a later key, so it scores below an exact first key.
    const result = search('allemand', ['gsw', 'de'], 'en');
    expect(result.tags[0]).toBe('de');
    expect(result.exists).toBe(true);
  });

  it('returns the candidates unchanged for an empty text and says whether the text exists', () => {
    expect(search('  ', ['ko', 'en'], 'en')).toEqual({ tags: ['ko', 'en'], exists: false });
    expect(search('Elvish', all_candidates('en', [CUSTOM]), 'en', { [CUSTOM]: { name: 'Elvish' } })).toMatchObject({
      tags: [CUSTOM],
      exists: true,
    });
    const missing = search('Quenya', all_candidates('en'), 'en');
    expect(missing).toEqual({ tags: [], exists: false });
    expect(search('ko', all_candidates('en'), 'en').exists).toBe(true);
  });

  it('keeps the candidates’ order among equal scores', () => {
    expect(search('norsk', ['nn', 'nb'], 'en').tags).toEqual(['nn', 'nb']);
  });
});

describe('pick', () => {
  const cases: {
    name: string;
    map: Record<string, string> | null;
    lang: string;
    fallbacks?: string[];
    picked: { text: string; lang: string } | null;
  }[] = [
    { name: 'no map', map: null, lang: 'en', picked: null },
    { name: 'the exact tag', map: { de: 'Haus', en: 'house' }, lang: 'en', picked: { text: 'house', lang: 'en' } },
    { name: 'same language and likely script', map: { de: 'Haus', 'pt-BR': 'casa' }, lang: 'pt', picked: { text: 'casa', lang: 'pt-BR' } },
    {
      name: 'zh-Hant over only zh-Hans takes the last rule',
      map: { en: '', 'zh-Hans': '汉' },
      lang: 'zh-Hant',
      fallbacks: [],
      picked: { text: '汉', lang: 'zh-Hans' },
    },
    {
      name: 'zh-Hant prefers a fallback to zh-Hans',
      map: { 'zh-Hans': '汉', ja: '漢' },
      lang: 'zh-Hant',
      fallbacks: ['ja'],
      picked: { text: '漢', lang: 'ja' },
    },
    { name: 'empty English gives German', map: { en: '', de: 'Haus' }, lang: 'en', picked: { text: 'Haus', lang: 'de' } },
    { name: 'fallbacks in order', map: { fr: 'maison', de: 'Haus' }, lang: 'ko', fallbacks: ['de', 'fr'], picked: { text: 'Haus', lang: 'de' } },
    { name: 'custom tags match only themselves', map: { [OTHER]: 'x', en: 'y' }, lang: CUSTOM, fallbacks: ['en'], picked: { text: 'y', lang: 'en' } },
    { name: 'only empty entries', map: { en: '', de: '' }, lang: 'en', picked: null },
  ];
  it.each(cases)('$name', ({ map, lang, fallbacks, picked }) => {
    expect(pick(map, lang, fallbacks)).toEqual(picked);
  });
});

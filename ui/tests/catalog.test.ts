import { describe, expect, it } from 'vitest';
import {
  choose_locale,
  estimate_minutes,
  formats,
  INTERVAL_WORDS,
  library_file_title,
  LOCALES,
  messages,
  type Locale,
} from '../src/lib/i18n/catalog';
import { counter } from '../src/lib/i18n/counts';

// Every key path of a table, with the parameter count of each text that takes values.
function shape(table: unknown, prefix = ''): string[] {
  if (typeof table === 'function') return [`${prefix}(${table.length})`];
  if (typeof table !== 'object' || table === null) return [prefix];
  return Object.keys(table)
    .sort()
    .flatMap((key) => shape((table as Record<string, unknown>)[key], prefix ? `${prefix}.${key}` : key));
}

// Every text of a table with sample values, to find empty or untranslated ones.
function texts(table: unknown, prefix = ''): [string, string][] {
  if (typeof table === 'function') {
    const sample = (table as (...args: unknown[]) => unknown)(...Array.from({ length: table.length }, () => 2));
    return [[prefix, String(sample)]];
  }
  if (typeof table === 'string') return [[prefix, table]];
  return Object.entries(table as Record<string, unknown>).flatMap(([key, value]) =>
    texts(value, prefix ? `${prefix}.${key}` : key),
  );
}

describe('message tables', () => {
  const english = shape(messages('en'));

  it.each(LOCALES.filter((l) => l !== 'en'))('%s has exactly the English keys', (locale) => {
    expect(shape(messages(locale))).toEqual(english);
  });

  it.each(LOCALES)('%s names its own locale and has no empty text', (locale) => {
    const table = messages(locale);
    expect(table.locale).toBe(locale);
    for (const [path, text] of texts(table)) expect(text.trim(), path).not.toBe('');
  });

  // Texts that may read the same as in English: names, key caps and words borrowed as they are.
  const sameAsEnglish = new Set(['locale', 'time.dateLocale', 'keys.ctrl', 'keys.alt', 'keys.esc', 'keys.space',
    'keys.enter', 'updates.title', 'updates.label', 'updates.product', 'updates.megabytes', 'time.seconds',
    'time.minutes', 'time.hours', 'time.inMinutes', 'time.inHours', 'time.inLater', 'pages.suggestions.label',
    'pages.suggestions.details', 'study.card.form',
    'study.card.pos.interjection', 'study.card.pos.numeral', 'study.card.registers.formal', 'study.card.hanja',
    'study.card.literally', 'study.card.spaceKey', 'editing.editor.optional', 'editing.editor.hanja',
    'editing.editor.none', 'editing.editor.note', 'editing.import.fields.note', 'editing.decks.inCard',
    'editing.import.more', 'editing.import.name', 'settings.studying.standard', 'settings.studying.personal',
    'settings.legal.title', 'deck.viewer.untitled', 'deck.export.formats', 'deck.export.anki.name',
    'deck.menu.suggestions', 'review.ok', 'trash.page']);
  it.each(LOCALES.filter((l) => l !== 'en'))('%s translates every other text', (locale) => {
    const english = new Map(texts(messages('en')));
    const untranslated = texts(messages(locale))
      .filter(([path, text]) => !sameAsEnglish.has(path) && english.get(path) === text)
      .map(([path]) => path);
    expect(untranslated).toEqual([]);
  });

  it('gives English for a language it does not have', () => {
    expect(messages('pt')).toBe(messages('en'));
  });
});

describe('choose_locale', () => {
  const cases: { candidates: (string | null)[]; locale: Locale }[] = [
    { candidates: ['pt-BR', 'de_AT'], locale: 'de' },
    { candidates: ['zh-CN'], locale: 'en' },
    { candidates: [' JA-jp '], locale: 'ja' },
    { candidates: ['ko_KR.UTF-8'], locale: 'ko' },
    { candidates: [null, 'fr'], locale: 'fr' },
    { candidates: ['esperanto', 'es'], locale: 'es' },
    { candidates: [], locale: 'en' },
  ];
  it.each(cases)('$candidates -> $locale', ({ candidates, locale }) => {
    expect(choose_locale(candidates)).toBe(locale);
  });
});

describe('formats in every locale', () => {
  const MIN = 60_000;
  const DAY = 86_400_000;
  const expected: Record<Locale, string[]> = {
    //   30 s,  90 min,      44 days,         45 days,           400 d,   0.5 d,  3,660,000 ms,    7,200,000 ms, 45 s,  12345,  1 day ahead
    en: ['now', 'in 2 h', 'in 44 days', 'in 1.5mo', '1.1y', '<1d', '1 h 1 min', '2 h', '45 s', '12,345', 'in 1 day'],
    de: ['jetzt', 'in 2 Std.', 'in 44 Tagen', 'in 1,5 Mon', '1,1 J', '<1 T', '1 Std. 1 Min.', '2 Std.', '45 s', '12.345', 'in 1 Tag'],
    fr: ['maintenant', 'dans 2 h', 'dans 44 jours', 'dans 1,5 mois', '1,1 an', '<1 j', '1 h 1 min', '2 h', '45 s', '12\u202f345', 'dans 1 jour'],
    es: ['ahora', 'en 2 h', 'en 44 días', 'en 1,5 m', '1,1 a', '<1 d', '1 h 1 min', '2 h', '45 s', '12.345', 'en 1 día'],
    ko: ['지금', '2시간 후', '44일 후', '1.5개월 후', '1.1년', '<1일', '1시간 1분', '2시간', '45초', '12,345', '1일 후'],
    ja: ['今', '2時間後', '44日後', '1.5か月後', '1.1年', '<1日', '1時間1分', '2時間', '45秒', '12,345', '1日後'],
  };
  it.each(LOCALES)('%s', (locale) => {
    const fmt = formats(messages(locale).time, INTERVAL_WORDS[locale]);
    const now = Date.UTC(2026, 5, 1);
    expect([
      fmt.dueIn(now + 30_000, now),
      fmt.dueIn(now + 90 * MIN, now),
      fmt.dueIn(now + 44 * DAY, now),
      fmt.dueIn(now + 45 * DAY, now),
      fmt.interval(400),
      fmt.interval(0.5),
      fmt.duration(3_660_000),
      fmt.duration(7_200_000),
      fmt.duration(45_000),
      fmt.number(12345),
      fmt.dueIn(now + DAY, now),
    ]).toEqual(expected[locale]);
  });

  // The time may end in an abbreviation's full stop, which must not be doubled.
  const nextReview: Record<Locale, string> = {
    en: 'Next review in 11 h.',
    de: 'Nächste Wiederholung in 11 Std.',
    fr: 'Prochaine révision dans 11 h.',
    es: 'Próximo repaso en 11 h.',
    ko: '다음 복습: 11시간 후.',
    ja: '次の復習：11時間後。',
  };
  it.each(LOCALES)('%s: Today’s next review in 11 hours is one sentence with one full stop', (locale) => {
    const m = messages(locale);
    const now = Date.UTC(2026, 5, 1);
    expect(m.pages.today.nextReview(formats(m.time, INTERVAL_WORDS[locale]).dueIn(now + 11 * 60 * MIN, now))).toBe(nextReview[locale]);
  });

  const intervals: { days: number; text: string }[] = [
    { days: 0.99, text: '<1d' },
    { days: 1, text: '1d' },
    { days: 29.6, text: '30d' },
    { days: 30, text: '1mo' },
    { days: 61, text: '2mo' },
    { days: 200, text: '7mo' },
    { days: 365, text: '1y' },
    { days: 1000, text: '2.7y' },
  ];
  it.each(intervals)('interval($days) in English is $text', ({ days, text }) => {
    expect(formats(messages('en').time, INTERVAL_WORDS.en).interval(days)).toBe(text);
  });

  const plurals: { locale: Locale; count: number; text: string }[] = [
    { locale: 'en', count: 1, text: '1 day' },
    { locale: 'en', count: 0, text: '0 days' },
    { locale: 'de', count: 2, text: '2 Tage' },
    { locale: 'fr', count: 0, text: '0 jour' },
    { locale: 'fr', count: 1, text: '1 jour' },
    { locale: 'fr', count: 2, text: '2 jours' },
    { locale: 'es', count: 0, text: '0 días' },
    { locale: 'ko', count: 1200, text: '1,200일' },
    { locale: 'ja', count: 1, text: '1日' },
  ];
  it.each(plurals)('$locale counts $count days as $text', ({ locale, count, text }) => {
    expect(messages(locale).time.days(count)).toBe(text);
  });

  it('writes the year of a short date only when it is not the current one', () => {
    const fmt = formats(messages('en').time, INTERVAL_WORDS.en);
    const now = new Date(2026, 11, 13);
    expect(fmt.shortDate(new Date(2026, 2, 4), now)).toBe('4 Mar');
    expect(fmt.shortDate(new Date(2025, 2, 4), now)).toBe('4 Mar 2025');
  });
});

describe('numbers written without a locale format', () => {
  // Small whole counts skip the Intl format; every value must still read exactly as the locale's
  // own format writes it, on both sides of the plain range and for the values it must not take.
  const values = [0, -0, 1, 7, 999, 1000, 1234, 12345, 999.5, 0.25, 2.75, -1, -999, 1e21, Number.NaN, Infinity];
  it.each(LOCALES)('%s', (locale) => {
    const fmt = formats(messages(locale).time, INTERVAL_WORDS[locale]);
    const dateLocale = messages(locale).time.dateLocale;
    const grouped = new Intl.NumberFormat(dateLocale);
    const oneDecimal = new Intl.NumberFormat(dateLocale, { maximumFractionDigits: 1 });
    const written = values.map((value) => [fmt.number(value), counter(dateLocale)(value)]);
    expect(written).toEqual(values.map((value) => [grouped.format(value), oneDecimal.format(value)]));
  });
});

describe('library_file_title and estimate_minutes', () => {
  it.each([
    ['Shared decks/Korean.JSON', 'Korean'],
    ['C:\\decks\\Spanish verbs.json', 'Spanish verbs'],
    ['.json', '.json'],
    ['notes.json.bak', 'notes.json.bak'],
  ])('%s is titled %s', (file, title) => {
    expect(library_file_title(file)).toBe(title);
  });

  it.each([
    [0, 1],
    [1, 1],
    [100, 13],
    [450, 60],
  ])('%i cards take %i minutes', (cards, minutes) => {
    expect(estimate_minutes(cards)).toBe(minutes);
  });
});

import { describe, expect, it } from 'vitest';
import {
  activity_grid,
  activity_level,
  forecast,
  greeting,
  GREETINGS,
  hero_case,
  period_of,
  study_language,
  type GreetingInputs,
} from '../src/pages/today';
import { estimate_minutes } from '../src/lib/i18n/catalog';

describe('period of the day', () => {
  it.each([
    [0, 'night'],
    [4, 'night'],
    [5, 'morning'],
    [10, 'morning'],
    [11, 'day'],
    [16, 'day'],
    [17, 'evening'],
    [21, 'evening'],
    [22, 'night'],
    [23, 'night'],
  ] as const)('%i h is %s', (hour, period) => {
    expect(period_of(hour)).toBe(period);
  });
});

describe('study language', () => {
  const decks = (...languages: string[]) => languages.map((language) => ({ language }));
  it.each([
    { name: 'the most frequent unanswered language', decks: decks('ko', 'ja', 'ko'), answers: ['en'], study: 'ko' },
    { name: 'a tie goes to the one met first', decks: decks('ja', 'ko', 'ko', 'ja'), answers: ['en'], study: 'ja' },
    { name: 'answer languages match by language part', decks: decks('de-AT', 'de_CH'), answers: ['DE'], study: null },
    { name: 'answered decks do not count', decks: decks('en', 'en', 'fr'), answers: ['en-GB'], study: 'fr' },
    { name: 'no decks, no study language', decks: [], answers: ['en'], study: null },
  ])('$name', ({ decks, answers, study }) => {
    expect(study_language(decks, answers)).toBe(study);
  });
});

describe('greeting', () => {
  const base: GreetingInputs = {
    hour: 8,
    decks: [],
    answers: ['en'],
    answer: 'en',
    locale: 'en',
    inStudyLanguage: true,
  };
  const cases: { name: string; inputs: Partial<GreetingInputs>; text: string; lang: string; translation: string | null; words: number }[] = [
    {
      name: 'Korean decks, English answers, German interface: Korean with words and an English line',
      inputs: { decks: [{ language: 'ko' }, { language: 'ko-KR' }], locale: 'de' },
      text: '좋은 아침이에요',
      lang: 'ko',
      translation: 'Good morning',
      words: 2,
    },
    {
      name: 'German decks answered in German follow the interface',
      inputs: { decks: [{ language: 'de' }], answers: ['de', 'en'], answer: 'de', locale: 'fr', hour: 23 },
      text: 'Encore debout\u202f?',
      lang: 'fr',
      translation: null,
      words: 0,
    },
    {
      name: 'off in the settings: the interface language',
      inputs: { decks: [{ language: 'ko' }], inStudyLanguage: false, locale: 'ja', hour: 12 },
      text: 'こんにちは',
      lang: 'ja',
      translation: null,
      words: 0,
    },
    {
      name: 'a study language without a greeting falls back to the interface',
      inputs: { decks: [{ language: 'it' }], locale: 'es', hour: 18 },
      text: 'Buenas tardes',
      lang: 'es',
      translation: null,
      words: 0,
    },
    {
      name: 'an interface language without a greeting gives English',
      inputs: { locale: 'pt-BR', hour: 3 },
      text: 'Still up?',
      lang: 'en',
      translation: null,
      words: 0,
    },
    {
      name: 'the translation falls back to the first entry for an answer language without one',
      inputs: { decks: [{ language: 'ja' }], answers: ['it'], answer: 'it', locale: 'en', hour: 12 },
      text: 'こんにちは',
      lang: 'ja',
      translation: 'Hello',
      words: 0,
    },
    {
      name: 'night in Korean carries three words',
      inputs: { decks: [{ language: 'ko' }], hour: 2 },
      text: '아직 안 자요?',
      lang: 'ko',
      translation: 'Still up?',
      words: 3,
    },
  ];
  it.each(cases)('$name', ({ inputs, text, lang, translation, words }) => {
    const result = greeting({ ...base, ...inputs });
    expect(result.text).toBe(text);
    expect(result.lang).toBe(lang);
    expect(result.translation?.text ?? null).toBe(translation);
    expect(result.words).toHaveLength(words);
  });

  it('every Korean word is found in its greeting in order', () => {
    for (const period of ['morning', 'day', 'evening', 'night'] as const) {
      const result = greeting({ ...base, hour: { morning: 6, day: 12, evening: 18, night: 1 }[period], decks: [{ language: 'ko' }] });
      let at = 0;
      for (const word of result.words) {
        const found = GREETINGS[period].ko.indexOf(word.text, at);
        expect(found, word.text).toBeGreaterThanOrEqual(at);
        at = found + word.text.length;
      }
    }
  });
});

describe('hero case', () => {
  it.each([
    [{ decks: 0, unavailable: 2, folderProblem: true, toStudy: 0 }, 'folder'],
    [{ decks: 0, unavailable: 1, folderProblem: false, toStudy: 0 }, 'unavailable'],
    [{ decks: 0, unavailable: 0, folderProblem: false, toStudy: 0 }, 'empty'],
    [{ decks: 3, unavailable: 0, folderProblem: true, toStudy: 0 }, 'caught-up'],
    [{ decks: 3, unavailable: 1, folderProblem: true, toStudy: 4 }, 'study'],
  ] as const)('%o -> %s', (inputs, hero) => {
    expect(hero_case(inputs)).toBe(hero);
  });

  it.each([
    [1, 1],
    [7, 1],
    [8, 1],
    [60, 8],
    [200, 27],
  ])('%i cards take about %i minutes', (cards, minutes) => {
    expect(estimate_minutes(cards)).toBe(minutes);
  });
});

describe('activity grid', () => {
  it.each([
    [0, 0],
    [1, 1],
    [8, 1],
    [9, 2],
    [20, 2],
    [21, 3],
    [35, 3],
    [36, 4],
  ])('%i answers are level %i', (count, level) => {
    expect(activity_level(count)).toBe(level);
  });

  // 2026-05-24 is a Sunday; 139 days later is 2026-10-10, a Saturday.
  const sunday_first = new Date(2026, 9, 10, 23, 30);

  it('a first day on Sunday sits in row 6 of column 0, and 140 days fill 21 columns', () => {
    const grid = activity_grid(Array(140).fill(0), sunday_first);
    expect(grid.cells[0].date.getDay()).toBe(0);
    expect([grid.cells[0].column, grid.cells[0].row]).toEqual([0, 6]);
    expect([grid.cells[1].column, grid.cells[1].row]).toEqual([1, 0]);
    expect(grid.columns).toBe(21);
    expect(grid.cells.at(-1)!.date.getDate()).toBe(10);
  });

  it.each([
    { name: 'a Monday start fills whole weeks', now: new Date(2026, 9, 11, 1), days: 140, columns: 20, first: [0, 0] },
    { name: 'one day is one cell', now: new Date(2026, 9, 14, 12), days: 1, columns: 1, first: [0, 2] },
    { name: 'no days, no columns', now: new Date(2026, 9, 14, 12), days: 0, columns: 0, first: null },
  ])('$name', ({ now, days, columns, first }) => {
    const grid = activity_grid(Array(days).fill(1), now);
    expect(grid.columns).toBe(columns);
    expect(grid.cells[0] ? [grid.cells[0].column, grid.cells[0].row] : null).toEqual(first);
  });

  it('counts days across a change of clock time without losing or doubling one', () => {
    // Central Europe leaves summer time on 2026-10-25; the days stay one apart whatever the zone.
    const grid = activity_grid(Array(14).fill(0), new Date(2026, 10, 1, 9));
    const dates = grid.cells.map((cell) => `${cell.date.getMonth() + 1}-${cell.date.getDate()}`);
    expect(new Set(dates).size).toBe(14);
    expect(dates[0]).toBe('10-19');
    expect(dates.at(-1)).toBe('11-1');
  });

  it('labels a month over the first week column that starts in it', () => {
    const grid = activity_grid(Array(140).fill(0), sunday_first);
    const labels = grid.months.map((month) => [month.column, month.date.getMonth() + 1, month.date.getDate()]);
    // The first cell (24 May) is past the 7th, so May gets no label; June starts in the week of
    // Monday 1 June, column 2.
    expect(labels[0]).toEqual([2, 6, 1]);
    expect(labels.map(([, month]) => month)).toEqual([6, 7, 8, 9, 10]);
  });
});

describe('forecast', () => {
  it.each([
    { counts: [0, 0, 0, 0, 0, 0, 0], scale: 5, heights: [0, 0, 0, 0, 0, 0, 0], total: 0 },
    { counts: [1, 2, 3, 4, 5, 0, 0], scale: 5, heights: [0.2, 0.4, 0.6, 0.8, 1, 0, 0], total: 15 },
    { counts: [20, 10, 0, 5, 0, 0, 0], scale: 20, heights: [1, 0.5, 0, 0.25, 0, 0, 0], total: 35 },
  ])('$counts scales against $scale', ({ counts, scale, heights, total }) => {
    const result = forecast(counts);
    expect(result.scale).toBe(scale);
    expect(result.bars.map((bar) => bar.height)).toEqual(heights);
    expect(result.total).toBe(total);
  });
});

// What the Today page shows, worked out from the library view, the settings and the clock: the
// greeting and its language, which hero case applies, the activity grid of past days and the
// forecast of the coming week.
import { pick } from '../controls/pick';

export type Period = 'morning' | 'day' | 'evening' | 'night';
export type GreetingLanguage = 'en' | 'de' | 'fr' | 'es' | 'ja' | 'ko';

const GREETING_LANGUAGES: readonly GreetingLanguage[] = ['en', 'de', 'fr', 'es', 'ja', 'ko'];

/** The part of the day an hour of local time falls in. */
export function period_of(hour: number): Period {
  if (hour >= 5 && hour < 11) return 'morning';
  if (hour >= 11 && hour < 17) return 'day';
  if (hour >= 17 && hour < 22) return 'evening';
  return 'night';
}

export const GREETINGS: Record<Period, Record<GreetingLanguage, string>> = {
  morning: {
    en: 'Good morning',
    de: 'Guten Morgen',
    fr: 'Bonjour',
    es: 'Buenos días',
    ja: 'おはようございます',
    ko: '좋은 아침이에요',
  },
  day: { en: 'Hello', de: 'Hallo', fr: 'Bonjour', es: 'Hola', ja: 'こんにちは', ko: '안녕하세요' },
  evening: {
    en: 'Good evening',
    de: 'Guten Abend',
    fr: 'Bonsoir',
    es: 'Buenas tardes',
    ja: 'こんばんは',
    ko: '좋은 저녁이에요',
  },
  night: {
    en: 'Still up?',
    de: 'Noch wach?',
    fr: 'Encore debout\u202f?',
    es: '¿Aún sin dormir?',
    ja: 'まだ起きていますか？',
    ko: '아직 안 자요?',
  },
};

/** Glosses of a greeting word, keyed by language. */
export type Glosses = Record<'en' | 'de' | 'fr' | 'es' | 'ja', string>;

export interface GreetingWord {
  text: string;
  gloss: Glosses;
  lemma?: string;
  pos?: string;
  parts?: { text: string; gloss: Glosses }[];
}

const GOOD: GreetingWord = {
  text: '좋은',
  gloss: { en: 'good', de: 'gut', fr: 'bon', es: 'bueno', ja: '良い' },
  lemma: '좋다',
  parts: [
    { text: '좋-', gloss: { en: 'be good', de: 'gut sein', fr: 'être bon', es: 'ser bueno', ja: '良い' } },
    {
      text: '-은',
      gloss: {
        en: 'describes a noun',
        de: 'beschreibt ein Nomen',
        fr: 'qualifie un nom',
        es: 'describe un sustantivo',
        ja: '名詞を修飾する',
      },
    },
  ],
};

const IS_POLITE: Glosses = {
  en: 'is (polite)',
  de: 'ist (höflich)',
  fr: 'est (poli)',
  es: 'es (cortés)',
  ja: 'です（丁寧）',
};

/** The Korean greetings' words, for the hoverable breakdown. */
export const KOREAN_WORDS: Record<Period, GreetingWord[]> = {
  morning: [
    GOOD,
    {
      text: '아침이에요',
      gloss: { en: 'it’s morning', de: 'es ist Morgen', fr: 'c’est le matin', es: 'es de mañana', ja: '朝です' },
      lemma: '아침',
      parts: [
        { text: '아침', gloss: { en: 'morning', de: 'Morgen', fr: 'matin', es: 'mañana', ja: '朝' } },
        { text: '-이에요', gloss: IS_POLITE },
      ],
    },
  ],
  day: [
    {
      text: '안녕하세요',
      gloss: {
        en: 'are you well',
        de: 'geht es Ihnen gut',
        fr: 'allez-vous bien',
        es: '¿está bien?',
        ja: 'お元気ですか',
      },
      lemma: '안녕하다',
      parts: [
        {
          text: '안녕하-',
          gloss: { en: 'be at peace', de: 'in Frieden sein', fr: 'être en paix', es: 'estar en paz', ja: '安らかである' },
        },
        {
          text: '-세요',
          gloss: {
            en: 'polite, honouring',
            de: 'höflich, ehrend',
            fr: 'poli, honorifique',
            es: 'cortés, honorífico',
            ja: '丁寧・尊敬',
          },
        },
      ],
    },
  ],
  evening: [
    GOOD,
    {
      text: '저녁이에요',
      gloss: { en: 'it’s evening', de: 'es ist Abend', fr: 'c’est le soir', es: 'es de tarde', ja: '夕方です' },
      lemma: '저녁',
      parts: [
        { text: '저녁', gloss: { en: 'evening', de: 'Abend', fr: 'soir', es: 'tarde', ja: '夕方' } },
        { text: '-이에요', gloss: IS_POLITE },
      ],
    },
  ],
  night: [
    { text: '아직', gloss: { en: 'still, yet', de: 'noch', fr: 'encore', es: 'todavía', ja: 'まだ' }, pos: 'adverb' },
    { text: '안', gloss: { en: 'not', de: 'nicht', fr: 'ne … pas', es: 'no', ja: '〜ない' }, pos: 'adverb' },
    {
      text: '자요',
      gloss: { en: 'sleeping', de: 'schlafen', fr: 'dormir', es: 'dormir', ja: '寝ています' },
      lemma: '자다',
      parts: [
        { text: '자-', gloss: { en: 'sleep', de: 'schlafen', fr: 'dormir', es: 'dormir', ja: '寝る' } },
        {
          text: '-아요',
          gloss: {
            en: 'polite present; 자 + 아요 → 자요',
            de: 'höfliches Präsens; 자 + 아요 → 자요',
            fr: 'présent poli ; 자 + 아요 → 자요',
            es: 'presente cortés; 자 + 아요 → 자요',
            ja: '丁寧な現在形。자 + 아요 → 자요',
          },
        },
      ],
    },
  ],
};

/** The language part of a tag: before the first "-" or "_", lower-cased. */
export function primary(tag: string): string {
  return tag.split(/[-_]/, 1)[0].toLowerCase();
}

function is_greeting_language(value: string): value is GreetingLanguage {
  return (GREETING_LANGUAGES as readonly string[]).includes(value);
}

/** The language most decks are studied in that is none of the answer languages (by language
 * part), the one met first winning a tie; null when there is none. */
export function study_language(decks: readonly { language: string }[], answers: readonly string[]): string | null {
  const answered = new Set(answers.map(primary));
  const counts = new Map<string, number>();
  for (const deck of decks) {
    if (typeof deck.language !== 'string' || answered.has(primary(deck.language))) continue;
    counts.set(deck.language, (counts.get(deck.language) ?? 0) + 1);
  }
  // The map keeps the order languages were met in, so a later one wins only with more decks.
  let best: string | null = null;
  for (const [language, count] of counts) {
    if (best === null || count > counts.get(best)!) best = language;
  }
  return best;
}

export interface Greeting {
  text: string;
  lang: GreetingLanguage;
  /** The Korean words of the breakdown; empty for other languages. */
  words: GreetingWord[];
  /** The same greeting in the answer language, when the greeting is in a language the learner
   * neither reads the interface in nor answers in. */
  translation: { text: string; lang: string } | null;
}

export interface GreetingInputs {
  hour: number;
  decks: readonly { language: string }[];
  /** The answer languages of the settings. */
  answers: readonly string[];
  /** The current answer language. */
  answer: string;
  locale: string;
  inStudyLanguage: boolean;
}

export function greeting({ hour, decks, answers, answer, locale, inStudyLanguage }: GreetingInputs): Greeting {
  const period = period_of(hour);
  const studied = inStudyLanguage ? study_language(decks, answers) : null;
  const candidates = [studied === null ? null : primary(studied), primary(locale)];
  const lang = candidates.find((value): value is GreetingLanguage => value !== null && is_greeting_language(value)) ?? 'en';
  const known = new Set([primary(locale), ...answers.map(primary)]);
  const translated = known.has(lang) ? null : pick(GREETINGS[period], answer);
  return {
    text: GREETINGS[period][lang],
    lang,
    words: lang === 'ko' ? KOREAN_WORDS[period] : [],
    translation: translated && { text: translated.text, lang: translated.lang },
  };
}

export type HeroCase = 'folder' | 'unavailable' | 'empty' | 'caught-up' | 'study';

export interface HeroInputs {
  decks: number;
  unavailable: number;
  folderProblem: boolean;
  toStudy: number;
}

/** The first case that matches, in the order the page checks them. */
export function hero_case({ decks, unavailable, folderProblem, toStudy }: HeroInputs): HeroCase {
  if (decks === 0 && folderProblem) return 'folder';
  if (decks === 0 && unavailable > 0) return 'unavailable';
  if (decks === 0) return 'empty';
  return toStudy === 0 ? 'caught-up' : 'study';
}

/** A count of answers as one of five shades. */
export function activity_level(count: number): 0 | 1 | 2 | 3 | 4 {
  if (count <= 0) return 0;
  if (count <= 8) return 1;
  if (count <= 20) return 2;
  if (count <= 35) return 3;
  return 4;
}

export interface ActivityCell {
  date: Date;
  count: number;
  level: 0 | 1 | 2 | 3 | 4;
  column: number;
  row: number;
}

export interface ActivityGrid {
  cells: ActivityCell[];
  columns: number;
  /** The columns that carry a month's name, with a date in that month. */
  months: { column: number; date: Date }[];
}

/** Places the days of `counts` (oldest first, the last one today) in week columns that start on
 * Monday. Days are counted back from noon of today, so a change of clock time in between moves
 * no day. */
export function activity_grid(counts: readonly number[], now: Date): ActivityGrid {
  const n = counts.length;
  const anchor = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
  const day = (i: number) =>
    new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate() - (n - 1 - i), 12);
  const cells: ActivityCell[] = [];
  if (n === 0) return { cells, columns: 0, months: [] };
  const offset = (day(0).getDay() + 6) % 7;
  for (let i = 0; i < n; i += 1) {
    const count = counts[i];
    cells.push({ date: day(i), count, level: activity_level(count), column: Math.floor((i + offset) / 7), row: (i + offset) % 7 });
  }
  const months: { column: number; date: Date }[] = [];
  let previous: Date | null = null;
  for (const cell of cells) {
    if (cell !== cells[0] && cell.row !== 0) continue;
    if ((previous === null || previous.getMonth() !== cell.date.getMonth()) && cell.date.getDate() <= 7) {
      months.push({ column: cell.column, date: cell.date });
    }
    previous = cell.date;
  }
  return { cells, columns: cells[n - 1].column + 1, months };
}

export interface Forecast {
  scale: number;
  /** Each day's count and its bar's height as a share of the chart. */
  bars: { count: number; height: number }[];
  total: number;
}

export function forecast(counts: readonly number[]): Forecast {
  const scale = Math.max(5, ...counts);
  return {
    scale,
    bars: counts.map((count) => ({ count, height: count / scale })),
    total: counts.reduce((sum, count) => sum + count, 0),
  };
}

/** The interface locales that have a short word for tomorrow; the others name the weekday. */
export const SHORT_TOMORROW: ReadonlySet<string> = new Set(['en', 'ko', 'ja']);

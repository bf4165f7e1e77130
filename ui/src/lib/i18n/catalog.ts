// The interface languages, how the current one is chosen, their message tables and the formats
// of numbers, dates, durations and relative times built on them.
import { en } from './en';
import { number_writer, once } from './counts';
import { load_once } from '../load_once';
import { access_en } from './access/en';
import { deck_en } from './deck/en';
import { editing_en } from './editing/en';
import { history_en } from './history/en';
import { languages_en } from './languages/en';
import { pages_en } from './pages/en';
import { profile_en } from './profile/en';
import { review_en } from './review/en';
import { settings_en } from './settings/en';
import { sharing_en } from './sharing/en';
import { study_en } from './study/en';
import { link_en } from './study_link/en';
import { trash_en } from './trash/en';
import type { Messages } from './messages';

export type { Messages };

export const LOCALES = ['en', 'de', 'fr', 'es', 'ko', 'ja'] as const;
export type Locale = (typeof LOCALES)[number];

/** Each interface language in its own words, as the language choice shows it. */
export const LOCALE_NAMES: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  es: 'Español',
  ko: '한국어',
  ja: '日本語',
};

// English is always at hand (it is also the table of any language not loaded); each other
// language is a script of its own, loaded when it is first wanted and built on its first use, so
// that a start in one language neither loads nor builds the other five.
const TABLES: Partial<Record<Locale, () => Messages>> = {
  en: once(() => ({
    ...en,
    languages: languages_en,
    pages: pages_en,
    study: study_en,
    editing: editing_en,
    profile: profile_en,
    settings: settings_en,
    deck: deck_en,
    review: review_en,
    sharing: sharing_en,
    access: access_en,
    link: link_en,
    trash: trash_en,
    history: history_en,
  })),
};

/** Installs the table of a language from its script. */
const install = (locale: Locale) => (module: { default: () => Messages }) => {
  TABLES[locale] = once(module.default);
};

const LOADS: Record<Exclude<Locale, 'en'>, () => Promise<void>> = {
  de: load_once(() => import('./locales/de').then(install('de'))),
  fr: load_once(() => import('./locales/fr').then(install('fr'))),
  es: load_once(() => import('./locales/es').then(install('es'))),
  ko: load_once(() => import('./locales/ko').then(install('ko'))),
  ja: load_once(() => import('./locales/ja').then(install('ja'))),
};

/** Whether the table of `locale` is at hand. */
export function has_locale(locale: Locale): boolean {
  return TABLES[locale] !== undefined;
}

/** Loads the table of `locale`, once; a load that failed is tried again at the next call. */
export function load_locale(locale: Locale): Promise<void> {
  return locale === 'en' ? Promise.resolve() : LOADS[locale]();
}

function is_locale(value: string): value is Locale {
  return (LOCALES as readonly string[]).includes(value);
}

/** The first candidate whose language part is an interface language; "en" when none is. */
export function choose_locale(candidates: readonly (string | null | undefined)[]): Locale {
  for (const candidate of candidates) {
    if (typeof candidate !== 'string') continue;
    const language = candidate.trim().split(/[-_]/, 1)[0].toLowerCase();
    if (is_locale(language)) return language;
  }
  return 'en';
}

/** The table of a language; any other value, or a language not loaded yet, gives the English
 * table. */
export function messages(locale: string): Messages {
  return (TABLES[is_locale(locale) ? locale : 'en'] ?? TABLES.en!)();
}

/** The words a card's interval is written with: under a day, days, months, years. */
export interface IntervalWords {
  underDay: string;
  days: (n: string) => string;
  months: (n: string) => string;
  years: (n: string) => string;
}

export const INTERVAL_WORDS: Record<Locale, IntervalWords> = {
  en: { underDay: '<1d', days: (n) => `${n}d`, months: (n) => `${n}mo`, years: (n) => `${n}y` },
  de: { underDay: '<1 T', days: (n) => `${n} T`, months: (n) => `${n} Mon`, years: (n) => `${n} J` },
  fr: { underDay: '<1 j', days: (n) => `${n} j`, months: (n) => `${n} mois`, years: (n) => `${n} an` },
  es: { underDay: '<1 d', days: (n) => `${n} d`, months: (n) => `${n} m`, years: (n) => `${n} a` },
  ja: { underDay: '<1日', days: (n) => `${n}日`, months: (n) => `${n}か月`, years: (n) => `${n}年` },
  ko: { underDay: '<1일', days: (n) => `${n}일`, months: (n) => `${n}개월`, years: (n) => `${n}년` },
};

export interface Formats {
  dueIn(at: number, now: number): string;
  duration(ms: number): string;
  day(date: Date | number): string;
  shortDate(at: Date | number, now: Date | number): string;
  interval(days: number): string;
  number(n: number): string;
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/** The formats of one language from its time words and its card's interval words; each Intl
 * formatter is built on its first use. */
export function formats(time: Messages['time'], words: IntervalWords): Formats {
  const dateLocale = time.dateLocale;
  const oneDecimal = number_writer(dateLocale, { maximumFractionDigits: 1 });
  const grouped = number_writer(dateLocale);
  const dayFormat = once(
    () => new Intl.DateTimeFormat(dateLocale, { weekday: 'long', day: 'numeric', month: 'long' }),
  );
  const short = once(() => new Intl.DateTimeFormat(dateLocale, { day: 'numeric', month: 'short' }));
  const shortWithYear = once(
    () => new Intl.DateTimeFormat(dateLocale, { day: 'numeric', month: 'short', year: 'numeric' }),
  );

  const interval = (days: number): string => {
    if (days < 1) return words.underDay;
    if (days < 30) return words.days(oneDecimal(Math.round(days)));
    if (days < 365) {
      const months = days / 30.44;
      return words.months(oneDecimal(months < 2 ? months : Math.round(months)));
    }
    return words.years(oneDecimal(days / 365.25));
  };

  return {
    dueIn(at, now) {
      const d = at - now;
      if (d <= MINUTE) return time.now;
      const minutes = Math.round(d / MINUTE);
      if (minutes < 60) return time.inMinutes(minutes);
      const hours = Math.round(d / HOUR);
      if (hours < 24) return time.inHours(hours);
      const days = Math.round(d / DAY);
      return days < 45 ? time.inDays(days) : time.inLater(interval(days));
    },
    duration(ms) {
      const s = Math.round(ms / 1000);
      if (s < 60) return time.seconds(s);
      const m = Math.round(s / 60);
      if (m < 60) return time.minutes(m);
      return time.hours(Math.floor(m / 60), m % 60);
    },
    day: (date) => dayFormat().format(date),
    shortDate(at, now) {
      const sameYear = new Date(at).getFullYear() === new Date(now).getFullYear();
      return (sameYear ? short : shortWithYear)().format(at);
    },
    interval,
    number: grouped,
  };
}

/** A library file's display name: its last path part without a final ".json". */
export function library_file_title(file: string): string {
  const last = file.split(/[\\/]/).pop() ?? '';
  const title = last.replace(/\.json$/i, '');
  return title === '' ? last : title;
}

/** Minutes a number of cards takes at 8 seconds a card, at least 1. */
export function estimate_minutes(cards: number): number {
  return Math.max(1, Math.round((cards * 8) / 60));
}

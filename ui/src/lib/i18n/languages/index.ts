// The language controls' message tables, one per interface language, merged into the catalog.
import { once } from '../counts';
import { languages_de } from './de';
import { languages_en, type LanguageMessages } from './en';
import { languages_es } from './es';
import { languages_fr } from './fr';
import { languages_ja } from './ja';
import { languages_ko } from './ko';

export type { LanguageMessages } from './en';

export const LANGUAGE_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => LanguageMessages> = {
  en: () => languages_en,
  de: once(languages_de),
  fr: once(languages_fr),
  es: once(languages_es),
  ko: once(languages_ko),
  ja: once(languages_ja),
};

// The message tables of a shared deck's editing history, one per interface language, merged into the
// catalog.
import { once } from '../counts';
import { history_de } from './de';
import { history_en, type HistoryMessages } from './en';
import { history_es } from './es';
import { history_fr } from './fr';
import { history_ja } from './ja';
import { history_ko } from './ko';

export type { HistoryMessages } from './en';

export const HISTORY_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => HistoryMessages> = {
  en: () => history_en,
  de: once(history_de),
  fr: once(history_fr),
  es: once(history_es),
  ko: once(history_ko),
  ja: once(history_ja),
};

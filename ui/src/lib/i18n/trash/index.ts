// The message tables of a shared deck's deleted cards, one per interface language, merged into the
// catalog.
import { once } from '../counts';
import { trash_de } from './de';
import { trash_en, type TrashMessages } from './en';
import { trash_es } from './es';
import { trash_fr } from './fr';
import { trash_ja } from './ja';
import { trash_ko } from './ko';

export type { TrashMessages } from './en';

export const TRASH_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => TrashMessages> = {
  en: () => trash_en,
  de: once(trash_de),
  fr: once(trash_fr),
  es: once(trash_es),
  ko: once(trash_ko),
  ja: once(trash_ja),
};

// The message tables of file reviews, one per interface language, merged into the catalog.
import { once } from '../counts';
import { review_de } from './de';
import { review_en, type ReviewMessages } from './en';
import { review_es } from './es';
import { review_fr } from './fr';
import { review_ja } from './ja';
import { review_ko } from './ko';

export type { ReviewMessages } from './en';

export const REVIEW_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => ReviewMessages> = {
  en: () => review_en,
  de: once(review_de),
  fr: once(review_fr),
  es: once(review_es),
  ko: once(review_ko),
  ja: once(review_ja),
};

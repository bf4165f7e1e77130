// The card faces' and the study page's message tables, one per interface language, merged into
// the catalog.
import { once } from '../counts';
import { study_de } from './de';
import { study_en, type StudyMessages } from './en';
import { study_es } from './es';
import { study_fr } from './fr';
import { study_ja } from './ja';
import { study_ko } from './ko';

export type { StudyMessages } from './en';

export const STUDY_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => StudyMessages> = {
  en: () => study_en,
  de: once(study_de),
  fr: once(study_fr),
  es: once(study_es),
  ko: once(study_ko),
  ja: once(study_ja),
};

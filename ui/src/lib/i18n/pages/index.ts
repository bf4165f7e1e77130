// The message tables of the Today page, the sidebar's places, the suggestions overlay and the file
// page, one per interface language, merged into the catalog.
import { once } from '../counts';
import { pages_de } from './de';
import { pages_en, type PageMessages } from './en';
import { pages_es } from './es';
import { pages_fr } from './fr';
import { pages_ja } from './ja';
import { pages_ko } from './ko';

export type { PageMessages } from './en';

export const PAGE_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => PageMessages> = {
  en: () => pages_en,
  de: once(pages_de),
  fr: once(pages_fr),
  es: once(pages_es),
  ko: once(pages_ko),
  ja: once(pages_ja),
};

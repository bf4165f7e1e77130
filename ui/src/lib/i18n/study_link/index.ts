// The message tables of the study link section and the people who joined by link, one per
// interface language, merged into the catalog.
import { once } from '../counts';
import { link_de } from './de';
import { link_en, type LinkMessages } from './en';
import { link_es } from './es';
import { link_fr } from './fr';
import { link_ja } from './ja';
import { link_ko } from './ko';

export type { LinkMessages } from './en';

export const LINK_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => LinkMessages> = {
  en: () => link_en,
  de: once(link_de),
  fr: once(link_fr),
  es: once(link_es),
  ko: once(link_ko),
  ja: once(link_ja),
};

// The message tables of access requests, one per interface language, merged into the catalog.
import { once } from '../counts';
import { access_de } from './de';
import { access_en, type AccessMessages } from './en';
import { access_es } from './es';
import { access_fr } from './fr';
import { access_ja } from './ja';
import { access_ko } from './ko';

export type { AccessMessages } from './en';

export const ACCESS_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => AccessMessages> = {
  en: () => access_en,
  de: once(access_de),
  fr: once(access_fr),
  es: once(access_es),
  ko: once(access_ko),
  ja: once(access_ja),
};

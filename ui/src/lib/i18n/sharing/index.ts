// The message tables of the sharing screens, one per interface language, merged into the catalog.
import { once } from '../counts';
import { sharing_de } from './de';
import { sharing_en, type SharingMessages } from './en';
import { sharing_es } from './es';
import { sharing_fr } from './fr';
import { sharing_ja } from './ja';
import { sharing_ko } from './ko';

export type { SharingMessages } from './en';

export const SHARING_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => SharingMessages> = {
  en: () => sharing_en,
  de: once(sharing_de),
  fr: once(sharing_fr),
  es: once(sharing_es),
  ko: once(sharing_ko),
  ja: once(sharing_ja),
};

// The message tables of the avatars and the profile photo, one per interface language, merged
// into the catalog.
import { once } from '../counts';
import { profile_de } from './de';
import { profile_en, type ProfileMessages } from './en';
import { profile_es } from './es';
import { profile_fr } from './fr';
import { profile_ja } from './ja';
import { profile_ko } from './ko';

export type { ProfileMessages } from './en';

export const PROFILE_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => ProfileMessages> = {
  en: () => profile_en,
  de: once(profile_de),
  fr: once(profile_fr),
  es: once(profile_es),
  ko: once(profile_ko),
  ja: once(profile_ja),
};

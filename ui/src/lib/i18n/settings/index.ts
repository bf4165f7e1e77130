// The message tables of the settings page and its account panel, one per interface language,
// merged into the catalog.
import { once } from '../counts';
import { settings_de } from './de';
import { settings_en, type SettingsMessages } from './en';
import { settings_es } from './es';
import { settings_fr } from './fr';
import { settings_ja } from './ja';
import { settings_ko } from './ko';

export type { SettingsMessages } from './en';

export const SETTINGS_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => SettingsMessages> = {
  en: () => settings_en,
  de: once(settings_de),
  fr: once(settings_fr),
  es: once(settings_es),
  ko: once(settings_ko),
  ja: once(settings_ja),
};

// The message tables of the card editor, the deck language dialogs and the import sheet, one per
// interface language, merged into the catalog.
import { once } from '../counts';
import { editing_de } from './de';
import { editing_en, type EditingMessages } from './en';
import { editing_es } from './es';
import { editing_fr } from './fr';
import { editing_ja } from './ja';
import { editing_ko } from './ko';

export type { EditingMessages } from './en';

export const EDITING_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => EditingMessages> = {
  en: () => editing_en,
  de: once(editing_de),
  fr: once(editing_fr),
  es: once(editing_es),
  ko: once(editing_ko),
  ja: once(editing_ja),
};

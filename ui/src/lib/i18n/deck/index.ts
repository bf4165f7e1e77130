// The message tables of the deck page, the card viewer, the deck menu and the export sheet, one per
// interface language, merged into the catalog.
import { once } from '../counts';
import { deck_de } from './de';
import { deck_en, type DeckMessages } from './en';
import { deck_es } from './es';
import { deck_fr } from './fr';
import { deck_ja } from './ja';
import { deck_ko } from './ko';

export type { DeckMessages } from './en';

export const DECK_TABLES: Record<'en' | 'de' | 'fr' | 'es' | 'ko' | 'ja', () => DeckMessages> = {
  en: () => deck_en,
  de: once(deck_de),
  fr: once(deck_fr),
  es: once(deck_es),
  ko: once(deck_ko),
  ja: once(deck_ja),
};

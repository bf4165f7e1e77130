// Texts of the card editor, the deck language dialogs and the import sheet.
import { editing_en, type EditingMessages } from './en';

export function editing_ko(): EditingMessages {
  return editing_en;
}

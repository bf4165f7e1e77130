// The page's check of deck data that the service sends for display (study-link previews, deleted
// cards, versions in a shared deck's history): whether a value is a deck that the deck JSON
// Schema accepts. The check is code generated ahead of time from a copy of the schema
// (scripts/deck_check.mjs), so nothing is compiled or evaluated when the page runs.
import { validate } from './deck_check.generated.js';

/** Why a value was refused: the value's place, the rule and its parameters, in English. */
export interface DeckCheckError {
  instancePath: string;
  schemaPath: string;
  keyword: string;
  params: Record<string, unknown>;
  message: string;
}

type GeneratedCheck = ((value: unknown) => boolean) & { errors?: DeckCheckError[] | null };

export interface DeckCheck {
  (value: unknown): boolean;
  /** After a "no", why; after a "yes", null. */
  errors: DeckCheckError[] | null;
}

/** Whether `value` is a deck the schema accepts. Never throws: a value the check cannot walk
 * (a getter that throws, say) is refused. */
export const validate_deck: DeckCheck = Object.assign(
  (value: unknown): boolean => {
    const check = validate as GeneratedCheck;
    let valid: boolean;
    try {
      valid = check(value) === true;
    } catch (error) {
      validate_deck.errors = [
        { instancePath: '', schemaPath: '#', keyword: 'exception', params: {}, message: String(error) },
      ];
      return false;
    }
    validate_deck.errors = valid ? null : (check.errors ?? []);
    return valid;
  },
  { errors: null as DeckCheckError[] | null },
);

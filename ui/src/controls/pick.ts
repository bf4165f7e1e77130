// The one rule that chooses a text from a map keyed by language (meanings, glosses, notes).
import { is_custom, same_language } from './languages';

export interface Picked {
  text: string;
  lang: string;
}

function non_empty(map: Readonly<Record<string, unknown>>, tag: string): string | null {
  const text = Object.hasOwn(map, tag) ? map[tag] : undefined;
  return typeof text === 'string' && text !== '' ? text : null;
}

/** The text for `lang`: its own entry, else one of the same language and likely script, else the
 * first of the fallbacks that has one, else the first non-empty entry; null when there is none. */
export function pick(
  map: Readonly<Record<string, unknown>> | null | undefined,
  lang: string,
  fallbacks: readonly string[] = [],
): Picked | null {
  if (!map) return null;
  const exact = non_empty(map, lang);
  if (exact !== null) return { text: exact, lang };
  const tags = Object.keys(map);
  if (!is_custom(lang)) {
    for (const tag of tags) {
      const text = non_empty(map, tag);
      if (text !== null && !is_custom(tag) && same_language(tag, lang)) return { text, lang: tag };
    }
  }
  for (const tag of fallbacks) {
    const text = non_empty(map, tag);
    if (text !== null) return { text, lang: tag };
  }
  for (const tag of tags) {
    const text = non_empty(map, tag);
    if (text !== null) return { text, lang: tag };
  }
  return null;
}

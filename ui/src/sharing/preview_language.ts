// The answer language a preview of a shared card is shown in.

/** The language chosen if the meaning has it, else the interface language if it has it, else the
 * meaning's first language. */
export function preview_language(meaning: Readonly<Record<string, string>> | undefined, chosen: string, locale: string): string {
  const tags = Object.keys(meaning ?? {});
  if (tags.includes(chosen)) return chosen;
  if (tags.includes(locale)) return locale;
  return tags[0] ?? chosen;
}

/** The names of a deck's custom languages, by id. */
export function custom_names(custom: Readonly<Record<string, unknown>>): Record<string, string> {
  const names: Record<string, string> = {};
  for (const [id, entry] of Object.entries(custom)) {
    const name = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>).name : null;
    if (typeof name === 'string') names[id] = name;
  }
  return names;
}

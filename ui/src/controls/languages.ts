// What the interface knows about languages: names of a tag in the interface language and in
// itself, writing direction, likely scripts, folding and search, and custom languages ("x-fw-"
// ids with a learner-given name). Names come from the page's Intl.DisplayNames where it knows the
// locale, else from the built-in list. Formatters, names, search keys and likely scripts are
// cached for the life of the page.
import { LOCALES, messages } from '../lib/i18n/catalog';
import { BY_TAG, LANGUAGES } from './language_list';

export { LANGUAGES } from './language_list';

/** Custom-language definitions by id. */
export type Definitions = Readonly<Record<string, { name: string }>>;

const CUSTOM_PREFIX = 'x-fw-';
const CUSTOM_ID = /^x-fw-[0-9a-f]{8}(-[0-9a-f]{8}){3}$/;

export function is_custom(tag: string): boolean {
  return tag.startsWith(CUSTOM_PREFIX);
}

/** Whether a text is a well-formed custom id. */
export function is_custom_id(tag: string): boolean {
  return CUSTOM_ID.test(tag);
}

/** A new custom id from a random UUID: its 32 hexadecimal digits in groups of 8. */
export function new_custom_id(uuid: string = crypto.randomUUID()): string {
  const hex = uuid.replace(/-/g, '').toLowerCase();
  return `${CUSTOM_PREFIX}${hex.match(/.{8}/g)!.join('-')}`;
}

function primary(tag: string): string {
  return tag.split('-', 1)[0].toLowerCase();
}

// --- Display names ---

const formatters = new Map<string, Intl.DisplayNames | null>();

/** The page's language names for a locale, when it supports the locale and resolves it to the
 * same primary language. */
function formatter(locale: string): Intl.DisplayNames | null {
  let names = formatters.get(locale);
  if (names === undefined) {
    names = null;
    try {
      if (Intl.DisplayNames.supportedLocalesOf([locale]).length > 0) {
        const made = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' });
        if (primary(made.resolvedOptions().locale) === primary(locale)) names = made;
      }
    } catch {
      names = null;
    }
    formatters.set(locale, names);
  }
  return names;
}

const displayNames = new Map<string, Map<string, string | null>>();

/** The platform's name of a tag in a locale; none when it has none (a name equal to the tag,
 * ignoring case, counts as none). */
export function display_name(tag: string, locale: string): string | null {
  let names = displayNames.get(locale);
  if (!names) displayNames.set(locale, (names = new Map()));
  let name = names.get(tag);
  if (name === undefined) {
    name = null;
    const format = is_custom(tag) ? null : formatter(locale);
    if (format) {
      try {
        const found = format.of(tag);
        if (found && found.toLowerCase() !== tag.toLowerCase()) name = found;
      } catch {
        name = null;
      }
    }
    names.set(tag, name);
  }
  return name;
}

/** The name of a tag in the interface locale: a custom tag's definition name (else "Unnamed
 * language"), else the platform's name, the list's English name or the tag itself. */
export function languageName(tag: string, locale: string, definitions: Definitions = {}): string {
  if (is_custom(tag)) {
    const name = Object.hasOwn(definitions, tag) ? definitions[tag]?.name : undefined;
    return typeof name === 'string' && name !== '' ? name : messages(locale).languages.unnamed;
  }
  return display_name(tag, locale) ?? BY_TAG.get(tag)?.english ?? tag;
}

/** The language's name for itself; none for a custom tag. The platform names it for the
 * interface languages, whose formatters the page builds anyway; every other language takes the
 * list's name: building a formatter for each of the 174 languages would cost the first search
 * tens of milliseconds. */
export function native_name(tag: string): string | null {
  if (is_custom(tag)) return null;
  const language = primary(tag);
  const own = (LOCALES as readonly string[]).includes(language) ? display_name(tag, language) : null;
  return own ?? BY_TAG.get(tag)?.native ?? null;
}

// --- Scripts and direction ---

const scripts = new Map<string, string | null>();

/** The script a tag implies (likely-subtags maximisation); none for a custom or unparsable tag. */
export function likely_script(tag: string): string | null {
  let script = scripts.get(tag);
  if (script === undefined) {
    script = null;
    if (!is_custom(tag)) {
      try {
        script = new Intl.Locale(tag).maximize().script ?? null;
      } catch {
        script = null;
      }
    }
    scripts.set(tag, script);
  }
  return script;
}

const RTL_SCRIPTS = new Set(['Arab', 'Hebr', 'Thaa', 'Syrc', 'Nkoo', 'Adlm', 'Rohg', 'Mand', 'Samr']);

const directions = new Map<string, 'ltr' | 'rtl' | 'auto'>();

/** The writing direction of a tag: "auto" for a custom or unparsable tag. */
export function direction(tag: string): 'ltr' | 'rtl' | 'auto' {
  let found = directions.get(tag);
  if (found === undefined) {
    found = 'auto';
    if (!is_custom(tag)) {
      try {
        new Intl.Locale(tag);
        const script = likely_script(tag);
        found = script !== null && RTL_SCRIPTS.has(script) ? 'rtl' : 'ltr';
      } catch {
        found = 'auto';
      }
    }
    directions.set(tag, found);
  }
  return found;
}

/** The attributes of an element that holds a text in the language `tag`: its language and its
 * writing direction, so that a right-to-left text reads, wraps, aligns and takes its caret that
 * way wherever it is shown or typed. Nothing for a text of no known language. */
export function text_language(tag: string | null | undefined): { lang?: string; dir?: 'ltr' | 'rtl' | 'auto' } {
  return tag ? { lang: tag, dir: direction(tag) } : {};
}

/** The attributes of a deck's title, which is the deck's own text but says no language of its
 * own: a deck in Japanese or a Chinese language gives the title its language, so that its Han
 * characters take that language's forms, not the Korean ones of the interface's Hanja face.
 * Nothing for other decks (a Korean deck's title keeps the Hanja face). */
export function title_language(deck_language: string | null | undefined): { lang?: string } {
  if (!deck_language || is_custom(deck_language)) return {};
  const script = likely_script(deck_language);
  return script === 'Jpan' || script === 'Hans' || script === 'Hant' || script === 'Hani' ? { lang: deck_language } : {};
}

/** A piece of a text that holds a deck's title: the interface's own words, or the title with the
 * language `title_language` gives it. */
export interface TitledPart {
  text: string;
  lang?: string;
}

const TITLE_MARK = '\u0000';

/** A text made by `template` around a deck's title, cut into the template's words and the title,
 * so that the title alone takes the deck's language and the words keep the interface's. The
 * title is found where the template puts it (one the template changes, or does not hold once,
 * leaves the text whole). */
export function titled(template: (title: string) => string, title: string, deck_language: string | null | undefined): TitledPart[] {
  const text = template(title);
  const { lang } = title_language(deck_language);
  const marked = template(TITLE_MARK).split(TITLE_MARK);
  if (!lang || marked.length !== 2 || text !== marked[0] + title + marked[1]) return [{ text }];
  return [{ text: marked[0] }, { text: title, lang }, { text: marked[1] }].filter((part) => part.text !== '');
}

/** A tag's likely-subtags minimisation; custom and unparsable tags stay as they are. */
export function minimal(tag: string): string {
  if (is_custom(tag)) return tag;
  try {
    return new Intl.Locale(tag).minimize().toString();
  } catch {
    return tag;
  }
}

/** Whether two tags are the same language: equal, or both built-in style with the same primary
 * subtag and the same known likely script. */
export function same_language(a: string, b: string): boolean {
  if (a === b) return true;
  if (is_custom(a) || is_custom(b) || primary(a) !== primary(b)) return false;
  const script = likely_script(a);
  return script !== null && script === likely_script(b);
}

// --- Texts ---

/** The form texts are compared in when searching: NFKD, no combining marks, lower case. */
export function fold(text: string): string {
  return text.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
}

const NAME_MAX = 40;

/** A learner-given language name made safe to keep: NFC, no control or direction characters,
 * white space collapsed, at most 40 characters; null when nothing is left. */
export function clean_name(text: string): string | null {
  const cleaned = text
    .normalize('NFC')
    .replace(/[\p{Cc}\u2028\u2029\u202a-\u202e\u2066-\u2069]/gu, '')
    .replace(/\s+/gu, ' ')
    .trim();
  const cut = Array.from(cleaned).slice(0, NAME_MAX).join('').trim();
  return cut === '' ? null : cut;
}

/** The names to show for custom languages: a name that two or more definitions share (after
 * folding) is followed by " · " and the titles of the decks it comes from, when they are known. */
export function custom_names(
  definitions: Definitions,
  origins: Readonly<Record<string, string | readonly string[]>> = {},
): Record<string, string> {
  const counts = new Map<string, number>();
  for (const definition of Object.values(definitions)) {
    const key = fold(definition.name);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const names: Record<string, string> = {};
  for (const [id, definition] of Object.entries(definitions)) {
    const from = origins[id];
    const titles = from === undefined ? [] : typeof from === 'string' ? [from] : [...from];
    names[id] =
      (counts.get(fold(definition.name)) ?? 0) > 1 && titles.length > 0
        ? `${definition.name} · ${titles.join(', ')}`
        : definition.name;
  }
  return names;
}

const ordered = new Map<string, readonly string[]>();

/** Every built-in tag, sorted by its name in the locale with the locale's collation. */
export function ordered_tags(locale: string): readonly string[] {
  let tags = ordered.get(locale);
  if (!tags) {
    const collator = new Intl.Collator(locale);
    const named = LANGUAGES.map((row) => ({ tag: row.tag, name: languageName(row.tag, locale) }));
    named.sort((a, b) => collator.compare(a.name, b.name));
    tags = named.map((entry) => entry.tag);
    ordered.set(locale, tags);
  }
  return tags;
}

// --- Search ---

interface Keys {
  /** The folded tag of a built-in-style tag, which an exact search ranks first. */
  tag: string | null;
  first: readonly Key[];
  later: readonly Key[];
}

/** A search key with its words, split at white space, "(", ")", ",", "·" and "-". */
interface Key {
  text: string;
  words: readonly string[];
}

const WORD_BREAK = /[\s(),·-]+/u;

function key(text: string): Key {
  return { text, words: text.split(WORD_BREAK).filter((word) => word !== '') };
}

const keyCache = new Map<string, Map<string, Keys>>();

/** The search keys of a built-in-style tag in a locale: first its folded names (in the locale,
 * in itself, in English) and extra words, later its names in the other interface languages. */
function built_in_keys(tag: string, locale: string): Keys {
  let keys = keyCache.get(locale);
  if (!keys) keyCache.set(locale, (keys = new Map()));
  let found = keys.get(tag);
  if (!found) {
    const row = BY_TAG.get(tag);
    const first: string[] = [];
    const add = (list: string[], text: string | null | undefined) => {
      if (!text) return;
      const key = fold(text);
      if (key !== '' && !first.includes(key) && !list.includes(key)) list.push(key);
    };
    add(first, languageName(tag, locale));
    add(first, native_name(tag));
    add(first, row?.english);
    for (const word of row?.also ?? []) add(first, word);
    const later: string[] = [];
    for (const other of LOCALES) if (other !== locale) add(later, display_name(tag, other));
    found = { tag: fold(tag), first: first.map(key), later: later.map(key) };
    keys.set(tag, found);
  }
  return found;
}

function keys_of(tag: string, locale: string, definitions: Definitions): Keys {
  if (is_custom(tag)) {
    const name = Object.hasOwn(definitions, tag) ? definitions[tag]?.name : undefined;
    return { tag: null, first: name ? [key(fold(name))] : [], later: [] };
  }
  return built_in_keys(tag, locale);
}

function key_score(key: Key, text: string): number | null {
  if (key.text === text) return 1;
  if (key.text.startsWith(text)) return 2;
  if (key.words.some((word) => word.startsWith(text))) return 3;
  if (key.text.includes(text)) return 4;
  return null;
}

export interface SearchResult {
  tags: string[];
  /** Whether the text names a language exactly (a tag or one of the candidates' keys). */
  exists: boolean;
}

/** The candidates that match a search text, best first (then in their given order). */
export function search(
  text: string,
  candidates: readonly string[],
  locale: string,
  definitions: Definitions = {},
): SearchResult {
  const query = fold(text.trim());
  if (query === '') return { tags: [...candidates], exists: false };
  let exists = false;
  const scored: { tag: string; score: number; index: number }[] = [];
  candidates.forEach((tag, index) => {
    const { tag: folded, first, later } = keys_of(tag, locale, definitions);
    let best = Infinity;
    if (folded === query) {
      exists = true;
      best = 0;
    }
    for (const key of first) {
      if (key.text === query) exists = true;
      const score = key_score(key, query);
      if (score !== null && score < best) best = score;
    }
    for (const key of later) {
      if (key.text === query) exists = true;
      const score = key_score(key, query);
      if (score !== null && score + 0.5 < best) best = score + 0.5;
    }
    if (best !== Infinity) scored.push({ tag, score: best, index });
  });
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return { tags: scored.map((entry) => entry.tag), exists };
}

// The learner's language defaults as records: the defaults themselves, the service's reply, the
// change on its way, and the record kept on this device per account. Every value that comes from
// outside (the service, the device store) is checked field by field and bounded here; one that
// fails is not used.

export interface LanguageDefaults {
  answer_languages: string[];
  learning_language: string | null;
  custom_languages: Record<string, { name: string }>;
}

export interface Reply {
  template: LanguageDefaults | null;
  revision: string | null;
}

export interface Sending {
  template: LanguageDefaults;
  base: string | null;
}

/** What this device keeps for one account's defaults. */
export interface KeptRecord {
  confirmed: Reply | null;
  sending: Sending | null;
  next: LanguageDefaults | null;
  held: LanguageDefaults | null;
  settled: boolean;
}

export const BUILT_IN: LanguageDefaults = { answer_languages: ['en'], learning_language: null, custom_languages: {} };

export const EMPTY_RECORD: KeptRecord = { confirmed: null, sending: null, next: null, held: null, settled: false };

const MAX_ANSWER_LANGUAGES = 16;
const MAX_DEFINITIONS = 17;
const NAME_MAX = 40;
const LANG = /^([a-z]{2,3}(-[A-Z][a-z]{3})?(-([A-Z]{2}|[0-9]{3}))?|x-fw-[0-9a-f]{8}(-[0-9a-f]{8}){3})$/;
const CUSTOM_ID = /^x-fw-[0-9a-f]{8}(-[0-9a-f]{8}){3}$/;
const REVISION = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const NIL_REVISION = '00000000-0000-0000-0000-000000000000';
// Control characters, in the names of custom languages.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function has_only(value: Record<string, unknown>, keys: readonly string[]): boolean {
  return Object.keys(value).every((key) => keys.includes(key));
}

/** Whether a text is a service revision id: a canonical lower-case UUID that is not nil. */
export function is_revision(value: unknown): value is string {
  return typeof value === 'string' && REVISION.test(value) && value !== NIL_REVISION;
}

/** Reads defaults that obey the language rules: 1 to 16 distinct answer languages, at most 17
 * named custom definitions with distinct names of 1 to 40 characters, and a definition for every
 * custom language used. Anything else gives null. */
export function read_defaults(value: unknown): LanguageDefaults | null {
  if (!is_object(value) || !has_only(value, ['answer_languages', 'learning_language', 'custom_languages'])) return null;
  const { answer_languages: answers, learning_language: learning = null, custom_languages: custom = {} } = value;
  if (!Array.isArray(answers) || answers.length < 1 || answers.length > MAX_ANSWER_LANGUAGES) return null;
  if (!answers.every((tag) => typeof tag === 'string' && LANG.test(tag))) return null;
  if (new Set(answers).size !== answers.length) return null;
  if (learning !== null && (typeof learning !== 'string' || !LANG.test(learning))) return null;
  if (!is_object(custom)) return null;
  const entries = Object.entries(custom);
  if (entries.length > MAX_DEFINITIONS) return null;
  const definitions: Record<string, { name: string }> = {};
  const names = new Set<string>();
  for (const [id, definition] of entries) {
    if (!CUSTOM_ID.test(id) || !is_object(definition) || !has_only(definition, ['name'])) return null;
    const name = definition.name;
    if (typeof name !== 'string' || CONTROL.test(name) || names.has(name)) return null;
    const length = Array.from(name).length;
    if (length < 1 || length > NAME_MAX) return null;
    names.add(name);
    definitions[id] = { name };
  }
  const used = learning === null ? answers : [...answers, learning];
  if (used.some((tag) => tag.startsWith('x-fw-') && !Object.hasOwn(definitions, tag))) return null;
  return { answer_languages: [...answers], learning_language: learning, custom_languages: definitions };
}

/** Reads a reply of the service that can be trusted: both keys, both null or a valid template
 * with a revision id. */
export function read_reply(value: unknown): Reply | null {
  if (!is_object(value) || !('template' in value) || !('revision' in value)) return null;
  if (!has_only(value, ['template', 'revision'])) return null;
  if (value.template === null && value.revision === null) return { template: null, revision: null };
  const template = read_defaults(value.template);
  return template !== null && is_revision(value.revision) ? { template, revision: value.revision } : null;
}

function read_sending(value: unknown): Sending | null | undefined {
  if (value === null) return null;
  if (!is_object(value) || !has_only(value, ['template', 'base']) || !('base' in value)) return undefined;
  const template = read_defaults(value.template);
  if (template === null || (value.base !== null && !is_revision(value.base))) return undefined;
  return { template, base: value.base as string | null };
}

function read_optional_defaults(value: unknown): LanguageDefaults | null | undefined {
  return value === null ? null : (read_defaults(value) ?? undefined);
}

/** Reads a kept record; null for anything that is not exactly one. */
export function read_record(value: unknown): KeptRecord | null {
  if (!is_object(value) || !has_only(value, ['confirmed', 'sending', 'next', 'held', 'settled'])) return null;
  const confirmed = value.confirmed === null ? null : read_reply(value.confirmed);
  const sending = read_sending(value.sending);
  const next = read_optional_defaults(value.next);
  const held = read_optional_defaults(value.held);
  if ((value.confirmed !== null && confirmed === null) || sending === undefined || next === undefined || held === undefined) {
    return null;
  }
  if (typeof value.settled !== 'boolean') return null;
  return { confirmed, sending, next, held, settled: value.settled };
}

export function copy_defaults(defaults: LanguageDefaults): LanguageDefaults {
  return structuredClone(defaults);
}

function definition_lines(defaults: LanguageDefaults): string {
  return Object.entries(defaults.custom_languages)
    .map(([id, definition]) => `${id}=${definition.name}`)
    .sort()
    .join('\n');
}

/** Whether two defaults are the same: answer languages in order, learning language, definitions. */
export function same_defaults(a: LanguageDefaults | null | undefined, b: LanguageDefaults | null | undefined): boolean {
  if (!a || !b) return false;
  return (
    a.answer_languages.length === b.answer_languages.length &&
    a.answer_languages.every((tag, index) => tag === b.answer_languages[index]) &&
    a.learning_language === b.learning_language &&
    definition_lines(a) === definition_lines(b)
  );
}

export function same_sending(a: Sending | null, b: Sending | null): boolean {
  return a !== null && b !== null && a.base === b.base && same_defaults(a.template, b.template);
}

/** The defaults a record stands for: what waits, else what is being sent, else what the profile
 * confirmed; null when none of them is there. */
export function latest_of(record: KeptRecord | null): LanguageDefaults | null {
  return record?.next ?? record?.sending?.template ?? record?.confirmed?.template ?? null;
}

/** The defaults with the given languages added to the answer languages (present ones keep their
 * place) and the definitions of added custom languages; unchanged when that would make more than
 * 16 answer languages. */
export function withLanguages(
  defaults: LanguageDefaults,
  tags: readonly string[],
  definitions: Readonly<Record<string, { name: string }>> = {},
): LanguageDefaults {
  const added = tags.filter((tag, index) => !defaults.answer_languages.includes(tag) && tags.indexOf(tag) === index);
  if (defaults.answer_languages.length + added.length > MAX_ANSWER_LANGUAGES) return defaults;
  const custom = { ...defaults.custom_languages };
  for (const tag of added) {
    if (tag.startsWith('x-fw-') && Object.hasOwn(definitions, tag) && !Object.hasOwn(custom, tag)) {
      custom[tag] = { name: definitions[tag].name };
    }
  }
  return { ...defaults, answer_languages: [...defaults.answer_languages, ...added], custom_languages: custom };
}

/** The device defaults a settings record holds: its answer languages (["en"] when empty), its
 * language to learn and its custom definitions; values of the wrong shape are left out. */
export function device_defaults(settings: {
  languages?: unknown;
  learning_language?: unknown;
  custom_languages?: unknown;
}): LanguageDefaults {
  const answers = Array.isArray(settings.languages)
    ? settings.languages.filter((tag): tag is string => typeof tag === 'string').slice(0, MAX_ANSWER_LANGUAGES)
    : [];
  const custom: Record<string, { name: string }> = {};
  if (is_object(settings.custom_languages)) {
    for (const [id, definition] of Object.entries(settings.custom_languages).slice(0, MAX_DEFINITIONS)) {
      if (is_object(definition) && typeof definition.name === 'string') custom[id] = { name: definition.name };
    }
  }
  return {
    answer_languages: answers.length > 0 ? answers : ['en'],
    learning_language: typeof settings.learning_language === 'string' ? settings.learning_language : null,
    custom_languages: custom,
  };
}

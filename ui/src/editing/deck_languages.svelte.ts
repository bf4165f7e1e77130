// A deck's purpose and languages as one form, and the two dialogs that use it: a new deck, and
// the languages of an existing deck (a private deck through `set_deck_languages`, a shared one
// through the sharing service, where someone else may have changed them meanwhile).
import { is_custom } from '../controls/languages';
import { BackendError } from '../lib/backend';
import type { AppController, LibraryDeck } from '../lib/controller.svelte';
import type { LanguageDefaults } from './language_defaults_record';
import { memory_scope, type EditorMemory } from './editor_memory';
import type { CardRecord } from '../controls/card_record';

export interface LanguageForm {
  purpose: 'general' | 'language';
  general: string | null;
  learning: string | null;
  answers: string[];
  custom: Record<string, { name: string }>;
}

export interface LanguageFields {
  language: string;
  answer_languages: string[];
  purpose: 'general' | 'language';
  custom_languages: Record<string, { name: string }>;
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const strings = (value: unknown): string[] | null =>
  Array.isArray(value) && value.every((tag) => typeof tag === 'string') ? (value as string[]) : null;

function definitions_of(value: unknown): Record<string, { name: string }> {
  const result: Record<string, { name: string }> = {};
  if (!is_record(value)) return result;
  for (const [id, definition] of Object.entries(value)) {
    if (is_record(definition) && typeof definition.name === 'string') result[id] = { name: definition.name };
  }
  return result;
}

function distinct(tags: readonly string[]): string[] {
  return tags.filter((tag, index) => tag !== '' && tags.indexOf(tag) === index);
}

export function front_language(form: LanguageForm): string | null {
  return form.purpose === 'general' ? form.general : form.learning;
}

/** The form's custom definitions of its front and answer languages. */
export function used_definitions(form: LanguageForm): Record<string, { name: string }> {
  const result: Record<string, { name: string }> = {};
  for (const tag of [front_language(form), ...form.answers]) {
    if (tag && Object.hasOwn(form.custom, tag)) result[tag] = { name: form.custom[tag].name };
  }
  return result;
}

/** The fields a deck is created or changed with; null without a front language. */
export function language_fields(form: LanguageForm): LanguageFields | null {
  const language = front_language(form);
  if (!language) return null;
  return {
    language,
    answer_languages: [...form.answers],
    purpose: form.purpose,
    custom_languages: used_definitions(form),
  };
}

/** The form a new deck starts with, from the learner's defaults. */
export function new_deck_form(defaults: LanguageDefaults, interfaceLanguage: string): LanguageForm {
  return {
    purpose: defaults.learning_language ? 'language' : 'general',
    general: defaults.answer_languages[0] ?? interfaceLanguage,
    learning: defaults.learning_language,
    answers: [...defaults.answer_languages],
    custom: { ...defaults.custom_languages },
  };
}

/** Per language, how many cards have a meaning in it. */
export function card_counts(cards: readonly CardRecord[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const card of cards) {
    for (const [tag, text] of Object.entries(card.meaning ?? {})) {
      if (typeof text === 'string' && text.trim() !== '') counts.set(tag, (counts.get(tag) ?? 0) + 1);
    }
  }
  return counts;
}

/** Languages written in cards that are not answer languages, with their counts. */
export function outside_answers(form: LanguageForm, counts: ReadonlyMap<string, number>): [string, number][] {
  return [...counts].filter(([tag]) => !form.answers.includes(tag));
}

export type NewDeckProblem = 'needName' | 'needLearning' | null;

export function new_deck_problem(name: string, form: LanguageForm): NewDeckProblem {
  if (name.trim() === '') return 'needName';
  if (!front_language(form)) return 'needLearning';
  return null;
}

/** Adds a custom language by name: an existing one of the same name, else a new id. Answers the
 * id, or null for an empty name. */
export function custom_by_name(
  form: LanguageForm,
  name: string | null,
  locale: string,
  make: () => string,
): string | null {
  if (name === null) return null;
  const folded = name.toLocaleLowerCase(locale);
  const existing = Object.entries(form.custom).find(([, definition]) => definition.name.toLocaleLowerCase(locale) === folded);
  if (existing) return existing[0];
  const id = make();
  form.custom[id] = { name };
  return id;
}

// --- The languages dialog ---

export interface SharedLanguages {
  language: string;
  answer_languages: string[] | null;
  purpose: string | null;
  custom_languages: Record<string, { name: string }>;
  base: string;
  remote: unknown;
  context: unknown;
}

/** A "languages-read" answer, checked field by field; null when it does not fit. */
export function read_shared_languages(value: unknown): SharedLanguages | null {
  if (!is_record(value) || typeof value.language !== 'string' || typeof value.base !== 'string') return null;
  const answers = value.answer_languages === null || value.answer_languages === undefined ? null : strings(value.answer_languages);
  if (answers === null && value.answer_languages != null) return null;
  if (value.purpose != null && typeof value.purpose !== 'string') return null;
  return {
    language: value.language,
    answer_languages: answers,
    purpose: (value.purpose as string | null | undefined) ?? null,
    custom_languages: definitions_of(value.custom_languages),
    base: value.base,
    remote: value.remote ?? null,
    context: value.context ?? null,
  };
}

interface Loaded {
  form: LanguageForm;
  counts: Map<string, number>;
  base: string;
  shared: SharedLanguages | null;
  cards: number;
}

/** What the dialog shows for a deck, its cards and, for a shared deck, the shared languages. */
export function load_form(
  summary: Record<string, unknown>,
  cards: readonly CardRecord[],
  shared: SharedLanguages | null,
  defaults: LanguageDefaults,
): Loaded {
  const counts = card_counts(cards);
  const written = [...counts.keys()];
  const listed = shared ? shared.answer_languages : strings(summary.answer_languages);
  let answers: string[];
  if (listed && listed.length > 0) answers = [...listed];
  else if (shared) answers = written;
  else answers = distinct([...defaults.answer_languages, ...written]);
  const front = shared ? shared.language : String(summary.language ?? '');
  const declaredPurpose = shared ? shared.purpose : summary.purpose;
  const purpose: LanguageForm['purpose'] =
    declaredPurpose === 'general' || declaredPurpose === 'language'
      ? declaredPurpose
      : cards.some((card) => (card.kind ?? 'basic') !== 'basic')
        ? 'language'
        : 'general';
  const form: LanguageForm = {
    purpose,
    general: purpose === 'general' ? front : (answers[0] ?? front),
    learning: purpose === 'language' ? front : null,
    answers: answers.length > 0 ? answers : [defaults.answer_languages[0] ?? 'en'],
    custom: shared ? { ...shared.custom_languages } : definitions_of(summary.custom_languages),
  };
  const base = shared ? shared.base : String(summary.language_revision ?? '');
  return { form, counts, base, shared, cards: cards.length };
}

export type DialogNote = 'saved' | 'refreshing' | 'changedMeanwhile' | 'updateRequired' | null;

export class LanguagesDialogState {
  loading = $state(true);
  loadError = $state<string | null>(null);
  form = $state<LanguageForm | null>(null);
  counts = $state.raw<Map<string, number>>(new Map());
  cards = $state(0);
  base = $state<string | null>(null);
  shared = $state.raw<SharedLanguages | null>(null);
  saving = $state(false);
  /** The shared request whose answer was lost; "Send again" repeats it as it is. */
  pending = $state.raw<Record<string, unknown> | null>(null);
  error = $state<string | null>(null);
  uncertain = $state(false);
  note = $state<DialogNote>(null);
  private loadedJson = $state('');
  private reads = 0;

  constructor(
    readonly app: AppController,
    readonly deck: string,
    readonly memory: EditorMemory,
  ) {}

  get isShared(): boolean {
    return this.app.isShared(this.deck);
  }

  /** Whether the learner may not change the deck's languages: a shared deck they can only study. */
  get readOnly(): boolean {
    return !this.app.canAddTo(this.deck);
  }

  changed = $derived(this.form !== null && JSON.stringify(this.form) !== this.loadedJson);

  async load(): Promise<void> {
    const number = ++this.reads;
    this.loading = true;
    this.loadError = null;
    try {
      const answer = await this.app.backend.deck(this.deck);
      if (!is_record(answer) || !is_record(answer.summary) || !Array.isArray(answer.cards)) {
        throw new BackendError('The answer to "deck" could not be read.', 'invalid-response');
      }
      const cards = answer.cards
        .map((entry) => (is_record(entry) && is_record(entry.card) ? (entry.card as unknown as CardRecord) : null))
        .filter((card): card is CardRecord => card !== null);
      let shared: SharedLanguages | null = null;
      if (this.isShared) {
        shared = read_shared_languages(await this.app.backend.sharedLanguages(this.deck));
        if (shared === null) throw new BackendError('The answer to "languages-read" could not be read.', 'invalid-response');
      }
      if (number !== this.reads) return;
      const loaded = load_form(answer.summary, cards, shared, this.app.defaults.defaults);
      this.form = loaded.form;
      this.loadedJson = JSON.stringify(loaded.form);
      this.counts = loaded.counts;
      this.cards = loaded.cards;
      this.base = loaded.base;
      this.shared = loaded.shared;
    } catch (error) {
      if (number === this.reads) this.loadError = this.app.explain(error);
    } finally {
      if (number === this.reads) this.loading = false;
    }
  }

  /** Whether only "Done" shows: a shared deck, unchanged, nothing pending, with a message. */
  done = $derived(
    this.isShared && !this.changed && this.pending === null && (this.note === 'saved' || this.note === 'refreshing' || this.note === 'changedMeanwhile'),
  );

  async save(): Promise<void> {
    const form = this.form;
    if (this.saving || this.readOnly || form === null || this.base === null) return;
    if (!this.changed && this.pending === null) return;
    const fields = language_fields(form);
    if (fields === null) return;
    const firstBefore = JSON.parse(this.loadedJson || 'null')?.answers?.[0] ?? null;
    this.saving = true;
    this.error = null;
    this.uncertain = false;
    try {
      if (this.isShared) {
        const request =
          this.pending ??
          ({
            ...fields,
            custom_languages: { ...(this.shared?.custom_languages ?? {}), ...fields.custom_languages },
            remote: this.shared?.remote ?? null,
            context: this.shared?.context ?? null,
            operation_id: crypto.randomUUID(),
            base: this.base,
          } as Record<string, unknown>);
        this.pending = request;
        const answer = await this.app.backend.saveSharedLanguages(this.deck, request);
        this.pending = null;
        this.note = is_record(answer) && answer.refreshing === true ? 'refreshing' : 'saved';
        this.loadedJson = JSON.stringify(form);
      } else {
        await this.app.backend.setDeckLanguages(this.deck, { ...fields, base: this.base });
        this.app.overlay = null;
      }
      if (fields.answer_languages[0] && fields.answer_languages[0] !== firstBefore) {
        const folder = (this.app.library as { folder?: unknown } | null)?.folder;
        const scope = memory_scope(this.app.accountId, typeof folder === 'string' ? folder : (this.app.settings?.library ?? null));
        this.memory.chooseLanguage(scope, this.deck, fields.answer_languages[0]);
      }
    } catch (error) {
      const code = error instanceof BackendError ? error.code : 'unknown';
      if (code === 'conflict') {
        this.pending = null;
        await this.load();
        this.note = 'changedMeanwhile';
      } else if (code === 'update-required') {
        this.pending = null;
        this.note = 'updateRequired';
      } else if (this.isShared && (code === 'offline' || code === 'unknown' || code === 'server')) {
        this.error = this.app.explain(error);
        this.uncertain = true;
      } else {
        this.pending = null;
        this.error = this.app.explain(error);
      }
    } finally {
      this.saving = false;
    }
  }
}

// --- The new-deck dialog ---

export class NewDeckState {
  name = $state('');
  form = $state<LanguageForm>({ purpose: 'general', general: null, learning: null, answers: [], custom: {} });
  touched = $state(false);
  tried = $state(false);
  creating = $state(false);
  useForNew = $state(false);
  error = $state<string | null>(null);

  constructor(
    readonly app: AppController,
    readonly then: 'card' | undefined,
  ) {
    this.name = app.m.editing.decks.defaultName;
    this.follow();
  }

  /** Takes the defaults again while the learner has not touched the form. */
  follow(): void {
    if (this.touched) return;
    this.form = new_deck_form(this.app.defaults.defaults, this.app.locale);
  }

  problem = $derived(new_deck_problem(this.name, this.form));
  shownProblem = $derived(this.tried ? this.problem : null);
  get offerUseForNew(): boolean {
    const learning = this.form.learning;
    return this.form.purpose === 'language' && learning !== null && learning !== this.app.defaults.defaults.learning_language;
  }

  edit(change: (form: LanguageForm) => void): void {
    this.touched = true;
    change(this.form);
  }

  async create(): Promise<void> {
    if (this.creating) return;
    this.tried = true;
    const fields = language_fields(this.form);
    if (this.problem !== null || fields === null) return;
    const opened = this.app.overlay;
    this.creating = true;
    this.error = null;
    try {
      const summary = (await this.app.backend.createDeck({ title: this.name.trim(), ...fields })) as LibraryDeck;
      if (!is_record(summary) || typeof summary.id !== 'string') {
        throw new BackendError('The answer to "create_deck" could not be read.', 'invalid-response');
      }
      if (this.useForNew && this.offerUseForNew) {
        const learned = this.form.learning!;
        const definition = is_custom(learned) ? this.form.custom[learned] : undefined;
        void this.app.defaults.amend(this.app.defaults.account as string, (defaults) => ({
          ...defaults,
          learning_language: learned,
          custom_languages: definition ? { ...defaults.custom_languages, [learned]: { name: definition.name } } : defaults.custom_languages,
        }));
      }
      // The editor and the deck page find the new deck in the library.
      await this.app.refresh();
      if (this.app.overlay !== opened) return;
      // Without the deck in the library (its refresh failed) the editor would offer another deck;
      // the deck's page reads the deck itself.
      const listed = this.app.library?.decks.some((deck) => deck.id === summary.id) ?? false;
      if (this.then === 'card' && listed) this.app.overlay = { name: 'editor', deck: summary.id, entry: null };
      // The dialog named the deck, so its page opens without asking for the name again.
      else this.app.go({ name: 'deck', id: summary.id });
    } catch (error) {
      this.error = this.app.explain(error);
    } finally {
      this.creating = false;
    }
  }
}

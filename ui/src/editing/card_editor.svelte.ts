// The card editor's state and flows: the chosen deck, the working form, language tabs and staged
// languages, the check, and the save with its clash and conflict handling; for a card of a deck
// edited together, the live card that takes the place of the form and the save. The sheet draws it.
import { untrack } from 'svelte';
import type { CardRecord } from '../controls/card_record';
import { clean_name, is_custom, new_custom_id } from '../controls/languages';
import { BackendError } from '../lib/backend';
import type { AppController, LibraryDeck } from '../lib/controller.svelte';
import { withLanguages } from './language_defaults_record';
import { group_warnings, type Suggestion } from '../pages/suggestions';
import {
  added_languages,
  answer_languages,
  build_card,
  default_kind,
  first_language,
  form_from_card,
  form_problem,
  guess_kind,
  new_card_id,
  new_example,
  new_form,
  save_checked,
  written_languages,
  type CardForm,
  type Kind,
} from './card_form';
import { memory_scope, type EditorMemory } from './editor_memory';
import type { LiveCard } from '../live/card';
import { LiveCardModel } from '../live/model.svelte';
import { live_members, type LiveMember } from '../live/people';
import type { LiveEditor } from '../live/editor';
import type { Draft, FieldAddress, PendingValue } from '../live/store';

export const MAX_LANGUAGES = 16;
const MAX_EXAMPLES = 3;

export interface EditorEntry {
  card: CardRecord;
  revision: string;
}

interface DeckCards {
  summary: Record<string, unknown>;
  cards: { card: CardRecord; revision: string }[];
}

export interface Clash {
  taken: { card: CardRecord; revision: string } | null;
}

export interface LanguageAddition {
  add: string[];
  definitions: Record<string, { name: string }>;
  oldfern: string[] | null;
}

const strings = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((tag): tag is string => typeof tag === 'string') : null;

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A `deck` answer as the editor uses it; anything else is refused. */
export function read_deck_cards(value: unknown): DeckCards {
  if (!is_record(value) || !is_record(value.summary) || !Array.isArray(value.cards)) {
    throw new BackendError('The answer to "deck" could not be read.', 'invalid-response');
  }
  const cards = value.cards.filter(
    (entry): entry is DeckCards['cards'][number] =>
      is_record(entry) && is_record(entry.card) && typeof entry.card.id === 'string' && typeof entry.revision === 'string',
  );
  return { summary: value.summary, cards };
}

function distinct(tags: readonly string[]): string[] {
  return tags.filter((tag, index) => tag !== '' && tags.indexOf(tag) === index);
}

const has_text = (text: string | undefined): boolean => typeof text === 'string' && text.trim() !== '';

// What the derived members read: set by the base so that they exist before the members do.
class EditorContext {
  constructor(
    readonly app: AppController,
    readonly memory: EditorMemory,
  ) {}
}

export class CardEditorState extends EditorContext {
  deckId = $state<string | null>(null);
  /** The deck made by this sheet's first save, until the library shows it. */
  private madeDeck = $state.raw<LibraryDeck | null>(null);
  loaded = $state.raw<CardRecord | null>(null);
  revision = $state<string | null>(null);
  form = $state<CardForm>(new_form([]));
  kindChosen = $state(false);
  detailsOpen = $state(false);
  revealed = $state(false);
  saving = $state(false);
  error = $state<string | null>(null);
  conflict = $state(false);
  discardAsked = $state(false);
  baseline = $state('');
  staged = $state<string[]>([]);
  addedNow = $state<string[]>([]);
  sessionDefinitions = $state<Record<string, { name: string }>>({});
  alsoMine = $state(false);
  clickedTab = $state<string | null>(null);
  pendingId = $state.raw<{ deck: string; id: string } | null>(null);
  clash = $state.raw<Clash | null>(null);
  warnings = $state.raw<Suggestion[]>([]);
  /** The sharing view's `language_workflow` flag of the chosen deck; null while unknown. */
  languageWorkflow = $state<boolean | null>(null);
  /** The members of the chosen shared deck, as its sharing view lists them. */
  people = $state.raw<LiveMember[]>([]);
  /** A tab chosen before the deck existed, remembered for it once the first save made it. */
  private tabBeforeDeck: string | null = null;
  private lastAnother = false;

  /** The live editor and the card's document when the card's deck is edited together. */
  private readonly liveTarget: { editor: LiveEditor; document: string } | null;
  /** True while the live editor is asked for the card. */
  liveOpening = $state(false);
  /** The live card's model once the live editor gave the card; it then stands in for the form. */
  live = $state.raw<LiveCardModel | null>(null);
  private liveCard: LiveCard | null = null;
  private stopFollowing: (() => void) | null = null;
  private disposed = false;

  readonly isNew: boolean;

  constructor(app: AppController, deck: string | null, entry: EditorEntry | null, memory: EditorMemory) {
    super(app, memory);
    this.isNew = entry === null;
    const offered = this.offeredDecks();
    const remembered = this.memory.lastDeck(this.scope);
    const pick = (id: string | null) => (id && offered.some((d) => d.id === id) ? id : null);
    this.deckId = pick(deck) ?? pick(remembered) ?? offered[0]?.id ?? null;
    if (entry) {
      this.loaded = entry.card;
      this.revision = entry.revision;
      this.form = form_from_card(entry.card, this.offered(false));
      this.kindChosen = true;
      const card = entry.card;
      this.detailsOpen = Boolean(
        card.romanization || card.pos || card.lemma || card.hanja || card.register || (card.reverse ?? null) !== null,
      );
    } else {
      this.form = new_form(this.offered(false), this.defaultKind());
    }
    this.resetBaseline();
    const target = entry !== null && this.deckId !== null ? app.liveFor(this.deckId) : null;
    this.liveTarget = target && entry ? { editor: target.editor, document: `${target.remote}/${entry.card.id}` } : null;
    this.liveOpening = this.liveTarget !== null;
  }

  // --- What the deck offers ---

  get scope(): string {
    const folder = (this.app.library as { folder?: unknown } | null)?.folder;
    return memory_scope(this.app.accountId, typeof folder === 'string' ? folder : (this.app.settings?.library ?? null));
  }

  offeredDecks(): LibraryDeck[] {
    const decks = this.app.library?.decks ?? [];
    return this.isNew ? decks.filter((deck) => this.app.canAddTo(deck.id)) : decks;
  }

  /** The decks the header's select lists: the chosen one and those that may take cards. */
  selectableDecks = $derived(
    (this.app.library?.decks ?? []).filter((deck) => deck.id === this.deckId || this.app.canAddTo(deck.id)),
  );

  deck: LibraryDeck | null = $derived(
    this.app.library?.decks.find((entry) => entry.id === this.deckId) ??
      (this.madeDeck?.id === this.deckId ? this.madeDeck : null),
  );

  get defaults() {
    return this.app.defaults.defaults;
  }

  shared = $derived(this.deckId !== null && this.app.isShared(this.deckId));

  deckLanguage: string = $derived(this.deck?.language ?? this.defaults.answer_languages[0] ?? 'en');

  declared = $derived(strings(this.deck?.answer_languages));
  deckLanguages = $derived(strings(this.deck?.languages) ?? []);

  offered(basic: boolean): string[] {
    return answer_languages({
      declared: this.declared,
      basic,
      deckLanguage: this.deckLanguage,
      own: this.shared ? [] : this.defaults.answer_languages,
      written: this.deckLanguages,
      preferred: this.defaults.answer_languages,
    });
  }

  defaultKind(): Kind {
    const purpose = this.deck?.purpose;
    return default_kind(typeof purpose === 'string' ? purpose : null, this.deckLanguage, this.defaults.answer_languages);
  }

  /** The card the form started from: the loaded one, or in live mode the live card's projection. */
  private shownMeaning: Record<string, unknown> = $derived.by(() => {
    const live = this.live;
    if (live === null) return this.loaded?.meaning ?? {};
    const meaning = live.projected?.meaning;
    return is_record(meaning) ? meaning : {};
  });

  /** The languages the live card keeps for the learner's new decks. */
  private keptLive: string[] = $derived.by(() => {
    const live = this.live;
    if (live === null) return [];
    void live.changes;
    return live.keptLanguages;
  });

  tabs: string[] = $derived(
    distinct([
      ...this.offered(this.form.kind === 'basic'),
      ...this.addedNow,
      ...Object.keys(this.shownMeaning),
      ...this.staged,
      ...this.keptLive,
      ...Object.keys(this.form.meaning).filter((tag) => has_text(this.form.meaning[tag])),
    ]),
  );

  isStaged(tag: string): boolean {
    return (
      !this.offered(this.form.kind === 'basic').includes(tag) &&
      !this.addedNow.includes(tag) &&
      !Object.hasOwn(this.shownMeaning, tag)
    );
  }

  languageCount = $derived(distinct([...this.tabs, ...this.deckLanguages, ...(this.declared ?? [])]).length);
  full = $derived(this.languageCount >= MAX_LANGUAGES);

  /** The deck's own languages that are not tabs yet: all a full deck may still show. */
  deckOnly = $derived(
    distinct([...this.deckLanguages, ...(this.declared ?? [])]).filter((tag) => !this.tabs.includes(tag)),
  );

  mayAddLanguages = $derived(this.deckId === null ? false : !this.shared || this.languageWorkflow === true);
  showTabs = $derived(this.tabs.length >= 2 || this.mayAddLanguages);

  tab: string = $derived(
    this.clickedTab !== null && this.tabs.includes(this.clickedTab)
      ? this.clickedTab
      : (first_language(
          this.tabs,
          this.deckId ? this.memory.language(this.scope, this.deckId) : null,
          this.loaded?.meaning ?? null,
        ) ?? this.deckLanguage),
  );

  definitions = $derived({ ...this.app.knownCustom.custom, ...this.sessionDefinitions });
  problem = $derived(form_problem(this.form));
  changed = $derived(JSON.stringify(this.form) !== this.baseline);

  resetBaseline(): void {
    this.baseline = JSON.stringify(this.form);
  }

  // --- Editing ---

  chooseDeck(id: string): void {
    this.deckId = id;
    this.languageWorkflow = null;
    if (!this.kindChosen) this.rederiveKind();
  }

  setText(text: string): void {
    this.form.text = text;
    if (!this.kindChosen) this.rederiveKind();
  }

  private rederiveKind(): void {
    const kind = this.defaultKind();
    this.form.kind = kind === 'basic' ? 'basic' : guess_kind(this.form.text);
  }

  chooseKind(kind: Kind): void {
    if (this.live) {
      void this.live.choose('kind', kind);
      return;
    }
    this.form.kind = kind;
    this.kindChosen = true;
  }

  /** A value of a select (part of speech, speech level); "—" is the empty text. */
  chooseValue(field: 'pos' | 'register', value: string): void {
    if (this.live) void this.live.choose(field, value === '' ? null : value);
    else this.form[field] = value;
  }

  setMeaning(field: 'meaning' | 'note', text: string): void {
    this.form[field] = { ...this.form[field], [this.tab]: text };
  }

  chooseTab(tag: string): void {
    this.clickedTab = tag;
    if (this.isStaged(tag)) return;
    if (this.deckId) this.memory.chooseLanguage(this.scope, this.deckId, tag);
    else this.tabBeforeDeck = tag;
  }

  nextTab(): void {
    const tabs = this.tabs;
    if (tabs.length < 2) return;
    this.chooseTab(tabs[(tabs.indexOf(this.tab) + 1) % tabs.length]);
  }

  /** A language chosen in the picker: staged when new, and shown. */
  pickLanguage(tag: string): void {
    if (!this.tabs.includes(tag)) {
      if (this.full && !this.deckOnly.includes(tag)) return;
      this.staged = [...this.staged, tag];
      this.live?.addLanguage(tag, this.liveDefinition(tag));
    }
    this.clickedTab = tag;
  }

  /** The definition a live card adds a language with: a custom language the deck does not define. */
  private liveDefinition(tag: string): { name: string } | null {
    const own = is_record(this.deck?.custom_languages) ? this.deck.custom_languages : {};
    if (!is_custom(tag) || Object.hasOwn(own, tag)) return null;
    const definition = this.definitions[tag];
    return definition ? { name: definition.name } : null;
  }

  createLanguage(name: string): void {
    const cleaned = clean_name(name);
    if (cleaned === null) return;
    const folded = cleaned.toLocaleLowerCase(this.app.locale);
    const existing = this.tabs.find(
      (tag) => is_custom(tag) && this.app.languageName(tag, this.sessionDefinitions).toLocaleLowerCase(this.app.locale) === folded,
    );
    if (existing) {
      this.pickLanguage(existing);
      return;
    }
    const id = new_custom_id();
    this.sessionDefinitions = { ...this.sessionDefinitions, [id]: { name: cleaned } };
    this.pickLanguage(id);
  }

  unstage(tag: string): void {
    this.staged = this.staged.filter((entry) => entry !== tag);
    if (this.clickedTab === tag) this.clickedTab = null;
    this.live?.dropLanguage(tag);
  }

  /** Whether a staged language has text: in live mode anywhere in the live card. */
  writtenIn(tag: string): boolean {
    if (this.live) {
      void this.live.changes;
      return this.live.writtenIn(tag);
    }
    return has_text(this.form.meaning[tag]) || has_text(this.form.note[tag]);
  }

  /** "Also for my new decks" for the current tab: in live mode the live card keeps the language. */
  get alsoMineHere(): boolean {
    if (!this.live) return this.alsoMine;
    void this.live.changes;
    return this.live.keeps(this.tab);
  }

  set alsoMineHere(flag: boolean) {
    if (this.live) this.live.keepLanguage(this.tab, flag);
    else this.alsoMine = flag;
  }

  get exampleCount(): number {
    return this.live ? this.live.examples.length : this.form.examples.length;
  }

  addExample(): void {
    if (this.exampleCount >= MAX_EXAMPLES) return;
    if (this.live) void this.live.addExample(this.tab);
    else this.form.examples.push(new_example(this.tabs));
  }

  /** Removes an example: by its form key, or in live mode by its row id. */
  removeExample(key: number | string): void {
    if (this.live) void this.live.removeExample(String(key));
    else this.form.examples = this.form.examples.filter((row) => row.key !== key);
  }

  deckReverse = $derived(this.deck?.reverse === true);

  setDirection(reverse: boolean): void {
    const value = reverse === this.deckReverse ? null : reverse;
    if (this.live) void this.live.choose('reverse', value);
    else this.form.reverse = value;
    this.revealed = false;
  }

  // --- Saving ---

  private async deckCards(deck: string): Promise<DeckCards> {
    return read_deck_cards(await this.app.backend.deck(deck));
  }

  /** The languages a save of `card` adds to the chosen deck, or null. */
  languageAddition(card: CardRecord, deck: LibraryDeck | null): LanguageAddition | null {
    const declared = strings(deck?.answer_languages);
    const known = declared ?? strings(deck?.languages) ?? [];
    const add = added_languages(card, known, this.loaded);
    if (add.length === 0) return null;
    const own = is_record(deck?.custom_languages) ? deck.custom_languages : {};
    const definitions: Record<string, { name: string }> = {};
    for (const tag of add) {
      if (!is_custom(tag) || Object.hasOwn(own, tag)) continue;
      const definition = this.definitions[tag];
      if (definition) definitions[tag] = { name: definition.name };
    }
    const oldfern = declared === null && !this.shared ? this.offered(card.kind === 'basic') : null;
    return { add, definitions, oldfern };
  }

  private async createFirstDeck(): Promise<string> {
    const defaults = this.defaults;
    const basic = this.form.kind === 'basic';
    const language = basic
      ? (defaults.answer_languages[0] ?? 'en')
      : (defaults.learning_language ?? this.deckLanguage);
    const answers = [...defaults.answer_languages];
    const custom: Record<string, { name: string }> = {};
    for (const tag of [language, ...answers]) {
      if (is_custom(tag) && Object.hasOwn(defaults.custom_languages, tag)) custom[tag] = defaults.custom_languages[tag];
    }
    const made = (await this.app.backend.createDeck({
      title: this.app.m.editing.editor.myCards,
      language,
      answer_languages: answers,
      purpose: basic ? 'general' : 'language',
      custom_languages: custom,
    })) as LibraryDeck;
    if (!is_record(made) || typeof made.id !== 'string') {
      throw new BackendError('The answer to "create_deck" could not be read.', 'invalid-response');
    }
    this.madeDeck = made;
    this.deckId = made.id;
    return made.id;
  }

  /** Saves the card (Save, or "Save and add another" for a new card). */
  async save(another = false): Promise<void> {
    if (this.liveMode) return;
    if (this.problem !== null || this.saving || this.clash !== null || this.conflict) return;
    this.lastAnother = another && this.isNew;
    await this.run();
  }

  /** One save; the repeats after a clash keep the first save's "add another" choice. */
  private async run(): Promise<void> {
    if (this.problem !== null || this.saving || this.clash !== null || this.conflict) return;
    this.saving = true;
    this.error = null;
    this.discardAsked = false;
    let deckId = this.deckId;
    let card: CardRecord | null = null;
    try {
      if (deckId === null) deckId = await this.createFirstDeck();
      let id = this.loaded?.id ?? (this.pendingId?.deck === deckId ? this.pendingId.id : null);
      if (id === null) {
        const { cards } = await this.deckCards(deckId);
        id = new_card_id(this.form, cards.map((entry) => entry.card.id));
        this.pendingId = { deck: deckId, id };
      }
      card = build_card(this.form, this.loaded, id);
      const languages = this.languageAddition(card, this.deck);
      const deck = deckId;
      const sent = card;
      if (this.loaded !== null) {
        await this.app.backend.saveCard(deck, sent, this.revision, languages);
      } else {
        await save_checked(
          sent,
          () => this.app.backend.saveCard(deck, sent, null, languages),
          async () => (await this.deckCards(deck)).cards.map((entry) => entry.card),
        );
      }
      this.saved(deck, languages?.add ?? []);
    } catch (error) {
      this.saving = false;
      await this.failed(error, deckId);
      return;
    }
    this.saving = false;
  }

  private saved(deck: string, added: string[]): void {
    const existing = this.loaded !== null && !this.isNew;
    this.pendingId = null;
    this.addedNow = distinct([...this.addedNow, ...added]);
    this.staged = this.staged.filter((tag) => !added.includes(tag));
    if (added.includes(this.tab)) this.memory.chooseLanguage(this.scope, deck, this.tab);
    if (this.alsoMine && added.length > 0) {
      const definitions = { ...this.definitions };
      void this.app.defaults.amend(this.app.defaults.account as string, (defaults) =>
        withLanguages(defaults, added, definitions),
      );
    }
    const title = this.deck?.title ?? this.app.deckTitle(deck);
    this.app.notify(existing ? this.app.m.editing.editor.saved : this.app.m.editing.editor.addedTo(title));
    if (!existing) {
      this.memory.addedTo(this.scope, deck);
      if (this.tabBeforeDeck !== null) {
        this.memory.chooseLanguage(this.scope, deck, this.tabBeforeDeck);
        this.tabBeforeDeck = null;
      }
    }
    if (this.lastAnother) {
      this.loaded = null;
      this.revision = null;
      this.form = new_form(this.offered(false), this.form.kind);
      this.resetBaseline();
      this.revealed = false;
      this.onAnother?.();
    } else {
      this.close();
    }
  }

  /** Closes the editor; an editor opened from another overlay (the card viewer) gives it back. */
  private close(): void {
    this.dispose();
    const overlay = this.app.overlay;
    this.app.overlay = overlay?.name === 'editor' ? (overlay.back ?? null) : null;
  }

  /** Called after "Save and add another" has reset the form. */
  onAnother: (() => void) | null = null;

  private async failed(error: unknown, deck: string | null): Promise<void> {
    const code = error instanceof BackendError ? error.code : 'unknown';
    if (code === 'conflict' && this.loaded === null && this.pendingId !== null && deck !== null) {
      const id = this.pendingId.id;
      let taken: Clash['taken'] = null;
      try {
        taken = (await this.deckCards(deck)).cards.find((entry) => entry.card.id === id) ?? null;
      } catch {
        taken = null;
      }
      this.clash = { taken };
      this.error = this.app.explain(error);
      return;
    }
    if (code === 'conflict' && this.loaded !== null) this.conflict = true;
    this.error = this.app.explain(error);
  }

  // --- Clash and conflict ---

  loadSaved(): void {
    const taken = this.clash?.taken;
    if (!taken) return;
    this.adopt(taken, true);
    this.pendingId = null;
    this.clash = null;
    this.error = null;
  }

  async replaceWithMine(): Promise<void> {
    const taken = this.clash?.taken;
    if (!taken || this.problem !== null) return;
    this.loaded = taken.card;
    this.revision = taken.revision;
    this.pendingId = null;
    this.clash = null;
    await this.run();
  }

  async saveAsNew(): Promise<void> {
    const deck = this.deckId;
    if (this.clash === null || deck === null || this.problem !== null) return;
    const takenId = this.pendingId?.id;
    this.clash = null;
    try {
      const { cards } = await this.deckCards(deck);
      const ids = cards.map((entry) => entry.card.id);
      if (takenId) ids.push(takenId);
      this.pendingId = { deck, id: new_card_id({ text: '', romanization: '' }, ids) };
    } catch (error) {
      this.error = this.app.explain(error);
      return;
    }
    await this.run();
  }

  async tryAgain(): Promise<void> {
    if (this.problem !== null) return;
    this.clash = null;
    await this.run();
  }

  private adopt(entry: { card: CardRecord; revision: string }, remake: boolean): void {
    this.loaded = entry.card;
    this.revision = entry.revision;
    if (remake) {
      this.form = form_from_card(entry.card, this.offered(false));
      this.kindChosen = true;
      this.resetBaseline();
    }
  }

  /** "Load their version" (`mine` false) or "Keep mine" (`mine` true) after a conflict. */
  async resolveConflict(mine: boolean): Promise<void> {
    const deck = this.deckId;
    const id = this.loaded?.id;
    if (!this.conflict || deck === null || !id) return;
    let found: { card: CardRecord; revision: string } | undefined;
    try {
      found = (await this.deckCards(deck)).cards.find((entry) => entry.card.id === id);
    } catch (error) {
      this.error = this.app.explain(error);
      return;
    }
    if (!found) {
      this.error = this.app.m.editing.editor.deleted;
      return;
    }
    this.adopt(found, !mine);
    this.conflict = false;
    this.error = null;
    if (mine) await this.run();
  }

  // --- Reads beside the form ---

  /** The check warnings of the loaded card, grouped as the suggestions are. */
  async readWarnings(): Promise<void> {
    const deck = this.deckId;
    const id = this.loaded?.id;
    if (deck === null || !id || this.isNew) return;
    try {
      const { summary, cards } = await this.deckCards(deck);
      const index = cards.findIndex((entry) => entry.card.id === id);
      const findings = Array.isArray(summary.warnings) ? summary.warnings : [];
      this.warnings = index < 0 ? [] : group_warnings(findings).items.filter((item) => item.card === index);
    } catch {
      // Warnings are a help; without them the editor works as before.
    }
  }

  /** Whether a shared deck lets its editors add languages. */
  async readSharing(): Promise<void> {
    const deck = this.deckId;
    if (deck === null || !this.shared) return;
    try {
      const view = await this.app.backend.sharing(deck);
      if (this.deckId === deck && is_record(view)) {
        this.languageWorkflow = view.language_workflow === true;
        this.people = live_members(view.people);
      }
    } catch {
      // Without the view, languages stay as the deck has them.
    }
  }

  // --- Closing ---

  /** The close button, the backdrop and Escape: asks first about a changed form, except in live
   * mode, where everything typed is already kept. */
  requestClose(): void {
    if (this.liveMode) {
      this.close();
      return;
    }
    if (this.saving) return;
    if (this.changed && !this.discardAsked) {
      this.discardAsked = true;
      return;
    }
    if (!this.changed) this.close();
  }

  discard(): void {
    this.close();
  }

  /** The written languages of the form's card, for the tab dots. */
  writtenNow = $derived(written_languages(build_card(this.form, null, 'preview')));

  // --- Live mode ---

  /** Whether the sheet edits a live card (or is still asking for one) instead of saving a form. */
  get liveMode(): boolean {
    return this.live !== null || this.liveOpening;
  }

  /** Asks the live editor for the card. A refusing editor leaves the normal editor; no card, or
   * a live card that closes, closes the sheet. */
  async openLive(): Promise<void> {
    const target = this.liveTarget;
    if (target === null || this.live !== null) return;
    const card = await target.editor.show(target.document);
    this.liveOpening = false;
    if (this.disposed) return;
    if (card === null) {
      if (!target.editor.refused) this.close();
      return;
    }
    // A language the learner keeps for new decks joins the default answer languages.
    const model = new LiveCardModel(card, (account, language, definition) => {
      const named = is_record(definition) && typeof definition.name === 'string';
      const definitions = named ? { [language]: { name: definition.name as string } } : {};
      return this.app.defaults.keep(account, (defaults) => withLanguages(defaults, [language], definitions));
    });
    this.liveCard = card;
    this.live = model;
    this.stopFollowing = $effect.root(() => {
      $effect(() => {
        const projected = model.projected;
        if (projected) untrack(() => this.takeProjected(projected));
      });
      $effect(() => {
        if (model.snapshot.status.state === 'closed') untrack(() => this.close());
      });
    });
  }

  /** The live card's projection replaces the form. */
  private takeProjected(card: Record<string, unknown>): void {
    this.form = form_from_card(card as unknown as CardRecord, this.offered(false));
    this.kindChosen = true;
    this.resetBaseline();
  }

  /** Whether a field of the live card still exists: its row is the card or one of its examples. */
  private liveFieldExists(address: FieldAddress | null): boolean {
    return address !== null && this.live !== null && this.live.where(address.row) !== null;
  }

  /** The language of a live field's text: a translation's own, the deck's for the card's own texts,
   * none for the romanization (or a field no longer known). */
  fieldLanguage(address: FieldAddress | null): string | null {
    if (address === null || address.field === 'romanization') return null;
    return address.language ?? this.deckLanguage;
  }

  /** A kept draft can be put back while the card is editable and its field still exists. */
  canPutBack(draft: Draft): boolean {
    const live = this.live;
    return live !== null && live.snapshot.editable && this.liveFieldExists(live.leafOf(draft.leaf));
  }

  putBack(draft: Draft): void {
    if (this.canPutBack(draft)) this.liveCard?.applyDraft(draft.id);
  }

  letGo(draft: Draft): void {
    void this.liveCard?.dismissDraft(draft.id);
  }

  /** A held value can be put back while the card is editable and its row still has the field. */
  canRecover(value: PendingValue): boolean {
    const live = this.live;
    if (live === null || !live.snapshot.editable || !this.liveFieldExists(value)) return false;
    const row = live.registry?.rows[value.row];
    return row !== undefined && row.order.includes(value.field);
  }

  recover(value: PendingValue): void {
    const live = this.live;
    if (live === null || !this.canRecover(value)) return;
    void this.liveCard?.recoverPending(value);
    // The field takes the recovered text now, so that its pending field starts from here.
    live.field(value.row, value.field, value.language);
  }

  dropHeld(value: PendingValue): void {
    void this.liveCard?.dropPending(value);
  }

  /** Ends the sheet's use of the live card: the document is released. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopFollowing?.();
    this.stopFollowing = null;
    this.live?.dispose();
    const target = this.liveTarget;
    if (target === null) return;
    // Still opening: hiding makes the editor let the card go once it comes.
    if (this.liveCard === null || target.editor.shown === this.liveCard) target.editor.hide();
  }
}

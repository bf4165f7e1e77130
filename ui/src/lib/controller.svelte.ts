// The interface's one shared state and the flows that cross screens. Every view reads and changes
// it; a change of any state member re-renders what depends on it.
//
// Used from the page's one thread only. Replies that a newer request has overtaken are dropped by
// counters, one per kind of request.
import type { ReviewSource } from '../review/review_state.svelte';
import { BackendError, type NativeBackend, type PendingLink, type SharedDeck } from './backend';
import type { WindowFrame } from './frame.svelte';
import { load_once } from './load_once';
import {
  choose_locale,
  formats,
  has_locale,
  INTERVAL_WORDS,
  library_file_title,
  load_locale,
  messages,
  type Locale,
} from './i18n/catalog';
import type { CardRecord } from '../controls/card_record';
import { is_custom_id, languageName, titled, type Definitions, type TitledPart } from '../controls/languages';
import { LanguageDefaultsSync, type LanguageDefaultsCache } from '../editing/language_defaults.svelte';
import { device_defaults } from '../editing/language_defaults_record';
import { ProfilePhotoService } from '../profile/photo_service.svelte';
import type { HeldCommand as StoredHeldCommand, HeldCommandCopy as HeldCommand } from '../live/held';
import { LiveEditor } from '../live/editor';
import type { LockManagerLike } from '../live/instance';
import type { LiveSession } from '../live/session';
import { liveSocketFactory } from '../live/socket';
import type { Draft, LiveStore } from '../live/store';
import { LiveStoreClient } from '../live/store_client';
import type { LiveSocketLike } from '../live/transport';
import { read_retirement_result, RetirementReports, type RetirementResult } from '../sharing/retirement_reports';

export type Route =
  | { name: 'today' }
  | { name: 'deck'; id: string; naming?: boolean }
  | { name: 'study'; scope: { kind: 'all' } | { kind: 'deck'; id: string }; extraNew?: number }
  | { name: 'agents' }
  | { name: 'file'; file: string }
  | { name: 'settings'; section?: string };

export type Overlay =
  | {
      name: 'editor';
      deck: string;
      entry: { card: CardRecord; revision: string } | null;
      /** The overlay the editor was opened from, which it gives back on closing. */
      back?: Overlay | null;
    }
  | { name: 'viewer'; deck: string; index: number }
  | { name: 'suggestions'; deck: string; edit: unknown }
  | { name: 'update' }
  | { name: 'whats-new' }
  | { name: 'import'; target: string | null; text: string | null; review: unknown }
  | { name: 'export'; deck: string }
  | { name: 'share'; deck: string }
  | { name: 'shared-link'; url?: string }
  | { name: 'invite'; invite: string }
  | { name: 'review'; deck: string; source: ReviewSource }
  | { name: 'new-deck'; then?: 'card' }
  | { name: 'languages'; deck: string }
  | { name: 'details'; deck: string }
  | { name: 'order'; deck: string }
  | { name: 'trash'; deck: string }
  | { name: 'history'; deck: string }
  | { name: 'photo' };

export interface LibraryDeck {
  id: string;
  title: string;
  language: string;
  custom_languages?: unknown;
  cards?: number;
  due?: number;
  [key: string]: unknown;
}

export interface LibraryView {
  decks: LibraryDeck[];
  unavailable?: { id: string; file: string }[];
  broken?: { file: string }[];
  folder_problem?: string | null;
  [key: string]: unknown;
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The library view as the pages rely on it; a reply missing its decks or with malformed entries
 * is refused as a whole, so that no page draws from half a view. */
export function read_library_view(value: unknown): LibraryView {
  const fault = () => new BackendError('The answer to "library" could not be read.', 'invalid-response');
  if (!is_record(value) || !Array.isArray(value.decks)) throw fault();
  const decks_ok = value.decks.every(
    (deck) => is_record(deck) && typeof deck.id === 'string' && typeof deck.title === 'string' && typeof deck.language === 'string',
  );
  const files_ok = (list: unknown, key: string) =>
    list === undefined || (Array.isArray(list) && list.every((entry) => is_record(entry) && typeof entry[key] === 'string'));
  if (!decks_ok || !files_ok(value.unavailable, 'id') || !files_ok(value.unavailable, 'file') || !files_ok(value.broken, 'file')) {
    throw fault();
  }
  if (value.today !== undefined && value.today !== null && !is_record(value.today)) throw fault();
  return value as unknown as LibraryView;
}

/** The next library view with every deck record that equals the one shown before taken from
 * that view: keyed lists of decks (the sidebar's rows above all) then leave the rows of unchanged
 * decks alone, and a change on a large library touches only the rows that changed. */
export function keep_unchanged_decks(previous: LibraryView | null, next: LibraryView): LibraryView {
  if (previous === null) return next;
  const before = new Map(previous.decks.map((deck) => [deck.id, deck]));
  let kept = 0;
  const decks = next.decks.map((deck) => {
    const old = before.get(deck.id);
    if (old === undefined || JSON.stringify(old) !== JSON.stringify(deck)) return deck;
    kept += 1;
    return old;
  });
  return kept === 0 ? next : { ...next, decks };
}

export interface Settings {
  ui_locale?: string | null;
  language?: string;
  languages?: string[];
  learning_language?: string | null;
  custom_languages?: Record<string, unknown> | null;
  library?: string;
  [key: string]: unknown;
}

export interface AccountState {
  state: string;
  account?: { id: string; [key: string]: unknown } | null;
  code?: string;
  [key: string]: unknown;
}

export interface UpdateState {
  state: string;
  release?: { version: string; size?: number; notes?: string };
  received?: number;
  total?: number;
  problem?: string;
  code?: string;
}

export interface Installation {
  version: string;
  notes?: string | null;
  updated_from?: string | null;
  unread: boolean;
}

/** What signing out would leave behind on this device, for the account panel's question. */
export interface SignOutCheck {
  account: string;
  session: number;
  /** Live changes and drafts of shared cards not yet sent; null when unknown. */
  unsent: number | null;
  /** Reviewed file changes still being applied or stopped unconfirmed; null when unknown. */
  reviews: { pending: number; stopped: number } | null;
}

const SIGN_OUT_SHOWS_MS = 2_000;

const is_count = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export interface Toast {
  id: number;
  message: string;
  tone: 'info' | 'error';
}

const TOAST_ERROR_MS = 6_000;
const TOAST_INFO_MS = 3_200;

function code_of(error: unknown): string {
  return error instanceof BackendError ? error.code : 'unknown';
}

/** The id of the account an account state carries (signed in, checking or offline), else null. */
function account_of(state: AccountState): string | null {
  return ['signed_in', 'checking', 'offline'].includes(state.state) ? (state.account?.id ?? null) : null;
}

/** What live editing needs of the page: clients of the device's live store, the sockets of one
 * account's live session, and the cross-page locks that keep two pages from writing as one. */
export interface LiveSupport {
  /** A new client of the device's live store. */
  store(): LiveStore;
  /** The socket factory of one live session of `account`. */
  sockets(account: string): () => LiveSocketLike;
  locks: LockManagerLike | null | undefined;
}

/** Live editing over the native side's live commands and channels. */
export function native_live(backend: NativeBackend): LiveSupport {
  const platform = backend.livePlatform;
  return {
    store: () => new LiveStoreClient(platform.invoke),
    sockets: (account) => liveSocketFactory(platform, account),
    locks: (globalThis.navigator as Navigator | undefined)?.locks as LockManagerLike | undefined,
  };
}

/** A shared deck this account left or stopped sharing, as the retired-deck pages list it. */
export interface RetiredDeck {
  deck: string;
  remote: string;
  account: string;
  action: string;
  title: string | null;
  copy: boolean;
}

/** One page of retired decks; an answer that is not one fails the whole read. */
export function read_retired_page(value: unknown): { items: RetiredDeck[]; next: number | null } {
  const fault = () => new BackendError('The answer to "retired" could not be read.', 'invalid-response');
  if (!is_record(value) || !Array.isArray(value.items)) throw fault();
  const next = value.next;
  if (next !== null && !Number.isSafeInteger(next)) throw fault();
  const items = value.items.map((item): RetiredDeck => {
    if (
      !is_record(item) ||
      typeof item.deck !== 'string' ||
      typeof item.remote !== 'string' ||
      typeof item.account !== 'string' ||
      typeof item.action !== 'string' ||
      (item.title !== null && typeof item.title !== 'string') ||
      typeof item.copy !== 'boolean'
    ) {
      throw fault();
    }
    return {
      deck: item.deck,
      remote: item.remote,
      account: item.account,
      action: item.action,
      title: item.title as string | null,
      copy: item.copy,
    };
  });
  return { items, next: next as number | null };
}

/** Stored commands as the leave and stop flow shows them. */
const as_held = (commands: StoredHeldCommand[]): HeldCommand[] => commands.map((command) => ({ ...command }));

/** The live editor of one account. */
interface LiveHolder {
  account: string;
  editor: LiveEditor;
}

export interface ControllerOptions {
  backend: NativeBackend;
  frame: WindowFrame;
  /** Called once after the first reads; the promise it may answer settles once their state is
   * on the screen, and the start's sharing refresh waits for it. */
  onReady?: () => void | Promise<void>;
  /** Runs the refreshes that a change event starts; the window lets the frame it is drawing be
   * painted first (an answer's next card, say), so that reading the library and its sharing
   * lists does not hold that frame back. Runs them at once unless given. */
  afterPaint?: (run: () => void) => void;
  systemLanguages?: readonly string[];
  /** The library and settings reads, when the page sent them before the controller existed;
   * `start` takes them as its first reads instead of sending its own. */
  firstReads?: FirstReads;
  /** Where this device keeps a signed-in learner's language defaults: the live store unless
   * another store is given (null: none). */
  languageCache?: LanguageDefaultsCache | null;
  /** Live editing: over the native side unless other support is given (null: none). */
  live?: LiveSupport | null;
}

/** The custom languages the page knows, and the title of the first deck that defines each. */
export interface KnownCustom {
  custom: Record<string, { name: string }>;
  origins: Record<string, string>;
}

export interface FirstReads {
  library: Promise<unknown>;
  settings: Promise<unknown>;
}

/** Sends the first library and settings reads. Their answers are only used once `start` takes
 * them; a failure meanwhile is not an unhandled rejection. */
export function send_first_reads(backend: NativeBackend): FirstReads {
  const reads = { library: backend.library(), settings: backend.settings() };
  reads.library.catch(() => {});
  reads.settings.catch(() => {});
  return reads;
}

export class AppController {
  /** Replaced whole by every read, never changed in place: a deeply reactive copy of a large
   * library would cost its first render dearly for nothing. */
  library = $state.raw<LibraryView | null>(null);
  settings = $state<Settings | null>(null);
  route = $state<Route>({ name: 'today' });
  overlay = $state<Overlay | null>(null);
  lang = $state('en');
  revision = $state(0);
  toasts = $state<Toast[]>([]);
  failure = $state<string | null>(null);
  pendingLink = $state<PendingLink | null>(null);
  account = $state<AccountState>({ state: 'loading' });
  accountSession = $state(0);
  update = $state<UpdateState | null>(null);
  preparingUpdate = $state(false);
  installation = $state<Installation | null>(null);
  shared = $state<SharedDeck[]>([]);
  incoming = $state<unknown[]>([]);
  sharingRevision = $state(0);
  /** The decks this account left or stopped sharing that are not shared again. */
  retired = $state.raw<RetiredDeck[]>([]);
  /** Drafts kept on this device for the retired decks. */
  kept = $state.raw<Draft[]>([]);
  /** Whether the first screen is painted (the ready callback has settled); work that would hold
   * that screen up (loading fonts, the moving background) waits for it. */
  shown = $state(false);

  readonly backend: NativeBackend;
  readonly frame: WindowFrame;
  /** The browser's preferred languages, set once at construction. */
  systemLanguages = $state.raw<readonly string[]>([]);
  private readonly onReady: () => void | Promise<void>;
  private readonly afterPaint: (run: () => void) => void;
  private firstReads: FirstReads | null;
  /** The learner's language defaults: the device's while signed out, the profile's once signed in. */
  readonly defaults: LanguageDefaultsSync;
  /** Profile photos: the learner's own and other people's; it follows the signed-in account. */
  readonly photos: ProfilePhotoService;

  /** Counts the interface languages loaded, so that a language shows once its table is there. */
  private localesLoaded = $state(0);
  /** The interface language: the one the settings or the system ask for once its table is loaded;
   * English until then. */
  locale: Locale = $derived.by(() => {
    void this.localesLoaded;
    const wanted = this.localeFor(this.settings);
    return has_locale(wanted) ? wanted : 'en';
  });
  m = $derived(messages(this.locale));
  fmt = $derived(formats(this.m.time, INTERVAL_WORDS[this.locale]));
  accountId: string | null = $derived(account_of(this.account));
  primaryLanguage: string = $derived(this.settings?.languages?.[0] ?? this.lang);
  newDeckLanguage: string = $derived(this.mostUsedLanguage() ?? this.primaryLanguage);
  knownCustom: KnownCustom = $derived(this.collectCustom());

  private refreshes = 0;
  /** The latest refresh, which every refresh it overtook waits for. */
  private latestRefresh: Promise<void> = Promise.resolve();
  private saves = 0;
  private toastIds = 0;
  private sharingRefreshes = 0;
  private lastPresentedLink: string | null = null;
  private sharingAccount: string | null = null;
  /** The last account state past loading and checking, and its account id. */
  private settledAccount: { state: string; id: string | null } | null = null;
  /** Called once at the next account state applied. */
  private accountWaiters = new Set<() => void>();
  /** Results of leave and stop requests: to the dialog showing them, else a notification. */
  private readonly retirements = new RetirementReports((deck, result) => this.notify(this.retiredText(deck, result)));
  private readonly live: LiveSupport | null;
  /** The device's live store as the controller itself uses it; null without live editing. */
  private readonly liveStore: LiveStore | null;
  /** The unsent live work of shared decks; its code, with the live documents', loads on first use. */
  private readonly held = load_once(() =>
    import('../live/held').then(
      ({ HeldWork }) =>
        new HeldWork({
          account: () => this.accountId,
          store: this.liveStore,
          locks: this.live?.locks,
          closeEditor: () => this.closeLive(),
          startSession: (account) => this.startSession(account),
        }),
    ),
  );
  /** The signed-in account's live editor, made when a shared card is first edited live. */
  private holder: LiveHolder | null = null;
  /** Editors being disposed of, until they have stopped and were found durable. */
  private readonly disposing = new Map<LiveEditor, Promise<void>>();

  constructor(options: ControllerOptions) {
    this.backend = options.backend;
    this.frame = options.frame;
    this.onReady = options.onReady ?? (() => {});
    this.afterPaint = options.afterPaint ?? ((run) => run());
    this.systemLanguages = options.systemLanguages ?? [];
    this.firstReads = options.firstReads ?? null;
    this.defaults = new LanguageDefaultsSync({
      backend: { profileLanguages: (account, request) => this.backend.profileLanguages(account, request) },
      saveGuest: (defaults) =>
        this.settings &&
        this.saveSettings({
          ...this.settings,
          languages: defaults.answer_languages,
          learning_language: defaults.learning_language,
          custom_languages: defaults.custom_languages,
        }),
      cache: options.languageCache === undefined ? this.backend.profileLanguageCache : options.languageCache,
    });
    this.live = options.live === undefined ? native_live(this.backend) : options.live;
    this.liveStore = this.live?.store() ?? null;
    this.photos = new ProfilePhotoService({
      profile: (account, request) => this.backend.profile(account, request),
      settledUnwatched: ({ action, ok }) => {
        const texts = this.m.profile;
        if (ok) this.notify(action === 'save' ? texts.saved : texts.removed);
        else this.notify(action === 'save' ? texts.notSaved : texts.notRemoved, 'error');
      },
    });
  }

  // --- Navigation and simple queries ---

  go(route: Route): void {
    this.overlay = null;
    this.route = route;
  }

  roleIn(deck: string): string | null {
    return this.shared.find((entry) => entry.deck === deck)?.role ?? null;
  }

  isShared(deck: string): boolean {
    return this.roleIn(deck) !== null;
  }

  canAddTo(deck: string): boolean {
    const role = this.roleIn(deck);
    return role === null || role === 'owner' || role === 'edit';
  }

  deckTitle(deck: string): string {
    return this.library?.decks.find((entry) => entry.id === deck)?.title ?? this.m.untitledDeck;
  }

  /** The language of a deck's card texts; null for a deck the library does not hold. */
  deckLanguage(deck: string): string | null {
    return this.library?.decks.find((entry) => entry.id === deck)?.language ?? null;
  }

  /** A deck's title inside the interface's words of `template` (by default the title alone), cut
   * so that the title takes the deck's language (see `titled`). */
  deckTitled(deck: string, template: (title: string) => string = (title) => title): TitledPart[] {
    return titled(template, this.deckTitle(deck), this.deckLanguage(deck));
  }

  // --- Live editing ---

  /** Whether live editing is available in this interface. */
  get liveEditing(): boolean {
    return this.live !== null;
  }

  /** A live session of `account` over a new client of the live store. The live documents' code
   * loads with the first session. */
  private startSession(account: string): Promise<LiveSession> {
    const live = this.live!;
    return import('../live/session').then(({ LiveSession }) =>
      LiveSession.start({ account, store: live.store(), open: live.sockets(account), locks: live.locks }),
    );
  }

  /** The live editor of a shared deck that is edited together, with the deck's remote id; null
   * when the deck is not edited live here or the editor could not start. */
  liveFor(deck: string): { editor: LiveEditor; remote: string } | null {
    const entry = this.shared.find((candidate) => candidate.deck === deck);
    const account = this.accountId;
    if (!entry?.live || !entry.remote || account === null || !this.live) return null;
    if (this.holder?.account !== account) {
      void this.closeLive();
      this.holder = { account, editor: new LiveEditor(() => this.startSession(account)) };
    }
    return this.holder.editor.refused ? null : { editor: this.holder.editor, remote: entry.remote };
  }

  /** Disposes of the live editor; with none, waits for the editors still being disposed of. An
   * editor stays listed until it is found durable, so that a restart can refuse to lose it. */
  closeLive(): Promise<void> {
    const holder = this.holder;
    this.holder = null;
    if (!holder) return Promise.all(this.disposing.values()).then(() => {});
    const editor = holder.editor;
    const disposal = editor.dispose();
    this.disposing.set(
      editor,
      disposal.then(
        () => editor.assertDurable().then(() => void this.disposing.delete(editor), () => {}),
        () => {},
      ),
    );
    return disposal;
  }

  /** Whether the live editor and every editor being disposed of kept all their writes. */
  private async liveDurable(): Promise<boolean> {
    const editors = [...(this.holder ? [this.holder.editor] : []), ...this.disposing.keys()];
    try {
      await Promise.all([...this.disposing.values()]);
      for (const editor of editors) await editor.assertDurable();
      return true;
    } catch {
      return false;
    }
  }

  /** Sends the unsent work of `documents` through a fresh live session. */
  async sendHeld(documents: string[]): Promise<void> {
    if (!this.live) return;
    await (await this.held()).sendHeld(documents);
  }

  /** Keeps the unsent work of `documents` on this device as drafts; answers the stored commands
   * that stop it. */
  keepHeld(documents: string[]): Promise<HeldCommand[]> {
    if (!this.live) return Promise.resolve([]);
    return this.held().then((work) => work.keepHeld(documents)).then(as_held);
  }

  /** Lets go of `commands`, then keeps the work of `documents` as `keepHeld` does; answers the
   * commands still in the way. */
  letGoOf(documents: string[], commands: HeldCommand[]): Promise<HeldCommand[]> {
    if (!this.live) return Promise.resolve([...commands]);
    return this.held()
      .then((work) => work.letGoOf(documents, commands as unknown as StoredHeldCommand[]))
      .then(as_held);
  }

  addCard(deck: string | null): void {
    const decks = this.library?.decks ?? [];
    if (decks.some((entry) => this.canAddTo(entry.id))) {
      this.overlay = { name: 'editor', deck: deck ?? '', entry: null };
    } else {
      this.overlay = { name: 'new-deck', then: 'card' };
    }
  }

  private mostUsedLanguage(): string | null {
    const counts = new Map<string, number>();
    let best: string | null = null;
    for (const deck of this.library?.decks ?? []) {
      const count = (counts.get(deck.language) ?? 0) + 1;
      counts.set(deck.language, count);
      // A tie keeps the language met first, which reached the count earlier.
      if (best === null || count > counts.get(best)!) best = deck.language;
    }
    return best;
  }

  private collectCustom(): KnownCustom {
    const custom: Record<string, { name: string }> = { ...this.defaults.defaults.custom_languages };
    const origins: Record<string, string> = {};
    for (const deck of this.library?.decks ?? []) {
      const definitions = deck.custom_languages;
      if (typeof definitions !== 'object' || definitions === null || Array.isArray(definitions)) continue;
      for (const [id, definition] of Object.entries(definitions)) {
        const name = (definition as { name?: unknown } | null)?.name;
        if (!is_custom_id(id) || typeof name !== 'string') continue;
        if (!Object.hasOwn(custom, id)) custom[id] = { name };
        if (!Object.hasOwn(origins, id)) origins[id] = deck.title;
      }
    }
    return { custom, origins };
  }

  /** The name of a language tag in the interface language, custom languages included. */
  languageName(tag: string, extra: Definitions = {}): string {
    return languageName(tag, this.locale, { ...this.knownCustom.custom, ...extra });
  }

  // --- Language and settings ---

  setLang(lang: string): void {
    if (lang === this.lang) return;
    this.lang = lang;
    if (this.settings) void this.saveSettings({ ...this.settings, language: lang });
  }

  /** The interface language that `settings` (or, without settings, the system) asks for. */
  private localeFor(settings: Settings | null): Locale {
    return choose_locale(settings?.ui_locale ? [settings.ui_locale] : this.systemLanguages);
  }

  /** Loads the table of the interface language that `settings` asks for; one that cannot be
   * loaded leaves the interface in English. */
  private loadLocaleFor(settings: Settings | null): Promise<void> {
    const locale = this.localeFor(settings);
    if (has_locale(locale)) return Promise.resolve();
    return load_locale(locale).then(
      () => void this.localesLoaded++,
      () => {},
    );
  }

  private storeSettings(settings: Settings): void {
    void this.loadLocaleFor(settings);
    this.settings = settings;
    if (typeof settings.language === 'string') this.lang = settings.language;
    this.defaults.setDevice(device_defaults(settings));
  }

  /** Shows the new settings at once (a new interface language once its table is loaded) and saves
   * them; a failure of the latest save puts the previous ones back. Answers whether they were
   * saved. */
  async saveSettings(settings: Settings): Promise<boolean> {
    const number = ++this.saves;
    const previous = this.settings;
    if (!has_locale(this.localeFor(settings))) await this.loadLocaleFor(settings);
    this.storeSettings(settings);
    try {
      const saved = (await this.backend.saveSettings(settings)) as Settings;
      if (number === this.saves) this.storeSettings(saved);
      return true;
    } catch (error) {
      if (number === this.saves) {
        if (previous) this.storeSettings(previous);
        else this.settings = null;
        this.notify(this.m.settingsNotSaved(this.explain(error)), 'error');
      }
      return false;
    }
  }

  // --- Messages ---

  notify(message: string, tone: Toast['tone'] = 'info'): void {
    const id = ++this.toastIds;
    this.toasts = [...this.toasts.slice(-2), { id, message, tone }];
    setTimeout(() => this.dismiss(id), tone === 'error' ? TOAST_ERROR_MS : TOAST_INFO_MS);
  }

  dismiss(id: number): void {
    this.toasts = this.toasts.filter((toast) => toast.id !== id);
  }

  /** An error in words: in English its own message, in the other languages the message of its
   * code; with the error-report reference when the failure was recorded. */
  explain(error: unknown): string {
    let text: string;
    if (this.locale === 'en') {
      text = error instanceof Error ? error.message : String(error);
    } else {
      const errors = this.m.errors as Record<string, string>;
      text = errors[code_of(error)] ?? errors.unknown;
    }
    let reference: string | null = null;
    if (error instanceof BackendError) {
      reference = error.reference;
    } else if (error instanceof Error) {
      reference =
        this.backend.errorReports?.captureError(error, { operation: 'runtime', code: 'runtime-error' }) ?? null;
    }
    return reference ? `${text} (${reference})` : text;
  }

  accountMessage(code: string): string {
    const errors = this.m.account.errors as Record<string, string>;
    return errors[code] ?? errors.unknown;
  }

  updateMessage(code: string): string {
    const errors = this.m.updates.errors as Record<string, string>;
    return errors[code] ?? errors.unknown;
  }

  // --- Lifecycle and refreshes ---

  /** Starts the subscriptions and the first reads; answers the function that stops them. */
  start(): () => void {
    let stopped = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => {
      if (stopped) stop();
      else stops.push(stop);
    };
    const live = <A extends unknown[]>(handle: (...args: A) => void) => (...args: A) => {
      if (!stopped) handle(...args);
    };

    // The pending shared link.
    this.backend
      .onSharedLink(
        live((link: PendingLink | null | BackendError) => {
          if (link instanceof BackendError) {
            this.notify(this.m.sharedLink.readFailed, 'error');
            return;
          }
          const value = link !== null && link.id === this.lastPresentedLink ? null : link;
          const fresh = value !== null && value.id !== this.pendingLink?.id;
          this.pendingLink = value;
          if (fresh && (this.overlay !== null || this.route.name === 'study')) {
            this.notify(this.m.sharedLink.deferred);
          }
        }),
      )
      .then(keep, () => {
        if (!stopped) this.notify(this.m.sharedLink.readFailed, 'error');
      });

    // Library and sharing changes.
    keep(
      this.backend.onChange(
        live(() =>
          this.afterPaint(
            live(() => {
              void this.refresh();
              void this.refreshSharing();
            }),
          ),
        ),
      ),
    );
    this.backend
      .onSharingChange(live(() => this.afterPaint(live(() => void this.refreshSharing()))))
      .then(keep, () => {});
    this.backend.onSharingRetained(live((deck, result) => this.retained(deck, result))).then(keep, () => {});

    // The account and the update state: subscribe first, then read.
    const subscribeThenRead = (
      subscribe: (cb: (value: unknown) => void) => Promise<() => void>,
      read: () => Promise<unknown>,
      apply: (value: unknown) => void,
    ) => {
      let arrived = false;
      const failed = (error: unknown) => {
        if (!arrived && !stopped) apply({ state: 'failed', code: code_of(error) });
      };
      subscribe(
        live((value: unknown) => {
          arrived = true;
          apply(value);
        }),
      ).then((stop) => {
        keep(stop);
        read().then((value) => {
          if (!arrived && !stopped) apply(value);
        }, failed);
      }, failed);
    };
    subscribeThenRead(this.backend.onAccountChange, this.backend.account, (state) =>
      this.applyAccount(state as AccountState),
    );
    subscribeThenRead(this.backend.onUpdateChange, this.backend.updates, (state) =>
      this.applyUpdate(state as UpdateState),
    );

    // Files dropped on the window.
    this.backend
      .onImportDrop(
        live((preview: unknown) => {
          if (preview instanceof BackendError) {
            this.notify(preview.message, 'error');
          } else if (this.overlay?.name === 'editor') {
            const handle = (preview as { handle?: unknown } | null)?.handle;
            this.backend.cancelImport(handle).catch(() => {});
            this.notify(this.m.transfer.dropWhileEditing, 'error');
          } else {
            this.overlay = { name: 'import', target: null, text: null, review: preview };
          }
        }),
      )
      .then(keep, () => {});

    // The language defaults catch up when the learner is back.
    const online = () => this.defaults.wake('online');
    const front = () => this.defaults.wake('front');
    const shown = () => {
      if (document.visibilityState === 'visible') front();
    };
    if (typeof window !== 'undefined') {
      window.addEventListener('online', online);
      window.addEventListener('focus', front);
      document.addEventListener('visibilitychange', shown);
      stops.push(() => {
        window.removeEventListener('online', online);
        window.removeEventListener('focus', front);
        document.removeEventListener('visibilitychange', shown);
      });
    }

    this.backend.installation().then(
      (record) => {
        if (!stopped) this.installation = record as Installation;
      },
      () => {},
    );

    // The first reads of the library and the settings, unless the page sent them already. The
    // system's interface language loads meanwhile; the first screen waits for the table of the
    // language the settings ask for, so that it shows in that language from the start.
    const first = this.firstReads ?? send_first_reads(this.backend);
    this.firstReads = null;
    const number = ++this.refreshes;
    void this.loadLocaleFor(null);
    const settingsRead = first.settings.then(
      async (settings) => {
        await this.loadLocaleFor(settings as Settings);
        if (!stopped) this.storeSettings(settings as Settings);
      },
      () => this.loadLocaleFor(null),
    );
    const libraryRead = first.library.then(
      (library) => {
        if (!stopped && number === this.refreshes) {
          try {
            this.library = read_library_view(library);
            this.failure = null;
          } catch (error) {
            this.failure = this.explain(error);
          }
        }
      },
      (error) => {
        if (!stopped && number === this.refreshes) this.failure = this.explain(error);
      },
    );
    // The sharing lists take one read per library deck, so their first refresh waits until the
    // first state is on the screen instead of competing with it; a refresh that an event or an
    // account change started meanwhile stands for it.
    const firstSharingRefresh = () => {
      if (!stopped && this.sharingRefreshes === 0) void this.refreshSharing();
    };
    void Promise.all([settingsRead, libraryRead]).then(() => {
      if (stopped) return;
      const shown = () => {
        if (stopped) return;
        this.shown = true;
        firstSharingRefresh();
      };
      Promise.resolve(this.onReady()).then(shown, shown);
    });

    return () => {
      stopped = true;
      for (const stop of stops.splice(0)) stop();
    };
  }

  /** Reads the library again (and the settings while there are none); only the latest refresh
   * counts, and a refresh that a newer one overtook ends when that one does, so that whoever
   * awaits a refresh sees a library read after it started. */
  refresh(): Promise<void> {
    const number = ++this.refreshes;
    const run = this.readLibrary(number);
    // A newer refresh may have begun while this one asked for the library.
    if (number === this.refreshes) this.latestRefresh = run;
    return run;
  }

  private async readLibrary(number: number): Promise<void> {
    const needSettings = this.settings === null;
    const [library, settings] = await Promise.allSettled([
      this.backend.library(),
      needSettings ? this.backend.settings() : Promise.resolve(null),
    ]);
    if (number !== this.refreshes) return this.latestRefresh;
    const failed = [library, settings].find((outcome) => outcome.status === 'rejected');
    if (failed) {
      this.notify(this.explain((failed as PromiseRejectedResult).reason), 'error');
      return;
    }
    let view: LibraryView;
    try {
      view = read_library_view((library as PromiseFulfilledResult<unknown>).value);
    } catch (error) {
      this.notify(this.explain(error), 'error');
      return;
    }
    if (needSettings) this.storeSettings((settings as PromiseFulfilledResult<unknown>).value as Settings);
    this.library = keep_unchanged_decks(this.library, view);
    this.failure = null;
    this.revision += 1;
  }

  async refreshSharing(): Promise<void> {
    const number = ++this.sharingRefreshes;
    this.sharingRevision += 1;
    const account = this.accountId;
    this.sharingAccount = account;
    const [shared, incoming] = await Promise.allSettled([this.backend.sharedDecks(), this.backend.incomingInvites()]);
    if (number !== this.sharingRefreshes) return;
    if (shared.status === 'fulfilled') this.shared = shared.value;
    if (incoming.status === 'fulfilled' && this.accountId === account) {
      this.incoming = Array.isArray(incoming.value) ? incoming.value : [];
    }
    await this.refreshRetired(number, account);
  }

  /** The retired decks of the account that are not shared again, and the drafts kept for them;
   * a failure keeps the lists as they were. */
  private async refreshRetired(number: number, account: string | null): Promise<void> {
    const store = this.liveStore;
    if (account === null || store === null) {
      this.retired = [];
      this.kept = [];
      return;
    }
    let retired: RetiredDeck[];
    let kept: Draft[];
    try {
      const shared = new Set(this.shared.map((entry) => entry.remote));
      retired = (await this.retiredDecks()).filter((item) => item.account === account && !shared.has(item.remote));
      const remotes = new Set(retired.map((item) => item.remote));
      kept = (await store.drafts(account, null)).filter(
        (draft) => typeof draft.document === 'string' && remotes.has(draft.document.split('/', 1)[0]),
      );
    } catch {
      return;
    }
    if (number !== this.sharingRefreshes || this.accountId !== account) return;
    this.retired = retired;
    this.kept = kept;
  }

  /** Every page of retired decks. A page whose cursor was already used ends the reading, so an
   * answer that cycles back to an earlier page cannot keep it going. */
  private async retiredDecks(): Promise<RetiredDeck[]> {
    const items: RetiredDeck[] = [];
    const used = new Set<number>();
    let cursor: number | undefined;
    for (;;) {
      const page = read_retired_page(await this.backend.retiredDecks(cursor));
      items.push(...page.items);
      if (page.next === null || used.has(page.next)) return items;
      used.add(page.next);
      cursor = page.next;
    }
  }

  private applyAccount(state: AccountState): void {
    if (state.state === 'failed') {
      this.backend.errorReports?.capture({ operation: 'account', code: state.code ?? 'unknown', kind: 'Error' });
    }
    if (state.state !== 'loading' && this.holder !== null && this.holder.account !== account_of(state)) {
      void this.closeLive();
    }
    const previous = this.accountId;
    this.account = state;
    if (this.accountId !== null && this.accountId !== previous) this.accountSession += 1;
    const waiters = [...this.accountWaiters];
    this.accountWaiters.clear();
    for (const waiter of waiters) waiter();
    if (state.state === 'loading' || state.state === 'checking') return;
    // Back online as the same account (a check may have come between): the defaults catch up.
    const settled = this.settledAccount;
    this.settledAccount = { state: state.state, id: this.accountId };
    this.defaults.switchTo(this.accountId);
    if (settled?.state === 'offline' && state.state === 'signed_in' && settled.id === this.accountId) {
      this.defaults.wake('online');
    }
    if (this.accountId !== this.sharingAccount) {
      this.sharingAccount = this.accountId;
      this.incoming = [];
      void this.refreshSharing();
    }
  }

  private applyUpdate(state: UpdateState): void {
    this.update = state;
    const code = state.state === 'failed' ? state.code : state.problem;
    if (code) this.backend.errorReports?.capture({ operation: 'updates', code, kind: 'Error' });
  }

  // --- Account actions ---

  async signIn(): Promise<void> {
    const shown = this.account.state === 'failed' ? this.account.code : null;
    try {
      await this.backend.startSignIn();
    } catch (error) {
      const code = code_of(error);
      if (code === 'cancelled') return;
      // A failure that became the account state is said there; one that was the state already
      // (a sign-in refused before it began, as without a credential store) is said again, since
      // the learner asked and nothing else would change.
      if (code !== shown && this.account.state === 'failed' && this.account.code === code) return;
      this.notify(this.accountMessage(code), 'error');
    }
  }

  private async accountAction(action: () => Promise<unknown>): Promise<void> {
    try {
      await action();
    } catch (error) {
      this.notify(this.accountMessage(code_of(error)), 'error');
    }
  }

  cancelSignIn = () => this.accountAction(this.backend.cancelSignIn);
  openSignInPage = () => this.accountAction(this.backend.openSignInPage);
  openAccountPage = () => this.accountAction(this.backend.openAccountPage);
  refreshAccount = () => this.accountAction(this.backend.refreshAccount);

  /** What signing the current account out would leave unsent; null when the account changed
   * while it was being read. */
  async signOutCheck(): Promise<SignOutCheck | null> {
    const account = this.accountId;
    const session = this.accountSession;
    if (account === null) return null;
    const [unsent, reviews] = await Promise.all([this.unsentWork(account), this.reviewWork(account)]);
    if (this.accountId !== account || this.accountSession !== session) return null;
    return { account, session, unsent, reviews };
  }

  /** Changes and drafts of shared cards the live store still holds for the account. */
  private async unsentWork(account: string): Promise<number | null> {
    const store = this.liveStore;
    if (store === null) return 0;
    try {
      await this.closeLive();
      const counts = await store.unsent(account);
      return counts.changes + counts.drafts;
    } catch {
      return null;
    }
  }

  /** The account's reviewed file changes still pending or stopped; null unless the summary is
   * readable and the account's own. */
  private async reviewWork(account: string): Promise<SignOutCheck['reviews']> {
    try {
      const summary = (await this.backend.reviewSummary()) as { account?: unknown; pending?: unknown; stopped?: unknown } | null;
      if (summary?.account !== account || !is_count(summary.pending) || !is_count(summary.stopped)) return null;
      return { pending: summary.pending, stopped: summary.stopped };
    } catch {
      return null;
    }
  }

  /** Signs the account out, when it is still the given one in the given session; with `discard`,
   * its unsent live changes are then removed from this device. Answers whether it signed out. */
  async signOut(discard = false, account: string | null = this.accountId, session?: number): Promise<boolean> {
    if (this.accountId === null || account !== this.accountId) return false;
    if (session !== undefined && session !== this.accountSession) return false;
    const current = this.accountSession;
    await this.closeLive();
    if (account !== this.accountId || current !== this.accountSession) return false;
    let message = this.m.account.signedOut;
    try {
      await this.backend.signOut(account);
    } catch (error) {
      const code = code_of(error);
      if (code === 'cancelled') return false;
      if (code === 'offline' || code === 'server' || code === 'invalid-response') {
        message = this.m.account.signedOutHere;
      } else {
        this.notify(code === 'credential-storage' ? this.m.account.signOutFailed : this.accountMessage(code), 'error');
        return false;
      }
    }
    if (!(await this.signedOutShows(current))) return true;
    this.notify(message);
    const store = this.liveStore;
    if (!discard || store === null) return true;
    if (!(await this.signedOutShows(current))) return true;
    try {
      await store.clearAccount(account);
    } catch {
      this.notify(this.m.account.discardFailed, 'error');
    }
    return true;
  }

  /** Whether the sign-out of the account of `session` shows: waits up to 2 s for the next
   * account change while the account is still there. */
  private async signedOutShows(session: number): Promise<boolean> {
    if (this.accountId !== null && this.accountSession === session) {
      await new Promise<void>((done) => {
        const waiter = () => {
          clearTimeout(timer);
          done();
        };
        const timer = setTimeout(() => {
          this.accountWaiters.delete(waiter);
          done();
        }, SIGN_OUT_SHOWS_MS);
        this.accountWaiters.add(waiter);
      });
    }
    return this.accountId === null && this.accountSession === session;
  }

  async openLegalPage(page: string): Promise<void> {
    await this.backend.openLegalPage(page).catch((error) => this.notify(this.explain(error), 'error'));
  }

  async openSupportPage(topic: string): Promise<void> {
    await this.backend.openSupportPage(topic).catch((error) => this.notify(this.explain(error), 'error'));
  }

  // --- Update actions ---

  private updateFailed(error: unknown): void {
    const code = code_of(error);
    const state = this.update;
    const shown =
      state !== null &&
      ((state.state === 'failed' && state.code === code) ||
        ((state.state === 'available' || state.state === 'ready') && state.problem === code));
    if (!shown) this.notify(this.updateMessage(code), 'error');
  }

  private async updateAction(action: () => Promise<unknown>): Promise<void> {
    try {
      await action();
    } catch (error) {
      this.updateFailed(error);
    }
  }

  checkUpdates = () => this.updateAction(this.backend.checkUpdates);
  downloadUpdate = () => this.updateAction(this.backend.downloadUpdate);
  cancelDownload = () => this.updateAction(this.backend.cancelDownload);

  /** Restarts into the downloaded version, while the update panel is open. */
  async installUpdate(): Promise<void> {
    if (this.overlay?.name !== 'update' || this.preparingUpdate) return;
    this.preparingUpdate = true;
    const overlay = this.overlay;
    const holder = this.holder;
    try {
      // A restart loses what the live cards hold in memory: only durable ones may go.
      if (!(await this.liveDurable())) {
        this.notify(this.m.updates.editsNotSaved, 'error');
        return;
      }
      if (this.overlay !== overlay || this.holder !== holder) return;
      await this.backend.installUpdate();
    } catch (error) {
      if (code_of(error) === 'busy') this.notify(this.m.updates.stillBusy, 'error');
      else this.updateFailed(error);
    } finally {
      this.preparingUpdate = false;
    }
  }

  /** Marks the installed version's notes read, once they are shown. */
  async acknowledgeUpdate(): Promise<void> {
    if (!this.installation?.unread) return;
    try {
      this.installation = (await this.backend.acknowledgeUpdate()) as Installation;
    } catch {
      this.notify(this.m.updates.ackFailed, 'error');
    }
  }

  // --- Shared decks ---

  /** The drafts kept on this device for the retired deck `remote`. */
  keptFrom(remote: string): Draft[] {
    return this.kept.filter((draft) => draft.document.startsWith(`${remote}/`));
  }

  /** Lets go of a kept draft. */
  async dismissKept(id: Draft['id']): Promise<void> {
    try {
      await this.liveStore?.dismiss(id);
      this.kept = this.kept.filter((draft) => draft.id !== id);
    } catch (error) {
      this.notify(this.explain(error), 'error');
    }
  }

  /** A dialog showing the outcome of leaving or stopping `deck` itself registers it (`on`); when
   * it stops doing so, the results held for it are shown. */
  reportingRetirement(deck: string, on: boolean): void {
    this.retirements.reporting(deck, on);
  }

  /** The dialog showed the result of `retention` itself; its event is not shown again. */
  reportedRetirement(deck: string, retention: string): void {
    this.retirements.reportedResult(deck, retention);
  }

  /** Hands the final result of a held request to `callback`; answers the function that
   * withdraws it. */
  heldRetirement(deck: string, retention: string, callback: (result: RetirementResult) => void): () => void {
    return this.retirements.waitFor(deck, retention, callback);
  }

  /** A leave or stop request finished ("sharing-retained"). */
  retained(deck: unknown, result: unknown): void {
    if (typeof deck !== 'string') return;
    let read: RetirementResult;
    try {
      read = read_retirement_result(result);
    } catch {
      return;
    }
    void this.refresh();
    void this.refreshSharing();
    this.retirements.arrived(deck, read);
  }

  /** The notification of a request that finished with no dialog showing it. */
  private retiredText(deck: string, result: RetirementResult): string {
    const file = this.library?.unavailable?.find((entry) => entry.id === deck)?.file;
    const title = file === undefined ? this.deckTitle(deck) : library_file_title(file);
    return this.m.sharing.retiredLater(title, result.kept.length > 0);
  }

  /** Opens the pending shared link when nothing else holds the screen. */
  presentSharedLink(): void {
    const link = this.pendingLink;
    if (!link || this.overlay !== null || this.route.name === 'study' || !this.library || this.failure !== null) {
      return;
    }
    this.lastPresentedLink = link.id;
    this.pendingLink = null;
    this.overlay = { name: 'shared-link', url: link.url };
    this.backend.clearSharedLink(link.id).catch(() => this.notify(this.m.sharedLink.ackFailed, 'error'));
  }
}

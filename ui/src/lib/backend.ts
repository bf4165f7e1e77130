// The interface's command client: one method per native command, the sharing actions, the event
// subscriptions, and the one error type every failed command becomes. A failure worth reporting
// is recorded in the error-report outbox before it reaches the caller. The live store's commands
// bypass both: their failures reach the live cards with the store's own codes.
import type { LivePlatform } from '../live/socket';
import { LiveStoreClient } from '../live/store_client';
import type { Bridge } from '../native/bridge';
import type { ErrorReportOutbox } from './outbox';
import { is_link_uuid, parse_shared_link } from './shared_link';

/** The closed list of error codes the interface knows; any other code becomes "unknown". */
export const KNOWN_CODES = [
  'unknown', 'conflict', 'not-found', 'invalid', 'broken-deck', 'io', 'internal', 'offline', 'server',
  'invalid-response', 'unauthorized', 'rate-limited', 'credential-storage', 'browser', 'expired', 'denied',
  'cancelled', 'update-signature', 'update-install', 'update-disabled', 'busy', 'access-removed',
  'wrong-account', 'permission-denied', 'live-draft', 'shared-deck', 'shared-unavailable', 'unsent-changes',
  'leaving-deck', 'retirement-conflict', 'review-pending', 'review-unknown', 'review-storage-full',
  'review-expired', 'review-selection', 'invalid-file', 'confirmation-required', 'language-limit',
  'custom-name', 'update-required',
] as const;

export type ErrorCode = (typeof KNOWN_CODES)[number];

const known = new Set<string>(KNOWN_CODES);

export class BackendError extends Error {
  override readonly name = 'BackendError';
  /** The error-report reference, set when the failure was recorded for reporting. */
  reference: string | null = null;

  constructor(
    message: string,
    readonly code: ErrorCode,
    readonly problems: unknown[] = [],
    readonly data: unknown = null,
    readonly requestId: string | null = null,
  ) {
    super(message);
  }
}

/** Any rejection as a BackendError: a command error keeps its members, anything else becomes
 * "unknown" with its text as message. */
export function normalize_error(error: unknown): BackendError {
  if (error instanceof BackendError) return error;
  if (typeof error === 'object' && error !== null && 'code' in error && 'message' in error) {
    const record = error as { code: unknown; message: unknown; problems?: unknown; data?: unknown };
    const code = typeof record.code === 'string' && known.has(record.code) ? (record.code as ErrorCode) : 'unknown';
    const problems = Array.isArray(record.problems) ? record.problems : [];
    const data = record.data === undefined ? null : record.data;
    const requestId =
      typeof data === 'object' && data !== null && typeof (data as { request_id?: unknown }).request_id === 'string'
        ? (data as { request_id: string }).request_id
        : null;
    return new BackendError(String(record.message), code, problems, data, requestId);
  }
  return new BackendError(String(error), 'unknown');
}

export interface PendingLink {
  id: string;
  url: string;
}

/** Whether a `shared_link_pending` answer is a record the interface accepts. */
export function is_pending_link(value: unknown): value is PendingLink {
  if (typeof value !== 'object' || value === null) return false;
  const { id, url } = value as { id?: unknown; url?: unknown };
  return is_link_uuid(id) && typeof url === 'string' && parse_shared_link(url) !== null;
}

type Args = Record<string, unknown>;
type Stop = () => void;

export interface SharedDeck {
  deck: string;
  role: string;
  owner: string;
  remote: string | null;
  live: boolean;
}

export class NativeBackend {
  readonly kind = 'native';

  constructor(
    private readonly bridge: Bridge,
    readonly errorReports: ErrorReportOutbox | null = null,
  ) {}

  /** Invokes a command; a failure is normalised, recorded when reportable, and rejected. */
  async invoke_command<T = unknown>(command: string, args: Args = {}): Promise<T> {
    try {
      return (await this.bridge.invoke(command, args)) as T;
    } catch (failure) {
      const error = normalize_error(failure);
      error.reference =
        this.errorReports?.capture({
          operation: command,
          code: error.code,
          kind: 'Error',
          requestId: error.requestId ?? undefined,
        }) ?? null;
      throw error;
    }
  }

  private locale(): string {
    return globalThis.document?.documentElement.lang || 'en';
  }

  // --- Account, profile and updates ---
  account = () => this.invoke_command('account');
  profile = (account: string, request: unknown) => this.invoke_command('profile_request', { account, request });
  refreshAccount = () => this.invoke_command('refresh_account');
  startSignIn = () => this.invoke_command('start_sign_in');
  cancelSignIn = () => this.invoke_command('cancel_sign_in');
  openSignInPage = () => this.invoke_command('open_sign_in_page');
  openAccountPage = () => this.invoke_command('open_account_page');
  openLegalPage = (page: string) => this.invoke_command('open_legal_page', { page, locale: this.locale() });
  openSupportPage = (topic: string) => this.invoke_command('open_support_page', { topic, locale: this.locale() });
  signOut = (expectedAccount: string) => this.invoke_command('sign_out', { expectedAccount });
  updates = () => this.invoke_command('updates');
  installation = () => this.invoke_command('installation');
  acknowledgeUpdate = () => this.invoke_command('acknowledge_update');
  checkUpdates = () => this.invoke_command('check_updates');
  downloadUpdate = () => this.invoke_command('download_update');
  cancelDownload = () => this.invoke_command('cancel_download');
  installUpdate = () => this.invoke_command('install_update');

  // --- Library, decks, cards and study ---
  library = () => this.invoke_command('library');
  deck = (id: string) => this.invoke_command('deck', { id });
  startSession = (scope: unknown, extraNew = 0) => this.invoke_command('start_session', { scope, extraNew });
  session = (session: number) => this.invoke_command('session', { session });
  answer = (session: number, key: unknown, rating: unknown, elapsed: number) =>
    this.invoke_command('answer', { session, key, rating, elapsedMs: Math.round(elapsed) });
  undo = (session: number) => this.invoke_command('undo', { session });
  endSession = (session: number) => this.invoke_command('end_session', { session });
  saveCard = (deck: string, card: unknown, revision: unknown, languages: unknown = null) =>
    this.invoke_command('save_card', { deck, card, revision, languages });
  deleteCard = (deck: string, card: string, base: string | null = null) =>
    this.invoke_command('delete_card', { deck, card, base });
  createDeck = (input: unknown) => this.invoke_command('create_deck', { input });
  setDeckLanguages = (deck: string, input: unknown) => this.invoke_command('set_deck_languages', { deck, input });
  profileLanguages = (account: string, request: unknown) =>
    this.invoke_command('profile_language_request', { account, request });

  // --- The live store, owned by this page through its token ---
  /** The device's live store; its failures keep the store's own codes. */
  readonly liveStoreClient = new LiveStoreClient((command, args) => this.bridge.invoke(command, args));

  /** One request of the live store, answered as the native side gave it. */
  liveStore = (method: string, args: unknown[]): Promise<unknown> => this.liveStoreClient.call(method, args);

  /** The commands and channels of live editing, untouched: the live socket and the live store
   * read the native side's failures themselves. */
  readonly livePlatform: LivePlatform = {
    invoke: (command, args) => this.bridge.invoke(command, args),
    channel: (handle) => this.bridge.channel(handle),
  };

  /** Each account's language-defaults record, kept by the live store. */
  readonly profileLanguageCache = this.liveStoreClient.languageDefaults;
  renameDeck = (deck: string, title: string) => this.invoke_command('rename_deck', { deck, title });
  setDeckReverse = (deck: string, on: boolean) => this.invoke_command('set_deck_reverse', { deck, on });
  deleteDeck = (deck: string) => this.invoke_command('delete_deck', { deck });

  // --- Import, export and the assistant ---
  beginImport = (text: string, target: unknown) => this.invoke_command('begin_import', { text, target });
  readAssistantAnswer = (text: string) => this.invoke_command('read_assistant_answer', { text });
  openAssistant = (assistant: string) => this.invoke_command('open_assistant', { assistant });
  pickImport = (target: unknown) => this.invoke_command('pick_import', { target });
  reviseImport = (handle: unknown, revision: unknown, options: unknown, target: unknown) =>
    this.invoke_command('revise_import', { handle, revision, options, target });
  importRows = (handle: unknown, revision: unknown, offset: number) =>
    this.invoke_command('import_rows', { handle, revision, offset });
  commitImport = (handle: unknown, revision: unknown) => this.invoke_command('commit_import', { handle, revision });
  cancelImport = (handle: unknown) => this.invoke_command('cancel_import', { handle });
  exportDeck = (deck: string, options: unknown) => this.invoke_command('export_deck', { deck, options });
  revealExport = () => this.invoke_command('reveal_export');

  // --- Settings, agents, folders and links ---
  settings = () => this.invoke_command('settings');
  saveSettings = (settings: unknown) => this.invoke_command('save_settings', { settings });
  agentInfo = (defaults?: unknown) =>
    this.invoke_command('agent_info', defaults === undefined ? {} : { defaults });
  reveal = (file: string | null = null) => this.invoke_command('reveal', { file });
  pickFolder = () => this.invoke_command<string | null>('pick_folder');
  clearSharedLink = (id: string) => this.invoke_command('shared_link_clear', { id });

  // --- Sharing actions, all through `sharing_request` ---
  private share = (action: string, deck: string | null, input: Args | null) =>
    this.invoke_command('sharing_request', { action, deck, input });

  sharing = (deck: string) => this.share('view', deck, null);
  setFileSync = async (deck: string, enabled: boolean, token: unknown): Promise<void> => {
    await this.share('file-sync', deck, { enabled, token });
  };
  startSharing = (deck: string, name: string) => this.share('start', deck, { display_name: name });
  invite = (deck: string, emails: string[], role: string) => this.share('invite', deck, { emails, role });
  setRole = (deck: string, member: string, role: string) => this.share('role', deck, { member, role });
  removeAccess = (deck: string, member: string) => this.share('remove', deck, { member });
  cancelInvite = (deck: string, invite: string) => this.share('cancel', deck, { invite });
  resendInvite = (deck: string, invite: string) => this.share('resend', deck, { invite });
  retirementCheck = (deck: string) => this.share('retirement-check', deck, null);
  stopSharing = (deck: string, accepted: unknown) =>
    this.share('stop', deck, { delete_shared_copy: true, accepted_drafts: accepted });
  incomingInvites = () => this.share('incoming', null, null);
  joinInvite = (invite: string) => this.share('join', null, { invite });
  declineInvite = (invite: string) => this.share('decline', null, { invite });
  leaveDeck = (deck: string, keep: boolean, accepted: unknown) =>
    this.share('leave', deck, { keep_copy: keep, accepted_drafts: accepted });
  /** An access-request action: the requester's without a deck, the owner's with the local deck. */
  access = (action: string, deck: string | null, input: Args) => this.share(action, deck, input);
  retiredDecks = (before?: unknown) => this.share('retired', null, before === undefined ? {} : { before });
  reviewFile = (deck: string, input: Args) => this.share('review-file', deck, input);
  reviewPage = (deck: string, token: unknown, offset: number) => this.share('review-page', deck, { token, offset });
  reviewCard = (deck: string, token: unknown, id: string) => this.share('review-card', deck, { token, id });
  reviewClose = (deck: string, token: unknown) => this.share('review-close', deck, { token });
  reviewApply = (deck: string, token: unknown, selected: unknown) =>
    this.share('review-apply', deck, { token, selected });
  reviewStatus = (deck: string, op: string) => this.share('review-status', deck, { operation_id: op });
  reviewRetry = (deck: string, op: string) => this.share('review-retry', deck, { operation_id: op });
  reviewCancel = (deck: string, op: string) => this.share('review-cancel', deck, { operation_id: op });
  reviewStop = (deck: string, op: string) =>
    this.share('review-stop', deck, { operation_id: op, accept_unknown: true });
  reviewDismiss = async (deck: string, op: string): Promise<void> => {
    await this.share('review-dismiss', deck, { operation_id: op });
  };
  /** The applied-file reviews of one deck, or of every deck of the account when `deck` is null. */
  reviewHistory = (deck: string | null, before?: unknown) =>
    this.share('review-history', deck, before === undefined ? {} : { before });
  reviewExport = (deck: string, op: string) => this.share('review-export', deck, { operation_id: op });
  reviewForget = async (deck: string | null, op: string): Promise<void> => {
    await this.share('review-forget', deck, { operation_id: op, discard_source: true });
  };
  reviewForgetSettled = async (ops: string[]): Promise<void> => {
    await this.share('review-forget-settled', null, { operation_ids: ops, discard_source: true });
  };
  reviewSummary = () => this.share('review-summary', null, {});
  sharedDetails = (deck: string) => this.share('metadata-read', deck, {});
  saveSharedDetails = (deck: string, fields: Args) => this.share('metadata-save', deck, { ...fields });
  sharedLanguages = (deck: string) => this.share('languages-read', deck, {});
  saveSharedLanguages = (deck: string, fields: Args) => this.share('languages-save', deck, { ...fields });
  sharedOrder = (deck: string) => this.share('order-read', deck, {});
  moveSharedCard = (deck: string, fields: Args) => this.share('order-save', deck, { ...fields });
  sharedTrash = (deck: string, query: Args) => this.share('trash-read', deck, { ...query });
  sharedTrashPreview = (deck: string, query: Args, card: { id: string; revision: unknown }) =>
    this.share('trash-preview', deck, { ...query, card_id: card.id, base_revision: card.revision });
  sharedTrashSelection = (deck: string, query: Args) => this.share('trash-selection', deck, { ...query });
  changeSharedTrash = (deck: string, query: Args, change: Args & { kind: string }) => {
    const { kind, ...rest } = change;
    return this.share(kind === 'restore' ? 'trash-restore' : 'trash-purge', deck, { ...query, ...rest });
  };
  sharedHistory = (deck: string, query: Args) => this.share('history-read', deck, { ...query });
  sharedHistoryCards = (deck: string, query: Args, session: unknown, after: unknown) =>
    this.share('history-cards', deck, { ...query, session_id: session, after });
  sharedHistoryPreview = (deck: string, query: Args, extra: Args) =>
    this.share('history-preview', deck, { ...query, ...extra });
  restoreSharedHistory = (deck: string, query: Args, extra: Args) =>
    this.share('history-restore', deck, { ...query, ...extra });
  sharedHistorySelection = (deck: string, query: Args, extra: Args) =>
    this.share('history-selection', deck, { ...query, ...extra });
  restoreSharedHistorySelection = (deck: string, query: Args, extra: Args) =>
    this.share('history-restore-selection', deck, { ...query, ...extra });
  studyLinkMembers = (account: string, deck: string, link: Args) =>
    this.share('study-link-members', deck, { account, ...link });
  removeLinkMembers = (account: string, deck: string, link: Args, members: Args) =>
    this.share('study-link-remove-members', deck, { account, ...link, ...members });
  studyLink = (account: string, deck: string, link: Args) => this.share('study-link-read', deck, { account, ...link });
  prepareStudyLink = (account: string, deck: string, link: Args, cards: string[]) =>
    this.share('study-link-prepare', deck, { account, ...link, card_ids: cards });
  changeStudyLink = (account: string, deck: string, link: Args, kind: 'publish' | 'reset' | 'stop', input: Args) =>
    this.share(`study-link-${kind}`, deck, { account, ...link, ...input });

  /** The library's decks that are shared, from one "view" read per deck; decks whose read fails
   * are left out. */
  async sharedDecks(): Promise<SharedDeck[]> {
    const library = (await this.library()) as { decks?: { id: string }[] };
    const views = await Promise.allSettled((library.decks ?? []).map((deck) => this.sharing(deck.id)));
    const shared: SharedDeck[] = [];
    views.forEach((outcome, index) => {
      if (outcome.status !== 'fulfilled') return;
      const view = outcome.value as {
        state?: unknown;
        role?: unknown;
        owner?: { name?: unknown };
        remote?: unknown;
        live?: unknown;
      } | null;
      if (view?.state !== 'shared') return;
      shared.push({
        deck: library.decks![index].id,
        role: typeof view.role === 'string' ? view.role : 'study',
        owner: typeof view.owner?.name === 'string' ? view.owner.name : '',
        remote: typeof view.remote === 'string' ? view.remote : null,
        live: view.live === true,
      });
    });
    return shared;
  }

  // --- Events ---
  private on(event: string, callback: (payload: unknown) => void): Promise<Stop> {
    return this.bridge.listen(event, callback);
  }

  onAccountChange = (cb: (state: unknown) => void) => this.on('account-changed', cb);
  onProfileChange = (cb: (payload: unknown) => void) => this.on('profile-changed', cb);
  onUpdateChange = (cb: (state: unknown) => void) => this.on('update-changed', cb);
  onSharingChange = (cb: () => void) => this.on('sharing-changed', () => cb());
  onSharingRetained = (cb: (deck: unknown, result: unknown) => void) =>
    this.on('sharing-retained', (payload) => {
      const { deck, result } = (payload ?? {}) as { deck?: unknown; result?: unknown };
      cb(deck, result);
    });

  /** Library changes; the stop function is there at once, before the listener is. */
  onChange(cb: () => void): Stop {
    let stopped = false;
    let stop: Stop | null = null;
    this.on('library-changed', () => cb()).then(
      (remove) => {
        if (stopped) remove();
        else stop = remove;
      },
      () => {},
    );
    return () => {
      stopped = true;
      stop?.();
    };
  }

  /** Dropped files: the import preview, or the failure as a BackendError. */
  async onImportDrop(cb: (preview: unknown) => void): Promise<Stop> {
    const dropped = await this.on('import-dropped', cb);
    let failed: Stop;
    try {
      failed = await this.on('import-drop-failed', (payload) => cb(normalize_error(payload)));
    } catch (error) {
      dropped();
      throw error;
    }
    return () => {
      dropped();
      failed();
    };
  }

  /** The pending shared link: read now and again after every "shared-link-changed"; only the
   * latest read reaches the callback. */
  async onSharedLink(cb: (link: PendingLink | null | BackendError) => void): Promise<Stop> {
    let latest = 0;
    let stopped = false;
    const read = () => {
      const number = ++latest;
      const deliver = (value: PendingLink | null | BackendError) => {
        if (number === latest && !stopped) cb(value);
      };
      this.invoke_command('shared_link_pending').then(
        (value) => {
          if (value !== null && !is_pending_link(value)) {
            deliver(new BackendError('Invalid shared-link response', 'invalid-response'));
          } else {
            deliver(value);
          }
        },
        (error) => deliver(normalize_error(error)),
      );
    };
    const remove = await this.on('shared-link-changed', read);
    read();
    return () => {
      stopped = true;
      remove();
    };
  }

  /** Tells the native side that the page wants its profile state re-read. */
  wakeProfiles = () => this.bridge.emit('profile-wake');
}

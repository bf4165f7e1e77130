// The error-report outbox: failures worth reporting become small anonymous events (an operation,
// a code, the kind of error, perhaps a place in the interface's own script and a request id of
// the service; never a message, a file name or a card), kept in the page's local storage and sent
// in batches through the native command `error_report_send`, which checks them against its own
// copy of the same policy.
//
// One outbox lives as long as the page; it is used from the page's one thread only.

export const POLICY = {
  format: 1,
  maxBatch: 8,
  maxBytes: 16384,
  surfaces: ['desktop', 'website'],
  operations: [
    'account', 'acknowledge_update', 'agent_info', 'answer', 'auth', 'begin_import', 'cancel_download',
    'cancel_import', 'cancel_sign_in', 'check_updates', 'commit_import', 'create_deck', 'deck', 'delete_card',
    'delete_deck', 'download_update', 'end_session', 'export_deck', 'import_rows', 'install_update',
    'installation', 'island', 'library', 'live', 'open_account_page', 'open_assistant', 'open_legal_page',
    'open_sign_in_page', 'open_support_page', 'pick_folder', 'pick_import', 'profile', 'profile_language_request',
    'profile_request', 'read_assistant_answer', 'refresh_account', 'rename_deck', 'resource', 'reveal',
    'reveal_export', 'revise_import', 'runtime', 'save_card', 'save_settings', 'session', 'set_deck_languages',
    'set_deck_reverse', 'settings', 'shared_link_clear', 'shared_link_pending', 'sharing', 'sharing_request',
    'sign_out', 'start_session', 'start_sign_in', 'storage', 'support', 'transport_probe', 'undo', 'update',
    'updates',
  ],
  codes: [
    'access-removed', 'broken-deck', 'browser', 'busy', 'cancelled', 'confirmation-required', 'conflict',
    'credential-storage', 'custom-name', 'denied', 'expired', 'http-500', 'http-502', 'http-503', 'http-504',
    'internal', 'invalid', 'invalid-file', 'invalid-response', 'io', 'language-limit', 'leaving-deck', 'live-draft',
    'network', 'not-found', 'offline', 'permission-denied', 'rate-limited', 'resource-load', 'retirement-conflict',
    'review-expired', 'review-pending', 'review-selection', 'review-storage-full', 'review-unknown',
    'runtime-error', 'server', 'shared-deck', 'shared-unavailable', 'unauthorized', 'unhandled-rejection',
    'unknown', 'unsent-changes', 'update-disabled', 'update-install', 'update-required', 'update-signature',
    'wrong-account',
  ],
  kinds: ['Error', 'TypeError', 'RangeError', 'ReferenceError', 'SyntaxError', 'URIError', 'DOMException', 'UnknownError'],
  reportable: [
    'unknown', 'io', 'internal', 'server', 'invalid-response', 'credential-storage', 'browser', 'update-signature',
    'update-install', 'shared-unavailable', 'review-storage-full', 'runtime-error', 'unhandled-rejection',
    'resource-load', 'http-500', 'http-502', 'http-503', 'http-504', 'network',
  ],
} as const;

export const STORAGE_KEY = 'fernwick-error-reports';
export const CHOICE_KEY = 'fernwick-error-reports-choice';

const MAX_PENDING = 64;
const MAX_DELIVERED = 20;
const MAX_STORED_CHARS = 65536;
const MAX_DROPPED = 1_000_000;
const KEEP_MS = 1_209_600_000; // 14 days
const PAST_LIMIT_MS = 2_592_000_000; // 30 days
const FUTURE_LIMIT_MS = 86_400_000; // 1 day
const REPEAT_WINDOW_MS = 600_000;
const SIX_HOURS_MS = 21_600_000;
const SEND_TIMEOUT_MS = 20_000;

export interface ReportEvent {
  id: string;
  at: number;
  release: string;
  surface: string;
  operation: string;
  code: string;
  kind: string;
  location?: string;
  requestId?: string;
}

export interface DeliveredEvent {
  event: ReportEvent;
  deliveredAt: number;
}

export interface ReportBatch {
  format: number;
  events: ReportEvent[];
  dropped: number;
}

const EVENT_MEMBERS = new Set(['id', 'at', 'release', 'surface', 'operation', 'code', 'kind', 'location', 'requestId']);
const REPORT_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const RELEASE = /^(?:\d{1,3}\.\d{1,3}\.\d{1,3}|[0-9a-f]{7,40}|site-[0-9a-f]{16}|development)$/;
const NUMBERED_RELEASE = /^\d{1,3}\.\d{1,3}\.\d{1,3}$/;
const LOCATION =
  /^(?:assets\/[A-Za-z0-9_-]{1,80}\.js|(?:src|website\/src|dist\/src)\/[A-Za-z0-9_\-/]{1,100}\.(?:ts|js|svelte|cpp)):\d{1,7}:\d{1,7}$/;
const STACK_FILE = /^([A-Za-z0-9_-]{1,80}\.js):(\d{1,7}):(\d{1,7})/;

const operations = new Set<string>(POLICY.operations);
const surfaces = new Set<string>(POLICY.surfaces);
const kinds = new Set<string>(POLICY.kinds);
const reportable = new Set<string>(POLICY.reportable);

export function is_reportable(code: string): boolean {
  return reportable.has(code);
}

function is_whole(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value);
}

/** Whether one event follows the policy at time `now` (the checks the native side repeats). */
export function is_valid_event(value: unknown, now: number): value is ReportEvent {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const event = value as Record<string, unknown>;
  if (Object.keys(event).some((key) => !EVENT_MEMBERS.has(key))) return false;
  return (
    typeof event.id === 'string' &&
    REPORT_UUID.test(event.id) &&
    is_whole(event.at) &&
    event.at >= now - PAST_LIMIT_MS &&
    event.at <= now + FUTURE_LIMIT_MS &&
    typeof event.release === 'string' &&
    RELEASE.test(event.release) &&
    typeof event.surface === 'string' &&
    surfaces.has(event.surface) &&
    typeof event.operation === 'string' &&
    operations.has(event.operation) &&
    typeof event.code === 'string' &&
    reportable.has(event.code) &&
    typeof event.kind === 'string' &&
    kinds.has(event.kind) &&
    (event.location === undefined || (typeof event.location === 'string' && LOCATION.test(event.location))) &&
    (event.requestId === undefined || (typeof event.requestId === 'string' && REPORT_UUID.test(event.requestId)))
  );
}

/** Whether a whole batch follows the policy at time `now`. */
export function is_valid_batch(value: unknown, now: number): value is ReportBatch {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const batch = value as Record<string, unknown>;
  if (Object.keys(batch).some((key) => key !== 'format' && key !== 'events' && key !== 'dropped')) return false;
  if (batch.format !== POLICY.format) return false;
  if (!is_whole(batch.dropped) || batch.dropped < 0 || batch.dropped > MAX_DROPPED) return false;
  const events = batch.events;
  if (!Array.isArray(events) || events.length < 1 || events.length > POLICY.maxBatch) return false;
  const ids = new Set<string>();
  for (const event of events) {
    if (!is_valid_event(event, now) || ids.has(event.id)) return false;
    ids.add(event.id);
  }
  return true;
}

/** The text shown beside an error: "FE-" and the first 12 hexadecimal digits of the event id. */
export function report_reference(id: string): string {
  return `FE-${id.replace(/-/g, '').slice(0, 12).toUpperCase()}`;
}

/** The place in the interface's own script where a stack points first, as "assets/file.js:l:c". */
export function script_location(stack: string, origin: string): string | undefined {
  const marker = `${origin}/assets/`;
  for (const line of stack.split('\n')) {
    const trimmed = line.trimStart();
    const at = trimmed.indexOf('@');
    const space = trimmed.indexOf(' ');
    const frame = trimmed.startsWith('at ') || (at >= 0 && (space < 0 || at < space));
    if (!frame) continue;
    const start = trimmed.indexOf(marker);
    if (start < 0) continue;
    const match = STACK_FILE.exec(trimmed.slice(start + marker.length));
    if (match) return `assets/${match[1]}:${match[2]}:${match[3]}`;
  }
  return undefined;
}

export interface CaptureInput {
  operation: string;
  code: string;
  kind: string;
  location?: string;
  requestId?: string;
}

export interface SnapshotEntry {
  reference: string;
  at: number;
  json: string;
}

export interface OutboxSnapshot {
  enabled: boolean;
  unsaved: boolean;
  memoryOnly: boolean;
  waiting: SnapshotEntry[];
  delivered: SnapshotEntry[];
  dropped: number;
}

export type Sender = (batch: ReportBatch) => Promise<unknown>;

export interface OutboxOptions {
  surface: 'desktop';
  release: string;
  origin: string;
  storage: Storage | null;
  sender: Sender | null;
  /** The choice when there is no storage to hold one. */
  defaultEnabled?: boolean;
  random?: () => number;
}

interface SenderAnswer {
  status: number;
  accepted: string[];
  retryAfter: number | null;
}

function read_answer(value: unknown): SenderAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const answer = value as { status?: unknown; accepted?: unknown; retryAfter?: unknown };
  if (typeof answer.status !== 'number' || !Array.isArray(answer.accepted)) return null;
  return {
    status: answer.status,
    accepted: answer.accepted.filter((id): id is string => typeof id === 'string'),
    retryAfter: typeof answer.retryAfter === 'number' && answer.retryAfter > 0 ? answer.retryAfter : null,
  };
}

function new_event_id(): string {
  return crypto.randomUUID().toLowerCase();
}

export class ErrorReportOutbox {
  private readonly surface: string;
  private readonly release: string;
  private readonly origin: string;
  private readonly storage: Storage | null;
  private readonly sender: Sender | null;
  private readonly random: () => number;

  private on: boolean;
  private unsaved = false;
  private saveFailed = false;
  private pending: ReportEvent[] = [];
  private delivered: DeliveredEvent[] = [];
  private dropped = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sending = false;
  private generation = 0;
  private backoffs = 0;
  private retryAt: number | null = null;
  private recorded = new WeakMap<object, string>();
  private readonly listeners = new Set<(snapshot: OutboxSnapshot) => void>();
  private notifyQueued = false;

  constructor(options: OutboxOptions) {
    this.surface = options.surface;
    this.release = options.release;
    this.origin = options.origin;
    this.storage = options.storage;
    this.sender = options.sender;
    this.random = options.random ?? Math.random;
    if (this.storage) {
      let choice: string | null;
      try {
        choice = this.storage.getItem(CHOICE_KEY);
      } catch {
        choice = 'off';
      }
      this.on = choice !== 'off';
    } else {
      this.on = options.defaultEnabled ?? false;
    }
    if (this.on) this.load();
    else this.removeStored();
  }

  get enabled(): boolean {
    return this.on;
  }

  /** Schedules the first send when events wait from an earlier run. */
  start(): void {
    if (this.pending.length > 0) this.schedule(10_000 * (1 + this.random()));
  }

  capture(input: CaptureInput): string | null {
    try {
      return this.record(input);
    } catch {
      this.countDropped(1);
      return null;
    }
  }

  /** Records a thrown value; with `firstPartyOnly` only one whose stack points into our script. */
  captureError(
    error: unknown,
    options: { operation: string; code: string; firstPartyOnly?: boolean },
  ): string | null {
    const name = typeof error === 'object' && error !== null ? (error as { name?: unknown }).name : undefined;
    if (name === 'AbortError' || name === 'NotAllowedError') return null;
    const object = typeof error === 'object' && error !== null ? error : null;
    if (object && this.recorded.has(object)) return this.recorded.get(object)!;
    let kind = 'UnknownError';
    if (typeof DOMException !== 'undefined' && error instanceof DOMException) kind = 'DOMException';
    else if (error instanceof Error) kind = kinds.has(error.name) ? error.name : 'Error';
    const stack = error instanceof Error && typeof error.stack === 'string' ? error.stack : '';
    const location = script_location(stack, this.origin);
    if (options.firstPartyOnly && location === undefined) return null;
    const reference = this.capture({ operation: options.operation, code: options.code, kind, location });
    if (object && reference !== null) this.recorded.set(object, reference);
    return reference;
  }

  setEnabled(on: boolean): void {
    this.unsaved = false;
    if (this.storage) {
      try {
        this.storage.setItem(CHOICE_KEY, on ? 'on' : 'off');
      } catch {
        this.unsaved = true;
      }
    } else {
      this.unsaved = true;
    }
    this.on = on;
    if (!on) {
      this.generation += 1;
      this.sending = false;
      this.clearTimer();
      this.pending = [];
      this.delivered = [];
      this.dropped = 0;
      this.backoffs = 0;
      this.retryAt = null;
      this.recorded = new WeakMap();
      if (!this.removeStored()) this.unsaved = true;
    }
    this.notify();
  }

  /** The page came online: retry soon unless a retry time set by the service is still ahead. */
  nudge(): void {
    if (this.pending.length === 0 || this.sending) return;
    if (this.retryAt !== null && Date.now() < this.retryAt) return;
    this.clearTimer();
    this.schedule(2_000);
  }

  /** Sends what is pending at once. */
  flushNow(_final = false): Promise<void> {
    this.clearTimer();
    return this.send();
  }

  snapshot(): OutboxSnapshot {
    const entry = (event: ReportEvent): SnapshotEntry => ({
      reference: report_reference(event.id),
      at: event.at,
      json: JSON.stringify(event, null, 2),
    });
    return {
      enabled: this.on,
      unsaved: this.unsaved,
      memoryOnly: this.storage === null || this.saveFailed,
      waiting: [...this.pending].reverse().map(entry),
      delivered: [...this.delivered].reverse().map((record) => entry(record.event)),
      dropped: this.dropped,
    };
  }

  subscribe(listener: (snapshot: OutboxSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // --- Recording ---

  private record(input: CaptureInput): string | null {
    if (!this.on || !reportable.has(input.code)) return null;
    const now = Date.now();
    this.discardOld(now);
    const event: ReportEvent = {
      id: new_event_id(),
      at: now,
      release: this.release,
      surface: this.surface,
      operation: operations.has(input.operation) ? input.operation : 'runtime',
      code: input.code,
      kind: kinds.has(input.kind) ? input.kind : 'UnknownError',
    };
    if (!is_valid_event(event, now)) {
      this.countDropped(1);
      this.save();
      this.notify();
      return null;
    }
    if (input.location !== undefined && is_valid_event({ ...event, location: input.location }, now)) {
      event.location = input.location;
    }
    if (input.requestId !== undefined && is_valid_event({ ...event, requestId: input.requestId }, now)) {
      event.requestId = input.requestId;
    }
    const same = (other: ReportEvent) =>
      other.operation === event.operation &&
      other.code === event.code &&
      other.kind === event.kind &&
      other.location === event.location;
    const repeated =
      this.pending.find(same) ??
      this.delivered.find((record) => same(record.event) && record.event.at > now - REPEAT_WINDOW_MS)?.event;
    if (repeated) {
      this.countDropped(1);
      this.save();
      this.notify();
      return report_reference(repeated.id);
    }
    this.pending.push(event);
    if (this.pending.length > MAX_PENDING) {
      this.pending.shift();
      this.countDropped(1);
    }
    this.save();
    this.schedule(5_000);
    this.notify();
    return report_reference(event.id);
  }

  private countDropped(count: number): void {
    this.dropped = Math.min(MAX_DROPPED, this.dropped + count);
  }

  /** Forgets events older than 14 days; answers whether any went. */
  private discardOld(now: number): boolean {
    const fresh = (event: ReportEvent) => event.at >= now - KEEP_MS;
    const pending = this.pending.filter(fresh);
    const delivered = this.delivered.filter((record) => fresh(record.event));
    const changed = pending.length !== this.pending.length || delivered.length !== this.delivered.length;
    this.pending = pending;
    this.delivered = delivered;
    return changed;
  }

  // --- Storage ---

  private load(): void {
    if (!this.storage) return;
    let text: string | null;
    try {
      text = this.storage.getItem(STORAGE_KEY);
    } catch {
      this.saveFailed = true;
      return;
    }
    if (text === null) return;
    let stored: { pending?: unknown; delivered?: unknown; dropped?: unknown };
    try {
      if (text.length > MAX_STORED_CHARS) throw new Error('too long');
      stored = JSON.parse(text);
      if (typeof stored !== 'object' || stored === null) throw new Error('not an object');
    } catch {
      this.pending = [];
      this.delivered = [];
      this.dropped = 1;
      this.save();
      return;
    }
    const now = Date.now();
    const seen = new Set<string>();
    const keep = (value: unknown): value is ReportEvent => {
      if (!is_valid_event(value, now)) return false;
      if (value.surface !== this.surface || !NUMBERED_RELEASE.test(value.release)) return false;
      if (value.location !== undefined && !value.location.startsWith('assets/')) return false;
      if (seen.has(value.id)) return false;
      seen.add(value.id);
      return true;
    };
    const storedPending = Array.isArray(stored.pending) ? stored.pending : [];
    const storedDelivered = Array.isArray(stored.delivered) ? stored.delivered : [];
    const pending = storedPending.filter(keep).slice(-MAX_PENDING);
    const delivered = storedDelivered
      .filter(
        (record: unknown): record is DeliveredEvent =>
          typeof record === 'object' &&
          record !== null &&
          is_whole((record as DeliveredEvent).deliveredAt) &&
          keep((record as DeliveredEvent).event),
      )
      .slice(-MAX_DELIVERED);
    this.pending = pending;
    this.delivered = delivered;
    const dropped = stored.dropped;
    this.dropped = is_whole(dropped) && dropped >= 0 ? Math.min(MAX_DROPPED, dropped) : 0;
    this.countDropped(storedPending.length - pending.length);
    const expired = this.discardOld(now);
    if (expired || pending.length !== storedPending.length || delivered.length !== storedDelivered.length) {
      this.save();
    }
  }

  private save(): void {
    let text = JSON.stringify({ pending: this.pending, delivered: this.delivered, dropped: this.dropped });
    while (text.length > MAX_STORED_CHARS && (this.delivered.length > 0 || this.pending.length > 0)) {
      if (this.delivered.length > 0) {
        this.delivered.shift();
      } else {
        this.pending.shift();
        this.countDropped(1);
      }
      text = JSON.stringify({ pending: this.pending, delivered: this.delivered, dropped: this.dropped });
    }
    if (!this.storage) return;
    try {
      this.storage.setItem(STORAGE_KEY, text);
      this.saveFailed = false;
    } catch {
      this.saveFailed = true;
    }
  }

  private removeStored(): boolean {
    if (!this.storage) return true;
    try {
      this.storage.removeItem(STORAGE_KEY);
      return true;
    } catch {
      return false;
    }
  }

  // --- Sending ---

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(delay: number): void {
    if (this.timer !== null || this.sending || !this.sender || !this.on || this.pending.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send();
    }, delay);
  }

  private async send(): Promise<void> {
    if (this.sending || !this.sender || !this.on) return;
    const now = Date.now();
    if (this.retryAt !== null && now < this.retryAt) {
      this.schedule(this.retryAt - now);
      return;
    }
    if (this.discardOld(now)) {
      this.save();
      this.notify();
    }
    if (this.pending.length === 0) return;
    const events = this.pending.slice(0, POLICY.maxBatch);
    const sentDropped = this.dropped;
    const generation = this.generation;
    this.sending = true;
    let answer: SenderAnswer | null;
    try {
      answer = read_answer(await this.withTimeout(this.sender({ format: POLICY.format, events, dropped: sentDropped })));
    } catch {
      answer = null;
    }
    if (generation !== this.generation) return;
    this.sending = false;
    const sentIds = new Set(events.map((event) => event.id));
    if (answer && answer.status >= 200 && answer.status <= 299) {
      const accepted = new Set(answer.accepted.filter((id) => sentIds.has(id)));
      const at = Date.now();
      for (const event of this.pending.filter((event) => accepted.has(event.id))) {
        this.delivered.push({ event, deliveredAt: at });
      }
      this.delivered = this.delivered.slice(-MAX_DELIVERED);
      this.pending = this.pending.filter((event) => !accepted.has(event.id));
      if (accepted.size > 0) this.dropped = Math.max(0, this.dropped - sentDropped);
      if (accepted.size === sentIds.size) {
        this.backoffs = 0;
        this.retryAt = null;
        this.save();
        this.schedule(1_000);
        this.notify();
        return;
      }
    } else if (answer && [400, 413, 415, 422].includes(answer.status)) {
      this.pending = this.pending.filter((event) => !sentIds.has(event.id));
      this.countDropped(sentIds.size);
    }
    this.save();
    this.backOff(answer?.retryAfter ?? null);
    this.notify();
  }

  private withTimeout(answer: Promise<unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no answer')), SEND_TIMEOUT_MS);
      answer.then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  private backOff(retryAfter: number | null): void {
    const delay = Math.min(SIX_HOURS_MS, 60_000 * 2 ** this.backoffs) * (0.75 + 0.5 * this.random());
    this.backoffs += 1;
    const now = Date.now();
    this.retryAt = retryAfter !== null ? now + Math.min(SIX_HOURS_MS, retryAfter * 1000) : null;
    const wait = Math.min(SIX_HOURS_MS, Math.max(delay, this.retryAt !== null ? this.retryAt - now : 0));
    this.schedule(wait);
  }

  private notify(): void {
    if (this.notifyQueued || this.listeners.size === 0) return;
    this.notifyQueued = true;
    setTimeout(() => {
      this.notifyQueued = false;
      const snapshot = this.snapshot();
      for (const listener of [...this.listeners]) listener(snapshot);
    }, 0);
  }
}

// One file review: the comparison read page by page, the changes chosen, one change's versions,
// and the application of the chosen changes followed until the service confirms it, with retry,
// stop and close. Every request goes through the sharing actions of the command client.
import { BackendError, normalize_error } from '../lib/backend';
import {
  choosable,
  is_active,
  status_outcome,
  type ChangeKind,
  type OperationStatus,
  type Outcome,
  type PageFlags,
  type ReviewRow,
  type RowState,
} from './messages';

/** The comparison's source: the held file that differs, or a copy left behind by a clean-up. */
export type ReviewSource = { source: 'mirror' } | { source: 'previous'; publication: string };

export interface ReviewPage extends PageFlags {
  token: string;
  items: ReviewRow[];
  next: number | null;
  editable: boolean;
  total: number;
  file: string;
}

export type CardDetail =
  | { base: unknown; candidate: unknown; current: unknown; custom_languages: Record<string, unknown> }
  | { error: BackendError };

/** The sharing actions a review uses. */
export interface ReviewBackend {
  reviewFile(deck: string, input: Record<string, unknown>): Promise<unknown>;
  reviewPage(deck: string, token: unknown, offset: number): Promise<unknown>;
  reviewCard(deck: string, token: unknown, id: string): Promise<unknown>;
  reviewClose(deck: string, token: unknown): Promise<unknown>;
  reviewApply(deck: string, token: unknown, selected: unknown): Promise<unknown>;
  reviewStatus(deck: string, op: string): Promise<unknown>;
  reviewRetry(deck: string, op: string): Promise<unknown>;
  reviewStop(deck: string, op: string): Promise<unknown>;
  reviewDismiss(deck: string, op: string): Promise<void>;
  sharing(deck: string): Promise<unknown>;
}

const ROW_STATES: ReadonlySet<string> = new Set(['eligible', 'conflict', 'unknown-base', 'already-present', 'blocked']);
const CHANGES: ReadonlySet<string> = new Set(['add', 'edit', 'remove']);
const OPERATION_STATES: ReadonlySet<string> = new Set([
  'ready', 'confirming', 'refreshing', 'complete', 'refused', 'cancelled', 'unconfirmed',
]);

function unreadable(): BackendError {
  return new BackendError('The review answer could not be read.', 'invalid-response');
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function is_count(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function read_row(value: unknown): ReviewRow {
  if (!is_record(value)) throw unreadable();
  const { id, change, front, status, reason, selected } = value;
  if (typeof id !== 'string' || id === '' || typeof change !== 'string' || !CHANGES.has(change)) throw unreadable();
  if (typeof status !== 'string' || !ROW_STATES.has(status) || typeof selected !== 'boolean') throw unreadable();
  if (front !== null && typeof front !== 'string') throw unreadable();
  if (reason !== null && reason !== undefined && typeof reason !== 'string') throw unreadable();
  return { id, change: change as ChangeKind, front, state: status as RowState, reason: reason ?? null, selected };
}

/** A page of the comparison, checked field by field. */
export function read_page(value: unknown): ReviewPage {
  if (!is_record(value) || !Array.isArray(value.items)) throw unreadable();
  const { token, next, editable, total, file } = value;
  if (typeof token !== 'string' || token === '' || typeof editable !== 'boolean' || typeof file !== 'string') {
    throw unreadable();
  }
  if (!is_count(total) || (next !== null && !is_count(next))) throw unreadable();
  const flags = ['metadata_changed', 'format_changed', 'order_changed', 'direction_changed'] as const;
  for (const flag of flags) if (typeof value[flag] !== 'boolean') throw unreadable();
  return {
    token,
    items: value.items.map(read_row),
    next,
    editable,
    total,
    file,
    metadata_changed: value.metadata_changed as boolean,
    format_changed: value.format_changed as boolean,
    order_changed: value.order_changed as boolean,
    direction_changed: value.direction_changed as boolean,
  };
}

/** An operation status, checked field by field. */
export function read_status(value: unknown): OperationStatus {
  if (!is_record(value)) throw unreadable();
  const { operation_id, state, attempts, operations, receipt, refusal, automatic, pending } = value;
  if (typeof operation_id !== 'string' || operation_id === '') throw unreadable();
  if (typeof state !== 'string' || !OPERATION_STATES.has(state)) throw unreadable();
  if (!is_count(attempts) || !is_count(operations) || typeof automatic !== 'boolean') throw unreadable();
  if (refusal !== null && refusal !== undefined && typeof refusal !== 'string') throw unreadable();
  if (pending !== undefined && typeof pending !== 'boolean') throw unreadable();
  let read_receipt: { applied: number } | null = null;
  if (receipt !== null && receipt !== undefined) {
    if (!is_record(receipt) || !is_count(receipt.applied)) throw unreadable();
    read_receipt = { applied: receipt.applied };
  }
  return {
    operation_id,
    state: state as OperationStatus['state'],
    attempts,
    operations,
    receipt: read_receipt,
    refusal: refusal ?? null,
    details: value.details ?? null,
    automatic,
    ...(pending === undefined ? {} : { pending }),
  };
}

/** The deck's current operation from its sharing view, or null when it has none. */
function current_operation(view: unknown): OperationStatus | null {
  if (!is_record(view) || view.review === null || view.review === undefined) return null;
  return read_status(view.review);
}

export class FileReview {
  // The page and the rows are replaced whole, never changed in place: deep proxies over thousands
  // of rows would cost the first rows' drawing for nothing.
  page = $state.raw<ReviewPage | null>(null);
  rows = $state.raw<ReviewRow[]>([]);
  chosen = $state(new Set<string>());
  reading = $state(false);
  error = $state<BackendError | null>(null);
  shown = $state<string | null>(null);
  // Changes whose detail is being read, so showing one again does not ask twice.
  private readonly asking = new Set<string>();
  details = $state(new Map<string, CardDetail>());
  outcome = $state<Outcome | null>(null);
  retrying = $state(false);
  stopping = $state(false);

  private closed = false;
  private applying: Promise<unknown> | null = null;
  private toDismiss: string | null = null;
  private stopTarget: string | null = null;

  constructor(
    private readonly backend: ReviewBackend,
    readonly deck: string,
    readonly source: ReviewSource,
    private readonly notify: (error: BackendError) => void = () => {},
  ) {}

  /** Whether an outcome other than a failure is under way or reached. */
  get busy(): boolean {
    return this.outcome !== null && this.outcome.kind !== 'failed';
  }

  get choosing(): boolean {
    return this.page !== null && this.page.editable && !this.busy;
  }

  /** Reads the comparison: the first page, then every further page while the pages advance. */
  async open(): Promise<void> {
    this.reading = true;
    try {
      const first = read_page(await this.backend.reviewFile(this.deck, { ...this.source }));
      if (this.closed) {
        await this.backend.reviewClose(this.deck, first.token).catch(() => {});
        return;
      }
      this.page = first;
      this.add_rows(first, first.items);
      // The first change is shown with its detail before the remaining pages are read: the native
      // side serves one action of a file review at a time and answers any other "busy".
      const firstId = first.items[0]?.id;
      if (firstId !== undefined) await this.show(firstId);
      // Each page must start further on than the one asked before, add rows and stay within the
      // total: anything else would read the same pages for ever or list rows that are not there.
      let asked = 0;
      let next = first.next;
      while (next !== null && !this.closed) {
        if (next <= asked) throw unreadable();
        const page = read_page(await this.backend.reviewPage(this.deck, first.token, next));
        if (this.closed) return;
        const before = this.rows.length;
        this.add_rows(first, page.items);
        if (page.token !== first.token || this.rows.length === before || this.rows.length > first.total) {
          throw unreadable();
        }
        asked = next;
        next = page.next;
      }
    } catch (error) {
      if (!this.closed) this.error = normalize_error(error);
    } finally {
      this.reading = false;
    }
  }

  private add_rows(page: ReviewPage, items: readonly ReviewRow[]): void {
    const known = new Set(this.rows.map((row) => row.id));
    const added = items.filter((row) => !known.has(row.id) && (known.add(row.id), true));
    if (added.length === 0) return;
    this.rows = [...this.rows, ...added];
    if (!page.editable) return;
    const chosen = new Set(this.chosen);
    for (const row of added) if (choosable(row) && row.selected) chosen.add(row.id);
    this.chosen = chosen;
  }

  toggle(id: string): void {
    const row = this.rows.find((candidate) => candidate.id === id);
    if (!row || !choosable(row) || !this.choosing) return;
    const chosen = new Set(this.chosen);
    if (!chosen.delete(id)) chosen.add(id);
    this.chosen = chosen;
    this.clear_failure();
  }

  chooseAll(all: boolean): void {
    if (!this.choosing) return;
    this.chosen = new Set(all ? this.rows.filter(choosable).map((row) => row.id) : []);
    this.clear_failure();
  }

  private clear_failure(): void {
    if (this.outcome?.kind === 'failed') this.outcome = null;
  }

  async show(id: string): Promise<void> {
    this.shown = id;
    const token = this.page?.token;
    if (token === undefined || this.details.has(id) || this.asking.has(id)) return;
    this.asking.add(id);
    let detail: CardDetail;
    try {
      const answer = await this.backend.reviewCard(this.deck, token, id);
      if (!is_record(answer)) throw unreadable();
      detail = {
        base: answer.base ?? null,
        candidate: answer.candidate ?? null,
        current: answer.current ?? null,
        custom_languages: is_record(answer.custom_languages) ? answer.custom_languages : {},
      };
    } catch (error) {
      detail = { error: normalize_error(error) };
    } finally {
      this.asking.delete(id);
    }
    if (this.closed || this.page?.token !== token) return;
    this.details = new Map(this.details).set(id, detail);
  }

  get ready(): boolean {
    return (
      this.page !== null &&
      this.page.editable &&
      !this.reading &&
      this.error === null &&
      this.chosen.size > 0 &&
      !this.busy
    );
  }

  async apply(): Promise<void> {
    if (!this.ready || this.page === null) return;
    const token = this.page.token;
    const selected = this.rows.filter((row) => this.chosen.has(row.id)).map((row) => row.id);
    this.outcome = { kind: 'applying', operation: null };
    this.stopTarget = null;
    const run = this.run_apply(token, selected);
    this.applying = run;
    try {
      await run;
    } finally {
      if (this.applying === run) this.applying = null;
    }
  }

  private async run_apply(token: string, selected: string[]): Promise<void> {
    const noted = await this.read_current().catch(() => null);
    try {
      const status = read_status(await this.backend.reviewApply(this.deck, token, selected));
      if (this.stopTarget !== null) await this.refresh_stopped();
      if (this.outcome?.kind === 'applying') this.outcome = status_outcome(status);
    } catch (failure) {
      const error = normalize_error(failure);
      if (this.stopTarget !== null) await this.refresh_stopped();
      if (this.outcome?.kind !== 'applying') return;
      let current: OperationStatus | null = null;
      if (error.code !== 'review-pending') {
        current = await this.read_current().catch(() => null);
        if (current && current.operation_id !== noted?.operation_id && !is_active(current)) {
          if (current.state === 'unconfirmed' || current.state === 'refreshing') {
            this.outcome = status_outcome(current);
            return;
          }
          this.toDismiss = current.operation_id;
        }
      }
      // An apply whose answer was lost may still run on the service: wait for it, never call it failed.
      this.outcome =
        current && is_active(current) ? { kind: 'waiting', operation: current } : { kind: 'failed', error };
    }
  }

  private async read_current(): Promise<OperationStatus | null> {
    return current_operation(await this.backend.sharing(this.deck));
  }

  /** Takes the status of the operation a stop was asked for during the apply. */
  private async refresh_stopped(): Promise<void> {
    const target = this.stopTarget;
    if (target === null) return;
    try {
      const status = read_status(await this.backend.reviewStatus(this.deck, target));
      if (this.outcome?.kind === 'unconfirmed' && status.state === 'unconfirmed') return;
      this.outcome = status_outcome(status);
    } catch {
      // The status stays as it was; following picks it up.
    }
  }

  /** Follows the deck's current operation after the application's sharing state changed. */
  async follow(): Promise<void> {
    const kind = this.outcome?.kind;
    if (kind !== 'applying' && kind !== 'waiting' && kind !== 'unconfirmed') return;
    try {
      const current = await this.read_current();
      if (current === null) return;
      if (is_active(current)) {
        this.follow_status(current);
      } else if (this.outcome?.kind !== 'applying') {
        await this.settled(current.operation_id);
      }
    } catch {
      // Following is best effort: the next change of the sharing state tries again.
    }
  }

  private follow_status(status: OperationStatus): void {
    const outcome = this.outcome;
    if (outcome?.kind === 'applying') {
      this.outcome = { kind: 'applying', operation: status };
    } else if (outcome?.kind === 'waiting' && outcome.operation.operation_id === status.operation_id) {
      const was = outcome.operation;
      if (was.state === status.state && was.attempts === status.attempts) return;
      this.outcome = { kind: 'waiting', operation: status };
    }
  }

  private async settled(operation_id: string): Promise<void> {
    const status = read_status(await this.backend.reviewStatus(this.deck, operation_id));
    if (this.outcome?.kind === 'unconfirmed' && status.state === 'unconfirmed') return;
    this.outcome = status_outcome(status);
  }

  private get operation(): OperationStatus | null {
    const outcome = this.outcome;
    if (outcome === null || outcome.kind === 'failed') return null;
    return outcome.operation;
  }

  async retry(): Promise<void> {
    const before = this.outcome;
    if (before === null || (before.kind !== 'waiting' && before.kind !== 'unconfirmed')) return;
    const id = before.operation.operation_id;
    this.retrying = true;
    let status: OperationStatus | null = null;
    let error: BackendError | null = null;
    try {
      status = read_status(await this.backend.reviewRetry(this.deck, id));
    } catch (failure) {
      error = normalize_error(failure);
      status = await this.backend
        .reviewStatus(this.deck, id)
        .then(read_status)
        .catch(() => null);
    } finally {
      this.retrying = false;
    }
    if (this.outcome !== before) return;
    if (status === null) {
      if (before.kind === 'unconfirmed' && error) this.outcome = { ...before, error };
      return;
    }
    const outcome = status_outcome(status);
    this.outcome = outcome.kind === 'unconfirmed' && error ? { ...outcome, error } : outcome;
  }

  get stoppable(): boolean {
    const outcome = this.outcome;
    if (outcome === null) return false;
    if (outcome.kind === 'applying') return outcome.operation?.state === 'confirming';
    if (outcome.kind === 'waiting') return outcome.operation.state === 'confirming';
    return outcome.kind === 'unconfirmed' && this.retrying;
  }

  async stop(): Promise<void> {
    const operation = this.operation;
    if (!this.stoppable || operation === null) return;
    const before = this.outcome;
    if (before?.kind === 'applying') this.stopTarget = operation.operation_id;
    this.stopping = true;
    try {
      let status: OperationStatus;
      try {
        status = read_status(await this.backend.reviewStop(this.deck, operation.operation_id));
      } catch (failure) {
        const error = normalize_error(failure);
        if (error.code !== 'review-unknown') {
          this.notify(error);
          return;
        }
        status = read_status(await this.backend.reviewStatus(this.deck, operation.operation_id));
      }
      if (this.outcome === before) {
        this.outcome = status_outcome(status);
      } else if (!(this.outcome?.kind === 'unconfirmed' && status.state === 'unconfirmed')) {
        this.stopTarget = operation.operation_id;
        await this.refresh_stopped();
      }
    } catch (failure) {
      this.notify(normalize_error(failure));
    } finally {
      this.stopping = false;
    }
  }

  /** Ends the review once: dismisses its settled operation and closes the comparison. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    const outcome = this.outcome;
    let dismiss = this.toDismiss;
    if (dismiss === null && outcome?.kind === 'complete') dismiss = outcome.operation.operation_id;
    if (dismiss === null && outcome?.kind === 'failed') {
      const data = outcome.error.data;
      if (is_record(data) && typeof data.operation_id === 'string') dismiss = data.operation_id;
    }
    if (dismiss !== null) await this.backend.reviewDismiss(this.deck, dismiss).catch(() => {});
    if (this.applying) await this.applying.catch(() => {});
    if (this.page) await this.backend.reviewClose(this.deck, this.page.token).catch(() => {});
  }
}


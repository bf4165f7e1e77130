// The words of file reviews: a change's standing, the parts of a file a review leaves alone, the
// text of a review error and of the dialog's outcome, and the deck page's line for a running
// operation.
import type { ReviewMessages } from '../lib/i18n/review';

export type RowState = 'eligible' | 'conflict' | 'unknown-base' | 'already-present' | 'blocked';
export type ChangeKind = 'add' | 'edit' | 'remove';

export interface ReviewRow {
  id: string;
  change: ChangeKind;
  front: string | null;
  state: RowState;
  reason?: string | null;
  selected: boolean;
}

export interface PageFlags {
  metadata_changed: boolean;
  format_changed: boolean;
  order_changed: boolean;
  direction_changed: boolean;
}

export type OperationState =
  | 'ready'
  | 'confirming'
  | 'refreshing'
  | 'complete'
  | 'refused'
  | 'cancelled'
  | 'unconfirmed';

export interface OperationStatus {
  operation_id: string;
  state: OperationState;
  attempts: number;
  operations: number;
  receipt: { applied: number } | null;
  refusal: string | null;
  details: unknown;
  automatic: boolean;
  pending?: boolean;
}

/** What a screen needs of a command error: its code, its data, its message. */
export interface ErrorLike {
  code: string;
  message?: string;
  data?: unknown;
}

export type Outcome =
  | { kind: 'applying'; operation: OperationStatus | null }
  | { kind: 'waiting'; operation: OperationStatus }
  | { kind: 'complete'; operation: OperationStatus }
  | { kind: 'unconfirmed'; operation: OperationStatus; error?: ErrorLike }
  | { kind: 'failed'; error: ErrorLike };

/** A card a refusal names: its front (or id, when the review does not list its front) and the
 * reason in words, empty when unknown. */
export interface NamedCard {
  name: string;
  /** Whether the name is the card's front, a text in the deck's language. */
  front: boolean;
  reason: string;
}

/** A text with its error flag and the cards it names. */
export interface Said {
  text: string;
  error: boolean;
  cards: NamedCard[];
}

const CHOOSABLE: ReadonlySet<RowState> = new Set(['eligible', 'conflict', 'unknown-base']);

export function choosable(row: ReviewRow): boolean {
  return CHOOSABLE.has(row.state);
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function count_of(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function own<T>(table: Record<string, T>, key: unknown): T | undefined {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The standing of a change in words; null for a change that can simply be applied. */
export function standing(row: ReviewRow, m: ReviewMessages): string | null {
  switch (row.state) {
    case 'eligible':
      return null;
    case 'conflict':
      return row.change === 'add' ? m.conflictAdded : m.conflict;
    case 'unknown-base':
      return m.unknownBase;
    case 'already-present':
      return row.change === 'remove' ? m.alreadyRemoved : m.alreadyThere;
    case 'blocked':
      return own(m.blocked, row.reason) ?? m.refusedOther;
  }
}

/** The note on the parts of the file that a review does not apply, or null when there are none. */
export function apart(page: PageFlags, m: ReviewMessages, locale: string): string | null {
  const parts = [
    page.metadata_changed && m.partMetadata,
    page.format_changed && m.partFormat,
    page.order_changed && m.partOrder,
    page.direction_changed && m.partDirection,
  ].filter((part): part is string => typeof part === 'string');
  if (parts.length === 0) return null;
  return m.apart(new Intl.ListFormat(locale, { type: 'conjunction' }).format(parts));
}

/** The cards a refusal names, at most the first 20: each by its front in the review's rows, else by
 * its id, with its reason. */
function named_cards(details: Record<string, unknown>, rows: readonly ReviewRow[], m: ReviewMessages): NamedCard[] {
  if (!Array.isArray(details.cards)) return [];
  const fronts = new Map(rows.map((row) => [row.id, row.front]));
  const named: NamedCard[] = [];
  for (const entry of details.cards.slice(0, 20)) {
    const card = record(entry);
    if (typeof card.id !== 'string') continue;
    const front = fronts.get(card.id) ?? null;
    named.push({ name: front ?? card.id, front: front !== null, reason: own(m.cardReason, card.reason) ?? '' });
  }
  return named;
}

/** The text of a review error; an empty text leaves the general explanation of the error to the
 * screen. */
export function error_text(error: ErrorLike, rows: readonly ReviewRow[], m: ReviewMessages): Said {
  const said = (text: string, cards: NamedCard[] = []): Said => ({ text, error: true, cards });
  const data = record(error.data);
  const server = data.server_code;
  if (server === 'CANCELLED') return said(m.nothingSent);
  if (server === 'REVIEW_BUSY') return said(m.busy);
  if (typeof server === 'string') {
    const details = record(data.details);
    const count = count_of(details.count);
    const limit = count_of(details.limit);
    if (server === 'DECK_LANGUAGE_LIMIT' && count !== null && limit !== null) {
      return said(m.tooManyLanguages(count, limit));
    }
    if (server === 'DECK_CARD_LIMIT' && count !== null && limit !== null) return said(m.tooManyCards(count, limit));
    const text = own(m.refused, server) ?? m.refusedOther;
    return said(text, server === 'REVIEW_PREPARATION_LIMIT' ? [] : named_cards(details, rows, m));
  }
  switch (error.code) {
    case 'unsent-changes': {
      const changes = count_of(data.changes) ?? 0;
      return said(changes > 0 ? m.unsentChanges(changes) : m.unsentDrafts(count_of(data.drafts) ?? 0));
    }
    case 'review-selection': {
      const count = count_of(data.count);
      if (data.reason === 'too-many-languages' && count !== null) return said(m.selectionLanguages(count));
      if (data.reason === 'too-many-cards' && count !== null) return said(m.selectionCards(count));
      return said(own(m.selection, data.reason) ?? m.selection.unavailable);
    }
    case 'review-expired':
      return said(m.expired);
    case 'review-pending':
      return said(m.pending);
    case 'review-storage-full':
      return said(m.storageFull);
    case 'permission-denied':
      return said(m.readOnly);
    case 'busy':
      return said(m.busy);
    case 'invalid-file':
      return said(data.source === 'base' ? m.earlierUnreadable : m.unreadable);
    default:
      return said('');
  }
}

/** The text of a running operation in the dialog, or null for a state that has none. */
export function operation_text(operation: OperationStatus, m: ReviewMessages): string | null {
  switch (operation.state) {
    case 'ready':
      return m.ready;
    case 'confirming':
      return operation.attempts <= 1 ? m.sending(operation.operations) : m.waiting;
    case 'refreshing':
      return m.refreshing;
    default:
      return null;
  }
}

/** The text of the dialog's outcome. */
export function outcome_text(outcome: Outcome, rows: readonly ReviewRow[], m: ReviewMessages): Said {
  const plain = (text: string): Said => ({ text, error: false, cards: [] });
  switch (outcome.kind) {
    case 'applying':
      return plain((outcome.operation && operation_text(outcome.operation, m)) ?? m.ready);
    case 'waiting':
      return plain(operation_text(outcome.operation, m) ?? m.waiting);
    case 'complete':
      return plain(m.complete(outcome.operation.receipt?.applied ?? outcome.operation.operations));
    case 'unconfirmed': {
      if (!outcome.error) return plain(m.unconfirmed);
      const cause = error_text(outcome.error, rows, m);
      return { ...cause, text: cause.text ? `${cause.text} ${m.unconfirmed}` : m.unconfirmed };
    }
    case 'failed':
      return error_text(outcome.error, rows, m);
  }
}

/** The deck page's line for the deck's running operation. */
export function deck_line(operation: OperationStatus, m: ReviewMessages): string {
  if (operation.state === 'refreshing') return m.deckRefreshing;
  if (operation.state === 'confirming' && operation.attempts > 1) return m.deckWaiting;
  return m.deckApplying;
}

/** Whether an operation still runs: its `pending` flag when it has one, else its state. */
export function is_active(operation: OperationStatus): boolean {
  if (typeof operation.pending === 'boolean') return operation.pending;
  return operation.state === 'ready' || operation.state === 'confirming' || operation.state === 'refreshing';
}

/** The outcome an operation status stands for. */
export function status_outcome(status: OperationStatus): Outcome {
  switch (status.state) {
    case 'complete':
      return { kind: 'complete', operation: status };
    case 'refused':
    case 'cancelled':
      return {
        kind: 'failed',
        error: {
          code: 'conflict',
          message: status.refusal ?? 'Refused',
          data: {
            server_code: status.state === 'cancelled' ? 'CANCELLED' : status.refusal,
            details: status.details,
            operation_id: status.operation_id,
          },
        },
      };
    case 'unconfirmed':
      return { kind: 'unconfirmed', operation: status };
    default:
      return { kind: 'waiting', operation: status };
  }
}

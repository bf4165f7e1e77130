// The answers of a shared deck's editing history, each checked field by field before the dialog
// uses it; an answer that fails its check is null.
import {
  check_preview_card,
  distinct,
  is_card_id,
  is_count,
  is_name,
  is_object,
  is_preview,
  is_remote,
  is_time,
  is_uuid,
  valid_deck,
  type Fields,
  type PreviewCard,
} from './shared_records';

export interface HistorySession {
  id: string;
  started: number;
  updated: number;
  expires_at: number;
  kind: 'edit' | 'import' | 'restore';
  cards: number;
  others: boolean;
  redacted: boolean;
  changed_by: string | null;
}

export interface SessionPage {
  remote: string;
  selection: boolean;
  sessions: HistorySession[];
  next: string | null;
  usage: { cards: number; bytes: number; sessions: number; trimmed_at: number | null };
  limits: Record<(typeof LIMITS)[number], number>;
}

export interface CurrentState {
  deleted: boolean;
  draft: boolean;
  revision: number;
  generation: string | null;
  ready: boolean;
  preview: string | null;
}

export interface HistoryRow {
  id: string;
  existed: boolean;
  deleted: boolean;
  draft: boolean;
  preview: string | null;
  /** In selection pages only: the card as it is now, null when it is gone. */
  current?: CurrentState | null;
}

export interface CardPage {
  remote: string;
  session: string;
  cards: HistoryRow[];
  next: string | null;
}

export interface HistoryPreview {
  remote: string;
  session: string;
  card_id: string;
  existed: boolean;
  deleted: boolean;
  draft: boolean;
  /** The saved side; null when the card did not exist yet. */
  saved: PreviewCard | null;
  current: PreviewCard & { deleted: boolean; draft: boolean; generation: string | null; revision: number };
}

export interface RestoreResult {
  card_id: string;
  changed: boolean;
  deleted: boolean;
  draft: boolean;
  revision: number;
  generation: string | null;
}

export interface SelectionRestore {
  remote: string;
  operation_id: string;
  cards: RestoreResult[];
}

const SESSIONS = 25;
const CARDS = 50;
export const SELECTION_LIMIT = 1000;
const KINDS = ['edit', 'import', 'restore'];
const LIMITS = ['retention_ms', 'bytes', 'cards', 'sessions', 'session_bytes', 'session_cards', 'session_ms', 'idle_ms'] as const;

function is_generation(value: unknown): value is string | null {
  return value === null || is_uuid(value);
}

function read_session(value: unknown): HistorySession | null {
  if (!is_object(value)) return null;
  const { id, started, updated, expires_at, kind, cards, others, redacted, changed_by } = value;
  if (!is_uuid(id) || !is_time(started) || !is_time(updated) || !is_time(expires_at)) return null;
  if (!(started <= updated && updated < expires_at)) return null;
  if (typeof kind !== 'string' || !KINDS.includes(kind) || !is_count(cards) || cards > SELECTION_LIMIT) return null;
  if (typeof others !== 'boolean' || typeof redacted !== 'boolean' || !is_name(changed_by, 80)) return null;
  return { id, started, updated, expires_at, kind: kind as HistorySession['kind'], cards, others, redacted, changed_by };
}

export function read_session_page(answer: unknown): SessionPage | null {
  if (!is_object(answer)) return null;
  const { remote, selection, sessions, next, usage, limits } = answer;
  if (!is_remote(remote) || (selection !== undefined && typeof selection !== 'boolean')) return null;
  if (!Array.isArray(sessions) || sessions.length > SESSIONS) return null;
  const read = sessions.map(read_session);
  if (read.some((session) => session === null)) return null;
  const checked = read as HistorySession[];
  if (!distinct(checked.map((session) => session.id))) return null;
  if (next !== null && !(checked.length === SESSIONS && next === checked[SESSIONS - 1].id)) return null;
  if (!is_object(usage) || !is_count(usage.cards) || !is_count(usage.bytes) || !is_count(usage.sessions)) return null;
  if (usage.trimmed_at !== null && !is_time(usage.trimmed_at)) return null;
  if (!is_object(limits) || !LIMITS.every((key) => is_count(limits[key], 1))) return null;
  return {
    remote,
    selection: selection === true,
    sessions: checked,
    next,
    usage: { cards: usage.cards, bytes: usage.bytes, sessions: usage.sessions, trimmed_at: usage.trimmed_at as number | null },
    limits: Object.fromEntries(LIMITS.map((key) => [key, limits[key]])) as SessionPage['limits'],
  };
}

function read_current(value: unknown): CurrentState | null | undefined {
  if (value === null) return null;
  if (!is_object(value)) return undefined;
  const { deleted, draft, revision, generation, ready, preview } = value;
  if (typeof deleted !== 'boolean' || typeof draft !== 'boolean' || !is_count(revision, 1)) return undefined;
  if (!is_generation(generation) || (draft && generation === null)) return undefined;
  if (typeof ready !== 'boolean' || !is_preview(preview)) return undefined;
  return { deleted, draft, revision, generation, ready, preview };
}

function read_row(value: unknown, selection: boolean): HistoryRow | null {
  if (!is_object(value)) return null;
  const { id, existed, deleted, draft, preview } = value;
  if (!is_card_id(id) || typeof existed !== 'boolean' || typeof deleted !== 'boolean' || typeof draft !== 'boolean') return null;
  if (!is_preview(preview) || (!existed && (deleted || draft || preview !== null))) return null;
  const row: HistoryRow = { id, existed, deleted, draft, preview };
  if (selection) {
    const current = read_current(value.current);
    if (current === undefined) return null;
    row.current = current;
  }
  return row;
}

/** A card page of a session; `selection` for the selection form, whose cards carry their current
 * state. Pages re-reading chosen cards may be short: `full_pages` false lets a shorter page name
 * its last card as the next cursor. */
export function read_card_page(answer: unknown, selection: boolean, full_pages = true): CardPage | null {
  if (!is_object(answer)) return null;
  const { remote, session, cards, next } = answer;
  if (!is_remote(remote) || !is_uuid(session) || !Array.isArray(cards) || cards.length > CARDS) return null;
  const rows: HistoryRow[] = [];
  for (const card of cards) {
    const row = read_row(card, selection);
    if (row === null || (rows.length > 0 && !(rows[rows.length - 1].id < row.id))) return null;
    rows.push(row);
  }
  if (next !== null) {
    const last = rows.at(-1);
    if (last === undefined || next !== last.id || (full_pages && rows.length !== CARDS)) return null;
  }
  return { remote, session, cards: rows, next };
}

export function read_history_preview(answer: unknown): HistoryPreview | null {
  if (!is_object(answer)) return null;
  const { remote, session, card_id, existed, deleted, draft, current } = answer;
  if (!is_remote(remote) || !is_uuid(session) || !is_card_id(card_id)) return null;
  if (typeof existed !== 'boolean' || typeof deleted !== 'boolean' || typeof draft !== 'boolean') return null;
  if (!is_object(current)) return null;
  const now = check_preview_card(current.card, current.format, current.language, current.custom_languages);
  if (now === null || now.card.id !== card_id) return null;
  if (typeof current.deleted !== 'boolean' || typeof current.draft !== 'boolean') return null;
  if (!is_generation(current.generation) || !is_count(current.revision, 1)) return null;
  let saved: PreviewCard | null = null;
  if (existed) {
    saved = check_preview_card(answer.card, answer.format, answer.language, answer.custom_languages);
    if (saved === null || saved.card.id !== card_id) return null;
  } else {
    const custom = answer.custom_languages ?? {};
    if (answer.card !== null || deleted || draft || !is_object(custom)) return null;
    if (!valid_deck(answer.format, answer.language, custom as Fields, [])) return null;
  }
  return {
    remote,
    session,
    card_id,
    existed,
    deleted,
    draft,
    saved,
    current: { ...now, deleted: current.deleted, draft: current.draft, generation: current.generation, revision: current.revision },
  };
}

/** One card's restore result, without the request's own fields. */
export function read_restore_card(value: unknown): RestoreResult | null {
  if (!is_object(value)) return null;
  const { card_id, changed, deleted, draft, revision, generation } = value;
  if (!is_card_id(card_id) || typeof changed !== 'boolean' || typeof deleted !== 'boolean' || typeof draft !== 'boolean') return null;
  if (!is_count(revision, 1) || !is_generation(generation) || !(changed || deleted)) return null;
  if (!deleted && draft && generation === null) return null;
  return { card_id, changed, deleted, draft, revision, generation };
}

export function read_restore(answer: unknown): (RestoreResult & { remote: string; operation_id: string }) | null {
  if (!is_object(answer) || !is_remote(answer.remote) || !is_uuid(answer.operation_id)) return null;
  const result = read_restore_card(answer);
  return result === null ? null : { ...result, remote: answer.remote, operation_id: answer.operation_id };
}

export function read_selection_restore(answer: unknown): SelectionRestore | null {
  if (!is_object(answer)) return null;
  const { remote, operation_id, cards } = answer;
  if (!is_remote(remote) || !is_uuid(operation_id) || !Array.isArray(cards)) return null;
  if (cards.length < 1 || cards.length > SELECTION_LIMIT) return null;
  const results = cards.map(read_restore_card);
  if (results.some((result) => result === null)) return null;
  const checked = results as RestoreResult[];
  if (!distinct(checked.map((result) => result.card_id))) return null;
  return { remote, operation_id, cards: checked };
}

/** Whether a restore result fits the request it answers: the card's removal as expected, one
 * revision more when it changed the card (else the same), and a new generation where a restored
 * card had one. */
export function fits_request(
  result: RestoreResult,
  removes: boolean,
  base_revision: number,
  base_generation: string | null,
): boolean {
  if (result.deleted !== removes) return false;
  if (result.revision !== (result.changed ? base_revision + 1 : base_revision)) return false;
  return removes || base_generation === null || (result.generation !== null && result.generation !== base_generation);
}

// The answers of a shared deck's deleted cards, each checked field by field before the dialog uses
// it; an answer that fails its check is null.
import {
  check_preview_card,
  distinct,
  is_card_id,
  is_count,
  is_name,
  is_object,
  is_remote,
  is_text,
  is_time,
  type Fields,
  type PreviewCard,
} from './shared_records';

export interface TrashRow {
  id: string;
  revision: number;
  preview: string;
  deleted_at: number | null;
  expires_at: number;
  deleted_by: string | null;
  draft: boolean;
}

export interface TrashPage {
  remote: string;
  role: 'owner' | 'edit';
  cards: TrashRow[];
  next: string | null;
  usage: { cards: number; bytes: number };
  limits: { cards: number; bytes: number; retention_ms: number };
}

export interface TrashPreview extends PreviewCard {
  remote: string;
  revision: number;
  draft: boolean;
}

export interface TrashEntry {
  id: string;
  revision: number;
}

export interface TrashCollection {
  remote: string;
  cards: TrashEntry[];
  more: boolean;
  earliest: number | null;
  latest: number | null;
}

export interface TrashChange {
  revision: number;
  cards: string[];
  refreshing: boolean;
}

const PAGE_CARDS = 50;
const COLLECTION = 10_000;
const CURSOR = /^[1-9][0-9]{0,15}:[a-z0-9][a-z0-9-]{0,63}$/;

function read_row(value: unknown): TrashRow | null {
  if (!is_object(value)) return null;
  const { id, revision, preview, deleted_at, expires_at, deleted_by, draft } = value;
  if (!is_card_id(id) || !is_count(revision, 1) || !is_text(preview, 160) || !is_time(expires_at)) return null;
  if (deleted_at !== null && !(is_time(deleted_at) && deleted_at < expires_at)) return null;
  if (!is_name(deleted_by, 80) || typeof draft !== 'boolean') return null;
  return { id, revision, preview, deleted_at, expires_at, deleted_by, draft };
}

function counts<K extends string>(value: unknown, keys: readonly K[], min: number): Record<K, number> | null {
  if (!is_object(value)) return null;
  const out = {} as Record<K, number>;
  for (const key of keys) {
    if (!is_count(value[key], min)) return null;
    out[key] = value[key] as number;
  }
  return out;
}

export function read_trash_page(answer: unknown): TrashPage | null {
  if (!is_object(answer)) return null;
  const { remote, role, cards, next } = answer;
  if (!is_remote(remote) || (role !== 'owner' && role !== 'edit')) return null;
  if (!Array.isArray(cards) || cards.length > PAGE_CARDS) return null;
  const rows = cards.map(read_row);
  if (rows.some((row) => row === null)) return null;
  const checked = rows as TrashRow[];
  if (!distinct(checked.map((row) => row.id))) return null;
  if (next !== null) {
    const last = checked.at(-1);
    if (typeof next !== 'string' || !CURSOR.test(next) || last === undefined) return null;
    if (next !== `${last.expires_at}:${last.id}`) return null;
  }
  const usage = counts(answer.usage, ['cards', 'bytes'] as const, 0);
  const limits = counts(answer.limits, ['cards', 'bytes', 'retention_ms'] as const, 1);
  if (usage === null || limits === null) return null;
  return { remote, role, cards: checked, next, usage, limits };
}

/** A preview of `row`: the card passes the card-preview check and is the row's card at its
 * revision. */
export function read_trash_preview(answer: unknown, row: TrashEntry): TrashPreview | null {
  if (!is_object(answer)) return null;
  const { remote, revision, draft } = answer;
  if (!is_remote(remote) || revision !== row.revision || !is_count(revision, 1) || typeof draft !== 'boolean') return null;
  const shown = check_preview_card(answer.card, answer.format, answer.language, answer.custom_languages);
  if (shown === null || shown.card.id !== row.id) return null;
  return { ...shown, remote, revision, draft };
}

export function read_trash_collection(answer: unknown): TrashCollection | null {
  if (!is_object(answer)) return null;
  const { remote, cards, more, earliest_expiry: earliest, latest_expiry: latest } = answer;
  if (!is_remote(remote) || !Array.isArray(cards) || cards.length > COLLECTION) return null;
  const entries: TrashEntry[] = [];
  for (const card of cards) {
    if (!is_object(card) || !is_card_id(card.id) || !is_count(card.revision, 1)) return null;
    entries.push({ id: card.id, revision: card.revision });
  }
  if (!distinct(entries.map((entry) => entry.id))) return null;
  if (typeof more !== 'boolean' || (more && entries.length !== COLLECTION)) return null;
  if (entries.length === 0) {
    if (earliest !== null || latest !== null) return null;
  } else if (!is_time(earliest) || !is_time(latest) || earliest > latest) {
    return null;
  }
  return { remote, cards: entries, more, earliest: earliest as number | null, latest: latest as number | null };
}

export function read_trash_change(answer: unknown): TrashChange | null {
  if (!is_object(answer)) return null;
  const { revision, cards, refreshing } = answer as Fields;
  if (!is_count(revision, 1) || !Array.isArray(cards) || cards.length > COLLECTION) return null;
  if (!cards.every(is_card_id) || !distinct(cards)) return null;
  if (refreshing !== undefined && typeof refreshing !== 'boolean') return null;
  return { revision, cards: cards as string[], refreshing: refreshing === true };
}

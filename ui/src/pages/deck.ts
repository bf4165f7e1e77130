// The deck view as the deck page and the card viewer read it, and the page's pure rules: the card
// list's filter, the kinds it offers, the Study button's text, the keys and the waiting reason.
import { BackendError } from '../lib/backend';
import type { CardRecord } from '../controls/card_record';
import type { KeyPress } from '../controls/keys';

export type Stage = 'new' | 'learning' | 'review';

export interface DeckEntry {
  card: CardRecord;
  revision: string;
  direction: 'forward' | 'reverse';
  progress: { stage: Stage; due_at: number | null };
}

export interface DeckSummary {
  id: string;
  title: string;
  description: string | null;
  file: string;
  cards: number;
  due: number;
  fresh: number;
  reverse: boolean;
  language: string;
  languages: string[];
  custom_languages: Record<string, { name: string }>;
  warnings: unknown[];
}

export interface DeckView {
  summary: DeckSummary;
  cards: DeckEntry[];
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

function read_entry(value: unknown): DeckEntry | null {
  if (!is_record(value) || !is_record(value.card) || typeof value.card.id !== 'string') return null;
  if (typeof value.card.text !== 'string' || typeof value.revision !== 'string') return null;
  if (value.direction !== 'forward' && value.direction !== 'reverse') return null;
  const progress = value.progress;
  if (!is_record(progress) || !['new', 'learning', 'review'].includes(progress.stage as string)) return null;
  const due = progress.due_at;
  if (due !== null && typeof due !== 'number') return null;
  return {
    card: value.card as unknown as CardRecord,
    revision: value.revision,
    direction: value.direction,
    progress: { stage: progress.stage as Stage, due_at: due },
  };
}

/** The `deck` reply checked field by field; a reply missing any field the page draws from is
 * refused as a whole, so that no face is drawn from half a deck. */
export function read_deck_view(value: unknown): DeckView {
  const fault = () => new BackendError('The answer to "deck" could not be read.', 'invalid-response');
  if (!is_record(value) || !is_record(value.summary) || !Array.isArray(value.cards)) throw fault();
  const s = value.summary;
  const text_ok = ['id', 'title', 'file', 'language'].every((key) => typeof s[key] === 'string');
  const counts_ok = ['cards', 'due', 'fresh'].every((key) => is_count(s[key]));
  const languages_ok = Array.isArray(s.languages) && s.languages.every((tag) => typeof tag === 'string');
  const custom = s.custom_languages ?? {};
  const custom_ok =
    is_record(custom) && Object.values(custom).every((entry) => is_record(entry) && typeof entry.name === 'string');
  const description_ok = s.description === undefined || s.description === null || typeof s.description === 'string';
  if (!text_ok || !counts_ok || !languages_ok || !custom_ok || !description_ok || typeof s.reverse !== 'boolean') {
    throw fault();
  }
  const cards: DeckEntry[] = [];
  for (const raw of value.cards) {
    const entry = read_entry(raw);
    if (entry === null) throw fault();
    cards.push(entry);
  }
  return {
    summary: {
      id: s.id as string,
      title: s.title as string,
      description: typeof s.description === 'string' && s.description !== '' ? s.description : null,
      file: s.file as string,
      cards: s.cards as number,
      due: s.due as number,
      fresh: s.fresh as number,
      reverse: s.reverse,
      language: s.language as string,
      languages: s.languages as string[],
      custom_languages: custom as Record<string, { name: string }>,
      warnings: Array.isArray(s.warnings) ? s.warnings : [],
    },
    cards,
  };
}

/** Custom language names by id, as the language labels take them. */
export function custom_names(summary: Pick<DeckSummary, 'custom_languages'>): Record<string, string> {
  return Object.fromEntries(Object.entries(summary.custom_languages).map(([tag, entry]) => [tag, entry.name]));
}

/** The kinds of the deck's cards in order of first appearance. */
export function kinds_present(entries: readonly DeckEntry[]): string[] {
  const kinds: string[] = [];
  for (const entry of entries) {
    const kind = typeof entry.card.kind === 'string' ? entry.card.kind : 'basic';
    if (!kinds.includes(kind)) kinds.push(kind);
  }
  return kinds;
}

/** The texts a query is looked for in: the card's text, its romanization and every meaning. */
function search_text(card: CardRecord): string {
  const parts: string[] = [card.text];
  if (typeof card.romanization === 'string') parts.push(card.romanization);
  const meaning = card.meaning as Record<string, unknown> | null | undefined;
  for (const text of Object.values(meaning ?? {})) if (typeof text === 'string') parts.push(text);
  return parts.join(' ').toLowerCase();
}

/** Builds the search texts of a deck once, so each keystroke only compares. */
export function search_index(entries: readonly DeckEntry[]): string[] {
  return entries.map((entry) => search_text(entry.card));
}

/** The indexes (into the full list) of the entries of the kind that hold the query. */
export function filter_entries(
  entries: readonly DeckEntry[],
  index: readonly string[],
  kind: string,
  query: string,
): number[] {
  const needle = query.trim().toLowerCase();
  const shown: number[] = [];
  for (let i = 0; i < entries.length; i += 1) {
    if (kind !== 'all' && (entries[i].card.kind ?? 'basic') !== kind) continue;
    if (needle !== '' && !index[i].includes(needle)) continue;
    shown.push(i);
  }
  return shown;
}

/** Whether the Study button counts nothing, and which text it reads. */
export function study_label(summary: Pick<DeckSummary, 'cards' | 'due' | 'fresh'>): { kind: 'empty' | 'none' | 'count'; n: number } {
  const n = summary.due + summary.fresh;
  if (summary.cards === 0) return { kind: 'empty', n };
  return n === 0 ? { kind: 'none', n } : { kind: 'count', n };
}

/** The counts of the progress bar's segments. */
export function stage_counts(entries: readonly DeckEntry[]): Record<Stage, number> {
  const counts: Record<Stage, number> = { new: 0, learning: 0, review: 0 };
  for (const entry of entries) counts[entry.progress.stage] += 1;
  return counts;
}

/** The direction a row shows: the entry's own, except while a reverse flip is pending, when a
 * card's own `reverse` flag still wins over the pending deck value. */
export function row_direction(entry: DeckEntry, pending: boolean | null): 'forward' | 'reverse' {
  if (pending === null) return entry.direction;
  if (entry.card.reverse === true) return 'reverse';
  return pending ? 'reverse' : 'forward';
}

export type WaitingReason = 'sign-in' | 'ended' | 'connection' | 'copy';

/** Why a shared deck has no confirmed copy yet, from its sharing view (null when it failed) and
 * the account state. */
export function waiting_reason(
  sharing: { state?: unknown; role?: unknown; sync?: { state?: unknown } | null } | null,
  account: string,
): WaitingReason {
  if (sharing?.sync?.state === 'signed_out' || !['signed_in', 'checking', 'offline'].includes(account)) return 'sign-in';
  if (sharing?.state === 'shared' && (sharing.role ?? null) === null) return 'ended';
  if (account === 'offline') return 'connection';
  return 'copy';
}

export interface PageKeyInput extends KeyPress {
  /** Whether it comes from the page's own search field. */
  fromSearch: boolean;
}

export type PageAction = 'search' | 'clear' | 'language';

/** What a key on the window does on the deck page; null when it is left alone. */
export function deck_page_key(event: PageKeyInput, overlayOpen: boolean): PageAction | null {
  if (overlayOpen || event.defaultPrevented || event.isComposing) return null;
  if (event.key === 'Escape') return event.fromSearch ? 'clear' : null;
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f') return 'search';
  if (event.fromText || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key === '/') return 'search';
  if (event.key.toLowerCase() === 'l' && !event.repeat) return 'language';
  return null;
}

export interface ViewerKeyInput extends Omit<PageKeyInput, 'fromSearch'> {
  /** Whether a button holds the focus (Enter is then the button's). */
  fromButton: boolean;
}

export type ViewerAction = 'escape' | 'next' | 'previous' | 'turn' | 'edit' | 'language' | 'read' | 'swallow';

/** What a key does in the card viewer; null when it is left alone. */
export function viewer_key(event: ViewerKeyInput): ViewerAction | null {
  if (event.defaultPrevented || event.isComposing || event.fromText) return null;
  switch (event.key) {
    case 'Escape':
      return 'escape';
    case 'ArrowRight':
      return 'next';
    case 'ArrowLeft':
      return 'previous';
    case ' ':
      return event.repeat ? 'swallow' : 'turn';
    case 'Enter':
      if (event.fromButton) return null;
      return event.repeat ? 'swallow' : 'turn';
  }
  if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return null;
  switch (event.key.toLowerCase()) {
    case 'e':
      return 'edit';
    case 'l':
      return 'language';
    case 'r':
      return 'read';
    default:
      return null;
  }
}

/** The shown position after a reload: the same one, else the last card; 0 for none. */
export function clamp_position(position: number, count: number): number {
  if (count === 0) return 0;
  return Math.min(Math.max(0, position), count - 1);
}

/** The position `step` cards on, wrapping around. */
export function move_position(position: number, step: number, count: number): number {
  return count === 0 ? 0 : (((position + step) % count) + count) % count;
}

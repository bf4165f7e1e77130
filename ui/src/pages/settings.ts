// The settings page's values and texts that follow from the settings, the library, the system and
// the update state: the steps of the daily new-card limit, the recall target in percent, the
// interface-language choice, the read-aloud hint, the update lines, the keyboard list and the review history.
import { choose_locale, LOCALE_NAMES, LOCALES, type Locale, type Messages } from '../lib/i18n/catalog';
import type { Installation, UpdateState } from '../lib/controller.svelte';
import { download_percent, megabytes } from '../lib/release_notes';
import { is_custom } from '../controls/languages';
import { BackendError } from '../lib/backend';

export const NEW_PER_DAY_STEP = 5;
export const NEW_PER_DAY_MAX = 200;
export const RETENTION_MIN = 0.8;
export const RETENTION_MAX = 0.97;

/** The daily new-card limit after a press of "−" (-1) or "+" (+1): one step within 0 to 200. A
 * value above 200 written into the settings elsewhere goes down from where it is. */
export function step_new_per_day(value: number, direction: 1 | -1): number {
  return direction > 0
    ? Math.min(NEW_PER_DAY_MAX, value + NEW_PER_DAY_STEP)
    : Math.max(0, value - NEW_PER_DAY_STEP);
}

/** A recall target as a rounded percentage in the language's number format. */
export function retention_percent(retention: number, dateLocale: string): string {
  return new Intl.NumberFormat(dateLocale, { style: 'percent', maximumFractionDigits: 0 }).format(retention);
}

/** The interface locales in the order the choice lists them: English, then by code. */
export const LOCALE_ORDER: readonly Locale[] = ['en', ...LOCALES.filter((locale) => locale !== 'en').sort()];

/** The own name of the interface language the system's preferred languages give. */
export function system_locale_name(systemLanguages: readonly string[]): string {
  return LOCALE_NAMES[choose_locale(systemLanguages)];
}

/** The read-aloud switch: the first distinct deck language without a voice (null when every one
 * has a voice), whether the switch can be used, and whether it shows on. */
export function read_aloud(
  deckLanguages: readonly string[],
  hasVoice: (tag: string) => boolean,
  speakOnReveal: boolean,
): { missing: string | null; disabled: boolean; on: boolean } {
  const languages = [...new Set(deckLanguages.filter((tag) => !is_custom(tag)))];
  const voiced = languages.filter(hasVoice);
  return {
    missing: languages.find((tag) => !hasVoice(tag)) ?? null,
    disabled: voiced.length === 0,
    on: speakOnReveal && voiced.length > 0,
  };
}

export interface UpdateLine {
  text: string;
  /** The download progress in percent, while downloading. */
  percent: number | null;
  error: boolean;
  button: 'check' | 'see' | null;
  busy: boolean;
}

const same_day = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The second line of the updates section and its button, from the update state shown. */
export function update_line(update: UpdateState | null, m: Messages, now: number): UpdateLine {
  const words = m.updates;
  const dateLocale = m.time.dateLocale;
  const version = update?.release?.version ?? '';
  const line = (text: string, button: UpdateLine['button'], error = false): UpdateLine => ({
    text,
    percent: null,
    error,
    button,
    busy: false,
  });
  switch (update?.state) {
    case undefined:
      return line(words.automatic, null);
    case 'disabled':
      return line(words.off, null);
    case 'idle': {
      const checked = (update as { checked_at?: unknown }).checked_at;
      if (typeof checked !== 'number') return line(words.automatic, 'check');
      const at = new Date(checked);
      const text = same_day(at, new Date(now))
        ? words.checkedToday(new Intl.DateTimeFormat(dateLocale, { timeStyle: 'short' }).format(at))
        : words.checkedOn(new Intl.DateTimeFormat(dateLocale, { dateStyle: 'medium' }).format(at));
      return line(text, 'check');
    }
    case 'checking':
      return { ...line(words.checking, 'check'), busy: true };
    case 'failed':
      return line(m.updates.errors[update.code as keyof Messages['updates']['errors']] ?? words.errors.unknown, 'check', true);
    case 'available':
      return update.problem ? line(problem_text(m, update.problem), 'see', true) : line(words.available(version), 'see');
    case 'downloading': {
      const size = (bytes: number) => words.megabytes(megabytes(bytes, dateLocale));
      const received = update.received ?? 0;
      const total = typeof update.total === 'number' ? update.total : null;
      const amount = total === null ? size(received) : words.of(size(received), size(total));
      return { ...line(`${words.downloading(version)} · ${amount}`, 'see'), percent: download_percent(received, total) };
    }
    case 'ready':
      return update.problem ? line(problem_text(m, update.problem), 'see', true) : line(words.ready(version), 'see');
    case 'installing':
      return line(words.restartingToUpdate, null);
    default:
      return line(words.automatic, null);
  }
}

function problem_text(m: Messages, code: string): string {
  const errors = m.updates.errors as Record<string, string>;
  return errors[code] ?? errors.unknown;
}

/** The state the updates section shows: a check the learner did not start keeps the previous
 * state on the screen while it runs. */
export function shown_update(previous: UpdateState | null, next: UpdateState | null, learnerChecking: boolean): UpdateState | null {
  if (next?.state === 'checking' && !learnerChecking && previous !== null && previous.state !== 'checking') return previous;
  return next;
}

/** "Fernwick" and the installed version, once known. */
export function product_line(m: Messages, installation: Installation | null): string {
  return m.updates.product(installation?.version ?? null);
}

/** The keyboard section: each key with its action. */
export function keyboard_list(m: Messages, locale: string): { keys: string; action: string }[] {
  const words = m.settings.keyboard;
  const ratings = m.study.card.ratings;
  const units = new Intl.ListFormat(locale, { style: 'short', type: 'unit' }).format([
    ratings.again,
    ratings.hard,
    ratings.good,
    ratings.easy,
  ]);
  return [
    { keys: m.keys.space, action: words.turn },
    { keys: '1 – 4', action: units },
    { keys: 'Z', action: words.undo },
    { keys: 'L', action: words.translation },
    { keys: 'R', action: words.listen },
    { keys: 'E', action: words.edit },
    { keys: m.keys.esc, action: words.end },
    { keys: `${m.keys.ctrl} N`, action: words.newCard },
    { keys: `${m.keys.alt} L`, action: words.nextLanguage },
    { keys: '/', action: words.search },
  ];
}

/** Each hour of the day as its two digits followed by ":00". */
export const HOURS: readonly { value: number; label: string }[] = Array.from({ length: 24 }, (_, hour) => ({
  value: hour,
  label: `${String(hour).padStart(2, '0')}:00`,
}));

/** The definitions the defaults keep: only those of the custom ids among the answer languages and
 * the language to learn, from the pool of known ones. */
export function used_definitions(
  answers: readonly string[],
  learning: string | null,
  pool: Readonly<Record<string, { name: string }>>,
): Record<string, { name: string }> {
  const used: Record<string, { name: string }> = {};
  for (const tag of learning === null ? answers : [...answers, learning]) {
    if (Object.hasOwn(pool, tag)) used[tag] = { name: pool[tag].name };
  }
  return used;
}

/** The custom language a typed name stands for: a known definition of that name (ignoring case),
 * else a new id made by `make`; null for a name that cleans to nothing. */
export function custom_for_name(
  name: string | null,
  known: Readonly<Record<string, { name: string }>>,
  locale: string,
  make: () => string,
): { id: string; name: string } | null {
  if (name === null) return null;
  const folded = name.toLocaleLowerCase(locale);
  const found = Object.entries(known).find(([, definition]) => definition.name.toLocaleLowerCase(locale) === folded);
  return found ? { id: found[0], name: found[1].name } : { id: make(), name };
}

// --- Review history: the changes applied from shared deck files ---

/** One applied-file review as the history lists it. */
export interface ReviewHistoryItem {
  operation_id: string;
  state: string;
  /** The native side's own word on whether the review is still under way; null when absent. */
  pending: boolean | null;
  /** The local deck id the review was made for. */
  local: string;
  file: string | null;
  operations: number;
  created_at: number | null;
  settled_at: number | null;
  source_kept: boolean;
  current_library: boolean;
}

export interface ReviewHistoryPage {
  items: ReviewHistoryItem[];
  /** The cursor of the next page, null on the last. */
  next: number | null;
  /** Every settled review of the account that can be forgotten. */
  settled: string[];
}

const SETTLED_STATES: readonly string[] = ['complete', 'refused', 'cancelled', 'unconfirmed'];
const UNDER_WAY_STATES: readonly string[] = ['ready', 'confirming', 'refreshing'];
const REVIEW_STATES: readonly string[] = [...UNDER_WAY_STATES, ...SETTLED_STATES];

const invalid_history = () => new BackendError('The review history answer is not valid.', 'invalid');
const is_count = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
const is_time = (value: unknown): value is number | null => value === null || is_count(value);

function review_item(value: unknown): ReviewHistoryItem {
  if (typeof value !== 'object' || value === null) throw invalid_history();
  const item = value as Record<string, unknown>;
  const pending = item.pending ?? null;
  const file = item.file ?? null;
  if (
    typeof item.operation_id !== 'string' ||
    item.operation_id === '' ||
    typeof item.state !== 'string' ||
    !REVIEW_STATES.includes(item.state) ||
    (pending !== null && typeof pending !== 'boolean') ||
    typeof item.local !== 'string' ||
    (file !== null && typeof file !== 'string') ||
    !is_count(item.operations) ||
    !is_time(item.created_at ?? null) ||
    !is_time(item.settled_at ?? null) ||
    typeof item.source_kept !== 'boolean' ||
    typeof item.current_library !== 'boolean'
  ) {
    throw invalid_history();
  }
  return {
    operation_id: item.operation_id,
    state: item.state,
    pending,
    local: item.local,
    file: file === '' ? null : file,
    operations: item.operations,
    created_at: (item.created_at as number | null | undefined) ?? null,
    settled_at: (item.settled_at as number | null | undefined) ?? null,
    source_kept: item.source_kept,
    current_library: item.current_library,
  };
}

/** A page of `review-history`, checked field by field; anything else is refused as invalid. */
export function review_history_page(value: unknown): ReviewHistoryPage {
  if (typeof value !== 'object' || value === null) throw invalid_history();
  const page = value as Record<string, unknown>;
  const next = page.next ?? null;
  const settled = page.settled_ids ?? [];
  if (!Array.isArray(page.items) || (next !== null && !(is_count(next) && next > 0))) throw invalid_history();
  if (!Array.isArray(settled) || !settled.every((id) => typeof id === 'string' && id !== '')) throw invalid_history();
  return { items: page.items.map(review_item), next: next as number | null, settled: settled as string[] };
}

/** Whether a review is still under way: its own flag, else what its state says. */
export function review_pending(item: ReviewHistoryItem): boolean {
  return item.pending ?? UNDER_WAY_STATES.includes(item.state);
}

/** Whether "Forget" is offered for a review: settled and no longer under way. */
export function can_forget(item: ReviewHistoryItem): boolean {
  return SETTLED_STATES.includes(item.state) && !review_pending(item);
}

/** `listed` followed by the items of `page` that are not listed yet. */
export function append_reviews(listed: readonly ReviewHistoryItem[], page: readonly ReviewHistoryItem[]): ReviewHistoryItem[] {
  const known = new Set(listed.map((item) => item.operation_id));
  return [...listed, ...page.filter((item) => !known.has(item.operation_id))];
}

/** A fresh read of the history: the first page, then the following ones until it holds at least
 * as many items as were listed before (at least one), so a refresh does not shorten the list. */
export async function read_review_history(
  read: (before?: number) => Promise<unknown>,
  listedBefore: number,
): Promise<ReviewHistoryPage> {
  const first = review_history_page(await read());
  let items = first.items;
  let next = first.next;
  while (next !== null && items.length < Math.max(listedBefore, 1)) {
    const page = review_history_page(await read(next));
    items = append_reviews(items, page.items);
    next = page.next;
  }
  return { items, next, settled: first.settled };
}

/** The title of a review and the line under it, joined by " · ". */
export function review_lines(
  item: ReviewHistoryItem,
  deckTitle: (local: string) => string | null,
  m: Messages,
): { title: string; line: string } {
  const words = m.settings.history;
  const deck = item.current_library ? deckTitle(item.local) : words.earlierFolder;
  const title = item.file ?? deck ?? words.title;
  const at = item.settled_at ?? item.created_at;
  const parts = [
    item.file !== null && deck !== null ? deck : null,
    words.states[item.state as keyof Messages['settings']['history']['states']],
    words.changes(item.operations),
    at === null ? null : new Intl.DateTimeFormat(m.time.dateLocale, { dateStyle: 'medium' }).format(at),
  ];
  return { title, line: parts.filter((part): part is string => part !== null && part !== undefined).join(' · ') };
}

// The study page's rules that need no screen: reading a session view, the time an answer took,
// the keys, the stack's measures, the throw of a leaving card and the summary's figures.
import { cubicOut } from 'svelte/easing';
import type { KeyPress } from '../controls/keys';

export type Rating = 'again' | 'hard' | 'good' | 'easy';
export const RATINGS: readonly Rating[] = ['again', 'hard', 'good', 'easy'];

export interface SessionCard {
  key: string;
  deck_id: string;
  deck_title: string;
  language: string;
  custom_languages: Record<string, { name: string }>;
  card: Record<string, unknown> & { id: string; text: string };
  direction: 'forward' | 'reverse';
  intervals: { hard: number; good: number; easy: number };
}

export interface Summary {
  answered: number;
  cards: number;
  again: number;
  hard: number;
  good: number;
  easy: number;
  learned: number;
  duration_ms: number;
  streak: number;
  more_fresh: number;
}

export interface SessionView {
  id: number;
  title: string;
  current: SessionCard | null;
  upcoming: SessionCard[];
  answered: number;
  remaining: number;
  can_undo: boolean;
  summary: Summary | null;
  languages: string[];
  /** Names of the custom language ids, by id. */
  custom_languages: Record<string, string>;
}

const is_object = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 0;
const is_number = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function custom_names(value: unknown): Record<string, { name: string }> | null {
  if (!is_object(value)) return null;
  const names: Record<string, { name: string }> = {};
  for (const [tag, entry] of Object.entries(value)) {
    if (!is_object(entry) || typeof entry.name !== 'string') return null;
    names[tag] = { name: entry.name };
  }
  return names;
}

function read_card(value: unknown): SessionCard | null {
  if (!is_object(value)) return null;
  const { key, deck_id, deck_title, language, card, direction, intervals } = value;
  const custom = custom_names(value.custom_languages ?? {});
  if (
    typeof key !== 'string' ||
    typeof deck_id !== 'string' ||
    typeof deck_title !== 'string' ||
    typeof language !== 'string' ||
    !is_object(card) ||
    typeof card.id !== 'string' ||
    typeof card.text !== 'string' ||
    (direction !== 'forward' && direction !== 'reverse') ||
    !is_object(intervals) ||
    !is_number(intervals.hard) ||
    !is_number(intervals.good) ||
    !is_number(intervals.easy) ||
    custom === null
  ) {
    return null;
  }
  return {
    key,
    deck_id,
    deck_title,
    language,
    custom_languages: custom,
    card: card as SessionCard['card'],
    direction,
    intervals: { hard: intervals.hard, good: intervals.good, easy: intervals.easy },
  };
}

const SUMMARY_COUNTS = ['answered', 'cards', 'again', 'hard', 'good', 'easy', 'learned', 'streak', 'more_fresh'] as const;

function read_summary(value: unknown): Summary | null | undefined {
  if (value === null) return null;
  if (!is_object(value) || !is_number(value.duration_ms)) return undefined;
  for (const key of SUMMARY_COUNTS) if (!is_count(value[key])) return undefined;
  return value as unknown as Summary;
}

/** A session view as the study page relies on it, or null when a field it needs is missing or of
 * the wrong kind. */
export function read_session_view(value: unknown): SessionView | null {
  if (!is_object(value)) return null;
  const { id, title, answered, remaining, can_undo, languages } = value;
  const current = value.current === null ? null : read_card(value.current);
  const upcoming = Array.isArray(value.upcoming) ? value.upcoming.map(read_card) : null;
  const summary = read_summary(value.summary);
  const custom = custom_names(value.custom_languages);
  if (
    !is_count(id) ||
    typeof title !== 'string' ||
    (value.current !== null && current === null) ||
    upcoming === null ||
    upcoming.some((card) => card === null) ||
    !is_count(answered) ||
    !is_count(remaining) ||
    typeof can_undo !== 'boolean' ||
    summary === undefined ||
    !Array.isArray(languages) ||
    !languages.every((tag) => typeof tag === 'string') ||
    custom === null
  ) {
    return null;
  }
  return {
    id,
    title,
    current,
    upcoming: upcoming as SessionCard[],
    answered,
    remaining,
    can_undo,
    summary,
    languages: languages as string[],
    custom_languages: Object.fromEntries(Object.entries(custom).map(([tag, entry]) => [tag, entry.name])),
  };
}

/** The whole milliseconds from when the card was shown to now; never below 0. */
export function elapsed_ms(shownAt: number, now: number): number {
  return Math.max(0, Math.round(now - shownAt));
}

/** The count of cards left, padded with figure spaces to the digits of the total. */
export function padded_remaining(remaining: number, total: number): string {
  return String(remaining).padStart(String(total).length, '\u2007');
}

export type StudyAction =
  | { kind: 'turn' }
  | { kind: 'rate'; rating: Rating }
  | { kind: 'undo' }
  | { kind: 'end' }
  | { kind: 'language' }
  | { kind: 'read' }
  | { kind: 'edit' };

export interface KeyInput extends KeyPress {
  /** Whether the event comes from a focused button (Enter is then the button's). */
  fromButton: boolean;
}

/** What a key does on the study page, and whether the event is marked handled; null when the key
 * is left alone. A repeating Space is swallowed without an action. */
export function study_key(
  event: KeyInput,
  overlayOpen: boolean,
): { action: StudyAction | null; handled: boolean } | null {
  if (overlayOpen || event.defaultPrevented || event.isComposing || event.fromText) return null;
  const key = event.key;
  if (event.repeat) return key === ' ' ? { action: null, handled: true } : null;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (event.ctrlKey || event.metaKey) {
    return lower === 'z' && !event.altKey ? { action: { kind: 'undo' }, handled: false } : null;
  }
  if (event.altKey) return null;
  if (key === ' ') return { action: { kind: 'turn' }, handled: true };
  if (key === 'Enter') return event.fromButton ? null : { action: { kind: 'turn' }, handled: true };
  const rating = ['1', '2', '3', '4'].indexOf(key);
  if (rating >= 0) return { action: { kind: 'rate', rating: RATINGS[rating] }, handled: true };
  switch (lower) {
    case 'z':
      return { action: { kind: 'undo' }, handled: false };
    case 'Escape':
      return { action: { kind: 'end' }, handled: false };
    case 'l':
      return { action: { kind: 'language' }, handled: false };
    case 'r':
      return { action: { kind: 'read' }, handled: false };
    case 'e':
      return { action: { kind: 'edit' }, handled: true };
    default:
      return null;
  }
}

/** The answer language after the current one in the session's list: the first when the current
 * one is not there; null with fewer than two. */
export function next_language(languages: readonly string[], current: string): string | null {
  if (languages.length < 2) return null;
  const at = languages.indexOf(current);
  return languages[at < 0 ? 0 : (at + 1) % languages.length];
}

/** The room the header, the answer row and the gaps take from the scene's height. */
const RESERVED_HEIGHT = 118;
const CARD_RATIO = 1.62;

export function card_width(sceneWidth: number, sceneHeight: number): number {
  return Math.max(0, Math.min(880, sceneWidth - 32, (sceneHeight - RESERVED_HEIGHT) * CARD_RATIO));
}

export function stack_height(cardHeight: number, backHeight: number, sceneHeight: number, revealed: boolean): number {
  return revealed ? Math.min(Math.max(cardHeight, backHeight), sceneHeight - RESERVED_HEIGHT) : cardHeight;
}

export type ExitStyle = Rating | 'quiet';

const THROWS: Record<ExitStyle, { x: number; y: number; r: number; s: number }> = {
  again: { x: -70, y: 90, r: -6, s: 0.86 },
  hard: { x: 60, y: 110, r: 4, s: 0.9 },
  good: { x: 230, y: -10, r: 9, s: 0.95 },
  easy: { x: 150, y: -220, r: 6, s: 1.03 },
  quiet: { x: 0, y: 40, r: 0, s: 0.94 },
};

/** The leaving card at u of its throw (0 to 1, already eased). */
export function throw_frame(style: ExitStyle, u: number): { transform: string; opacity: number; glow: number } {
  const { x, y, r, s } = THROWS[style];
  return {
    transform: `translate(${x * u}px, ${y * u}px) rotate(${r * u}deg) scale(${1 - (1 - s) * u})`,
    opacity: Math.min(1, 1.25 * (1 - u)),
    glow: style === 'quiet' ? 0 : Math.min(1, 6 * u),
  };
}

/** The leaving card's glow over the throw, as keyframes sampled every 1/`samples` of it: the
 * throw's place u follows cubic-out(t) of the time t, like its transform. */
export function glow_keyframes(style: ExitStyle, samples = 25): { offset: number; opacity: number }[] {
  return Array.from({ length: samples + 1 }, (_, i) => {
    const t = i / samples;
    return { offset: t, opacity: throw_frame(style, cubicOut(t)).glow };
  });
}

export type Heading = 'nothingDue' | 'wellDone' | 'goodWork' | 'keepGoing';

/** The summary's recall in whole percent, its heading and the count of more new cards offered. */
export function summary_figures(summary: Summary): { recall: number; heading: Heading; more: number } {
  const answered = summary.answered;
  const recalled = answered === 0 ? 0 : answered - summary.again;
  const recall = answered === 0 ? 0 : Math.round((recalled / answered) * 100);
  const heading: Heading =
    answered === 0 ? 'nothingDue' : recall >= 90 ? 'wellDone' : recall >= 70 ? 'goodWork' : 'keepGoing';
  return { recall, heading, more: Math.min(10, summary.more_fresh) };
}

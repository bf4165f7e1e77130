// The study link of a shared deck: the records its answers must form, the channel that keeps the
// link's scope (the shared deck and the account context of the first valid answer), and how a
// failed request becomes one of a few problems. Nothing here is shown before it passes its check.
import { normalize_error, type NativeBackend } from '../lib/backend';
import { server_code } from '../review/scoped_channel';
import { validate_deck } from './deck_check';

export type LinkProblem = 'unknown' | 'changed' | 'gone' | 'signedOut' | 'limit' | 'invalid';

export type Outcome<T> = { ok: true; value: T } | { ok: false; problem: LinkProblem; wait: number | null };

export interface Preview {
  owner: string;
  title: string;
  description: string | null;
  format: number;
  language: string;
  custom_languages?: Record<string, unknown>;
  count: number;
  languages: string[];
  cards: Record<string, unknown>[];
}

export interface LinkState {
  revision: number;
  enabled: boolean;
  url: string | null;
  preview: Preview | null;
  applied_revision?: number;
}

export interface Prepared {
  source_revision: number;
  preview_hash: string;
  preview: Preview;
}

type Fields = Record<string, unknown>;

export function record(value: unknown): Fields | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : null;
}

export function is_revision(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

/** Characters as the service counts them: Unicode scalar values. */
export function length_of(text: string): number {
  return [...text].length;
}

/** A display name: a text that is not blank, at most 80 characters. */
export function is_name(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '' && length_of(value) <= 80;
}

const LANGUAGE_TAG = /^(?:[a-z]{2,3}(?:-[A-Z][a-z]{3})?(?:-(?:[A-Z]{2}|[0-9]{3}))?|x-fw-[0-9a-f]{8}(?:-[0-9a-f]{8}){3})$/;
const FRAGMENT = /^[A-Za-z0-9_-]{43}$/;
const HASH = /^[0-9a-f]{64}$/;

/** Whether `url` is a study link on the site: the origin, the path "/join/", nothing else but a
 * fragment of 43 link characters. */
export function is_link(url: unknown, origin: string): url is string {
  if (typeof url !== 'string') return false;
  const start = `${origin}/join/#`;
  return url.startsWith(start) && FRAGMENT.test(url.slice(start.length));
}

export function check_preview(value: unknown): Preview | null {
  const preview = record(value);
  if (preview === null || !is_name(preview.owner)) return null;
  const { count, languages, cards } = preview;
  if (!Number.isSafeInteger(count) || (count as number) < 0 || (count as number) > 10_000) return null;
  if (!Array.isArray(languages) || languages.length > 16) return null;
  if (!languages.every((tag) => typeof tag === 'string' && LANGUAGE_TAG.test(tag))) return null;
  if (new Set(languages).size !== languages.length) return null;
  if (!Array.isArray(cards) || cards.length > 3 || cards.length > (count as number)) return null;
  const ids = cards.map((card) => record(card)?.id);
  if (!ids.every((id) => typeof id === 'string') || new Set(ids).size !== ids.length) return null;
  if (preview.custom_languages !== undefined && record(preview.custom_languages) === null) return null;
  if (preview.description !== null && typeof preview.description !== 'string') return null;
  const deck: Fields = {
    id: 'preview',
    title: preview.title,
    description: preview.description,
    format: preview.format,
    language: preview.language,
    cards,
  };
  if (preview.format === 3) deck.custom_languages = preview.custom_languages ?? {};
  return validate_deck(deck) ? (preview as unknown as Preview) : null;
}

/** A link state; `changed` asks for the `applied_revision` of an answer to a change. */
export function check_state(value: unknown, origin: string, changed: boolean): LinkState | null {
  const state = record(value);
  if (state === null || !is_revision(state.revision) || typeof state.enabled !== 'boolean') return null;
  if (state.enabled) {
    if (!is_link(state.url, origin) || check_preview(state.preview) === null) return null;
  } else if (state.url !== null || state.preview !== null) {
    return null;
  }
  if (changed) {
    const applied = state.applied_revision;
    if (!Number.isSafeInteger(applied) || (applied as number) < 1 || (applied as number) > state.revision) return null;
  }
  return {
    revision: state.revision,
    enabled: state.enabled,
    url: state.url as string | null,
    preview: state.preview as Preview | null,
    ...(changed ? { applied_revision: state.applied_revision as number } : {}),
  };
}

export function check_prepared(value: unknown): Prepared | null {
  const prepared = record(value);
  if (prepared === null || !is_revision(prepared.source_revision)) return null;
  if (typeof prepared.preview_hash !== 'string' || !HASH.test(prepared.preview_hash)) return null;
  const preview = check_preview(prepared.preview);
  return preview === null
    ? null
    : { source_revision: prepared.source_revision, preview_hash: prepared.preview_hash, preview };
}

const GONE_CODES = new Set(['cancelled', 'wrong-account', 'not-found', 'shared-unavailable', 'access-removed', 'permission-denied']);

/** The problem of a failed request and the wait the service asked for, if any. */
export function link_problem(failure: unknown): { problem: LinkProblem; wait: number | null } {
  // Anything that is not a command error leaves the outcome unknown.
  if (typeof failure !== 'object' || failure === null || !('code' in failure)) return { problem: 'unknown', wait: null };
  const error = normalize_error(failure);
  const retry = record(error.data)?.retry_after_seconds;
  const wait = typeof retry === 'number' && Number.isFinite(retry) ? retry : null;
  const service = server_code(error);
  let problem: LinkProblem = 'unknown';
  if (service === 'LINK_CHANGED' || service === 'LINK_GRANTS_CHANGED') problem = 'changed';
  else if (service === 'ACCOUNT_CHANGED' || GONE_CODES.has(error.code)) problem = 'gone';
  else if (error.code === 'unauthorized') problem = 'signedOut';
  else if (error.code === 'rate-limited' || error.code === 'busy') problem = 'limit';
  else if (error.code === 'invalid') problem = 'invalid';
  return { problem, wait };
}

/** How long a rate limit cools a screen down, in milliseconds: the service's wait, else 30 s,
 * kept within 1 s to 1 h. */
export function cooling_ms(wait: number | null): number {
  return Math.min(3600, Math.max(1, wait ?? 30)) * 1000;
}

export type LinkBackend = Pick<
  NativeBackend,
  'studyLink' | 'prepareStudyLink' | 'changeStudyLink' | 'studyLinkMembers' | 'removeLinkMembers'
>;

export type ChangeKind = 'publish' | 'reset' | 'stop';

/** The channel of one deck's study link for one account. The scope comes from the first valid
 * answer and goes with every later request; an answer for another deck or context means the link
 * is gone for this channel. */
export class LinkChannel {
  scope: { remote: string; context: string } | null = null;

  constructor(
    private readonly backend: LinkBackend,
    readonly account: string,
    readonly deck: string,
    readonly remote: string,
  ) {}

  private async ask<T>(send: () => Promise<unknown>, parse: (answer: unknown) => T | null): Promise<Outcome<T>> {
    let answer: unknown;
    try {
      answer = await send();
    } catch (failure) {
      return { ok: false, ...link_problem(failure) };
    }
    const fields = record(answer);
    const context = fields?.context;
    if (
      fields === null ||
      fields.remote !== this.remote ||
      typeof context !== 'string' ||
      context === '' ||
      (this.scope !== null && context !== this.scope.context)
    ) {
      return { ok: false, problem: 'gone', wait: null };
    }
    const value = parse(answer);
    if (value === null) return { ok: false, problem: 'unknown', wait: null };
    this.scope ??= { remote: this.remote, context };
    return { ok: true, value };
  }

  private scoped<T>(send: (scope: Fields) => Promise<unknown>, parse: (answer: unknown) => T | null): Promise<Outcome<T>> {
    const scope = this.scope;
    if (scope === null) return Promise.resolve({ ok: false, problem: 'gone', wait: null });
    return this.ask(() => send({ ...scope }), parse);
  }

  read(origin: string): Promise<Outcome<LinkState>> {
    return this.ask(
      () => this.backend.studyLink(this.account, this.deck, this.scope ? { ...this.scope } : {}),
      (answer) => check_state(answer, origin, false),
    );
  }

  prepare(cards: string[]): Promise<Outcome<Prepared>> {
    return this.scoped((scope) => this.backend.prepareStudyLink(this.account, this.deck, scope, cards), check_prepared);
  }

  change(kind: ChangeKind, input: Fields, origin: string): Promise<Outcome<LinkState>> {
    return this.scoped(
      (scope) => this.backend.changeStudyLink(this.account, this.deck, scope, kind, input),
      (answer) => check_state(answer, origin, true),
    );
  }

  members<T>(parse: (answer: unknown) => T | null): Promise<Outcome<T>> {
    return this.scoped((scope) => this.backend.studyLinkMembers(this.account, this.deck, scope), parse);
  }

  remove<T>(input: Fields, parse: (answer: unknown) => T | null): Promise<Outcome<T>> {
    return this.scoped((scope) => this.backend.removeLinkMembers(this.account, this.deck, scope, input), parse);
  }
}

/** The search text of a query or a card: trimmed, NFKC and lower-cased for the locale. */
export function search_text(text: string, locale: string): string {
  return text.trim().normalize('NFKC').toLocaleLowerCase(locale);
}

/** Whether a card matches a search query already made into search text. */
export function card_matches(card: { text?: unknown; meaning?: unknown }, query: string, locale: string): boolean {
  if (query === '') return true;
  const meaning = record(card.meaning) ?? {};
  const translations = Object.values(meaning).filter((value): value is string => typeof value === 'string');
  const front = typeof card.text === 'string' ? card.text : '';
  return search_text([front, ...translations].join(' '), locale).includes(query);
}

/** A sample card's answer language: the chosen one while the card still has it, else the
 * interface locale when the card has it, else its first, else English. */
export function answer_language(keys: readonly string[], chosen: string | null, locale: string): string {
  if (chosen !== null && keys.includes(chosen)) return chosen;
  if (keys.includes(locale)) return locale;
  return keys[0] ?? 'en';
}

// Asking a shared deck's owner for access, and the owner's decision: the records the service
// answers with and their checks, the problems a failed call becomes, the channel that keeps every
// call to one shared deck and context, and the restricted link an owner hands out.
import { normalize_error } from '../lib/backend';
import { is_link_uuid, type LinkTarget } from '../lib/shared_link';
import { SITE_ORIGIN } from '../lib/site';
import { Scope, server_code, type Result } from '../review/scoped_channel';

export type AccessRole = 'study' | 'edit';
export type RequestState = 'pending' | 'declined' | 'withdrawn' | 'expired' | 'access-ended';

export interface AccessRequest {
  id: string;
  remote: string;
  name: string;
  email: string;
  state: RequestState;
  role: AccessRole | null;
  created_at: number;
  expires_at: number;
  decided_at: number | null;
  retry_at: number | null;
}

export type AccessStatus =
  | { remote: string; state: 'none' }
  | { remote: string; state: 'member'; role: AccessRole | 'owner' }
  | AccessRequest;

export interface AccessQueue {
  remote: string;
  requests: AccessRequest[];
}

export type AccessDecision =
  | { remote: string; request_id: string; state: 'withdrawn' | 'declined'; role: null }
  | { remote: string; request_id: string; state: 'approved'; role: AccessRole };

export type AccessProblem = 'unknown' | 'gone' | 'changed' | 'capacity' | 'signedOut' | 'denied' | 'limit' | 'invalid';

const LATEST_TIME = 8_640_000_000_000_000;
const NAME_LIMIT = 80;
const EMAIL_LIMIT = 254;
const QUEUE_LIMIT = 50;
const STATES: readonly string[] = ['pending', 'declined', 'withdrawn', 'expired', 'access-ended'];

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : null;
}

function is_time(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= LATEST_TIME;
}

function is_role(value: unknown): value is AccessRole {
  return value === 'study' || value === 'edit';
}

/** A display name that may be sent: not blank and at most 80 characters as typed. */
export function sendable_name(name: string): boolean {
  return name.trim() !== '' && [...name].length <= NAME_LIMIT;
}

/** An address as a request may carry it: one "@" with text before it and a domain after it that
 * holds a "." with text on both sides; no white space or angle brackets. */
export function is_request_email(value: unknown): value is string {
  if (typeof value !== 'string' || [...value].length > EMAIL_LIMIT || /[\s<>]/u.test(value)) return false;
  const parts = value.split('@');
  return parts.length === 2 && parts[0] !== '' && /[^]\.[^]/u.test(parts[1]);
}

/** An access request whose fields agree with its state, or null. */
export function parse_access_request(value: unknown): AccessRequest | null {
  const record = fields(value);
  if (record === null) return null;
  const { id, remote, name, email, state, role, created_at, expires_at, decided_at, retry_at } = record;
  if (!is_link_uuid(id) || !is_link_uuid(remote)) return null;
  if (typeof name !== 'string' || !sendable_name(name) || !is_request_email(email)) return null;
  if (typeof state !== 'string' || !STATES.includes(state)) return null;
  if (role !== null && !is_role(role)) return null;
  if (!is_time(created_at) || !is_time(expires_at) || expires_at < created_at) return null;
  if ((decided_at !== null && !is_time(decided_at)) || (retry_at !== null && !is_time(retry_at))) return null;
  const agrees =
    state === 'pending'
      ? role === null && decided_at === null && retry_at === null
      : state === 'declined' || state === 'withdrawn'
        ? role === null && decided_at !== null && retry_at !== null && retry_at >= decided_at
        : retry_at === null;
  if (!agrees) return null;
  return {
    id, remote, name, email, state: state as RequestState, role, created_at, expires_at, decided_at, retry_at,
  };
}

/** The requester's view of a link target, or null. */
export function parse_access_status(value: unknown): AccessStatus | null {
  const record = fields(value);
  if (record === null || !is_link_uuid(record.remote)) return null;
  if (record.state === 'none') return { remote: record.remote, state: 'none' };
  if (record.state === 'member') {
    const role = record.role;
    return role === 'owner' || is_role(role) ? { remote: record.remote, state: 'member', role } : null;
  }
  return parse_access_request(record);
}

/** The owner's pending requests: at most 50, all of the queue's deck, pending and distinct. */
export function parse_access_queue(value: unknown): AccessQueue | null {
  const record = fields(value);
  if (record === null || !is_link_uuid(record.remote) || !Array.isArray(record.requests)) return null;
  if (record.requests.length > QUEUE_LIMIT) return null;
  const remote = record.remote;
  const requests: AccessRequest[] = [];
  const seen = new Set<string>();
  for (const entry of record.requests) {
    const request = parse_access_request(entry);
    if (request === null || request.remote !== remote || request.state !== 'pending' || seen.has(request.id)) return null;
    seen.add(request.id);
    requests.push(request);
  }
  return { remote, requests };
}

/** The answer to a decision or a withdrawal, or null. */
export function parse_access_decision(value: unknown): AccessDecision | null {
  const record = fields(value);
  if (record === null || !is_link_uuid(record.remote) || !is_link_uuid(record.request_id)) return null;
  const { remote, request_id, state, role } = record;
  if (state === 'approved') return is_role(role) ? { remote, request_id, state, role } : null;
  // A withdrawal answer carries no role; a declined one carries it as null.
  if ((state === 'withdrawn' && (role === null || role === undefined)) || (state === 'declined' && role === null)) {
    return { remote, request_id, state, role: null };
  }
  return null;
}

const CODE_PROBLEMS: Record<string, AccessProblem> = {
  cancelled: 'gone',
  'wrong-account': 'gone',
  'not-found': 'gone',
  'shared-unavailable': 'gone',
  'access-removed': 'gone',
  unauthorized: 'signedOut',
  'permission-denied': 'denied',
  'rate-limited': 'limit',
  busy: 'limit',
  invalid: 'invalid',
};

/** The problem a failed access call becomes: the service's own code first, then the error code. */
export function access_problem(failure: unknown): AccessProblem {
  const error = normalize_error(failure);
  const service = server_code(error);
  if (service === 'ACCOUNT_CHANGED') return 'gone';
  if (service === 'REQUEST_CHANGED') return 'changed';
  if (service === 'MEMBER_LIMIT' || service === 'MEMBERSHIP_LIMIT') return 'capacity';
  return Object.hasOwn(CODE_PROBLEMS, error.code) ? CODE_PROBLEMS[error.code] : 'unknown';
}

/** The link an owner sends to people who should ask for access; it grants nothing by itself. */
export function restricted_link(remote: string, locale: string, origin: string = SITE_ORIGIN): string {
  const prefix = locale === 'en' ? '' : `/${locale}`;
  return `${origin}${prefix}/shared/?deck=${encodeURIComponent(remote)}`;
}

/** Sends one `sharing_request` access action. */
export type AccessSend = (action: string, deck: string | null, input: Record<string, unknown>) => Promise<unknown>;

/** The access calls of one target (requester) or one deck (owner), all kept to the shared deck and
 * context of the first valid answer. A change is refused as 'gone' until that scope is known. */
export class AccessChannel {
  private readonly scope: Scope;

  constructor(
    private readonly send: AccessSend,
    private readonly deck: string | null,
    private readonly base: Record<string, unknown>,
    remote: string | null,
  ) {
    this.scope = new Scope(remote);
  }

  /** The requester's channel of a link target; a deck link names the shared deck it serves. */
  static requester(send: AccessSend, account: string, target: LinkTarget): AccessChannel {
    const remote = target.kind === 'decks' ? target.id : null;
    return new AccessChannel(send, null, { account, target: { kind: target.kind, id: target.id } }, remote);
  }

  /** The owner's channel of a shared deck in the library. */
  static owner(send: AccessSend, account: string, deck: string, remote: string): AccessChannel {
    return new AccessChannel(send, deck, { account }, remote);
  }

  async read<T>(action: string, parse: (answer: unknown) => T | null): Promise<Result<T, AccessProblem>> {
    return this.call(action, { ...this.base, ...this.scope.identity }, parse);
  }

  /** Sends a change; the same request object sent again is the same request to the service. */
  async change<T>(
    action: string,
    request: Record<string, unknown>,
    parse: (answer: unknown) => T | null,
  ): Promise<Result<T, AccessProblem>> {
    const identity = this.scope.identity;
    if (identity === null) return { ok: false, problem: 'gone' };
    return this.call(action, { ...this.base, ...identity, ...request }, parse);
  }

  private async call<T>(
    action: string,
    input: Record<string, unknown>,
    parse: (answer: unknown) => T | null,
  ): Promise<Result<T, AccessProblem>> {
    try {
      return this.scope.check(await this.send(action, this.deck, input), parse);
    } catch (failure) {
      return { ok: false, problem: access_problem(failure) };
    }
  }
}

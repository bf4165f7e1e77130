// A channel to one shared deck's state on the service, kept to the shared deck and account context
// of its first valid answer: every later answer must show the same ones, every save carries them,
// and a failure is put into one of a few problems the editors act on.
import { normalize_error } from '../lib/backend';

export type Problem = 'conflict' | 'unknown' | 'denied' | 'gone' | 'invalid' | 'signed-out' | 'wait' | 'failed';

export type Result<T, P extends string = Problem> = { ok: true; value: T } | { ok: false; problem: P };

export interface Identity {
  remote: string;
  context: string;
}

const PROBLEMS: Record<string, Problem> = {
  conflict: 'conflict',
  offline: 'unknown',
  server: 'unknown',
  'invalid-response': 'unknown',
  'permission-denied': 'denied',
  'access-removed': 'denied',
  cancelled: 'gone',
  'wrong-account': 'gone',
  'not-found': 'gone',
  'shared-unavailable': 'gone',
  invalid: 'invalid',
  unauthorized: 'signed-out',
  'rate-limited': 'wait',
  busy: 'wait',
};

export function server_code(error: { data?: unknown }): string | null {
  const data = error.data;
  if (typeof data !== 'object' || data === null) return null;
  const code = (data as Record<string, unknown>).server_code;
  return typeof code === 'string' ? code : null;
}

/** The problem of a failed request. */
export function problem_of(failure: unknown): Problem {
  const error = normalize_error(failure);
  if (server_code(error) === 'METADATA_CONFLICT') return 'conflict';
  return Object.hasOwn(PROBLEMS, error.code) ? PROBLEMS[error.code] : 'failed';
}

function identity_of(answer: unknown): Identity | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { remote, context } = answer as Record<string, unknown>;
  return typeof remote === 'string' && remote !== '' && typeof context === 'string' && context !== ''
    ? { remote, context }
    : null;
}

/** The shared deck and account context a channel serves. An answer that fails its check or names
 * no context is 'unknown'; one for another shared deck than the one the channel was made for, or
 * for another deck or context than the first valid answer named, is 'gone'. The first valid
 * answer fixes the scope. */
export class Scope {
  identity: Identity | null = null;

  constructor(private readonly expected: string | null = null) {}

  check<T>(answer: unknown, parse: (answer: unknown) => T | null): Result<T, 'unknown' | 'gone'> {
    const identity = identity_of(answer);
    const value = identity ? parse(answer) : null;
    if (identity === null || value === null) return { ok: false, problem: 'unknown' };
    if (this.expected !== null && identity.remote !== this.expected) return { ok: false, problem: 'gone' };
    if (this.identity && (identity.remote !== this.identity.remote || identity.context !== this.identity.context)) {
      return { ok: false, problem: 'gone' };
    }
    this.identity ??= identity;
    return { ok: true, value };
  }
}

/** `P`: the problems a failed save may add to the general ones. */
export class ScopedChannel<P extends string = Problem> {
  private readonly scope = new Scope();

  constructor(
    private readonly send_read: () => Promise<unknown>,
    private readonly send_save: (input: Record<string, unknown>) => Promise<unknown>,
    /** The problem of a failed save; the general table by default. */
    private readonly save_problem: (failure: unknown) => P | Problem = problem_of,
  ) {}

  get identity(): Identity | null {
    return this.scope.identity;
  }

  async read<T>(parse: (answer: unknown) => T | null): Promise<Result<T>> {
    try {
      return this.scope.check(await this.send_read(), parse);
    } catch (failure) {
      return { ok: false, problem: problem_of(failure) };
    }
  }

  /** Sends a request with the channel's identity; the same request object sent again is the same
   * request to the service (same operation id, same base). */
  async save<T>(request: Record<string, unknown>, parse: (answer: unknown) => T | null): Promise<Result<T, P | Problem>> {
    const identity = this.scope.identity;
    if (identity === null) return { ok: false, problem: 'gone' };
    try {
      return this.scope.check(await this.send_save({ ...identity, ...request }), parse);
    } catch (failure) {
      return { ok: false, problem: this.save_problem(failure) };
    }
  }
}

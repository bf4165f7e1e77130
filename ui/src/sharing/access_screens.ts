// What the access-request screens write: a problem in words and a time in the interface locale.
import type { AccessMessages } from '../lib/i18n/access';
import type { AccessProblem } from './access_requests';

/** The text of a problem; an unknown outcome reads differently while a change waits to be sent again. */
export function problem_text(problem: AccessProblem | null, pending: boolean, t: AccessMessages): string | null {
  if (problem === null) return null;
  return problem === 'unknown' && pending ? t.problems.unconfirmed : t.problems[problem];
}

/** A time as medium date and short time. */
export function access_time(at: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(at);
}

/** Whether the share panel shows the owner's queue: for the owner of a shared deck with a remote
 * id, while signed in, with sharing not signed out and no leave or stop request open. */
export function queue_shown(view: Record<string, unknown> | null, signedIn: boolean): view is Record<string, unknown> & { remote: string } {
  if (view === null || !signedIn || view.role !== 'owner' || typeof view.remote !== 'string' || view.remote === '') return false;
  const sync = view.sync as { state?: unknown } | null | undefined;
  return sync?.state !== 'signed_out' && (view.leaving ?? null) === null;
}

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

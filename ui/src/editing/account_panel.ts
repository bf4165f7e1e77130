// The account panel's texts from the account state: the sign-in code as shown and as read out,
// the code's remaining time, the header line, and the question asked before signing out.
import type { AccountState, SignOutCheck } from '../lib/controller.svelte';
import type { Messages } from '../lib/i18n/catalog';

export type PanelGroup = 'loading' | 'pending' | 'account' | 'none';

export function panel_group(state: string): PanelGroup {
  if (state === 'loading') return 'loading';
  if (state === 'pending') return 'pending';
  if (state === 'signed_in' || state === 'checking' || state === 'offline') return 'account';
  return 'none';
}

export interface Flow {
  user_code: string;
  verification_uri: string;
  expires_at: number;
}

/** The pending sign-in's flow, when the state carries a usable one. */
export function pending_flow(account: AccountState): Flow | null {
  const flow = account.flow as Partial<Flow> | null | undefined;
  if (account.state !== 'pending' || typeof flow !== 'object' || flow === null) return null;
  if (typeof flow.user_code !== 'string' || typeof flow.expires_at !== 'number') return null;
  return { user_code: flow.user_code, verification_uri: String(flow.verification_uri ?? ''), expires_at: flow.expires_at };
}

/** The code as shown: a code of eight characters with a hyphen after its fourth. */
export function display_code(code: string): string {
  const characters = [...code];
  return characters.length === 8 ? `${characters.slice(0, 4).join('')}-${characters.slice(4).join('')}` : code;
}

/** The code as read out: its characters separated by spaces. */
export function spoken_code(code: string): string {
  return [...code].join(' ');
}

/** The time a code has left as minutes and two-digit seconds, never below 0:00. */
export function remaining_time(expiresAt: number, now: number): string {
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The account's name line: its name when set and not the e-mail, else "Signed in". */
export function name_line(account: { name?: unknown; email?: unknown }, m: Messages): string {
  const name = typeof account.name === 'string' ? account.name.trim() : '';
  return name !== '' && name !== account.email ? name : m.settings.account.signedIn;
}

/** The panel's header line, updated as the state changes. A failure is said once, under the
 * Sign in button, not here as well. */
export function header_line(account: AccountState, copied: boolean, m: Messages): string {
  const words = m.settings.account;
  if (copied) return words.copied;
  switch (account.state) {
    case 'starting':
      return words.opening;
    case 'pending': {
      const flow = pending_flow(account);
      return flow ? `${words.finish}. ${spoken_code(flow.user_code)}` : words.finish;
    }
    case 'signed_in':
      return typeof account.account?.email === 'string' ? account.account.email : '';
    case 'offline':
      return words.offline;
    default:
      return '';
  }
}

export interface SignOutQuestion {
  lines: string[];
  /** The danger button's label, when there are unsent changes to discard. */
  discard: string | null;
}

/** The question asked before signing out; null when nothing would stay behind. */
export function sign_out_question(check: SignOutCheck, m: Messages): SignOutQuestion | null {
  const words = m.settings.account;
  const { unsent, reviews } = check;
  const reviewsOpen = reviews !== null && (reviews.pending > 0 || reviews.stopped > 0);
  if (unsent === 0 && reviews !== null && !reviewsOpen) return null;
  const lines: string[] = [];
  if (unsent === null) {
    lines.push(words.unsentUnknown);
    if (reviews !== null) lines.push(words.keptEitherWay);
  } else if (unsent > 0) {
    lines.push(words.unsent(unsent), words.unsentStay);
  }
  if (reviews === null) {
    lines.push(words.reviewsUnknown, words.keptEitherWay);
  } else if (reviewsOpen) {
    const text =
      reviews.stopped === 0 ? words.reviewsPending : reviews.pending === 0 ? words.reviewsStopped : words.reviewsBoth;
    lines.push(text, words.reviewsKept);
  }
  let discard: string | null = null;
  if (unsent !== null && unsent > 0) discard = reviews !== null && !reviewsOpen ? words.discardThem : words.discardUnsent;
  return { lines, discard };
}

// The share panel's rules that do not need the page: its header, which body it shows, the name
// offered at the start, the sign-in code as shown, and the people with access.
import type { AccountState } from '../lib/controller.svelte';
import { presence_key } from '../profile/avatar';
import type { SharingMessages } from '../lib/i18n/sharing';

type View = Record<string, unknown> | null;

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** An account is known while the account state carries one. */
export function account_known(account: AccountState): boolean {
  return ['signed_in', 'checking', 'offline'].includes(account.state) && record(account.account) !== null;
}

export type Body = 'error' | 'waiting' | 'sign-in' | 'start' | 'shared';

export function panel_body(view: View, error: string | null, known: boolean): Body {
  if (error !== null && view === null) return 'error';
  if (view === null) return 'waiting';
  if (view.state === 'local') return known ? 'start' : 'sign-in';
  return 'shared';
}

export function panel_header(view: View, known: boolean, title: string, m: SharingMessages): { eyebrow: string; title: string } {
  const shared = view?.state === 'shared';
  return {
    eyebrow: shared ? m.share : m.startLabel,
    title: view === null || shared || known ? m.shareTitle(title) : m.signInTitle,
  };
}

/** The name first offered to others: the account's name, else its address up to the "@". */
export function offered_name(account: AccountState): string {
  const person = record(account.account);
  const name = text(person?.name).trim();
  if (name !== '') return name;
  const email = text(person?.email);
  return email.includes('@') ? email.slice(0, email.indexOf('@')) : '';
}

/** A sign-in code written as its first four characters, an en dash and the rest. */
export function shown_code(code: string): string {
  const characters = [...code.replace(/-/g, '')];
  return characters.length > 4 ? `${characters.slice(0, 4).join('')}\u2013${characters.slice(4).join('')}` : code;
}

export interface Person {
  key: string;
  /** The member id or the invitation id that the member and invitation actions take. */
  ref: string;
  /** The avatar's identity. */
  id: string;
  name: string;
  /** The learner's own row. */
  you: boolean;
  detail: string;
  /** The role as the view names it, and as text. */
  level: string;
  role: string;
  photo: number | null;
  invite: null | 'sending' | 'invited' | 'failed';
}

function role_text(role: unknown, m: SharingMessages): string {
  return role === 'owner' ? m.owner : role === 'edit' ? m.canEdit : m.canStudy;
}

/** Members in the view's order, then pending invitations. Photos show only while the learner
 * holds a role. */
export function people(view: View, m: SharingMessages): Person[] {
  if (view === null) return [];
  const member = view.role !== null && view.role !== undefined;
  const list: Person[] = [];
  for (const entry of Array.isArray(view.people) ? view.people : []) {
    const person = record(entry);
    if (person === null) continue;
    const id = text(person.id);
    const key = presence_key({ id, presence_key: person.presence_key });
    const name = text(person.name);
    list.push({
      key: `member:${id}`,
      ref: id,
      id: key,
      name,
      you: person.you === true,
      detail: text(person.email),
      level: text(person.role),
      role: role_text(person.role, m),
      photo: member && typeof person.photo === 'number' ? person.photo : null,
      invite: null,
    });
  }
  for (const entry of Array.isArray(view.invites) ? view.invites : []) {
    const invite = record(entry);
    if (invite === null) continue;
    const email = text(invite.email);
    const state = invite.state === 'sending' || invite.state === 'invited' ? invite.state : 'failed';
    list.push({
      key: `invite:${text(invite.id)}`,
      ref: text(invite.id),
      id: email,
      name: email,
      you: false,
      detail: state === 'sending' ? m.sending : state === 'invited' ? `${m.invited} · ${role_text(invite.role, m)}` : m.notSent,
      level: text(invite.role),
      role: role_text(invite.role, m),
      photo: null,
      invite: state,
    });
  }
  return list;
}

/** What an open leave or stop request waits for, by its state. */
export function held_text(state: unknown, action: unknown, m: SharingMessages): string {
  const act = action === 'stop' ? 'stop' : 'leave';
  switch (state) {
    case 'confirming':
      return m.heldConfirming(act);
    case 'open-elsewhere':
      return m.heldOpenElsewhere(act);
    case 'path-occupied':
      return m.heldPathOccupied;
    case 'identity-unconfirmed':
      return m.heldIdentity(act);
    case 'unsent':
      return m.heldUnsent(act);
    default:
      return m.heldRetaining(act);
  }
}

/** The remote of a shared deck whose study link the learner manages here: the owner's, while an
 * account is known (signed in, being checked or offline), syncing and not leaving; otherwise null. */
export function study_link_remote(view: View, accountKnown: boolean): string | null {
  if (view === null || !accountKnown || view.role !== 'owner' || view.leaving) return null;
  if (record(view.sync)?.state === 'signed_out') return null;
  return typeof view.remote === 'string' && view.remote !== '' ? view.remote : null;
}

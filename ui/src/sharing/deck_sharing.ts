// The deck page's first lines about a shared deck, put into words: who shares it and with how many,
// whether its changes are synced, and that a learner who may only study can't edit it.
import type { SharingMessages } from '../lib/i18n/sharing';

type View = Record<string, unknown> | null | undefined;

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Who shares the deck: the learner with the number of people who have access, or the owner with
 * the learner's role. The avatar shows the owner's photo only to members who still hold a role. */
export type OwnerLine =
  | { kind: 'you'; text: string }
  | { kind: 'owner'; id: string; name: string; photo: number | null; text: string; tag: string | null };

export function owner_line(view: View, m: SharingMessages): OwnerLine | null {
  if (view?.state !== 'shared') return null;
  if (view.role === 'owner') {
    const people = Array.isArray(view.people) ? view.people.length : 1;
    return { kind: 'you', text: m.sharedByYou(people) };
  }
  const owner = record(view.owner);
  const name = text(owner?.name);
  if (owner === null || name === null) return null;
  const member = view.role === 'edit' || view.role === 'study';
  const photo = member && typeof owner.photo === 'number' ? owner.photo : null;
  const tag = view.role === 'edit' ? m.youCanEdit : view.role === 'study' ? m.youCanStudy : null;
  return { kind: 'owner', id: text(owner.id) ?? name, name, photo, text: m.sharedBy(name), tag };
}

/** The sync status of a shared deck, the service's message as its tooltip, and that message again
 * as an alert when syncing failed. */
export interface SyncLine {
  state: string;
  text: string;
  tip: string | null;
  alert: string | null;
}

export function sync_line(view: View, m: SharingMessages): SyncLine | null {
  if (view?.state !== 'shared') return null;
  const sync = record(view.sync);
  const state = sync?.state;
  const message = text(sync?.message);
  const words: Record<string, string> = {
    saved: m.saved,
    saving: m.saving,
    offline: m.offline,
    reconnecting: m.reconnecting,
    signed_out: m.signedOut,
    error: m.syncError,
  };
  if (typeof state !== 'string' || !Object.hasOwn(words, state)) return null;
  return { state, text: words[state], tip: message, alert: state === 'error' ? message : null };
}

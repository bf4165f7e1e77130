// The automatic sharing of changes from a shared deck's file, put into words: whether the section
// shows, the status line, the last share, the message after a failed switch, and the note on why
// the deck's file is not being updated.
import type { SharingMessages } from '../lib/i18n/sharing';

type View = Record<string, unknown> | null | undefined;

export interface SyncStatus {
  key: string;
  tone: 'on' | 'review' | 'rest';
  text: string;
}

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function file_sync(view: View): Record<string, unknown> | null {
  return record(view?.file_sync);
}

/** Whether the deck's file-sharing section shows. */
export function section_shown(view: View): boolean {
  const sync = file_sync(view);
  return (
    view?.state === 'shared' &&
    sync !== null &&
    (view.leaving === null || view.leaving === undefined) &&
    (sync.available === true || sync.enabled === true)
  );
}

/** Whether the deck's file waits for a manual review, and from which source. */
export function review_source(view: View): { source: 'mirror' } | { source: 'previous'; publication: string } | null {
  if (view?.state !== 'shared' || typeof view.role !== 'string') return null;
  const file = record(view.file);
  if (file?.state !== 'held') return null;
  if (file.reason === 'differs') return { source: 'mirror' };
  if (file.reason === 'cleanup' && typeof file.publication === 'string' && file.publication !== '') {
    return { source: 'previous', publication: file.publication };
  }
  return null;
}

/** The status line of an enabled file sync; null while it is off. */
export function sync_status(view: View, m: SharingMessages): SyncStatus | null {
  const sync = file_sync(view);
  if (sync?.enabled !== true) return null;
  const texts = m.fileSync;
  const state = sync.state;
  if (state === 'watching' || state === 'checking' || state === 'sharing') {
    return { key: state, tone: 'on', text: texts.status[state] };
  }
  if (state === 'needs-review') {
    return review_source(view) !== null
      ? { key: 'review', tone: 'review', text: texts.status.review }
      : { key: 'checking', tone: 'on', text: texts.status.checking };
  }
  if (state === 'paused') return { key: 'paused', tone: 'rest', text: texts.status.paused };
  const signedOut = record(view?.sync)?.state === 'signed_out';
  const text = signedOut
    ? texts.pausedSignIn
    : view?.role !== 'owner' && view?.role !== 'edit'
      ? texts.pausedRole
      : sync.available === true
        ? texts.status.paused
        : texts.pausedServer;
  return { key: text, tone: 'rest', text };
}

/** The time of the last share: the hour and minutes on the same day, else the short date. */
export function share_time(at: number, now: number, dateLocale: string, shortDate: (at: number, now: number) => string): string {
  const day = new Date(at);
  const today = new Date(now);
  const sameDay =
    day.getFullYear() === today.getFullYear() && day.getMonth() === today.getMonth() && day.getDate() === today.getDate();
  if (!sameDay) return shortDate(at, now);
  return new Intl.DateTimeFormat(dateLocale, { hour: 'numeric', minute: '2-digit' }).format(day);
}

/** The last automatic share: its count and time, or null when it shared nothing. */
export function last_share(view: View): { changes: number; at: number } | null {
  const last = record(file_sync(view)?.last_shared);
  const changes = last?.changes;
  const at = last?.at;
  if (typeof changes !== 'number' || !(changes > 0) || typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { changes, at };
}

/** The message after a failed switch: none when the new view holds the wanted value after all,
 * the stale-token text when the setting changed meanwhile, else the explained error. */
export function switch_message(
  wanted: boolean,
  sentToken: unknown,
  fresh: View,
  explained: string,
  m: SharingMessages,
): string | null {
  const sync = file_sync(fresh);
  if (sync && sync.enabled === wanted) return null;
  if (sync && sync.token !== sentToken) return m.fileSync.changed;
  return explained;
}

/** Why the deck's file is not being updated, or null when it is. */
export function file_note(file: unknown, m: SharingMessages): string | null {
  const held = record(file);
  if (held?.state !== 'held') return null;
  switch (held.reason) {
    case 'differs':
      return m.fileDiffers;
    case 'open-elsewhere':
      return m.fileOpenElsewhere;
    case 'identity-unconfirmed':
      return m.fileIdentity;
    case 'cleanup':
      return typeof held.kept === 'string' && held.kept !== '' ? m.fileCleanupHere(held.kept) : m.fileCleanup;
    case 'error':
      return m.fileError(typeof held.detail === 'string' ? held.detail : '');
    default:
      return null;
  }
}

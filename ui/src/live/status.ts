// What the card editor says about a live card: its status line and the trouble of a field.
import type { LiveTexts } from '../lib/i18n/live';
import type { CardSnapshot } from './card';

export type Trouble = { kind: 'refused'; code: string } | { kind: 'not-made' };

/** The status line; `refused` is how many pending values belong to refused fields. */
export function statusText(t: LiveTexts, snapshot: CardSnapshot | null, refused = 0): string {
  if (!snapshot) return t.opening;
  const status = snapshot.status;
  switch (status.state) {
    case 'opening':
      return t.opening;
    case 'rebuilding':
      return t.rebuilding;
    case 'live': {
      const busy =
        snapshot.saving > 0 || snapshot.unsent > 0 || snapshot.commands > 0 || snapshot.pending > refused;
      return busy ? t.saving : t.saved;
    }
    case 'waiting':
      return t.waiting[status.reason];
    case 'ended':
      return status.reason in t.ended ? t.ended[status.reason as keyof LiveTexts['ended']] : t.ended.other;
    case 'blocked':
      return t.blocked[status.reason];
    case 'closed':
      return '';
  }
}

export function troubleText(t: LiveTexts, trouble: Trouble): string {
  if (trouble.kind === 'not-made') return t.trouble.notMade;
  switch (trouble.code) {
    case 'DECK_LANGUAGE_LIMIT':
    case 'LANGUAGE_LIMIT':
      return t.trouble.languages;
    case 'DECK_SIZE_LIMIT':
    case 'DOCUMENT_LIMIT':
      return t.trouble.size;
    case 'LIST_LIMIT':
      return t.trouble.list;
    default:
      return t.trouble.other;
  }
}

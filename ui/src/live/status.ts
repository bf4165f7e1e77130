// What the card editor says about a live card: its status line and the trouble of a field. The
// words are the live card texts of the sharing table, so that the editor and the deck page say
// the same thing in every language.
import type { SharingMessages } from '../lib/i18n/sharing';
import type { CardSnapshot } from './card';

export type Trouble = { kind: 'refused'; code: string } | { kind: 'not-made' };

/** Every key of the sharing table that the live card editor reads. */
export const LIVE_TEXT_KEYS = [
  'liveOpening',
  'liveKept',
  'liveKeptConflict',
  'livePutBack',
  'liveLetGo',
  'livePeople',
  'liveYouElsewhere',
  'liveSaved',
  'liveSaving',
  'liveCatchingUp',
  'liveBusy',
  'liveElsewhere',
  'liveLanguageLimit',
  'liveDeckFull',
  'liveChangeRefused',
  'liveChangeAgain',
  'liveListLimit',
  'appLiveOffline',
  'appLiveOtherAccount',
  'appLiveDevices',
  'appLiveUpdate',
  'appLiveUnavailable',
  'appLiveDraftsFull',
  'appLiveStorage',
  'webSignInAgain',
  'webNoLongerEdit',
] as const;

export type LiveTexts = Pick<SharingMessages, (typeof LIVE_TEXT_KEYS)[number]>;

/** The status line; `refused` is how many pending values belong to refused fields. */
export function statusText(t: LiveTexts, snapshot: CardSnapshot | null, refused = 0): string {
  if (!snapshot) return t.liveOpening;
  const status = snapshot.status;
  switch (status.state) {
    case 'opening':
      return t.liveOpening;
    case 'rebuilding':
      return t.liveCatchingUp;
    case 'live': {
      const busy =
        snapshot.saving > 0 || snapshot.unsent > 0 || snapshot.commands > 0 || snapshot.pending > refused;
      return busy ? t.liveSaving : t.liveSaved;
    }
    case 'waiting':
      switch (status.reason) {
        case 'offline':
          return t.appLiveOffline;
        case 'busy':
          return t.liveBusy;
        case 'elsewhere':
          return t.liveElsewhere;
      }
      break;
    case 'ended':
      switch (status.reason) {
        case 'signed-out':
          return t.webSignInAgain;
        case 'access-removed':
          return t.webNoLongerEdit;
        case 'wrong-account':
          return t.appLiveOtherAccount;
        case 'instance-limit':
          return t.appLiveDevices;
        case 'update-required':
          return t.appLiveUpdate;
        default:
          return t.appLiveUnavailable;
      }
    case 'blocked':
      return status.reason === 'drafts-full' ? t.appLiveDraftsFull : t.appLiveStorage;
    case 'closed':
      return '';
  }
  return '';
}

export function troubleText(t: LiveTexts, trouble: Trouble): string {
  if (trouble.kind === 'not-made') return t.liveChangeAgain;
  switch (trouble.code) {
    case 'DECK_LANGUAGE_LIMIT':
    case 'LANGUAGE_LIMIT':
      return t.liveLanguageLimit;
    case 'DECK_SIZE_LIMIT':
    case 'DOCUMENT_LIMIT':
      return t.liveDeckFull;
    case 'LIST_LIMIT':
      return t.liveListLimit;
    default:
      return t.liveChangeRefused;
  }
}

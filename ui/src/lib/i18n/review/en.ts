// English texts of file reviews: the review dialog, the deck page's lines about changes applied from
// a deck's file, and the history of those changes in the settings. Every other language carries
// exactly these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');
const site = SITE_NAME;
const changes = (count: number) => (count === 1 ? '1 change' : `${n(count)} changes`);
const nothing = 'Nothing was applied.';

export const review_en = {
  reviewFile: 'Review the changes',
  reviewEarlier: 'Review that copy',
  title: (title: string) => `Changes in the file · ${title}`,
  close: 'Close',
  comparing: `Comparing the file with ${site}…`,
  summary: (count: number) =>
    count === 0 ? 'Nothing to apply' : count === 1 ? '1 change in the file' : `${n(count)} changes in the file`,
  chosen: (count: number) => (count === 1 ? '1 chosen' : `${n(count)} chosen`),
  noBase: 'There’s no earlier version of this file to compare with, so nothing is chosen for you. Choose what to apply.',
  apart: (parts: string) => `The file also changes ${parts}. That isn’t applied from here.`,
  partMetadata: 'the deck’s name, language or description',
  partFormat: 'its format',
  partOrder: 'the order of its cards',
  partDirection: 'which way round it’s studied, which each person chooses',
  change: { add: 'New', edit: 'Changed', remove: 'Removed' },
  noFront: 'A card without a front',
  conflict: `Also changed on ${site}`,
  conflictAdded: `A card with this ID was added on ${site}`,
  unknownBase: 'No earlier version to compare',
  alreadyThere: 'Already in the shared deck',
  alreadyRemoved: 'Already removed',
  blocked: {
    deleted: `Deleted on ${site}`,
    'live-draft': `Being edited on ${site}`,
    format: 'Needs a newer deck format',
    language: 'Written for another front language',
    'card-size': 'Too large to share',
  },
  choose: (front: string) => `Apply “${front}”`,
  chooseAll: 'Choose all',
  chooseNone: 'Choose none',
  more: 'Show more',
  pick: 'Choose a change to see it.',
  before: 'Before',
  inFile: 'In the file',
  onServer: `On ${site}`,
  absent: 'Not there',
  same: 'Same as in the file',
  fieldWords: 'Words',
  fieldPattern: 'Pattern',
  fieldLiteral: 'Literally',
  fieldTags: 'Tags',
  fieldReverse: 'Way round',
  reverseOn: 'Answer on the front',
  reverseOff: 'Front first',
  apply: (count: number) => `Apply ${changes(count)}`,
  chooseSome: 'Choose what to apply',
  readOnly: 'You can study this deck, so changes from its file can’t be applied.',
  ready: 'Getting ready…',
  sending: (count: number) => `Applying ${changes(count)}…`,
  waiting: `Waiting for ${site} to confirm. Fernwick keeps trying.`,
  tryNow: 'Try again now',
  refreshing: 'Applied. Updating this PC’s copy…',
  complete: (count: number) =>
    count === 1
      ? 'Applied. The change is in the shared deck.'
      : count === 2
        ? 'Applied. Both changes are in the shared deck.'
        : `Applied. All ${n(count)} changes are in the shared deck.`,
  compareAgain: 'Compare again',
  nothingSent: 'Nothing was sent.',
  openSettings: 'Open Settings',
  ok: 'OK',
  cancel: 'Cancel',
  stop: 'Stop trying…',
  stopConfirm: `Fernwick stops sending these changes. A request it already sent may still reach ${site} and apply them.`,
  keepTrying: 'Keep trying',
  stopNow: 'Stop trying',
  unconfirmed: `Stopped. These changes may or may not have been applied: a request already sent can still reach ${site}. The copy of the file stays on this PC.`,
  refused: {
    REVIEW_CONFLICT: `Some of these cards changed on ${site} since you compared. ${nothing}`,
    REVIEW_BLOCKED: `${site} couldn’t take some of these cards. ${nothing}`,
    REVIEW_PREPARATION_LIMIT: `These are too many changes to apply at once. ${nothing} Choose fewer.`,
    REVIEW_TOO_LARGE: `These changes are too large to send at once. ${nothing} Choose fewer.`,
    DECK_SIZE_LIMIT: `Together, these changes would make the deck too large to share. ${nothing} Choose fewer.`,
    REVIEW_IDENTITY_CHANGED: `The deck’s format or language changed on ${site}. ${nothing}`,
    REVIEW_REVISION_LIMIT: `This shared deck can’t take any more changes. ${nothing}`,
    ACCESS_DENIED: `You can no longer edit this deck. ${nothing}`,
    PERMISSION_DENIED: `You can no longer edit this deck. ${nothing}`,
    NOT_FOUND: `${site} can’t take changes from files yet. ${nothing}`,
  },
  refusedOther: `${site} didn’t take these changes. ${nothing}`,
  tooManyLanguages: (count: number, limit: number) =>
    `Together, these changes would use ${n(count)} answer languages, and a shared deck holds ${n(limit)}. ${nothing}`,
  tooManyCards: (count: number, limit: number) =>
    `Together, these changes would make ${n(count)} cards, and a shared deck holds ${n(limit)}. ${nothing}`,
  cardReason: {
    changed: 'changed since you compared',
    deleted: `deleted on ${site}`,
    'live-draft': `being edited on ${site}`,
    'live-limit': 'too much edit history to replace',
    'invalid-result': 'wouldn’t make a valid card',
    'preparation-failed': 'took too long to prepare',
  },
  selection: {
    empty: 'Choose what to apply.',
    duplicate: 'This comparison is out of date. Compare again.',
    unknown: 'This comparison is out of date. Compare again.',
    unavailable: 'One of the chosen changes can’t be applied any more. Compare again.',
    'too-large': 'Together, these changes would make the deck too large to share. Choose fewer.',
    'invalid-result': 'Together, these changes wouldn’t make a valid deck. Choose fewer.',
  },
  selectionLanguages: (count: number) =>
    `Together, these changes would use ${n(count)} answer languages, and a shared deck holds 16. Choose fewer.`,
  selectionCards: (count: number) =>
    `Together, these changes would make ${n(count)} cards, and a shared deck holds ${n(10_000)}. Choose fewer.`,
  unsentChanges: (count: number) =>
    count === 1
      ? `1 change to this deck on this PC hasn’t reached ${site} yet. Apply once it has.`
      : `${n(count)} changes to this deck on this PC haven’t reached ${site} yet. Apply once they have.`,
  unsentDrafts: (count: number) =>
    count === 1
      ? 'This PC keeps a draft in one of this deck’s cards. Put it back or let it go first.'
      : `This PC keeps ${n(count)} drafts in this deck’s cards. Put them back or let them go first.`,
  pending: 'Changes from this file are still being applied. Try again once they’re confirmed.',
  expired: 'This comparison is out of date. Compare again.',
  storageFull:
    'This PC keeps as many changes from files as it can. Forget earlier ones in Settings, under Changes applied from files.',
  unreadable: 'The file can’t be read as a deck:',
  earlierUnreadable: 'The earlier version can’t be read as a deck:',
  busy: 'Fernwick is busy with another review or sync. Try again in a moment.',
  deckApplying: 'Applying changes from this deck’s file…',
  deckWaiting: `Changes from this deck’s file are waiting for ${site} to confirm them. Fernwick keeps trying.`,
  deckRefreshing: 'Changes from this deck’s file are applied. Updating this PC’s copy…',
  editingWaits: 'Editing waits until they’re confirmed.',
  deckApplied: (count: number) =>
    count === 1
      ? 'A change from this deck’s file was applied. It’s in the shared deck.'
      : `${n(count)} changes from this deck’s file were applied. They’re in the shared deck.`,
  deckRefused: `Changes from this deck’s file weren’t applied: ${site} didn’t take them.`,
  deckUnconfirmed: `Fernwick stopped sending changes from this deck’s file. They may or may not have been applied: a request already sent can still reach ${site}. The copy of the file is kept in Settings.`,
  historyTitle: 'Changes applied from files',
  historyLead: 'Each change applied from a shared deck’s file keeps a copy of that file, as it was, on this PC.',
  historyEarlier: 'An earlier library folder',
  historyState: {
    ready: 'Getting ready',
    confirming: `Waiting for ${site}`,
    refreshing: 'Applied, updating',
    complete: 'Applied',
    refused: 'Not applied',
    cancelled: 'Not sent',
    unconfirmed: 'Stopped, not confirmed',
  },
  historyChanges: changes,
  exportCopy: 'Export the kept copy…',
  exported: (file: string) => `Saved ${file}`,
  forget: 'Forget',
  forgetConfirm:
    'The copy of the file kept with it is deleted from this PC. It may be the only copy of what the file held then: export it first if you need it. The file itself isn’t changed.',
  forgetAll: (count: number) => `Forget all settled (${n(count)})`,
  forgetAllConfirm: (count: number) =>
    count === 1
      ? 'The copy of the file kept with it is deleted from this PC. It may be the only copy of what the file held then. The file itself isn’t changed.'
      : `The copies of the files kept with these ${n(count)} changes are deleted from this PC. They may be the only copies of what those files held then. The files themselves aren’t changed.`,
  forgetCount: (count: number) => (count === 1 ? 'Forget it' : `Forget ${n(count)}`),
};

export type ReviewMessages = typeof review_en;

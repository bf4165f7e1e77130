// English texts of a shared deck's deleted cards. Every other language carries exactly these keys.
import { counter } from '../counts';

const n = counter('en-GB');

export const trash_en = {
  title: 'Deleted cards',
  lead: 'Restore a card for everyone in this deck. Deleted cards are kept for 30 days.',
  full: 'Recovery storage is full. Restore or permanently delete cards before deleting more.',
  empty: 'No deleted cards to recover.',
  availableUntil: 'Available until',
  previousPage: 'Previous page',
  nextPage: 'Next page',
  page: (page: number) => `Page ${n(page)}`,
  reviewAll: 'Review permanent deletion',
  backToCards: '← Back to cards',
  deleted: 'Deleted',
  deletedUnknown: 'Deletion date unavailable',
  deletedBy: 'Deleted by',
  draft: 'This is the last valid preview. Restoring also recovers unfinished edits.',
  answerLanguage: 'Answer language',
  cardPreview: 'Card preview',
  deletePermanently: 'Delete permanently',
  tryAgain: 'Try again',
  restore: 'Restore card',
  refresh: 'Refresh list',
  close: 'Close',
  review: {
    title: 'Delete these cards permanently?',
    lead: 'This removes the recoverable copies and unfinished edits. It cannot be undone. Copies saved elsewhere are not affected.',
    selected: 'Cards selected',
    onlyThese:
      'Only the cards in this selection will be deleted. Cards deleted after you opened this review are not included.',
    newest: 'This selection contains the newest 10,000 cards, not the entire collection.',
    keep: 'Keep cards',
  },
  status: {
    loading: 'Loading…',
    'signed-out': 'Sign in again to recover cards.',
    unsent: 'No confirmation received. Try again sends the exact same request.',
    unknown: 'Could not load these cards. Try again.',
    conflict: 'One or more cards changed or expired. Refresh the list and review again.',
    denied: 'You no longer have permission to recover cards in this deck.',
    gone: 'This deck or account changed. Close and open it again.',
    wait: 'Wait a moment, then try again.',
    invalid: 'The request was not accepted. Refresh the list and review again.',
    failed: 'Could not load these cards. Try again.',
  },
  results: {
    restored: 'Card restored.',
    refreshing: 'Card restored. This PC’s copy is catching up.',
    'changed-again': 'Restoration confirmed. This card has since been deleted again.',
    purged: 'Selected recoverable copies deleted.',
  },
  closing: {
    title: 'Close',
    text: 'This request may still be applied. Closing does not cancel it, and you cannot retry it from this dialog after closing.',
    keep: 'Keep open',
    anyway: 'Close anyway',
  },
};

export type TrashMessages = typeof trash_en;

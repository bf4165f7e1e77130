// English texts of the study link section, its public preview and the people who joined by link.
// Every other language carries exactly these keys.
import { counter } from '../counts';

const n = counter('en-GB');

export const link_en = {
  heading: 'Study link',
  lead: 'Anyone with this link can preview the deck and sign in to join. They can study, not edit. Invite people by email above if you want to choose who joins.',
  syncFirst: 'The preview uses cards saved online. Finish syncing recent edits before publishing it.',
  loading: 'Loading…',
  problems: {
    unknown: 'Could not confirm the result. Check again before making another change.',
    changed: 'The deck or link changed. Refresh and review the preview again.',
    gone: 'You no longer have permission to manage this link.',
    signedOut: 'Sign in again, then refresh.',
    limit: 'Please wait before trying again.',
    invalid: 'This preview could not be accepted. Refresh and select the cards again.',
  },
  confirmedChange: 'Change confirmed. The current link status is shown below.',
  active: 'Study link is active',
  inactive: 'No active study link',
  copy: 'Copy link',
  copied: 'Link copied',
  copyFailed: 'Could not copy. Select the link and copy it yourself.',
  visibleBefore:
    'Your name, deck title, description, languages and card count are visible before sign-in. Nothing appears in a public directory.',
  savedPreview: 'This is a saved preview. Future edits stay private until you approve a new preview.',
  consent: 'Make this preview visible to anyone with the link',
  publish: 'Publish preview',
  back: 'Back',
  samples: 'Sample cards',
  samplesHelp: 'Choose up to three cards, or leave all cards private. Selected cards include their answers and notes.',
  find: 'Find a card',
  selected: 'Selected',
  noMatches: 'No matching cards',
  firstFifty: 'Showing the first 50 matches. Narrow your search to find another card.',
  reviewPreview: 'Review public preview',
  resetWarning: 'The old link will stop working. People who already joined keep their access. You will need to send the new link.',
  replace: 'Replace link',
  stopWarning: 'Nobody else can use this link to join or see its preview. People who already joined keep their access.',
  stop: 'Stop link',
  changePreview: 'Change public preview',
  create: 'Create study link',
  reviewAccess: 'Review link access',
  checkChange: 'Check my change',
  refresh: 'Refresh',
  eyebrow: 'What anyone with the link will see',
  cards: (count: number) => (count === 1 ? `${n(count)} card` : `${n(count)} cards`),
  noPublicCards: 'No cards are public.',
  answerLanguage: 'Answer language',
  showAnswer: 'Show answer',
  hideAnswer: 'Hide answer',
  // People who joined by link
  membersHeading: 'People who joined by link',
  removeHeading: 'Remove access for these people?',
  doneHelp: 'This change is complete. Access granted afterward is not affected.',
  confirmHelp:
    'They will stop receiving updates and need a new direct invitation to join again. Copies they already saved cannot be taken back.',
  chooseHelp:
    'Choose whose link-based access to remove. Separate invitations and permissions are kept, including any granted since you opened this list.',
  membersChanged: 'Access changed. Refresh the list and choose again.',
  membersInvalid: 'The request was not accepted. Refresh the list and choose again.',
  removedFor: (count: number) => `Access removed for ${n(count)}.`,
  keptSeparate: (count: number) => `${n(count)} kept their separate access.`,
  accessRemoved: 'Access removed',
  accessKept: 'Access kept',
  separateKept: 'Separate access · kept',
  linkAccess: 'Link access',
  nobody: 'Nobody has joined through a study link.',
  removeAccess: 'Remove access',
  changeSelection: 'Change selection',
  reviewSelection: 'Review selection',
  backToLink: 'Back to link',
};

export type LinkMessages = typeof link_en;

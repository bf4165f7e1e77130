// English texts of the sharing screens and of the sharing parts of other screens: the share panel,
// leaving and stopping, invitations, the deck page, settings, live card fields, the notes on a shared
// deck's file and the automatic sharing of changes from that file. Every other language carries
// exactly these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');
const site = SITE_NAME;

/** Whether a held request stops sharing or leaves the deck. */
export type RetireAction = 'stop' | 'leave';
/** The role an invitation offers. */
export type InviteRole = 'edit' | 'study';

export const sharing_en = {
  cards: (count: number) => (count === 1 ? '1 card' : `${n(count)} cards`),
  fileDiffers: 'This deck’s file was changed outside Fernwick, so it’s left as it is and isn’t updated.',
  fileOpenElsewhere: 'This deck’s file is in use by another program. It’s updated once that program lets go of it.',
  fileIdentity: 'Fernwick can’t confirm this library folder, so it doesn’t update this deck’s file.',
  fileCleanup: 'An earlier copy of this deck’s file couldn’t be cleared away yet, so the file isn’t updated.',
  fileCleanupHere: (kept: string) =>
    `An earlier copy of this deck’s file is kept at ${kept}. The file isn’t updated while that copy is there.`,
  fileError: (detail: string) => `This deck’s file couldn’t be updated: ${detail}`,
  fileUnaffected: 'Studying and editing in Fernwick aren’t affected.',
  // Share panel
  share: 'Share',
  shareTitle: (title: string) => `Share “${title}”`,
  close: 'Close',
  done: 'Done',
  cancel: 'Cancel',
  signInTitle: 'Sign in to share',
  signInBody:
    'Sharing needs an account, so the people you invite know it’s you. Your decks and study history stay on this PC until you share a deck.',
  signIn: 'Sign in',
  finishInBrowser: 'Finish in your browser',
  finishBody: `Check that ${site} shows this code, then choose Connect.`,
  startLabel: 'Start sharing',
  othersSeeYou: 'Others will see you as',
  nameLabel: 'Name others see',
  nameHint: 'On invitations and in the people list.',
  factUpload: `Sharing uploads this deck to ${site}.`,
  factUploadSub: (count: number) =>
    count === 0
      ? 'It has no cards yet; the ones you add follow.'
      : count === 1
        ? 'Its one card, with its words, notes and examples.'
        : `Its ${n(count)} cards, with their words, notes and examples.`,
  factPrivate: 'Your study history stays on this PC.',
  factPrivateSub: 'Nobody you share with sees your answers or progress.',
  factNobody: 'Nobody can open it until you invite them.',
  factNobodySub: 'You choose each person, and whether they study or edit.',
  start: 'Start sharing',
  uploading: 'Uploading…',
  sharedNow: 'Shared. Nobody can open it until you invite them.',
  invitePeople: 'Invite people',
  addByEmail: 'Add people by email',
  invite: 'Invite',
  canStudy: 'Can study',
  canEdit: 'Can edit',
  studyHelp: 'Studies the deck and gets every update.',
  editHelp: 'Edits cards with you. Can’t invite people or change access.',
  badEmail: (example: string) => `Enter an email address, like ${example}.`,
  alreadyIn: (email: string) => `${email} already has access.`,
  thatsYou: 'That’s you.',
  invitesOnTheirWay: (count: number) =>
    count === 1
      ? 'The invite is on its way. It works for 14 days.'
      : `${n(count)} invites are on their way. They work for 14 days.`,
  removeChip: (email: string) => `Remove ${email}`,
  peopleWithAccess: 'People with access',
  you: '(you)',
  owner: 'Owner',
  sending: 'Sending invite…',
  invited: 'Invited',
  invitedTitle: (email: string) => `Sent to ${email}. Delivery isn’t confirmed.`,
  notSent: 'Couldn’t send the invite',
  resend: 'Resend',
  cancelInvite: 'Cancel invite',
  removeAccess: 'Remove access',
  removeConfirm: (name: string) => `${name} stops getting changes. The copy already on their computer stays there.`,
  roleFor: (name: string) => `Access for ${name}`,
  stopSharing: 'Stop sharing',
  stopped: 'Sharing stopped. The deck is only on this PC again.',
  leave: 'Leave deck',
  left: 'You left the deck.',
  onlyOwner: (name: string) => `Only ${name} can change who has access.`,
  lookAtThem: 'Look at them',
  // Leaving, stopping and removing
  stopConfirm: `Everyone else loses access, and the shared copy on ${site} is deleted. Their copies stay on their computers and stop changing. Yours stays as it is.`,
  leaveConfirm: 'It leaves your library. Its file isn’t deleted: it’s moved aside, into a .retained folder in your library.',
  leaveKeep: 'You stop getting changes. Your copy stays on this PC as your own deck, with your progress.',
  stopping: 'Stopping…',
  leaving: 'Leaving…',
  forget: 'Remove from library',
  forgetConfirm: 'It leaves your library. Its file isn’t deleted: it’s moved aside, into a .retained folder in your library.',
  removed: 'It’s no longer in your library.',
  draftsStay: (count: number, keepCopy: boolean) =>
    `${count === 1 ? 'A draft of yours stays' : `${n(count)} drafts of yours stay`} on this PC. You’ll find ${count === 1 ? 'it' : 'them'} ${keepCopy ? 'on this deck’s page' : 'in Settings, under your account'}.`,
  unsentSend: (count: number) =>
    count === 1
      ? '1 change to this deck on this PC hasn’t been sent yet. Send it first.'
      : `${n(count)} changes to this deck on this PC haven’t been sent yet. Send them first.`,
  unsentStill: (count: number) =>
    count === 1
      ? '1 change still hasn’t been sent. Send it again, or keep it as a draft.'
      : `${n(count)} changes still haven’t been sent. Send them again, or keep them as drafts.`,
  unsentEnded: (count: number) =>
    count === 1
      ? '1 change to this deck on this PC can’t be sent any more, since your access has ended. Keep it as a draft first.'
      : `${n(count)} changes to this deck on this PC can’t be sent any more, since your access has ended. Keep them as drafts first.`,
  unsentStudy: (count: number) =>
    count === 1
      ? '1 change to this deck on this PC can’t be sent, since you can only study this deck now. Keep it as a draft first.'
      : `${n(count)} changes to this deck on this PC can’t be sent, since you can only study this deck now. Keep them as drafts first.`,
  unsentHere: (count: number) =>
    count === 1
      ? '1 change to this deck on this PC can’t be sent from here right now. Keep it as a draft first.'
      : `${n(count)} changes to this deck on this PC can’t be sent from here right now. Keep them as drafts first.`,
  sendNow: 'Send now',
  sendAgain: 'Send again',
  sendingHeld: 'Sending what this PC holds for this deck…',
  keepAsDrafts: 'Keep as drafts',
  keepingHeld: 'Keeping it as drafts…',
  commandsLead: (count: number) =>
    count === 1
      ? 'This change can’t be kept as a draft, since it holds no text. Let it go to go on, or cancel to keep it.'
      : `These ${n(count)} changes can’t be kept as drafts, since they hold no text. Let them go to go on, or cancel to keep them.`,
  letThemGo: (count: number): string => (count === 1 ? 'Let it go' : 'Let them go'),
  copyAsText: 'Copy as text',
  copied: 'Copied',
  cmdAddRow: 'A row added',
  cmdRemoveRow: 'A row removed',
  cmdRestoreRow: 'A removed row restored',
  cmdMoveRow: 'A row moved',
  cmdField: (field: string) => `A field added: ${field}`,
  cmdChoice: (field: string, value: string) => `${field} set to “${value}”`,
  cmdPurge: 'A removed row cleared for good',
  cmdReset: 'The card started again from scratch',
  keptFiles: (count: number) =>
    count === 1
      ? 'A copy of its file was kept in your library:'
      : `${n(count)} copies of its file were kept in your library:`,
  show: 'Show',
  heldConfirming: (action: RetireAction): string =>
    action === 'stop'
      ? `Stopping sharing. It finishes once Fernwick reaches ${site}.`
      : `Leaving this deck. It finishes once Fernwick reaches ${site}.`,
  heldRetaining: (action: RetireAction): string => (action === 'stop' ? 'Stopping sharing…' : 'Leaving this deck…'),
  heldOpenElsewhere: (action: RetireAction): string =>
    action === 'stop'
      ? 'This deck’s file is open in another program, so stopping sharing finishes once that program lets go of it.'
      : 'This deck’s file is open in another program, so leaving finishes once that program lets go of it.',
  heldPathOccupied: 'Another file was saved at this deck’s path just now. It’s kept, and Fernwick tries again.',
  heldIdentity: (action: RetireAction): string =>
    action === 'stop'
      ? 'Fernwick can’t confirm this library folder, so it can’t finish stopping sharing. The deck stays as it is, and you can still study it.'
      : 'Fernwick can’t confirm this library folder, so it can’t finish leaving this deck. The deck stays as it is, and you can still study it.',
  heldUnsent: (action: RetireAction): string =>
    action === 'stop'
      ? 'Stopping sharing waits for this PC: it holds changes or drafts for this deck that weren’t counted when you chose. Look at them to finish.'
      : 'Leaving this deck waits for this PC: it holds changes or drafts for this deck that weren’t counted when you chose. Look at them to finish.',
  // Invitations
  sharedWithYou: 'Shared with you',
  invitedYou: (role: InviteRole): string => (role === 'edit' ? ' invited you to edit' : ' invited you to study'),
  roleLine: (role: InviteRole, inviter: string) =>
    role === 'edit'
      ? `You’ll be able to edit it with ${inviter}. Your study history stays on this PC.`
      : 'You’ll be able to study it. Changes reach you by themselves.',
  join: 'Join deck',
  joining: 'Joining…',
  notNow: 'Not now',
  decline: 'Decline invite',
  joined: (title: string) => `“${title}” is in your library.`,
  declined: 'Invite declined',
  joinNote: 'Joining adds the deck to your library. Until then nothing is written to your library folder.',
  // Controller
  retiredLater: (title: string, keptFile: boolean) =>
    `“${title}” is no longer shared on this PC.${keptFile ? ' A copy of its file was kept in your library.' : ''}`,
  // Library sidebar
  unavailableStatus: 'Unavailable',
  waitingHint: 'a shared deck without a confirmed copy',
  newInvite: 'New invitation',
  // Deck page
  keptDrafts: 'Drafts kept on this PC',
  keptDraftsLead: `Text you wrote while this deck was shared that never reached ${site}.`,
  keptOn: (text: string) => `On “${text}”`,
  copy: 'Copy',
  sharedByYou: (people: number) =>
    people <= 1 ? 'Shared by you · only you so far' : `Shared by you · ${n(people)} people have access`,
  sharedBy: (name: string) => `Shared by ${name}`,
  youCanStudy: 'You can study',
  youCanEdit: 'You can edit',
  saved: 'Saved',
  saving: 'Saving…',
  offline: 'Saved on this PC · waiting to sync',
  reconnecting: 'Reconnecting…',
  signedOut: 'Sign in to sync',
  syncError: 'Not synced',
  studyOnly: 'You can study this deck, but can’t edit it.',
  unavailableLabel: 'Shared deck',
  unavailableTitle: 'Waiting for a confirmed copy',
  unavailableEndedTitle: 'Access has ended',
  unavailableBody: `Fernwick opens this deck for study once it has a confirmed copy from ${site}. Its file in your library is left as it is.`,
  unavailableOffline: `Fernwick can’t reach ${site} right now, so it doesn’t have a confirmed copy of this deck yet. Its file in your library is left as it is.`,
  unavailableSignIn: `Sign in with the account it was shared with, so Fernwick can get a confirmed copy from ${site}. Its file in your library is left as it is.`,
  unavailableEnded:
    'Your access to this shared deck has ended, so Fernwick can’t get a confirmed copy. Its file in your library is left as it is.',
  // Settings page
  keptLeftTitle: 'Drafts from decks you left',
  keptLeftLead: `Text you wrote in shared decks you left that never reached ${site}. It stays on this PC until you let it go.`,
  keptFrom: (title: string | null) => (title === null ? 'From a deck you left' : `From “${title}”`),
  // Card editor and live card fields
  liveOpening: 'Opening…',
  liveKept: 'Kept from before',
  liveKeptConflict: 'Someone else wrote here first. Yours:',
  livePutBack: 'Put back',
  liveLetGo: 'Let go',
  livePeople: 'Also editing',
  liveYouElsewhere: 'You, on another device',
  liveSaved: 'Saved',
  liveSaving: 'Saving…',
  liveCatchingUp: 'Catching up with the latest version…',
  liveBusy: 'The server is busy. Trying again.',
  liveElsewhere: 'This card is still open for you elsewhere. Editing here waits until that ends.',
  liveLanguageLimit: 'A deck can have up to 16 answer languages.',
  liveDeckFull: 'The deck has reached its size limit.',
  liveChangeRefused: 'That change couldn’t be made.',
  liveChangeAgain: 'That didn’t go through. Try again.',
  liveListLimit: 'This card has as many examples as it can.',
  appLiveOffline: 'Offline. You can edit again once you’re back; what you wrote is kept on this PC.',
  appLiveOtherAccount: 'Another account is signed in now. Close this card.',
  appLiveDevices: 'Too many devices are editing as you. Close this card on one of them, then open it again here.',
  appLiveUpdate: 'This card needs a newer Fernwick to be edited. What you wrote is kept on this PC.',
  appLiveUnavailable: 'This card can’t be edited here right now. Close it and open it again.',
  appLiveDraftsFull: 'Too much kept text on this PC. Put back or let go of some below.',
  appLiveStorage: 'This PC couldn’t keep your change. Copy what you wrote, then close the card.',
  webSignInAgain: 'Sign in again to go on. Nothing here was lost.',
  webNoLongerEdit: 'You can only study this deck now, so this change can’t be saved. Copy it if you need it.',
  fileSync: {
    section: 'On this PC',
    title: 'Share changes from this file',
    explain:
      'While Fernwick is open, new and changed cards in this file can be shared automatically. Removed cards and cards someone else changed wait for your review.',
    scope: 'Set for this PC and this account only.',
    where: (file: string) => `In your library folder: ${file}`,
    status: {
      watching: 'Watching the file for changes',
      checking: 'Checking the file…',
      sharing: 'Sharing changes…',
      review: 'Some changes wait for your review',
      paused: 'Paused for now. Nothing in the file is lost.',
    },
    pausedSignIn: 'Paused until you sign in with the account that joined this deck.',
    pausedRole: 'Paused: you can only study this deck now.',
    pausedServer: `Paused: ${site} can’t take changes from files right now.`,
    shared: (count: number) => (count === 1 ? 'Shared 1 change' : `Shared ${n(count)} changes`),
    seeChanges: 'See changes',
    changed: 'This was changed on this PC meanwhile. It’s shown as it is now.',
    signInToChange: 'Sign in with the account that joined this deck to change this.',
  },
};

export type SharingMessages = typeof sharing_en;

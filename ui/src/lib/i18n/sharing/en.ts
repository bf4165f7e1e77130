// English texts of the sharing screens: card counts, the notes on a shared deck's file and the
// automatic sharing of changes from that file. Every other language carries exactly these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');
const site = SITE_NAME;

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

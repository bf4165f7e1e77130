// English texts of the settings page and its account panel; every other language carries exactly
// these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');
const site = SITE_NAME;

export const settings_en = {
  title: 'Settings',
  opensInBrowser: 'Opens in your browser',
  languages: {
    title: 'Languages',
    interface: 'Interface language',
    interfaceHint: 'Menus and messages. Cards stay in the languages they are written in.',
    askForAnother: 'Ask for another language',
    sameAsSystem: (name: string) => `Same as the system (${name})`,
    answers: 'Default answer languages',
    answersHint: 'Used for new decks. Existing decks stay the same.',
    yourLanguages: 'Your languages',
    remove: 'Remove',
    learning: 'Default language to learn',
    learningHint: 'Used only for new language decks.',
    none: 'None',
  },
  studying: {
    title: 'Studying',
    newPerDay: 'New cards a day',
    newPerDayHint: 'Across all decks. Reviews of cards you know are never limited.',
    fewer: 'Fewer',
    more: 'More',
    retention: 'Target recall',
    retentionHint: 'How sure you want to be when a card comes back. Higher means more reviews.',
    memory: 'Memory model',
    fitted: (answers: number, date: string) =>
      `Fitted to ${n(answers)} of your answers on ${date}, and fitted again as you study.`,
    standardHint: 'Starts from the average learner and fits itself to your answers as you study.',
    personal: 'Personal',
    standard: 'Standard',
    dayStarts: 'A new day starts at',
    dayStartsHint: 'Studying after midnight still counts for the day before.',
    dayStartsLabel: 'Day starts at',
  },
  cards: {
    title: 'Cards',
    greeting: 'Greeting',
    greetingHint: 'Say hello on Today in the language most of your decks are in, when there’s a greeting for it.',
    romanization: 'Romanization',
    romanizationHint: 'Show the reading in Latin letters on the back of a card.',
    readAloud: 'Read aloud',
    readAloudHint: 'Speak a card’s front in its language when it is turned.',
    needsVoice: (language: string) => `Needs a ${language} voice in the system’s speech settings.`,
  },
  display: {
    title: 'Display',
    reduceMotion: 'Reduce motion',
    reduceMotionHint: 'The sky and the light on cards hold still, and cards and pages change at once. On this device only.',
    systemReduced: 'The system has animation effects off, so motion stays reduced.',
    notKept: 'This device didn’t keep the choice. It lasts until Fernwick closes.',
  },
  library: {
    title: 'Library',
    folder: 'Folder',
    cantOpen: (problem: string) => `Can’t be opened: ${problem}`,
    open: 'Open',
    change: 'Change…',
  },
  keyboard: {
    title: 'Keyboard',
    turn: 'Turn the card',
    undo: 'Undo the last answer',
    translation: 'Switch the translation',
    listen: 'Listen',
    edit: 'Edit the card',
    end: 'End the session',
    newCard: 'New card',
    nextLanguage: 'Next language, while writing a card',
    search: 'Search a deck',
  },
  errorReports: {
    title: 'Error reports',
    send: 'Send error reports',
    hint: 'When something fails, Fernwick tells its server the kind of error and where in its own code it happened. Never your cards, files, messages or account.',
    offNote: 'Turning this off clears what’s waiting. A report already on its way can’t be recalled.',
    seeWhatsSent: 'See what’s sent',
    waiting: 'Waiting to send',
    nothingWaiting: 'Nothing is waiting.',
    memoryOnly: 'This device couldn’t keep these. They last until Fernwick closes.',
    delivered: 'Delivered',
    nothingDelivered: 'Nothing delivered lately.',
    copy: 'Copy',
    copyTitle: 'Copy this reference',
    copied: 'Copied',
    copyFailed: 'Couldn’t copy that. The reference can be selected instead.',
    dropped: (count: number) =>
      count === 1 ? '1 more wasn’t sent on its own: a repeat, or more than this device keeps.' : `${n(count)} more weren’t sent on their own: repeats, or more than this device keeps.`,
  },
  history: {
    title: 'Changes applied from files',
    lead: 'Each change applied from a shared deck’s file keeps a copy of that file, as it was, on this PC.',
    earlierFolder: 'An earlier library folder',
    states: {
      ready: 'Getting ready',
      confirming: `Waiting for ${site}`,
      refreshing: 'Applied, updating',
      complete: 'Applied',
      refused: 'Not applied',
      cancelled: 'Not sent',
      unconfirmed: 'Stopped, not confirmed',
    },
    changes: (count: number) => count === 1 ? '1 change' : `${n(count)} changes`,
    showMore: 'Show more',
    forget: 'Forget',
    cancel: 'Cancel',
    forgetAll: (count: number) => `Forget all settled (${n(count)})`,
    forgetQuestion: 'The copy of the file kept with it is deleted from this PC. It may be the only copy of what the file held then: export it first if you need it. The file itself isn’t changed.',
    forgetAllQuestion: (count: number) =>
      count === 1
        ? 'The copy of the file kept with it is deleted from this PC. It may be the only copy of what the file held then: export it first if you need it. The file itself isn’t changed.'
        : 'The copies of the files kept with them are deleted from this PC. They may be the only copies of what the files held then: export them first if you need them. The files themselves aren’t changed.',
    forgetCount: (count: number) => count === 1 ? 'Forget it' : `Forget ${n(count)}`,
  },
  legal: {
    title: 'Legal',
    privacy: 'Privacy',
    terms: 'Terms',
    notice: 'Legal notice',
  },
  account: {
    title: 'Account',
    copied: 'Copied',
    opening: 'Opening your browser…',
    finish: 'Finish in your browser',
    checkCode: `Check that ${site} shows this code in your browser, then choose Connect.`,
    copy: 'Copy',
    copyFailed: 'The code couldn’t be copied. Type it in instead.',
    codeWorksFor: (time: string) => `The code works for ${time}`,
    openInBrowser: 'Open in browser',
    cancel: 'Cancel',
    browserFine: `Browser didn’t open? Go to ${site}/connect and enter the code.`,
    checking: 'Checking your account…',
    signedIn: 'Signed in',
    manage: 'Manage online',
    signOut: 'Sign out',
    offline: `Not confirmed with ${site} right now. This is the account this PC last signed in with; studying works as always.`,
    checkAgain: 'Check again',
    notSignedIn: 'Not signed in',
    optional: 'Optional. Your study history stays on this PC either way, and your cards do unless you share a deck.',
    signIn: 'Sign in',
    signInFine: `Your browser opens ${site}, where you sign in with Google or an email code.`,
    unsentUnknown: 'Whether changes to shared cards are still waiting to be sent couldn’t be checked.',
    keptEitherWay: 'Signing out keeps them on this PC either way.',
    unsent: (count: number) =>
      count === 1
        ? `1 change to a shared card hasn’t reached ${site} yet.`
        : `${n(count)} changes to shared cards haven’t reached ${site} yet.`,
    unsentStay: 'If you sign out, they stay on this PC until you sign in again with this account.',
    reviewsUnknown: 'Whether changes from deck files are still being applied couldn’t be checked.',
    reviewsPending: 'Changes from deck files are still being applied.',
    reviewsStopped: `Changes from deck files were stopped before ${site} confirmed them, so whether they were applied isn’t known.`,
    reviewsBoth: `Changes from deck files are still being applied, and others were stopped before ${site} confirmed them.`,
    reviewsKept:
      'Signing out keeps them on this PC, with the copies of their files. They’re under Changes applied from files in Settings when you sign in again with this account.',
    stay: 'Stay signed in',
    discardThem: 'Discard them and sign out',
    discardUnsent: 'Discard unsent card changes and sign out',
  },
};

// The shape every language's table has; functions keep their parameters.
type Widen<T> = T extends string ? string : T extends (...args: infer A) => infer R ? (...args: A) => Widen<R> : { [K in keyof T]: Widen<T[K]> };
export type SettingsMessages = Widen<typeof settings_en>;

// English texts of the language controls (picker, select, chips) and of the language defaults'
// status on the settings page; every other language carries exactly these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');
const site = SITE_NAME;

export const languages_en = {
  search: 'Search languages',
  nameIt: 'Name the language',
  inDeck: 'In this deck',
  yours: 'Your languages',
  chosen: 'Chosen',
  suggested: 'Suggested',
  all: 'All languages',
  added: 'Added',
  custom: 'Custom',
  unnamed: 'Unnamed language',
  from: (deck: string) => `from ${deck}`,
  count: (count: number) => (count === 1 ? '1 language' : `${n(count)} languages`),
  none: (text: string) => `No language called “${text}”.`,
  noneHint: (text: string) => `No language called “${text}”. To add it as your own, use the button below the list.`,
  addCustom: 'Add a custom language…',
  addNamed: (text: string) => `Add “${text}” as a custom language`,
  add: 'Add a language',
  first: 'Move to first',
  remove: 'Remove',
  removeFromNew: 'Remove from new cards',
  kept: 'Existing translations are kept.',
  keepOne: 'Keep at least one language.',
  full: 'Up to 16 languages.',
  inDeckCards: 'Already in this deck’s cards',
  options: (name: string) => `${name}, options`,
  sync: {
    synced: `Saved to your profile, for the app and ${site}`,
    saving: 'Saving to your profile…',
    unsentOffline: `Not saved to your profile yet: ${site} can’t be reached. Kept on this PC.`,
    unsentUnknown: 'Not confirmed by your profile yet. Kept on this PC, and sent again.',
    failed: 'Your profile didn’t take this change. These are its defaults.',
    unchecked: 'Your profile couldn’t be checked. New decks use the defaults kept on this PC.',
    unkeptWrite: 'This PC couldn’t keep the change, so it wasn’t sent to your profile.',
    unkeptRead: 'This PC couldn’t read what it kept for your profile, so nothing is sent from here.',
    differs: 'Your profile and this PC have different defaults for new decks.',
    conflict: 'Your defaults were changed on another device.',
    conflictUnread: `Your defaults were changed on another device. They show here once ${site} can be reached.`,
    sendAgain: 'Send again',
    checkAgain: 'Check again',
    tryAgain: 'Try again',
    replaceKept: 'Replace what was kept',
    useProfile: 'Use profile defaults',
    saveDevice: 'Save this PC’s to profile',
    useThose: 'Use those',
    keepMine: 'Keep mine',
  },
};

type Widen<T> = T extends string ? string : T extends (...args: infer A) => infer R ? (...args: A) => Widen<R> : { [K in keyof T]: Widen<T[K]> };
export type LanguageMessages = Widen<typeof languages_en>;

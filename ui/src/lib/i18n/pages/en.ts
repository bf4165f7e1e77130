// English texts of the Today page, the sidebar's places, the suggestions overlay and the page of
// an unreadable file; every other language carries exactly these keys.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';

const n = counter('en-GB');

export const pages_en = {
  today: {
    label: (date: string) => `Today · ${date}`,
    folderTitle: 'Can’t open your library folder',
    folderText: 'If it’s on a drive that isn’t connected, connect it. Or choose another folder in Settings.',
    openSettings: 'Open Settings',
    unavailableTitle: 'Nothing to study',
    unavailableText: `The shared decks in your library can’t be studied without a confirmed copy from ${SITE_NAME}. Open one to see why.`,
    newDeck: 'New deck',
    emptyTitle: 'Your library is empty',
    emptyText: 'Create a deck and add cards, or make them from your notes with your AI chat.',
    createWithAi: 'Create with AI',
    caughtUp: 'All caught up',
    nextReview: (when: string) => `Next review ${when}.`,
    nothingScheduled: 'Nothing is scheduled. Add cards to keep going.',
    addCard: 'Add a card',
    due: 'Due',
    fresh: 'New',
    study: 'Study',
    minutes: (m: number) => (m === 1 ? 'About 1 minute' : `About ${n(m)} minutes`),
    folderNote: 'Your library folder can’t be opened right now. Shared decks already on this PC can still be studied.',
    streak: 'Streak',
    answeredToday: 'Answered today',
    cards: 'Cards',
    activity: 'Activity',
    comingUp: 'Coming up',
    answers: (count: number) => (count === 1 ? '1 answer' : `${n(count)} answers`),
    activityLabel: (days: number) => `Answers per day over the last ${n(days)} days`,
    today: 'Today',
    cardCount: (count: number) => (count === 1 ? '1 card' : `${n(count)} cards`),
    nothingThisWeek: 'Nothing scheduled this week',
    nextSeven: (total: number) => `${n(total)} in the next seven days`,
    forecastLabel: (counts: string) => `Cards due over the next seven days: ${counts}`,
  },
  sidebar: {
    openSharedLink: 'Open shared link',
    sharedWithYou: 'Shared with you',
    newInvitation: 'New invitation',
    importCards: 'Import cards',
    share: 'Share',
    unavailable: 'Unavailable',
    unavailableHint: 'a shared deck without a confirmed copy',
  },
  suggestions: {
    label: 'Suggestions',
    title: (deck: string) => `Suggestions for ${deck}`,
    lead: 'Nothing here stops you studying. These are places where a card may not show as intended.',
    none: 'No suggestions for this deck.',
    wholeDeck: 'The whole deck',
    kinds: {
      word: 'A word in the breakdown isn’t in its sentence, so it can’t be pointed to.',
      reverse: 'Asked in reverse, this answer is the same as another card’s.',
      script: 'The front has no Korean in it.',
      romanization: 'The romanization has Korean letters in it; it’s written in Latin letters.',
      example: 'An example sentence has no Korean in it.',
      other: 'Something here may not show as intended.',
    },
    details: 'Details:',
    openCard: 'Open card',
    capped: 'Only the first ones found are listed.',
    done: 'Done',
  },
  file: {
    label: 'File',
    lead: 'Fernwick can’t read this file, so its cards aren’t shown. Nothing in it has been changed.',
    showFile: 'Show file',
    copy: 'Copy the problems',
    copied: 'Copied',
    copyFailed: (explanation: string) => `Couldn’t copy: ${explanation}`,
    whatsWrong: 'What’s wrong',
    more: (count: number) => `and ${n(count)} more`,
    gone: 'This file is no longer in the list of files that can’t be read.',
  },
};

type Widen<T> = T extends string ? string : T extends (...args: infer A) => infer R ? (...args: A) => Widen<R> : { [K in keyof T]: Widen<T[K]> };
export type PageMessages = Widen<typeof pages_en>;

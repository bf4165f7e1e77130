// The type of the message tables of the study link screens; English is in en.ts and each other
// interface language in its own file, loaded with that language.

export type { LinkMessages } from './en';

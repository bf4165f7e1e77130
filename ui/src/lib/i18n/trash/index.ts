// The type of the message tables of the trash screens; English is in en.ts and each other
// interface language in its own file, loaded with that language.

export type { TrashMessages } from './en';

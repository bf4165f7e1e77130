// The shape of a language's texts, which every language's table fills.
import type { Messages as MainMessages } from './en';
import type { AccessMessages } from './access/en';
import type { DeckMessages } from './deck/en';
import type { EditingMessages } from './editing/en';
import type { HistoryMessages } from './history/en';
import type { LanguageMessages } from './languages/en';
import type { PageMessages } from './pages/en';
import type { ProfileMessages } from './profile/en';
import type { ReviewMessages } from './review/en';
import type { SettingsMessages } from './settings/en';
import type { SharingMessages } from './sharing/en';
import type { StudyMessages } from './study/en';
import type { LinkMessages } from './study_link/en';
import type { TrashMessages } from './trash/en';

/** A language's texts: the main table with the tables of the screens that keep their own. */
export type Messages = MainMessages & {
  languages: LanguageMessages;
  pages: PageMessages;
  study: StudyMessages;
  editing: EditingMessages;
  profile: ProfileMessages;
  settings: SettingsMessages;
  deck: DeckMessages;
  review: ReviewMessages;
  sharing: SharingMessages;
  access: AccessMessages;
  link: LinkMessages;
  trash: TrashMessages;
  history: HistoryMessages;
};

// The German tables of the interface, main and screens: a script of its own, loaded when
// German is first the interface language.
import { access_de } from '../access/de';
import type { Messages } from '../messages';
import { de } from '../de';
import { deck_de } from '../deck/de';
import { editing_de } from '../editing/de';
import { history_de } from '../history/de';
import { languages_de } from '../languages/de';
import { pages_de } from '../pages/de';
import { profile_de } from '../profile/de';
import { review_de } from '../review/de';
import { settings_de } from '../settings/de';
import { sharing_de } from '../sharing/de';
import { study_de } from '../study/de';
import { link_de } from '../study_link/de';
import { trash_de } from '../trash/de';

export default function table(): Messages {
  return {
    ...de(),
    languages: languages_de(),
    pages: pages_de(),
    study: study_de(),
    editing: editing_de(),
    profile: profile_de(),
    settings: settings_de(),
    deck: deck_de(),
    review: review_de(),
    sharing: sharing_de(),
    access: access_de(),
    link: link_de(),
    trash: trash_de(),
    history: history_de(),
  };
}

// The Spanish tables of the interface, main and screens: a script of its own, loaded when
// Spanish is first the interface language.
import { access_es } from '../access/es';
import type { Messages } from '../messages';
import { deck_es } from '../deck/es';
import { editing_es } from '../editing/es';
import { es } from '../es';
import { history_es } from '../history/es';
import { languages_es } from '../languages/es';
import { pages_es } from '../pages/es';
import { profile_es } from '../profile/es';
import { review_es } from '../review/es';
import { settings_es } from '../settings/es';
import { sharing_es } from '../sharing/es';
import { study_es } from '../study/es';
import { link_es } from '../study_link/es';
import { trash_es } from '../trash/es';

export default function table(): Messages {
  return {
    ...es(),
    languages: languages_es(),
    pages: pages_es(),
    study: study_es(),
    editing: editing_es(),
    profile: profile_es(),
    settings: settings_es(),
    deck: deck_es(),
    review: review_es(),
    sharing: sharing_es(),
    access: access_es(),
    link: link_es(),
    trash: trash_es(),
    history: history_es(),
  };
}

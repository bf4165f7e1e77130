// The French tables of the interface, main and screens: a script of its own, loaded when
// French is first the interface language.
import { access_fr } from '../access/fr';
import type { Messages } from '../messages';
import { deck_fr } from '../deck/fr';
import { editing_fr } from '../editing/fr';
import { fr } from '../fr';
import { history_fr } from '../history/fr';
import { languages_fr } from '../languages/fr';
import { pages_fr } from '../pages/fr';
import { profile_fr } from '../profile/fr';
import { review_fr } from '../review/fr';
import { settings_fr } from '../settings/fr';
import { sharing_fr } from '../sharing/fr';
import { study_fr } from '../study/fr';
import { link_fr } from '../study_link/fr';
import { trash_fr } from '../trash/fr';

export default function table(): Messages {
  return {
    ...fr(),
    languages: languages_fr(),
    pages: pages_fr(),
    study: study_fr(),
    editing: editing_fr(),
    profile: profile_fr(),
    settings: settings_fr(),
    deck: deck_fr(),
    review: review_fr(),
    sharing: sharing_fr(),
    access: access_fr(),
    link: link_fr(),
    trash: trash_fr(),
    history: history_fr(),
  };
}

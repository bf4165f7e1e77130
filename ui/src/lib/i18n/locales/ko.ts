// The Korean tables of the interface, main and screens: a script of its own, loaded when
// Korean is first the interface language.
import { access_ko } from '../access/ko';
import type { Messages } from '../messages';
import { deck_ko } from '../deck/ko';
import { editing_ko } from '../editing/ko';
import { history_ko } from '../history/ko';
import { ko } from '../ko';
import { languages_ko } from '../languages/ko';
import { pages_ko } from '../pages/ko';
import { profile_ko } from '../profile/ko';
import { review_ko } from '../review/ko';
import { settings_ko } from '../settings/ko';
import { sharing_ko } from '../sharing/ko';
import { study_ko } from '../study/ko';
import { link_ko } from '../study_link/ko';
import { trash_ko } from '../trash/ko';

export default function table(): Messages {
  return {
    ...ko(),
    languages: languages_ko(),
    pages: pages_ko(),
    study: study_ko(),
    editing: editing_ko(),
    profile: profile_ko(),
    settings: settings_ko(),
    deck: deck_ko(),
    review: review_ko(),
    sharing: sharing_ko(),
    access: access_ko(),
    link: link_ko(),
    trash: trash_ko(),
    history: history_ko(),
  };
}

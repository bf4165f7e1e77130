// The Japanese tables of the interface, main and screens: a script of its own, loaded when
// Japanese is first the interface language.
import { access_ja } from '../access/ja';
import type { Messages } from '../messages';
import { deck_ja } from '../deck/ja';
import { editing_ja } from '../editing/ja';
import { history_ja } from '../history/ja';
import { ja } from '../ja';
import { languages_ja } from '../languages/ja';
import { pages_ja } from '../pages/ja';
import { profile_ja } from '../profile/ja';
import { review_ja } from '../review/ja';
import { settings_ja } from '../settings/ja';
import { sharing_ja } from '../sharing/ja';
import { study_ja } from '../study/ja';
import { link_ja } from '../study_link/ja';
import { trash_ja } from '../trash/ja';

export default function table(): Messages {
  return {
    ...ja(),
    languages: languages_ja(),
    pages: pages_ja(),
    study: study_ja(),
    editing: editing_ja(),
    profile: profile_ja(),
    settings: settings_ja(),
    deck: deck_ja(),
    review: review_ja(),
    sharing: sharing_ja(),
    access: access_ja(),
    link: link_ja(),
    trash: trash_ja(),
    history: history_ja(),
  };
}

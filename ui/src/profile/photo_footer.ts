// What the photo overlay's footer shows for the learner's profile: the message, the buttons and
// their actions, whether the crop editor and the current photo beside it are shown.
import type { ProfileMessages } from '../lib/i18n/profile';
import type { LearnerProfile } from './profile.svelte';
import { NEEDS_ANOTHER_PICTURE } from './reasons';

export type FooterAction = 'cancel' | 'retry' | 'keep' | 'remove' | 'save' | 'reload' | 'choose' | 'ask-remove';

export interface FooterButton {
  label: string;
  action: FooterAction;
  disabled: boolean;
}

export interface Footer {
  message: string | null;
  buttons: FooterButton[];
  /** The crop editor and "Choose another" are shown. */
  editing: boolean;
  /** The current photo is shown small beside the conflict. */
  now: boolean;
}

export type ProfileView = Pick<LearnerProfile, 'confirmed' | 'loading' | 'loadFailure' | 'picture' | 'refusal' | 'phase'>;

const button = (label: string, action: FooterAction, disabled = false): FooterButton => ({ label, action, disabled });

export function photo_footer(profile: ProfileView, removalAsked: boolean, texts: ProfileMessages): Footer {
  const t = texts.overlay;
  const { phase, confirmed, picture } = profile;
  const action = 'action' in phase ? phase.action : null;
  const footer = (message: string | null, buttons: FooterButton[], editing = false, now = false): Footer => ({
    message,
    buttons,
    editing,
    now,
  });

  if (removalAsked || action === 'remove') {
    switch (phase.name) {
      case 'sending':
        return footer(t.removing, [button(t.keepIt, 'keep', true), button(t.remove, 'remove', true)]);
      case 'unknown':
        return footer(t.removeUnknown, [button(t.cancel, 'cancel'), button(t.tryAgain, 'retry')]);
      case 'conflict':
        return footer(t.removeConflict, [
          button(t.keepCurrent, 'keep'),
          button(t.removeIt, 'remove', profile.loading || confirmed?.photo == null),
        ]);
      case 'refused':
        return footer(texts.reasons[phase.reason], [button(t.keepIt, 'keep'), button(t.tryAgain, 'remove')]);
      default:
        return footer(t.removeQuestion, [button(t.keepIt, 'keep'), button(t.remove, 'remove')]);
    }
  }

  if (picture !== null && phase.name !== 'idle') {
    const refusal = profile.refusal ? texts.reasons[profile.refusal] : null;
    switch (phase.name) {
      case 'sending':
        return footer(null, [button(t.cancel, 'cancel', true), button(t.saving, 'save', true)], true);
      case 'unknown':
        return footer(t.saveUnknown, [button(t.cancel, 'cancel'), button(t.tryAgain, 'retry')], true);
      case 'conflict':
        return footer(
          texts.reasons.conflict,
          [button(t.keepCurrent, 'keep'), button(t.saveInstead, 'save', profile.loading || confirmed === null)],
          true,
          true,
        );
      case 'refused':
        return footer(
          texts.reasons[phase.reason],
          [
            button(t.cancel, 'cancel'),
            NEEDS_ANOTHER_PICTURE.has(phase.reason) ? button(t.savePhoto, 'save', true) : button(t.tryAgain, 'save'),
          ],
          true,
        );
      default:
        return footer(
          refusal,
          [button(t.cancel, 'cancel'), button(t.savePhoto, 'save', phase.name !== 'editing' || confirmed === null)],
          true,
        );
    }
  }

  if (confirmed !== null) {
    const buttons = confirmed.photo !== null ? [button(t.removePhoto, 'ask-remove')] : [];
    return footer(profile.refusal ? texts.reasons[profile.refusal] : null, [...buttons, button(t.choose, 'choose')]);
  }
  if (profile.loadFailure === 'unavailable') return footer(texts.reasons.unavailable, []);
  if (profile.loadFailure !== null && !profile.loading) return footer(texts.loadFailed, [button(t.tryAgain, 'reload')]);
  return footer(t.loading, [button(t.choose, 'choose', true)]);
}

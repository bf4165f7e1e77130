// The pages and overlays that the first screen does not show: each is a script of its own, loaded
// when it first opens. Those a learner is likely to open next start loading as soon as the first
// screen is up, so that they open at once.
import { lazy_view } from './controls/lazy';

export const views = {
  deck: lazy_view(() => import('./pages/DeckPage.svelte')),
  agents: lazy_view(() => import('./pages/AgentsPage.svelte')),
  file: lazy_view(() => import('./pages/FilePage.svelte')),
  study: lazy_view(() => import('./pages/StudyPage.svelte')),
  settings: lazy_view(() => import('./pages/SettingsPage.svelte')),
  viewer: lazy_view(() => import('./pages/CardViewer.svelte')),
  update: lazy_view(() => import('./components/UpdatePanel.svelte')),
  whatsNew: lazy_view(() => import('./components/WhatsNew.svelte')),
  editor: lazy_view(() => import('./editing/CardEditor.svelte')),
  newDeck: lazy_view(() => import('./editing/NewDeckDialog.svelte')),
  languages: lazy_view(() => import('./editing/LanguagesDialog.svelte')),
  import: lazy_view(() => import('./editing/ImportSheet.svelte')),
  suggestions: lazy_view(() => import('./pages/Suggestions.svelte')),
  photo: lazy_view(() => import('./profile/PhotoOverlay.svelte')),
  export: lazy_view(() => import('./editing/ExportSheet.svelte')),
  review: lazy_view(() => import('./review/ReviewDialog.svelte')),
  share: lazy_view(() => import('./sharing/SharePanel.svelte')),
  sharedLink: lazy_view(() => import('./sharing/SharedLinkOverlay.svelte')),
  invite: lazy_view(() => import('./sharing/InviteOverlay.svelte')),
  details: lazy_view(() => import('./review/DetailsDialog.svelte')),
  order: lazy_view(() => import('./review/ArrangeDialog.svelte')),
  trash: lazy_view(() => import('./sharing/TrashDialog.svelte')),
  history: lazy_view(() => import('./sharing/HistoryDialog.svelte')),
};

/** What a learner most often opens from the first screen: a deck, the card editor, a study
 * session, the card viewer and a new deck, in that order. */
export const LIKELY_NEXT = [views.deck, views.editor, views.study, views.viewer, views.newDeck];

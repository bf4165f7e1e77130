// Which drafts kept on this device the deck page and the settings page list: text written in a
// shared deck that never reached the service, kept after the deck stopped being shared here.
import type { RetiredDeck } from '../lib/controller.svelte';
import type { Draft } from '../live/store';

/** The drafts the deck page lists for `deck`: only once the deck is local again and a retired
 * record of this account kept a copy of it; null when nothing is to be listed. */
export function deck_drafts(
  deck: string,
  local: boolean,
  retired: readonly RetiredDeck[],
  drafts_of: (remote: string) => Draft[],
): { remote: string; drafts: Draft[] } | null {
  if (!local) return null;
  const record = retired.find((item) => item.deck === deck && item.copy);
  if (!record) return null;
  const drafts = drafts_of(record.remote);
  return drafts.length > 0 ? { remote: record.remote, drafts } : null;
}

/** The card id a draft of the shared deck `remote` was written on. */
export function draft_card(draft: Draft, remote: string): string | null {
  const prefix = `${remote}/`;
  return draft.document.startsWith(prefix) ? draft.document.slice(prefix.length) : null;
}

/** The decks the learner left whose copy is not in the library, once per shared deck and only
 * with drafts kept from it, for the settings page. */
export function left_drafts(
  retired: readonly RetiredDeck[],
  in_library: (deck: string) => boolean,
  drafts_of: (remote: string) => Draft[],
): { remote: string; title: string | null; drafts: Draft[] }[] {
  const groups: { remote: string; title: string | null; drafts: Draft[] }[] = [];
  for (const item of retired) {
    if (in_library(item.deck) || groups.some((group) => group.remote === item.remote)) continue;
    const drafts = drafts_of(item.remote);
    if (drafts.length > 0) groups.push({ remote: item.remote, title: item.title, drafts });
  }
  return groups;
}

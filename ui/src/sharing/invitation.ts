// An invitation as the invitation overlay shows it, read from the controller's incoming list, and
// the deck that joining answers.
import { BackendError } from '../lib/backend';

export interface Invitation {
  id: string;
  title: string;
  from: { id: string; name: string };
  /** The role offered; anything but "edit" reads as "study". */
  role: 'edit' | 'study';
  cards: number;
}

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The invitation with this id in the incoming list, or null while the list does not hold it. */
export function incoming_invitation(incoming: readonly unknown[], id: string): Invitation | null {
  for (const entry of incoming) {
    const invite = record(entry);
    if (invite === null || invite.id !== id) continue;
    const from = record(invite.from);
    const cards = invite.cards;
    return {
      id,
      title: text(invite.deck_title),
      from: { id: text(from?.id), name: text(from?.name) },
      role: invite.role === 'edit' ? 'edit' : 'study',
      cards: typeof cards === 'number' && Number.isInteger(cards) && cards >= 0 ? cards : 0,
    };
  }
  return null;
}

/** The joined deck: its local id and title. */
export function joined_deck(answer: unknown): { id: string; title: string } {
  const deck = record(answer);
  if (deck === null || typeof deck.id !== 'string' || deck.id === '' || typeof deck.title !== 'string') {
    throw new BackendError('The answer to "join" could not be read.', 'invalid-response');
  }
  return { id: deck.id, title: deck.title };
}

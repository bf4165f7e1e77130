// The library the start-up benchmark and its timeline load: 100 decks of 20 cards.
import type { Deck } from './harness';

export const STARTUP_DECKS = 100;

export function startup_decks(): Deck[] {
  return Array.from({ length: STARTUP_DECKS }, (_, i) => ({
    id: `deck-${i}`,
    title: `Deck ${i}`,
    cards: Array.from({ length: 20 }, (_, j) => ({ id: `c${j}`, question: `Question ${j}`, answer: `Answer ${j}` })),
  }));
}

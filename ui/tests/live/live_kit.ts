// Shared set-up of the live card tests: a page of one account over the played service.
import { vi } from 'vitest';
import { LiveCard, type CardSnapshot, type Limits } from '../../src/live/card';
import { acquireInstance } from '../../src/live/instance';
import { LiveTransport } from '../../src/live/transport';
import { FakeLocks, seeded } from './fake_socket';
import { FakeService } from './fake_service';
import { MemoryStore } from './memory_store';

export const ACCOUNT = 'acct-1';
export const DOC = 'deck-1/card-1';
export const LEAF_A = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
export const LEAF_B = 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb';

export function world(seed = 1) {
  return { service: new FakeService(ACCOUNT, seed), store: new MemoryStore(), locks: new FakeLocks() };
}

export async function page(w: ReturnType<typeof world>, limits: Partial<Limits> = {}) {
  const held = await acquireInstance(ACCOUNT, { store: w.store, locks: w.locks });
  const transport = new LiveTransport({ account: ACCOUNT, open: w.service.open });
  const random = seeded(11);
  return {
    held,
    transport,
    open(document = DOC): LiveCard {
      const card = LiveCard.open({ store: w.store, transport, instance: held, document, random, limits });
      transport.watch(document, card);
      return card;
    },
  };
}

/** Runs virtual time in small steps until the card's snapshot passes the check. */
export async function until(card: LiveCard, check: (s: CardSnapshot) => boolean, limitMs = 120000): Promise<CardSnapshot> {
  for (let spent = 0; spent <= limitMs; spent += 25) {
    if (check(card.snapshot)) return card.snapshot;
    await vi.advanceTimersByTimeAsync(25);
  }
  throw new Error(`the card never got there: ${JSON.stringify(card.snapshot.status)}`);
}

export const isLive = (s: CardSnapshot) => s.status.state === 'live';
export const settledLive = (s: CardSnapshot) => isLive(s) && s.saving === 0 && s.unsent === 0 && s.commands === 0;

export function type(card: LiveCard, leaf: string, text: string, at?: number): void {
  const shared = card.text(leaf);
  shared.insert(at ?? shared.length, text);
}

/** Awaits a promise while virtual time runs. */
export async function settle<T>(promise: Promise<T>, limitMs = 120000): Promise<T> {
  let done = false;
  const watched = promise.finally(() => (done = true));
  for (let spent = 0; !done && spent <= limitMs; spent += 25) await vi.advanceTimersByTimeAsync(25);
  return watched;
}

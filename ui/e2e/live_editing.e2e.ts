// Two learners edit one card of a shared deck live, each in Chromium on a test host of their own,
// against the service double, whose live socket the test plays through the relay (live_service.ts)
// with the page's own yjs. The cards are driven through the interface's controller, as the card
// editor drives them: the live editor of the deck shows the card's document, and the learner's
// typing goes into the card's shared text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import {
  launch_browser,
  LEARNER,
  type Learner,
  ServiceDouble,
  type SharedDeck,
  shared_deck_host,
  type TestHost,
} from './harness';
import { LiveService } from './live_service';

const REMOTE = '5c2b7a10-4d3e-4f6a-9b8c-1d2e3f4a5b6c';
const INVITE = '6d3c8b21-5e4f-4a7b-8c9d-2e3f4a5b6c7d';
const ROW = '8f5eac43-7a6b-4c9d-8ebf-4a5b6c7d8e9f';
const LEAF = '7e4d9c32-6f5a-4b8c-9dae-3f4a5b6c7d8e';
const MEANING = '9a6fbd54-8b7c-4dae-9fc0-5b6c7d8e9fa0';
/** The card as the service describes it: a basic card whose text and English meaning are the
 * leaves LEAF and MEANING. */
const REGISTRY = {
  version: 1,
  root: ROW,
  rows: {
    [ROW]: {
      id: ROW,
      kind: 'Card',
      state: 'published',
      removed: false,
      order: ['text', 'meaning'],
      text: { text: LEAF },
      localized: { meaning: { en: MEANING } },
      lists: {},
      values: {},
    },
  },
};
const DOCUMENT = `${REMOTE}/c1`;
const BO: Learner = { id: 'u2', email: 'bo@example.com', name: 'Bo', token: 'tok_fedcba9876543210' };
const DECK: SharedDeck = {
  remote: REMOTE,
  title: 'Verbs',
  revision: 1,
  cards: [{ id: 'c1', question: 'hablar', answer: 'to speak' }],
  live: true,
};
// Reconnecting after a cut waits out the card's back-off (a few seconds).
const RECONNECT = { timeout: 30_000, intervals: [250] };

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

interface Side {
  host: TestHost;
  context: BrowserContext;
  page: Page;
  deck: string;
  errors: string[];
}

/** The double, the live service with the card's text "hablar", and the two learners' pages, Ann
 * the deck's owner and Bo an editor, each showing the card live. */
async function with_two(body: (ann: Side, bo: Side, live: LiveService, service: ServiceDouble) => Promise<void>) {
  const service = await ServiceDouble.start();
  const live = new LiveService(service);
  live.seed(DOCUMENT, { [LEAF]: 'hablar', [MEANING]: 'to speak' }, REGISTRY);
  live.name(LEARNER.id, LEARNER.name);
  live.name(BO.id, BO.name);
  const sides: Side[] = [];
  try {
    for (const [learner, role] of [
      [LEARNER, 'owner'],
      [BO, 'edit'],
    ] as const) {
      const side = await shared_deck_host(browser, service, learner, { ...DECK, role }, INVITE);
      sides.push(side);
      await show_card(side);
      await expect.poll(() => snapshot(side), RECONNECT).toMatchObject({ state: 'live', text: 'hablar' });
      // The card knows its fields from the registry the service sent.
      expect(await side.page.evaluate(() => (window as any).__card.snapshot.meta?.registry?.root)).toBe(ROW);
    }
    await body(sides[0], sides[1], live, service);
    for (const side of sides) expect(side.errors).toEqual([]);
  } finally {
    for (const side of sides) {
      await side.context.close();
      await side.host.stop();
    }
    await live.stop();
    await service.stop();
  }
}

/** Opens the card's document in the deck's live editor and keeps the card as `window.__card`. */
async function show_card(side: Side): Promise<void> {
  await expect
    .poll(() => side.page.evaluate((deck) => (window as any).__fernwickApp.liveFor(deck) !== null, side.deck))
    .toBe(true);
  const shown = await side.page.evaluate(async ({ deck, card }) => {
    const live = (window as any).__fernwickApp.liveFor(deck);
    (window as any).__card = await live.editor.show(`${live.remote}/${card}`);
    return (window as any).__card !== null;
  }, { deck: side.deck, card: 'c1' });
  expect(shown).toBe(true);
}

/** The card's state, its text, and what it has not saved or sent. */
function snapshot(side: Side): Promise<{ state: string; reason?: string; text: string; unsent: number; saving: number }> {
  return side.page.evaluate((leaf) => {
    const card = (window as any).__card;
    const snap = card.snapshot;
    return {
      state: snap.status.state,
      reason: snap.status.reason,
      text: card.text(leaf).toString(),
      unsent: snap.unsent,
      saving: snap.saving,
    };
  }, LEAF);
}

/** Types `text` at `index` of the card's text, one character per change, as keystrokes come. */
async function type(side: Side, index: number, text: string): Promise<void> {
  await side.page.evaluate(
    ({ leaf, index, text }) => {
      const shared = (window as any).__card.text(leaf);
      [...text].forEach((character, offset) => shared.insert(index + offset, character));
    },
    { leaf: LEAF, index, text },
  );
}

/** Whom the card shows as editing with the learner: names and the leaf of their caret. */
function others(side: Side): Promise<{ name: string; leaf: string | null }[]> {
  return side.page.evaluate(() =>
    (window as any).__card.others.map((other: { name: string; selection: { leaf: string } | null }) => ({
      name: other.name,
      leaf: other.selection?.leaf ?? null,
    })),
  );
}

const saved = (text: string) => ({ state: 'live', text, unsent: 0, saving: 0 });

/** Cuts Ann's live connections while the double refuses new ones. */
async function cut_off(ann: Side, live: LiveService, service: ServiceDouble): Promise<void> {
  await service.control('offline', { offline: true });
  for (const connection of live.connections(LEARNER.id)) await live.drop(connection);
  await expect.poll(() => snapshot(ann)).toMatchObject({ state: 'waiting', reason: 'offline' });
}

describe('two learners editing one shared card live', () => {
  it("shows one learner's typing and caret to the other, and keeps typing made through a cut", async () => {
    await with_two(async (ann, bo, live, service) => {
      await type(ann, 6, ' claro');
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('hablar claro'));
      await expect.poll(() => snapshot(ann)).toMatchObject(saved('hablar claro'));
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar claro');

      // Ann's caret after "hablar" shows in Bo's card as Ann editing that text.
      const caret = live.caret(DOCUMENT, LEAF, 6);
      await ann.page.evaluate(
        ({ leaf, caret }) => (window as any).__card.here({ leaf, anchor: caret, head: caret }),
        { leaf: LEAF, caret },
      );
      await expect.poll(() => others(bo)).toEqual([{ name: 'Ann', leaf: LEAF }]);

      // Bo's typing reaches Ann the same way.
      await type(bo, 0, '¡');
      await expect.poll(() => snapshot(ann)).toMatchObject(saved('¡hablar claro'));

      // The cut: Ann waits offline, Bo stays live; what Ann types meanwhile is kept and, once
      // the double takes connections again, reaches Bo, every character of it.
      await cut_off(ann, live, service);
      expect((await snapshot(bo)).state).toBe('live');
      await type(ann, 13, ' y alto');
      expect(await snapshot(ann)).toMatchObject({ state: 'waiting', text: '¡hablar claro y alto' });
      await service.control('offline', { offline: false });
      await expect.poll(() => snapshot(ann), RECONNECT).toMatchObject(saved('¡hablar claro y alto'));
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('¡hablar claro y alto'));
    });
  }, 120_000);

  it('sends what was typed before a reload once the reloaded page is back', async () => {
    await with_two(async (ann, bo, live, service) => {
      await cut_off(ann, live, service);
      await type(ann, 6, ' bien');
      // The change is stored on the device before the page goes.
      await expect.poll(() => snapshot(ann)).toMatchObject({ saving: 0, unsent: 5 });
      await ann.page.reload();
      await ann.page.locator('[data-page="today"]').waitFor();
      await show_card(ann);
      // The reloaded card still holds the five changes; their text shows once the service's
      // state is back under them.
      await expect.poll(() => snapshot(ann)).toMatchObject({ state: 'waiting', unsent: 5 });
      await service.control('offline', { offline: false });
      await expect.poll(() => snapshot(ann), RECONNECT).toMatchObject(saved('hablar bien'));
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('hablar bien'));
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar bien');
    });
  }, 120_000);

  it('closes the card on signing out and counts the changes not sent', async () => {
    await with_two(async (ann, _bo, live, service) => {
      await cut_off(ann, live, service);
      await type(ann, 6, ' ya');
      await expect.poll(() => snapshot(ann)).toMatchObject({ saving: 0, unsent: 3 });
      const check = await ann.page.evaluate(() => (window as any).__fernwickApp.signOutCheck());
      expect(check).toMatchObject({ account: LEARNER.id, unsent: 3 });
      expect((await snapshot(ann)).state).toBe('closed');
      await service.control('offline', { offline: false });
      expect(await ann.page.evaluate(() => (window as any).__fernwickApp.signOut())).toBe(true);
      expect(await ann.page.evaluate((deck) => (window as any).__fernwickApp.liveFor(deck), ann.deck)).toBeNull();
      // Nothing of it reached the service.
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar');
    });
  }, 120_000);
});

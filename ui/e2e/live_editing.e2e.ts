// Two learners edit one card of a shared deck live, each in Chromium on a test host of their own,
// against the service double, whose live socket the test plays through the relay (live_service.ts)
// with the page's own yjs. Each learner opens the card in the card editor from the deck page and
// types into its fields with the keyboard; the other's editor shows the text, the people editing and
// their caret, and the footer says how the card stands.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import {
  go_to,
  keep_screenshot,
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
// The editor's footer line.
const STATUS = {
  saved: 'Saved',
  offline: 'Offline. You can edit again once you’re back; what you wrote is kept on this PC.',
};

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
 * the deck's owner and Bo an editor, each with the card open in the card editor. */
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
      await open_editor(side);
      await expect.poll(() => status(side), RECONNECT).toBe(STATUS.saved);
      expect(await front(side).inputValue()).toBe('hablar');
      // The card knows its fields from the registry the service sent.
      expect(await side.page.evaluate((deck) => (window as any).__fernwickApp.liveFor(deck).editor.shown.snapshot.meta?.registry?.root, side.deck)).toBe(ROW);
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

const editor = (side: Side) => side.page.locator('[data-editor]');
const front = (side: Side) => editor(side).locator('[name="front"]');
const status = (side: Side) => side.page.locator('[data-live-status]').textContent();

/** Opens the card as a learner does: the deck's page, the card's row, then "Edit" in the viewer;
 * with `fields`, waits for the card's fields (a card opened offline shows them once it is back). */
async function open_editor(side: Side, fields = true): Promise<void> {
  await go_to(side.page, { name: 'deck', id: side.deck });
  await side.page.locator('[data-row="0"]').click();
  // "Edit" edits the card the viewer shows, once it shows one.
  await side.page.locator('[data-viewer] .flashcard').waitFor();
  await side.page.getByRole('button', { name: /^Edit\b/ }).click();
  await (fields ? front(side) : editor(side)).waitFor();
  // The editor is drawn over the viewer it came from.
  expect(await drawn_on_top(editor(side))).toBe(true);
}

/** Whether the element is what the page draws at its middle. The sheets beneath an overlay are
 * inert, which hit testing passes through, so they are taken in for the look. */
function drawn_on_top(element: Locator): Promise<boolean> {
  return element.evaluate((target) => {
    const inert = [...document.querySelectorAll<HTMLElement>('[inert]')];
    for (const each of inert) each.inert = false;
    const box = target.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    for (const each of inert) each.inert = true;
    return hit !== null && target.contains(hit);
  });
}

/** Types `text` with the keyboard at the end of the front field, key by key. */
async function type_at_end(side: Side, text: string): Promise<void> {
  await front(side).click();
  await side.page.keyboard.press('Control+End');
  await side.page.keyboard.type(text);
}

/** Writes `text` at the end of the front field in one input, as a paste or a finished composition
 * does: a field that may not be edited then keeps it whole as one kept text. */
async function write_at_end(side: Side, text: string): Promise<void> {
  await front(side).click();
  await side.page.keyboard.press('Control+End');
  await side.page.keyboard.insertText(text);
}

/** The texts kept on this PC that the editor lists to put back. */
const kept = (side: Side) => side.page.locator('[data-kept] .kept-text').allTextContents();

/** Puts back the one kept text once the card is live again. */
async function put_back(side: Side): Promise<void> {
  await expect.poll(() => status(side), RECONNECT).toBe(STATUS.saved);
  await side.page.locator('[data-kept]').getByRole('button', { name: 'Put back' }).click();
  await expect.poll(() => kept(side)).toEqual([]);
}

/** The state of the card the editor shows, what it has not saved or sent, and the front field. */
async function snapshot(side: Side): Promise<{ state: string; reason?: string; text: string; unsent: number; saving: number }> {
  const card = await side.page.evaluate((deck) => {
    const snap = (window as any).__fernwickApp.liveFor(deck).editor.shown.snapshot;
    return { state: snap.status.state, reason: snap.status.reason, unsent: snap.unsent, saving: snap.saving };
  }, side.deck);
  return { ...card, text: await front(side).inputValue() };
}

const saved = (text: string) => ({ state: 'live', text, unsent: 0, saving: 0 });

/** The names in the editor's "Also editing" list, as their tooltips give them. */
const people = (side: Side) =>
  side.page
    .getByRole('list', { name: 'Also editing' })
    .getByRole('listitem')
    .evaluateAll((items) => items.map((item) => (item as HTMLElement).title));

/** The others' carets drawn over the front field: the name of each caret shown. */
async function carets(side: Side): Promise<string[]> {
  return front(side).evaluate((field) => {
    const overlay = field.nextElementSibling as HTMLElement;
    return [...overlay.querySelectorAll<HTMLElement>('[data-presence]')]
      .filter((group) => group.querySelector<HTMLElement>('[data-presence-caret]')!.style.display !== 'none')
      .map((group) => overlay.querySelector<HTMLElement>(`[data-presence-label="${group.dataset.presence}"]`)!.textContent!.trim());
  });
}

/** Cuts Ann's live connections while the double refuses new ones. */
async function cut_off(ann: Side, live: LiveService, service: ServiceDouble): Promise<void> {
  await service.control('offline', { offline: true });
  for (const connection of live.connections(LEARNER.id)) await live.drop(connection);
  await expect.poll(() => snapshot(ann)).toMatchObject({ state: 'waiting', reason: 'offline' });
  await expect.poll(() => status(ann)).toBe(STATUS.offline);
}

describe('two learners editing one shared card live in the card editor', () => {
  it("shows one learner's typing and caret to the other, and keeps what was written through a cut", async () => {
    await with_two(async (ann, bo, live, service) => {
      await type_at_end(ann, ' claro');
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('hablar claro'));
      await expect.poll(() => snapshot(ann)).toMatchObject(saved('hablar claro'));
      await expect.poll(() => status(ann)).toBe(STATUS.saved);
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar claro');

      // Bo's editor lists Ann as also editing and draws her caret in the front field.
      await expect.poll(() => people(bo)).toEqual(['Ann']);
      await expect.poll(() => carets(bo)).toEqual(['Ann']);
      await keep_screenshot(bo.page, 'live-editor-other-caret');

      // Bo's typing reaches Ann the same way.
      await front(bo).click();
      await bo.page.keyboard.press('Control+Home');
      await bo.page.keyboard.type('¡');
      await expect.poll(() => snapshot(ann)).toMatchObject(saved('¡hablar claro'));

      // The cut: Ann waits offline, Bo stays live. Ann's field keeps its text but takes no edit
      // meanwhile; what she writes is kept on this PC and, once the double takes connections
      // again and she puts it back, reaches Bo, every character of it.
      await cut_off(ann, live, service);
      expect((await snapshot(bo)).state).toBe('live');
      expect(await front(ann).inputValue()).toBe('¡hablar claro');
      await write_at_end(ann, ' y alto');
      await expect.poll(() => kept(ann)).toEqual(['¡hablar claro y alto']);
      expect(await snapshot(ann)).toMatchObject({ state: 'waiting', text: '¡hablar claro' });
      await keep_screenshot(ann.page, 'live-editor-offline');
      await service.control('offline', { offline: false });
      await put_back(ann);
      await expect.poll(() => snapshot(ann), RECONNECT).toMatchObject(saved('¡hablar claro y alto'));
      await expect.poll(() => status(ann)).toBe(STATUS.saved);
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('¡hablar claro y alto'));
      expect(live.text(DOCUMENT, LEAF)).toBe('¡hablar claro y alto');
    });
  }, 120_000);

  it('keeps what was written before a reload and sends it once the reloaded page is back', async () => {
    await with_two(async (ann, bo, live, service) => {
      await cut_off(ann, live, service);
      await write_at_end(ann, ' bien');
      // The text is kept on the device before the page goes.
      await expect.poll(() => kept(ann)).toEqual(['hablar bien']);
      await ann.page.reload();
      await ann.page.locator('[data-page="today"]').waitFor();
      await open_editor(ann, false);
      // The reopened editor still lists it, and it reaches Bo once put back.
      await expect.poll(() => kept(ann)).toEqual(['hablar bien']);
      await expect.poll(() => status(ann), RECONNECT).toBe(STATUS.offline);
      await service.control('offline', { offline: false });
      await put_back(ann);
      await expect.poll(() => snapshot(ann), RECONNECT).toMatchObject(saved('hablar bien'));
      await expect.poll(() => snapshot(bo)).toMatchObject(saved('hablar bien'));
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar bien');
    });
  }, 120_000);

  it('closes the editor on signing out and counts the text not sent', async () => {
    await with_two(async (ann, _bo, live, service) => {
      await cut_off(ann, live, service);
      await write_at_end(ann, ' ya');
      await expect.poll(() => kept(ann)).toEqual(['hablar ya']);
      // Signing out first asks what is still unsent, which closes the card and so the editor.
      const check = await ann.page.evaluate(() => (window as any).__fernwickApp.signOutCheck());
      expect(check).toMatchObject({ account: LEARNER.id, unsent: 1 });
      await editor(ann).waitFor({ state: 'detached' });
      await service.control('offline', { offline: false });

      // The account panel's question counts it; signing out keeps it on this PC, unsent.
      await go_to(ann.page, { name: 'settings' });
      await ann.page.getByRole('button', { name: 'Sign out' }).click();
      const question = ann.page.getByRole('alertdialog');
      await question.waitFor();
      expect(await question.locator('p').first().textContent()).toBe('1 change to a shared card hasn’t reached fernwick.app yet.');
      await keep_screenshot(ann.page, 'live-editor-sign-out-question');
      await question.getByRole('button', { name: 'Sign out', exact: true }).click();
      await expect.poll(() => ann.page.evaluate(() => (window as any).__fernwickApp.accountId)).toBeNull();
      expect(await ann.page.evaluate((deck) => (window as any).__fernwickApp.liveFor(deck), ann.deck)).toBeNull();
      // Nothing of it reached the service.
      expect(live.text(DOCUMENT, LEAF)).toBe('hablar');
    });
  }, 120_000);
});

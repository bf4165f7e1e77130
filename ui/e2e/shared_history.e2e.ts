// A shared deck's deleted cards, editing history and study link in Chromium against the real native
// side and the service double's shared-deck state: the learner joins the deck the double offers,
// then restores and purges deleted cards, restores saved versions, and publishes a study link and
// removes people who joined by it. The double applies every change once and keeps its answer, so a
// resend after a lost answer is compared through the requests it recorded.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import {
  basic_cards,
  go_to,
  join_shared_deck,
  keep_screenshot,
  launch_browser,
  ServiceDouble,
  type SharedDeck,
  TestHost,
  with_app,
} from './harness';

const REMOTE = '0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c';
const INVITE = '2d1c4e6a-3b5f-4a7c-8d8e-9f0a1b2c3d4e';
const SESSION = '5e1f0c3a-8d2b-4c6e-9a7f-0b1c2d3e4f50';
const DECK: SharedDeck = { remote: REMOTE, title: 'Verbs', revision: 4, cards: basic_cards(3) };
const DELETED = [
  { id: 't1', question: 'Deleted question 1', answer: 'Deleted answer 1' },
  { id: 't2', question: 'Deleted question 2', answer: 'Deleted answer 2' },
];
/** One editing session that changed the first two cards; their saved versions. */
const SAVED = [
  { id: 'c1', question: 'Old question 1', answer: 'Old answer 1' },
  { id: 'c2', question: 'Old question 2', answer: 'Old answer 2' },
];
const MEMBERS = [
  { user: 'u7', grant: '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', name: 'Cy' },
  { user: 'u8', grant: '8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', name: 'Di' },
  { user: 'u9', grant: '9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d', name: 'Ed', independent: true },
];

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

interface Joined {
  page: Page;
  service: ServiceDouble;
  host: TestHost;
  library: string;
  file: string;
}

/** A host signed in at a fresh double whose state holds DECK (the learner in `role`), its deleted
 * cards, one editing session and the people who joined by link; the learner joins the deck and its
 * deck page opens. */
async function with_shared_deck(role: 'owner' | 'edit', body: (joined: Joined) => Promise<void>): Promise<void> {
  const service = await ServiceDouble.start();
  try {
    const options = await service.sign_in();
    await service.offer_deck({ ...DECK, role });
    await service.control('decks/seed', {
      remote: REMOTE,
      title: DECK.title,
      role,
      revision: DECK.revision,
      cards: DECK.cards,
      deleted: DELETED,
      sessions: [{ id: SESSION, cards: SAVED }],
      members: MEMBERS,
    });
    await with_app(browser, { host: options }, async (page, host, library) => {
      const joined = await join_shared_deck(host, INVITE);
      await go_to(page, { name: 'deck', id: joined.id });
      await body({ page, service, host, library, file: joined.file });
    });
  } finally {
    await service.stop();
  }
}

async function open_from_menu(page: Page, item: 'Deleted cards' | 'Editing history'): Promise<Locator> {
  await page.getByRole('button', { name: 'Deck actions' }).click({ timeout: 15_000 });
  await page.getByRole('menuitem', { name: item }).click();
  await page.getByRole('dialog', { name: item }).waitFor();
  // The dialog's title follows its step, so it is found by its content from here on.
  const content = item === 'Deleted cards' ? '[data-trash]' : '[data-history]';
  return page.getByRole('dialog').filter({ has: page.locator(content) });
}

/** The double's recorded requests under the deck's service path `segment`. */
async function recorded(service: ServiceDouble, segment: string): Promise<{ method: string; body: string }[]> {
  const requests = (await service.control('requests')) as { method: string; target: string; body: string }[];
  return requests.filter((request) => request.target === `/api/v1/sharing/decks/${REMOTE}/${segment}`);
}

/** Asks the double's deck route `segment` directly (a POST of `body` when given), as another
 * member's program would. */
async function deck_route<T>(service: ServiceDouble, segment: string, body?: unknown): Promise<T> {
  const init = body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) };
  const response = await fetch(`${service.url}/api/v1/sharing/decks/${REMOTE}/${segment}`, init);
  return (await response.json()) as T;
}

/** The card ids of the deck's file in the library. */
function file_cards(library: string, file: string): string[] {
  return (JSON.parse(readFileSync(join(library, file), 'utf8')) as { cards: { id: string }[] }).cards.map((card) => card.id);
}

const status = (dialog: Locator, kind: 'trash' | 'history') => dialog.locator(`[data-${kind}-status]`);

describe('deleted cards on the service double', () => {
  it('restores a card, says when it was deleted again, and resends a lost restore unchanged', async () => {
    await with_shared_deck('owner', async ({ page, service, library, file }) => {
      const dialog = await open_from_menu(page, 'Deleted cards');
      await expect.poll(() => dialog.locator('h2').textContent()).toBe('Deleted cards');
      await expect.poll(() => dialog.locator('[data-trash-count]').textContent()).toBe('2');
      await dialog.getByText('Restore a card for everyone in this deck. Deleted cards are kept for 30 days.').waitFor();
      await keep_screenshot(page, 'shared-trash-list');

      await dialog.locator('[data-trash-row="t1"]').click();
      await dialog.locator('[data-trash-restore]').click();
      await expect.poll(() => status(dialog, 'trash').textContent()).toBe('Card restored.');
      await expect.poll(() => dialog.locator('[data-trash-count]').textContent()).toBe('1');
      // The library's copy follows the deck the service answered with.
      await expect.poll(() => file_cards(library, file)).toEqual(['c1', 'c2', 'c3', 't1']);

      // Another member deletes the card again before the answer: the deck it answers with lacks it.
      await service.control('decks/delete-again', { remote: REMOTE });
      await dialog.locator('[data-trash-row="t2"]').click();
      await dialog.locator('[data-trash-restore]').click();
      await expect
        .poll(() => status(dialog, 'trash').textContent())
        .toBe('Restoration confirmed. This card has since been deleted again.');

      // The restore of t1's next deletion is applied but its answer is lost.
      await service.control('decks/delete-card', { remote: REMOTE, card_id: 't1' });
      await dialog.locator('[data-trash-refresh]').click();
      await service.control('decks/lose-answers', { remote: REMOTE, count: 1 });
      await dialog.locator('[data-trash-row="t1"]').click();
      await dialog.locator('[data-trash-restore]').click();
      await expect
        .poll(() => status(dialog, 'trash').textContent(), { timeout: 20_000 })
        .toBe('No confirmation received. Try again sends the exact same request.');
      await keep_screenshot(page, 'shared-trash-unsent');
      await dialog.locator('[data-trash-retry]').click();
      await expect.poll(() => status(dialog, 'trash').textContent(), { timeout: 20_000 }).toBe('Card restored.');

      const restores = await recorded(service, 'restore-card');
      const last = restores.slice(-2);
      expect(last).toHaveLength(2);
      expect(last[1].body).toBe(last[0].body);
      const sent = JSON.parse(last[0].body) as { operation_id: string; card_id: string };
      expect(sent.card_id).toBe('t1');
      expect(restores.filter((request) => JSON.parse(request.body).operation_id === sent.operation_id)).toHaveLength(2);
      // Applied once: t1 left the trash at revision 5 (seeded at 2, restored, deleted, restored), so
      // deleting it once more makes 6.
      await expect.poll(() => dialog.locator('[data-trash-row="t1"]').count()).toBe(0);
      await service.control('decks/delete-card', { remote: REMOTE, card_id: 't1' });
      const trash = await deck_route<{ cards: { id: string; revision: number }[] }>(service, 'trash');
      expect(trash.cards.find((card) => card.id === 't1')?.revision).toBe(6);
    });
  });

  it('lets the owner delete every recoverable copy permanently', async () => {
    await with_shared_deck('owner', async ({ page }) => {
      const dialog = await open_from_menu(page, 'Deleted cards');
      await dialog.locator('[data-trash-review-all]').click();
      await expect.poll(() => dialog.locator('[data-trash-review-count]').textContent()).toBe('2');
      await keep_screenshot(page, 'shared-trash-review');
      await dialog.locator('[data-trash-purge]').click();
      await expect.poll(() => status(dialog, 'trash').textContent()).toBe('Selected recoverable copies deleted.');
      await dialog.locator('[data-trash-empty]').waitFor();
    });
  });

  it('shows an editor no permanent deletion', async () => {
    await with_shared_deck('edit', async ({ page }) => {
      const dialog = await open_from_menu(page, 'Deleted cards');
      await dialog.locator('[data-trash-row="t1"]').waitFor();
      expect(await dialog.locator('[data-trash-review-all]').count()).toBe(0);
      await dialog.locator('[data-trash-row="t1"]').click();
      await dialog.locator('[data-trash-restore]').waitFor();
      expect(await dialog.locator('[data-trash-delete-one]').count()).toBe(0);
      expect(await dialog.getByText('Delete permanently').count()).toBe(0);
    });
  });
});

describe('editing history on the service double', () => {
  it('restores one saved version for everyone', async () => {
    await with_shared_deck('edit', async ({ page, service }) => {
      const dialog = await open_from_menu(page, 'Editing history');
      await dialog.locator(`[data-history-session="${SESSION}"]`).click();
      await dialog.locator('[data-history-row="c1"]').click();
      await dialog.locator('[data-history-main="review-restoration"]').click();
      await dialog.locator('[data-history-main="restore-card"]').click();
      await expect
        .poll(() => status(dialog, 'history').textContent())
        .toBe('Restoration confirmed. Newer edits may already exist.');
      await keep_screenshot(page, 'shared-history-restored');
      const now = await deck_route<{ current: { card: { text: string }; revision: number } }>(service, 'history-preview', {
        session_id: SESSION,
        card_id: 'c1',
      });
      expect(now.current.card.text).toBe('Old question 1');
      expect(now.current.revision).toBe(2);
      expect(await recorded(service, 'restore-history-card')).toHaveLength(1);
    });
  });

  it('asks to review a selection again when a chosen card was deleted meanwhile', async () => {
    await with_shared_deck('edit', async ({ page, service }) => {
      const dialog = await open_from_menu(page, 'Editing history');
      await dialog.locator(`[data-history-session="${SESSION}"]`).click();
      await dialog.locator('[data-history-select]').click();
      await dialog.locator('[data-history-check="c1"]').check();
      await dialog.locator('[data-history-check="c2"]').check();
      await service.control('decks/delete-card', { remote: REMOTE, card_id: 'c2' });
      await dialog.getByRole('button', { name: 'Review selected' }).click();
      await expect
        .poll(() => status(dialog, 'history').textContent())
        .toBe('Some cards changed or are no longer available. Review the latest selection before restoring.');
      const restore = dialog.getByRole('button', { name: 'Restore selected' });
      expect(await restore.isDisabled()).toBe(true);
      await keep_screenshot(page, 'shared-history-selection-changed');
      expect(await recorded(service, 'restore-history-cards')).toHaveLength(0);
    });
  });

  it('locks when the deck is opened in another context mid-way', async () => {
    await with_shared_deck('edit', async ({ page, host }) => {
      const dialog = await open_from_menu(page, 'Editing history');
      const session = dialog.locator(`[data-history-session="${SESSION}"]`);
      await session.waitFor();
      // The library moves to another folder while the dialog is open: its next request belongs to
      // the context the dialog was opened in, which is no longer the host's.
      const elsewhere = join(host.data, 'elsewhere');
      mkdirSync(elsewhere);
      const settings = (await host.invoke('settings')).value as Record<string, unknown>;
      expect(await host.invoke('save_settings', { settings: { ...settings, library: elsewhere } })).toMatchObject({ ok: true });
      await session.click();
      await expect
        .poll(() => status(dialog, 'history').textContent())
        .toBe('This deck or account changed. Close and open it again.');
      // Locked: nothing more can be asked of the service from this dialog.
      expect(await dialog.locator('[data-history-select]').isDisabled()).toBe(true);
      expect(await dialog.locator('[data-history-main="refresh"]').isDisabled()).toBe(true);
      await keep_screenshot(page, 'shared-history-other-context');
    });
  });
});

describe('the study link on the service double', () => {
  it('publishes two sample cards, copies the link and removes people who joined by it', async () => {
    await with_shared_deck('owner', async ({ page, host, service }) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
      await page.getByRole('button', { name: 'Share', exact: true }).click({ timeout: 15_000 });
      const link = page.locator('[data-study-link]');
      await link.waitFor({ timeout: 15_000 });
      await link.getByRole('button', { name: 'Create study link' }).click();
      // A chosen card moves to the chosen list, checked there.
      await link.locator('[data-study-link-card="c1"]').click();
      await link.locator('[data-study-link-card="c2"]').click();
      await expect.poll(() => link.locator('[data-study-link-count]').textContent()).toBe('Selected: 2 / 3');
      await link.getByRole('button', { name: 'Review public preview' }).click();
      await link.getByLabel('Make this preview visible to anyone with the link').check();
      await link.getByRole('button', { name: 'Publish preview' }).click();
      await link.getByText('Study link is active').waitFor();
      const published = JSON.parse((await recorded(service, 'publish-link'))[0].body) as { card_ids: string[] };
      expect(published.card_ids).toEqual(['c1', 'c2']);
      const url = await link.locator('[data-study-link-url]').inputValue();
      expect(url).toMatch(/^https:\/\/fernwick\.app\/join\/#[A-Za-z0-9_-]{43}$/);
      await link.getByRole('button', { name: 'Copy link' }).click();
      await link.getByRole('button', { name: 'Link copied' }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(url);
      await keep_screenshot(page, 'shared-study-link-active');

      await link.getByRole('button', { name: 'Review link access' }).click();
      const members = link.locator('[data-link-members]');
      await members.locator('[data-link-member="u7"] input').check();
      await members.locator('[data-link-member="u8"] input').check();
      await members.getByRole('button', { name: 'Review selection' }).click();
      await members.getByRole('button', { name: 'Remove access' }).click();
      await expect.poll(() => members.locator('[data-link-receipt]').first().textContent()).toBe('Access removed for 2.');
      await keep_screenshot(page, 'shared-study-link-removed');
      const removal = JSON.parse((await recorded(service, 'remove-link-members'))[0].body) as {
        targets: { user: string }[];
      };
      expect(removal.targets.map((target) => target.user)).toEqual(['u7', 'u8']);
      const listed = await deck_route<{ members: { user: string }[] }>(service, 'link-members');
      expect(listed.members.map((member) => member.user)).toEqual(['u9']);
    });
  });
});

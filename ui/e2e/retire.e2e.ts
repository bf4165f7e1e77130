// Stopping sharing in Chromium against the real native side and the service double: the owner
// shares a deck, then stops sharing it from the share panel, and the deck is a local deck again.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { basic_cards, go_to, launch_browser, open_page_at, ServiceDouble, TestHost } from './harness';

const TOKEN = 'tok_0123456789abcdef';
const ANN = { id: 'u1', email: 'ann@example.com', name: 'Ann' };
const REMOTE = '0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c';

/** The service's answer for the shared deck, as it keeps it. */
const SHARED_DECK = {
  id: REMOTE,
  deck: {
    format: 2,
    id: 'remote-deck',
    title: 'Verbs',
    language: 'en',
    cards: basic_cards(2).map((card) => ({ id: card.id, kind: 'basic', text: card.question, meaning: { en: card.answer } })),
  },
  revision: 1,
  card_revisions: { c1: 1, c2: 1 },
  sharing: { role: 'owner', language_workflow: false },
};

describe('stopping sharing', () => {
  let browser: Browser;
  let service: ServiceDouble;
  let seed: string;
  let answer: (route: string, body: unknown) => Promise<unknown>;
  beforeAll(async () => {
    browser = await launch_browser();
    service = await ServiceDouble.start();
    await service.control('accounts', ANN);
    await service.control('sessions', { token: TOKEN, account: ANN.id });
    answer = async (route: string, body: unknown) =>
      service.control('script', { route: `/api/v1/sharing${route}`, status: 200, body: JSON.stringify(body) });
    await answer('', { decks: [], invites: [] });
    await answer('/create', SHARED_DECK);
    await answer(`/decks/${REMOTE}`, SHARED_DECK);
    await answer(`/decks/${REMOTE}/stop`, {});
    seed = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
    writeFileSync(join(seed, 'session.json'), JSON.stringify({ version: 1, session: { token: TOKEN, account: ANN } }));
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    rmSync(seed, { recursive: true, force: true });
  });

  it('ends with the deck only on this PC again', async () => {
    const host = await TestHost.start({ decks: [{ id: 'verbs', title: 'Verbs', cards: basic_cards(2) }] }, [
      '--service',
      service.url,
      '--credential-seed',
      join(seed, 'session.json'),
    ]);
    const { context, page, errors } = await open_page_at(browser, host);
    try {
      await page.locator('[data-page="today"]').waitFor();
      await expect
        .poll(async () => ((await host.invoke('account')).value as { state?: string } | null)?.state, { timeout: 10_000 })
        .toBe('signed_in');
      await go_to(page, { name: 'deck', id: 'verbs' });
      await page.getByRole('button', { name: 'Share', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Share “Verbs”' });
      await dialog.locator('[data-share-start]').click();
      await dialog.getByText('Shared. Nobody can open it until you invite them.').waitFor();
      // The account's list names the deck from now on.
      await answer('', { decks: [{ id: REMOTE }], invites: [] });

      await dialog.locator('[data-share-retire]').click();
      await dialog
        .getByText('Everyone else loses access, and the shared copy on fernwick.app is deleted.', { exact: false })
        .waitFor();
      const buttons = dialog.locator('footer button');
      expect((await buttons.allTextContents()).map((text) => text.trim())).toEqual(['Cancel', 'Stop sharing']);
      await dialog.locator('[data-retire-button="final"]').click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByText('Sharing stopped. The deck is only on this PC again.').waitFor();

      const stops = ((await service.control('requests')) as { method: string; target: string }[]).filter(
        (request) => request.target === `/api/v1/sharing/decks/${REMOTE}/stop`,
      );
      expect(stops.map((request) => request.method)).toEqual(['POST']);
      const state = async () => {
        const view = await host.invoke('sharing_request', { action: 'view', deck: 'verbs', input: null });
        return (view.value as { state?: string } | null)?.state;
      };
      await expect.poll(state).toBe('local');
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

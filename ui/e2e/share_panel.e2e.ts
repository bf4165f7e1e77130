// The share panel in Chromium against the real native side: a local deck's sharing view read
// through the sharing actions while no account is signed in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { basic_cards, go_to, launch_browser, with_app } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe('the share panel', () => {
  it('asks a signed-out learner to sign in before sharing a local deck, and closes on Cancel', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] }, async (page) => {
      await go_to(page, { name: 'deck', id: 'd' });
      await page.getByRole('button', { name: 'Share', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Sign in to share' });
      await dialog.waitFor();
      await dialog
        .getByText('Sharing needs an account, so the people you invite know it’s you.', { exact: false })
        .waitFor();
      const buttons = dialog.locator('footer button');
      expect((await buttons.allTextContents()).map((text) => text.trim())).toEqual(['Cancel', 'Sign in']);
      await buttons.first().click();
      await dialog.waitFor({ state: 'detached' });
      // The deck page shows no sharing block for a deck that is not shared.
      expect(await page.locator('[data-deck-sharing]').count()).toBe(0);
    });
  });
});

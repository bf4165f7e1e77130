// The card editor and the import sheet with motion on, as a learner sees them by default: their
// dialogs follow their size (the window's, their content's) without a resize observer changing,
// in its own notification, a size it observes (which the engines report as "ResizeObserver loop
// completed with undelivered notifications").
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { basic_cards, close_context, launch_browser, TestHost } from './harness';

let browser: Browser;
let host: TestHost;
let sources: string;
beforeAll(async () => {
  [browser, host] = await Promise.all([
    launch_browser(),
    TestHost.start({ decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }], settings: { languages: ['en'] } }),
  ]);
  sources = mkdtempSync(join(tmpdir(), 'fernwick-resize-'));
}, 60_000);
afterAll(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(sources, { recursive: true, force: true });
});

/** A page with motion on whose error events are kept in `__errorEvents`, on the today page. */
async function open_moving_page(): Promise<{ page: Page; close: () => Promise<void> }> {
  const context = await browser.newContext({ locale: 'en-GB', reducedMotion: 'no-preference', viewport: { width: 1180, height: 760 } });
  await context.addInitScript(() => {
    const messages: string[] = [];
    window.addEventListener('error', (event) => messages.push(event.message), true);
    Object.assign(window, { __errorEvents: messages });
  });
  const page = await context.newPage();
  await page.goto(`${host.origin}/native.html`);
  await page.locator('[data-page="today"]').waitFor();
  return { page, close: () => close_context(context) };
}

async function open_overlay(page: Page, overlay: unknown): Promise<void> {
  await page.evaluate((next) => {
    (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = next;
  }, overlay);
}

const error_events = (page: Page) => page.evaluate(() => (window as unknown as { __errorEvents: string[] }).__errorEvents);

describe('dialogs that follow their size', () => {
  it('the card editor follows the window down to its smallest size without a resize loop', async () => {
    const { page, close } = await open_moving_page();
    try {
      await open_overlay(page, { name: 'editor', deck: 'd', entry: null });
      await page.getByRole('dialog').waitFor();
      await page.waitForTimeout(400);
      // The wide dialog takes the window's width less its margins there.
      await page.setViewportSize({ width: 880, height: 580 });
      await page.waitForTimeout(600);
      expect(await error_events(page)).toEqual([]);
    } finally {
      await close();
    }
  });

  it('the import sheet widens for its preview without a resize loop', async () => {
    const file = join(sources, 'words.csv');
    writeFileSync(file, 'Front,Back\napple,Apfel\npear,Birne\n');
    await host.answer_dialogs([`path ${file}`]);
    const { page, close } = await open_moving_page();
    try {
      await open_overlay(page, { name: 'import', target: null, text: null, review: null });
      const sheet = page.locator('[data-import]');
      await sheet.getByRole('button', { name: 'Choose a file' }).click();
      await sheet.locator('[name="title"]').waitFor();
      await page.waitForTimeout(600);
      expect(await error_events(page)).toEqual([]);
    } finally {
      await close();
    }
  });
});

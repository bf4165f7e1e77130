// The import sheet in Chromium against the real import commands: a CSV file chosen through the
// test host's dialog queue becomes a new deck file; a pasted text the native side refuses shows
// as the source's error.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launch_browser, open_page_at, TestHost } from './harness';

let browser: Browser;
let host: TestHost;
let sources: string;
beforeAll(async () => {
  [browser, host] = await Promise.all([launch_browser(), TestHost.start({ settings: { languages: ['en'] } })]);
  sources = mkdtempSync(join(tmpdir(), 'fernwick-import-'));
}, 60_000);
afterAll(async () => {
  await browser?.close();
  await host?.stop();
  rmSync(sources, { recursive: true, force: true });
});

async function deck_files(): Promise<{ title: string; cards: unknown[] }[]> {
  const library = join(host.data, 'library');
  for (let i = 0; i < 200; i += 1) {
    const files = readdirSync(library).filter((name) => name.endsWith('.json') && !name.endsWith('.schema.json'));
    if (files.length > 0) return files.map((name) => JSON.parse(readFileSync(join(library, name), 'utf8')));
    await new Promise((done) => setTimeout(done, 50));
  }
  return [];
}

describe('the import sheet', () => {
  it('reviews a chosen CSV file, renames the deck and imports its cards', async () => {
    const file = join(sources, 'words.csv');
    writeFileSync(file, 'Front,Back\napple,Apfel\npear,Birne\nplum,Pflaume\n');
    await fetch(`${host.origin}/__test/dialogs`, { method: 'POST', body: `path ${file}\n` });
    const { context, page, errors } = await open_page_at(browser, host);
    try {
      await page.locator('[data-page="today"]').waitFor();
      await page.evaluate(() => {
        (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = {
          name: 'import', target: null, text: null, review: null,
        };
      });
      const sheet = page.locator('[data-import]');
      await sheet.locator('[name="paste"]').fill('{"format": 3, "id": ');
      await page.keyboard.press('Control+Enter');
      const status = page.locator('.dialog footer [role="status"]');
      await expect.poll(async () => (await status.textContent())?.trim()).toMatch(/^not valid JSON/);
      // The footer says what is wrong with the whole text; the list does not say it again.
      expect(await sheet.locator('.problems li').allTextContents()).toEqual([]);
      expect(await sheet.getByRole('button', { name: 'Choose a file' }).isVisible()).toBe(true);
      await sheet.getByRole('button', { name: 'Choose a file' }).click();
      const name = sheet.locator('[name="title"]');
      await name.waitFor();
      await name.fill('Fruit');
      const commit = page.getByRole('button', { name: 'Import 3 cards' });
      await expect.poll(() => commit.isEnabled()).toBe(true);
      await commit.click();
      await page.getByText('Imported Fruit · 3 cards', { exact: true }).waitFor();
      const [deck] = await deck_files();
      expect(deck.title).toBe('Fruit');
      expect(deck.cards).toHaveLength(3);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

// The card editor and the deck dialogs in Chromium against the real native side: every save
// lands in a deck file of the test host's library, which the tests read back.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { basic_cards, launch_browser, type TestHost, with_app, write_library_file } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

/** The decks of a library folder as their files hold them, polled until `ready` says so. */
async function decks_when(library: string, ready: (decks: DeckFile[]) => boolean): Promise<DeckFile[]> {
  const read = () =>
    readdirSync(library)
      .filter((name) => name.endsWith('.json') && !name.endsWith('.schema.json'))
      .map((name) => JSON.parse(readFileSync(join(library, name), 'utf8')) as DeckFile);
  for (let i = 0; i < 200; i += 1) {
    const decks = read();
    if (ready(decks)) return decks;
    await new Promise((done) => setTimeout(done, 50));
  }
  return read();
}

interface DeckFile {
  id: string;
  title: string;
  language: string;
  answer_languages?: string[];
  cards: { id: string; text: string; meaning?: Record<string, string> }[];
}

/** Sets the controller's overlay, as the deck page and the card viewer do. */
async function open_overlay(page: Page, overlay: unknown): Promise<void> {
  await page.evaluate((value) => {
    (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = value;
  }, overlay);
}

const editor = (page: Page) => page.locator('[data-editor]');
const toast = (page: Page, text: string) => page.getByText(text, { exact: true });

// The answer of deck "a"'s first card as the library shows it (null when the deck has no card).
async function shown_answer(host: TestHost): Promise<string | null> {
  const shown = await host.invoke('deck', { id: 'a' });
  const cards = (shown.value as { cards: { card: { meaning?: { en?: string } } }[] }).cards;
  return cards.length === 0 ? null : (cards[0].card.meaning?.en ?? null);
}

describe('the card editor', () => {
  it('creates "My cards" in a library without decks and saves the card into it', async () => {
    await with_app(browser, {}, async (page, _host, library) => {
      await open_overlay(page, { name: 'editor', deck: '', entry: null });
      await editor(page).locator('[name="front"]').fill('Ça va?');
      await editor(page).locator('[name="answer"]').fill('How are you?');
      await page.keyboard.press('Control+Enter');
      await toast(page, 'Added to My cards').waitFor();
      const [deck] = await decks_when(library, (decks) => decks.some((d) => d.cards?.length === 1));
      expect(deck.title).toBe('My cards');
      expect(deck.cards).toEqual([expect.objectContaining({ id: 'ca-va', text: 'Ça va?', meaning: { en: 'How are you?' } })]);
    });
  });

  it('opens the remembered deck on Ctrl+N and accepts a repeated save that already reached the file', async () => {
    const fixture = { decks: [{ id: 'a', title: 'Alpha' }, { id: 'b', title: 'Beta' }] };
    await with_app(browser, fixture, async (page, _host, library) => {
      // The first answer to save_card is lost on its way back; the card is in the file.
      let lost = false;
      await page.route('**/__fernwick/invoke/save_card', async (route) => {
        const response = await route.fetch();
        if (lost) return route.fulfill({ response });
        lost = true;
        await route.fulfill({ response, json: { ok: false, error: { code: 'io', message: 'The answer was lost.' } } });
      });
      await page.keyboard.press('Control+n');
      await editor(page).locator('select').selectOption('b');
      await editor(page).locator('[name="front"]').fill('Hello there');
      await editor(page).locator('[name="answer"]').fill('Hallo');
      await page.keyboard.press('Control+Enter');
      await page.getByText('The answer was lost.').waitFor();
      await page.keyboard.press('Control+Enter');
      await toast(page, 'Added to Beta').waitFor();
      const decks = await decks_when(library, () => true);
      expect(decks.find((d) => d.id === 'b')!.cards.map((card) => card.id)).toEqual(['hello-there']);

      await page.keyboard.press('Control+n');
      await expect.poll(() => editor(page).locator('select').inputValue()).toBe('b');
    });
  });

  it('offers their version or mine after a change on disk, and says when the card is gone', async () => {
    const card = { id: 'c1', kind: 'basic', text: 'Question 1', meaning: { en: 'Answer 1' } };
    const file = (cards: unknown[]) => ({ format: 2, id: 'a', title: 'Alpha', language: 'en', cards });
    await with_app(browser, { decks: [{ id: 'a', title: 'Alpha', cards: basic_cards(1) }] }, async (page, host, library) => {
      const answered = await host.invoke('deck', { id: 'a' });
      const entry = (answered.value as { cards: { card: unknown; revision: string }[] }).cards[0];
      await open_overlay(page, { name: 'editor', deck: 'a', entry });
      write_library_file(library, 'a.json', file([{ ...card, meaning: { en: 'Changed on disk' } }]));
      // "Load their version" loads the version the library shows: wait for the watcher to see it.
      await expect.poll(() => shown_answer(host)).toBe('Changed on disk');
      await editor(page).locator('[name="answer"]').fill('Mine');
      await page.keyboard.press('Control+Enter');
      await page.getByRole('button', { name: 'Load their version' }).click();
      await expect.poll(() => editor(page).locator('[name="answer"]').inputValue()).toBe('Changed on disk');

      await editor(page).locator('[name="answer"]').fill('Mine again');
      write_library_file(library, 'a.json', file([{ ...card, meaning: { en: 'Changed twice' } }]));
      // "Keep mine" saves over the version the library shows, so the watcher must have seen the change.
      await expect.poll(() => shown_answer(host)).toBe('Changed twice');
      await page.keyboard.press('Control+Enter');
      await page.getByRole('button', { name: 'Keep mine' }).click();
      await toast(page, 'Card saved').waitFor();
      const [saved] = await decks_when(library, (decks) => decks[0].cards[0].meaning?.en === 'Mine again');
      expect(saved.cards[0].meaning).toEqual({ en: 'Mine again' });

      const again = await host.invoke('deck', { id: 'a' });
      await open_overlay(page, { name: 'editor', deck: 'a', entry: (again.value as { cards: unknown[] }).cards[0] });
      write_library_file(library, 'a.json', file([]));
      await expect.poll(() => shown_answer(host)).toBe(null);
      await editor(page).locator('[name="answer"]').fill('Gone?');
      await page.keyboard.press('Control+Enter');
      await page.getByRole('button', { name: 'Load their version' }).click();
      await page.getByText('This card was deleted meanwhile.').waitFor();
    });
  });
});

describe('the deck dialogs', () => {
  it('creates a deck with the defaults and opens its page, named by the dialog', async () => {
    await with_app(browser, { settings: { languages: ['en'], learning_language: 'ko' } }, async (page, _host, library) => {
      await page.getByRole('button', { name: 'New deck' }).first().click();
      const dialog = page.locator('[data-new-deck]');
      await dialog.locator('[name="title"]').fill('');
      await page.getByRole('button', { name: 'Create deck' }).click();
      await dialog.getByText('A deck needs a name.').waitFor();
      await dialog.locator('[name="title"]').fill('Korean verbs');
      await page.getByRole('button', { name: 'Create deck' }).click();
      const [deck] = await decks_when(library, (decks) => decks.length === 1);
      expect(deck).toMatchObject({ title: 'Korean verbs', language: 'ko', answer_languages: ['en'] });
      await expect
        .poll(() => page.evaluate(() => (window as unknown as { __fernwickApp: { route: unknown } }).__fernwickApp.route))
        .toEqual({ name: 'deck', id: deck.id });
    });
  });

  it('saves a deck’s languages and adds back a language its cards are written in', async () => {
    const deck = {
      format: 3,
      id: 'k',
      title: 'Korean',
      language: 'ko',
      answer_languages: ['en'],
      purpose: 'language',
      cards: [
        { id: 'a', kind: 'word', text: '가', meaning: { en: 'a', fr: 'a' } },
        { id: 'b', kind: 'word', text: '나', meaning: { en: 'b', fr: 'b' } },
      ],
    };
    await with_app(browser, { prepare: ({ library }) => write_library_file(library, 'k.json', deck) }, async (page, _host, library) => {
      await open_overlay(page, { name: 'languages', deck: 'k' });
      const dialog = page.locator('[data-languages]');
      await dialog.getByText('Also in existing cards: French (2)').waitFor();
      await dialog.getByRole('button', { name: 'Add French back' }).click();
      await page.keyboard.press('Control+Enter');
      const [saved] = await decks_when(library, (decks) => (decks[0].answer_languages ?? []).length === 2);
      expect(saved.answer_languages).toEqual(['en', 'fr']);
    });
  });
});

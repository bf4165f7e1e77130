// The suggestions overlay in Chromium, fed with the `deck` reply of the real native command for a
// Korean deck with warnings, mounted on its own in the controls page (the deck menu that opens it
// belongs to the deck page). Findings in the older form, without a code, are added to a real reply.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { keep_screenshot, launch_browser, TestHost, write_library_file } from './harness';
import { KitServer } from './kit_server';

type Kit = {
  answer(command: string, value?: unknown): void;
  suggestions(deck: string, edit?: unknown): void;
};

const DECK = {
  format: 3,
  id: 'korean',
  title: 'Korean <i>words</i>',
  language: 'ko',
  answer_languages: ['en', 'de'],
  cards: [
    { id: 'c0', kind: 'word', text: '사과', meaning: { en: 'apple', de: 'Apfel' } },
    { id: 'c1', kind: 'word', text: '<b>apple</b>', meaning: { en: 'apple (fruit)', de: 'Apfel (Obst)' } },
    { id: 'c2', kind: 'phrase', text: '사과를 먹어요', meaning: { en: 'I eat an apple', de: 'Ich esse einen Apfel' }, words: [{ text: '배', gloss: { en: 'pear' } }] },
    { id: 'c3', kind: 'word', text: '배', meaning: { en: 'pear', de: 'Birne' } },
    { id: 'c4', kind: 'word', text: '물', meaning: { en: 'water', de: 'Wasser' }, romanization: '물' },
  ],
};

let browser: Browser;
let kit: KitServer;
let host: TestHost;
let reply: { summary: { warnings: unknown[] } };
let page: Page;

beforeAll(async () => {
  [browser, kit, host] = await Promise.all([
    launch_browser(),
    KitServer.start(),
    TestHost.start({ prepare: ({ library }) => write_library_file(library, 'korean.json', DECK) }),
  ]);
  const answered = await host.invoke('deck', { id: 'korean' });
  expect(answered.ok).toBe(true);
  reply = answered.value as typeof reply;
  page = await kit.open_page(browser);
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await kit?.stop();
  await host?.stop();
});

async function open(deckReply: unknown, edit: unknown = null): Promise<void> {
  await page.evaluate(
    ([value, editing]) => {
      const { kit } = window as unknown as { kit: Kit };
      kit.answer('deck', value);
      kit.suggestions('korean', editing);
    },
    [deckReply, edit] as const,
  );
  await page.getByRole('dialog').waitFor();
}

const items = () => page.getByRole('dialog').locator('li.item');

describe('suggestions overlay', () => {
  it('lists the real check’s warnings with their cards, kinds and messages, texts as text', async () => {
    await open(reply);
    const dialog = page.getByRole('dialog', { name: 'Suggestions for Korean <i>words</i>' });
    await dialog.waitFor();
    await expect.poll(() => items().count()).toBe(3);
    expect(await items().locator('.card').allTextContents()).toEqual(['<b>apple</b>', '사과를 먹어요', '물']);
    expect(await items().locator('.kind').allTextContents()).toEqual([
      'The front has no Korean in it.',
      'A word in the breakdown isn’t in its sentence, so it can’t be pointed to.',
      'The romanization has Korean letters in it; it’s written in Latin letters.',
    ]);
    expect(await items().nth(1).locator('.details').textContent()).toContain(
      '"배" does not appear in "사과를 먹어요" after the previous word',
    );
    expect(await dialog.locator('b, i').count()).toBe(0);
    expect(await dialog.getByText('Only the first ones found are listed.').count()).toBe(0);
    await keep_screenshot(page, 'suggestions');

    await items().nth(2).getByRole('button', { name: 'Open card' }).click();
    expect(await page.evaluate(() => (window as unknown as { opened: () => unknown }).opened())).toEqual({
      name: 'viewer',
      deck: 'korean',
      index: 4,
    });
  });

  it('places findings without a code, never shows missing translations and marks a capped list', async () => {
    const warnings = [
      ...reply.summary.warnings,
      { severity: 'warning', path: 'cards[3].meaning.de', message: 'is also the meaning of another card' },
      { severity: 'warning', path: 'cards[0].meaning.de', message: 'has no German', code: 'missing_translation' },
      { severity: 'warning', path: '', message: 'and 12 more' },
    ];
    await open({ ...reply, summary: { ...reply.summary, warnings } }, { editing: true });
    await expect.poll(() => items().count()).toBe(4);
    const last = items().last();
    expect(await last.getAttribute('data-kind')).toBe('reverse');
    expect(await last.getAttribute('data-place')).toBe('answer');
    expect(await last.locator('.card').textContent()).toBe('배');
    expect(await page.getByRole('dialog').getByText('has no German').count()).toBe(0);
    await page.getByRole('dialog').getByText('Only the first ones found are listed.').waitFor();

    await last.getByRole('button', { name: 'Open card' }).click();
    const opened = (await page.evaluate(() => (window as unknown as { opened: () => unknown }).opened())) as {
      name: string;
      entry: { card: { id: string } };
    };
    expect(opened.name).toBe('editor');
    expect(opened.entry.card.id).toBe('c3');
  });

  it('says so when the deck has no suggestions, and shows a failed read as an alert', async () => {
    await open({ ...reply, summary: { ...reply.summary, warnings: [] } });
    await page.getByRole('dialog').getByText('No suggestions for this deck.').waitFor();
    await open({ summary: {}, cards: [] });
    await page.getByRole('dialog').getByText('No suggestions for this deck.').waitFor();
    await open(undefined);
    expect(await page.getByRole('dialog').getByRole('alert').textContent()).toBe('no deck here');
  });
});

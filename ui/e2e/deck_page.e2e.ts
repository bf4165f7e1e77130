// The deck page, the card viewer, the deck menu and the export sheet in Chromium against the real
// native side: deletions, renames and exports land in the test host's library, which the tests
// read back.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { basic_cards, go_to, launch_browser, with_app, write_library_file } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

async function open_overlay(page: Page, overlay: unknown): Promise<void> {
  await page.evaluate((value) => {
    (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = value;
  }, overlay);
}

/** The card ids of a deck file, polled until `ready` says so. */
async function card_ids_when(library: string, file: string, ready: (ids: string[]) => boolean): Promise<string[]> {
  const read = () => (JSON.parse(readFileSync(join(library, file), 'utf8')) as { cards: { id: string }[] }).cards.map((c) => c.id);
  for (let i = 0; i < 200; i += 1) {
    const ids = read();
    if (ready(ids)) return ids;
    await new Promise((done) => setTimeout(done, 50));
  }
  return read();
}

const viewer = (page: Page) => page.locator('[data-viewer]');
const position = (page: Page) => viewer(page).locator('[data-position]');

describe('the deck page', () => {
  it('shows an empty deck with a disabled Study and a deck with its count', async () => {
    const fixture = { decks: [{ id: 'empty', title: 'Empty' }, { id: 'full', title: 'Full', cards: basic_cards(3) }] };
    await with_app(browser, fixture, async (page) => {
      await go_to(page, { name: 'deck', id: 'empty' });
      await page.getByText('No cards yet', { exact: true }).waitFor();
      expect(await page.getByRole('button', { name: 'Study', exact: true }).isDisabled()).toBe(true);

      await go_to(page, { name: 'deck', id: 'full' });
      const study = page.getByRole('button', { name: 'Study 3' });
      await study.waitFor();
      expect(await study.isEnabled()).toBe(true);

      await page.keyboard.press('/');
      const search = page.getByRole('searchbox', { name: 'Search cards and answers' });
      expect(await search.evaluate((element) => element === document.activeElement)).toBe(true);
      await page.keyboard.type('zzz');
      await page.getByText('No cards match “zzz”.', { exact: true }).waitFor();
      await page.keyboard.press('Escape');
      expect(await search.inputValue()).toBe('');
      await page.locator('[data-row="2"]').waitFor();
    });
  });
});

describe('the card viewer', () => {
  it('opens at a row, wraps around, returns the focus and clamps an index past the end', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(3) }] }, async (page) => {
      await go_to(page, { name: 'deck', id: 'd' });
      const row = page.locator('[data-row="2"]');
      await row.click();
      await page.getByRole('dialog', { name: 'Cards in Verbs' }).waitFor();
      await expect.poll(() => position(page).textContent()).toBe('3 / 3');
      await page.keyboard.press('ArrowRight');
      await expect.poll(() => position(page).textContent()).toBe('1 / 3');

      await page.keyboard.press('Escape');
      await viewer(page).waitFor({ state: 'detached' });
      await expect.poll(() => row.evaluate((element) => element === document.activeElement)).toBe(true);

      await open_overlay(page, { name: 'viewer', deck: 'd', index: 5 });
      await expect.poll(() => position(page).textContent()).toBe('3 / 3');
    });
  });

  it('offers "Edit" once the card it edits is shown, not while the deck is still read', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] }, async (page) => {
      await go_to(page, { name: 'deck', id: 'd' });
      // The deck page has read the deck; the viewer's own read of it is held.
      const row = page.locator('[data-row="0"]');
      await row.waitFor();
      let release!: () => void;
      const held = new Promise<void>((done) => (release = done));
      await page.route('**/__fernwick/invoke/deck', async (route) => {
        await held;
        await route.continue();
      });
      await row.click();
      const edit = viewer(page).getByRole('button', { name: 'Edit' });
      await edit.waitFor();
      expect(await edit.isDisabled()).toBe(true);
      release();
      await edit.click();
      await page.locator('[data-editor]').waitFor();
    });
  });

  it('gives the focus back to "Edit" when the editor opened from it closes', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] }, async (page) => {
      await go_to(page, { name: 'deck', id: 'd' });
      await page.locator('[data-row="0"]').click();
      const edit = viewer(page).getByRole('button', { name: 'Edit' });
      await edit.click();
      await page.locator('[data-editor]').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('[data-editor]').waitFor({ state: 'detached' });
      await expect.poll(() => edit.evaluate((element) => element === document.activeElement)).toBe(true);
    });
  });

  it('deletes a card from the file, keeps one that changed meanwhile, and closes on the last', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] }, async (page, _host, library) => {
      await go_to(page, { name: 'deck', id: 'd' });
      await page.locator('[data-row="0"]').click();
      await expect.poll(() => position(page).textContent()).toBe('1 / 2');

      // The card changed on disk since it was shown: the native side refuses the stale revision.
      await page.route('**/__fernwick/invoke/delete_card', async (route) => {
        const args = JSON.parse(route.request().postData() ?? '{}');
        await route.continue({ postData: JSON.stringify({ ...args, base: '0000000000000000' }) });
      });
      await viewer(page).getByRole('button', { name: 'Delete' }).click();
      await viewer(page).getByText('Delete this card?', { exact: true }).waitFor();
      await viewer(page).getByRole('alert').getByRole('button', { name: 'Delete' }).click();
      await viewer(page).getByText('Delete this card?', { exact: true }).waitFor({ state: 'detached' });
      expect(await card_ids_when(library, 'd.json', () => true)).toEqual(['c1', 'c2']);
      await page.unroute('**/__fernwick/invoke/delete_card');

      await viewer(page).getByRole('button', { name: 'Delete' }).click();
      await viewer(page).getByRole('alert').getByRole('button', { name: 'Delete' }).click();
      await page.getByText('Card deleted', { exact: true }).waitFor();
      expect(await card_ids_when(library, 'd.json', (ids) => ids.length === 1)).toEqual(['c2']);
      await expect.poll(() => position(page).textContent()).toBe('1 / 1');

      await viewer(page).getByRole('button', { name: 'Delete' }).click();
      await viewer(page).getByRole('alert').getByRole('button', { name: 'Delete' }).click();
      await viewer(page).waitFor({ state: 'detached', timeout: 10_000 });
      expect(await card_ids_when(library, 'd.json', (ids) => ids.length === 0)).toEqual([]);
    });
  });
});

describe('the deck menu', () => {
  it('names a new deck without "Deck renamed", and renames an existing one', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'New deck' }] }, async (page, _host, library) => {
      await go_to(page, { name: 'deck', id: 'd', naming: true });
      const name = page.getByRole('textbox', { name: 'Deck name' });
      await name.fill('Korean verbs');
      await page.getByRole('button', { name: 'Done' }).click();
      await name.waitFor({ state: 'detached' });
      const title = () => (JSON.parse(readFileSync(join(library, 'd.json'), 'utf8')) as { title: string }).title;
      await expect.poll(title).toBe('Korean verbs');
      await page.locator('h1', { hasText: 'Korean verbs' }).waitFor();
      expect(await page.getByText('Deck renamed', { exact: true }).count()).toBe(0);

      await page.getByRole('button', { name: 'Deck actions' }).click();
      await page.getByRole('menuitem', { name: 'Rename' }).click();
      await name.fill('Verbs');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByText('Deck renamed', { exact: true }).waitFor();
      await expect.poll(title).toBe('Verbs');
    });
  });

  it('reveals the file and deletes the deck into .deleted', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(1) }] }, async (page, host, library) => {
      await go_to(page, { name: 'deck', id: 'd' });
      await page.getByRole('button', { name: 'Deck actions' }).click();
      await page.getByRole('menuitem', { name: 'Show file' }).click();
      await expect
        .poll(async () => ((await (await fetch(`${host.origin}/__test/opened`)).json()) as string[]).join('\n'))
        .toContain(library);

      await page.getByRole('button', { name: 'Deck actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete deck' }).click();
      await page.getByText('Delete Verbs?', { exact: true }).waitFor();
      await page
        .getByText('d.json moves into the .deleted folder of your library. Study progress is kept, so moving the file back restores the deck.', { exact: true })
        .waitFor();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
      await page.getByText('Verbs deleted', { exact: true }).waitFor();
      await page.locator('[data-page="today"]').waitFor();
      expect(existsSync(join(library, 'd.json'))).toBe(false);
      expect(readdirSync(join(library, '.deleted')).filter((file) => file.startsWith('d '))).toHaveLength(1);
    });
  });
});

describe('the export sheet', () => {
  const prepare = ({ library }: { library: string }) =>
    write_library_file(library, 'words.json', {
      format: 2,
      id: 'words',
      title: 'Words',
      language: 'ko',
      cards: [
        { id: 'a', kind: 'basic', text: '가', meaning: { en: 'A', de: 'A' } },
        { id: 'b', kind: 'basic', text: '나', meaning: { en: 'B' } },
        { id: 'c', kind: 'basic', text: '다', meaning: { en: 'C', de: 'C' } },
        { id: 'd', kind: 'basic', text: '라', meaning: { en: 'D' } },
      ],
    });

  it('offers only complete languages, leaves a cancelled dialog alone and saves the file', async () => {
    await with_app(browser, { decks: [{ id: 'empty', title: 'Empty' }], prepare }, async (page, host) => {
      await open_overlay(page, { name: 'export', deck: 'empty' });
      const run = page.getByRole('button', { name: 'Export…', exact: true });
      await run.waitFor();
      await page.waitForTimeout(200);
      expect(await run.isDisabled()).toBe(true);

      await open_overlay(page, { name: 'export', deck: 'words' });
      await page.getByRole('radio', { name: /Spreadsheet/ }).click();
      const german = page.locator('option[value="de"]');
      await expect.poll(() => german.textContent()).toBe('German · 2 of 4 cards');
      expect(await german.isDisabled()).toBe(true);
      await page.getByText('Every card needs an answer in the language exported.', { exact: true }).waitFor();

      await host.answer_dialogs(['cancel']);
      await page.getByRole('button', { name: 'Export…', exact: true }).click();
      await expect.poll(async () => (await host.dialogs()).length).toBe(1);
      await page.waitForTimeout(200);
      expect(await page.getByRole('button', { name: 'Export…', exact: true }).isEnabled()).toBe(true);

      const target = join(host.data, 'home', 'words.csv');
      await host.answer_dialogs([`path ${target}`]);
      await page.getByRole('button', { name: 'Export…', exact: true }).click();
      await page.getByText('Saved words.csv · 4 cards', { exact: true }).waitFor();
      expect(readFileSync(target, 'utf8')).toContain('가');
      await page.getByRole('button', { name: 'Show in folder' }).click();
      await expect
        .poll(async () => ((await (await fetch(`${host.origin}/__test/opened`)).json()) as string[]).join('\n'))
        .toContain(join(host.data, 'home'));
    });
  });

  it('shows the refusal of a custom-language table export in the footer and stays open', async () => {
    const custom = 'x-fw-0a0b0c0d-11111111-22222222-33333333';
    const prepareCustom = ({ library }: { library: string }) =>
      write_library_file(library, 'elvish.json', {
        format: 3,
        id: 'elvish',
        title: 'Elvish',
        language: custom,
        custom_languages: { [custom]: { name: 'Elvish' } },
        cards: [{ id: 'a', kind: 'basic', text: 'mae', meaning: { en: 'well' } }],
      });
    await with_app(browser, { prepare: prepareCustom }, async (page, host) => {
      await open_overlay(page, { name: 'export', deck: 'elvish' });
      await page.getByRole('radio', { name: /Spreadsheet/ }).click();
      await host.answer_dialogs([`path ${join(host.data, 'home', 'elvish.csv')}`]);
      const run = page.getByRole('button', { name: 'Export…', exact: true });
      await expect.poll(() => run.isEnabled()).toBe(true);
      await run.click();
      const footer = page.getByRole('dialog').getByRole('alert');
      await footer.waitFor();
      expect((await footer.textContent())?.length).toBeGreaterThan(0);
      expect(existsSync(join(host.data, 'home', 'elvish.csv'))).toBe(false);
      await page.getByRole('radio', { name: /Fernwick deck/ }).waitFor();
    });
  });
});

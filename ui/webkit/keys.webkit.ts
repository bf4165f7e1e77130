// The keyboard and the dialogs of the desktop window in the real engine (WebKitGTK), as a learner
// who uses the keys meets them: the New deck dialog, Tab and the arrow keys on a deck page with
// many cards, the search field's focus ring, Today's Enter after a click in the sidebar, the
// columns of the card list, and where the save dialog opens. One program start serves them all;
// each test starts from the sidebar.
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_deck, open_window, to_sidebar, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { answer_file_dialog } from './file_dialog';
import { Key, poll, type Session } from './webdriver';

// A deck of 60 words and phrases: more rows than a keyboard learner should have to tab through,
// and both kinds of row in the list.
const WORDS: DeckFile = {
  id: 'german',
  title: 'German',
  language: 'de',
  cards: Array.from({ length: 60 }, (_, i) =>
    i % 2 === 0
      ? { id: `w${i}`, kind: 'word', text: `Wort ${i}`, meaning: { en: `word ${i}` } }
      : { id: `p${i}`, kind: 'phrase', text: `Ein Satz ${i}`, meaning: { en: `a sentence ${i}` } },
  ),
};

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop([WORDS], service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

/** The titles of the deck files in the library. */
const deck_titles = () =>
  readdirSync(desktop.library)
    .filter((name) => name.endsWith('.json'))
    .map((name) => (JSON.parse(readFileSync(join(desktop.library, name), 'utf8')) as DeckFile).title);

/** Opens the New deck dialog from the sidebar's "+" and types the name over the one it offers. */
async function new_deck(name: string): Promise<void> {
  await to_sidebar(page);
  await page.click('nav.sidebar button[aria-label="New deck"]');
  await page.type('[data-new-deck] [name="title"]', name);
}

/** Focuses the deck page's search field with its key, "/", pressed again while the page may
 * still be coming in. */
async function focus_search(): Promise<void> {
  await poll('the search field to take the focus', async () => {
    if ((await focus()).search) return true;
    await page.keys(['/']);
    return false;
  });
}

/** Where the focus is: in the card list (and which row), in the sidebar, or elsewhere. */
const focus = () =>
  page.execute<{ row: string | null; inList: boolean; inSidebar: boolean; search: boolean }>(
    `const active = document.activeElement;
     return {
       row: active?.closest('.rows') ? active.getAttribute('data-row') : null,
       inList: !!active?.closest('.rows'),
       inSidebar: !!active?.closest('nav.sidebar'),
       search: !!active?.matches('.deck-page .search input'),
     };`,
  );

describe('keys and dialogs in the desktop window', () => {
  it('creates the deck when Enter is pressed in the New deck dialog’s name field', async () => {
    await new_deck('Verbs');
    await page.keys([Key.Enter]);
    await poll('the dialog to close once the deck is made', () =>
      page.execute<boolean>(`return !document.querySelector('[data-new-deck]');`),
    );
    expect(deck_titles()).toContain('Verbs');
    expect(await page.text('.deck-page h1')).toBe('Verbs');
  });

  it('opens a deck made in the New deck dialog without asking for its name again', async () => {
    await new_deck('Nouns');
    await page.click('.dialog footer .label', 'Create deck');
    await page.until('the new deck’s page', `return document.querySelector('.deck-page h1')?.textContent === 'Nouns';`);
    const naming = await page.execute<boolean>(`return !!document.querySelector('.deck-page .deck-menu .panel');`);
    expect(naming, 'a "Deck name" popover over the new deck’s page').toBe(false);
  });

  it('makes the card list one Tab stop, with the arrow keys inside it', async () => {
    await open_deck(page, 'German', 'german');
    await page.element('.deck-page button.row');
    await focus_search();
    // From the search field through the kind filter into the list.
    await poll('the focus in the card list', async () => {
      if ((await focus()).inList) return true;
      await page.keys([Key.Tab]);
      return false;
    });
    expect((await focus()).row, 'the row that takes the Tab stop').toBe('0');

    await page.keys([Key.Tab]);
    expect(await focus(), 'where one Tab from the first row goes').toMatchObject({ inList: false });
    await page.keys([Key.Tab], Key.Shift);
    expect((await focus()).row, 'Shift+Tab comes back to the same row').toBe('0');

    await page.keys([Key.ArrowDown]);
    expect((await focus()).row).toBe('1');
    // End goes to the last row drawn, at least the last of the first 50; with that row in sight
    // the list draws more, so End again goes on until the deck's last card.
    await page.keys([Key.End]);
    expect(Number((await focus()).row), 'the row End goes to first').toBeGreaterThanOrEqual(49);
    await poll('End to reach the deck’s last card', async () => {
      if ((await focus()).row === String(WORDS.cards.length - 1)) return true;
      await page.keys([Key.End]);
      return false;
    });
    await page.keys([Key.Home]);
    expect((await focus()).row).toBe('0');
    // The row moved to keeps the Tab stop.
    await page.keys([Key.ArrowDown, Key.ArrowDown]);
    await page.keys([Key.Tab], Key.Shift);
    expect(await focus(), 'where Shift+Tab from a row goes').toMatchObject({ inList: false });
    await page.keys([Key.Tab]);
    expect((await focus()).row).toBe('2');
  });

  it('draws a focus ring around the focused search field', async () => {
    await open_deck(page, 'German', 'german');
    await focus_search();
    const ring = await page.execute<{ field: string; label: string }>(
      `const field = document.querySelector('.deck-page .search input');
       const ring = (element) => { const style = getComputedStyle(element); return style.outlineStyle + ' ' + style.outlineWidth; };
       return { field: ring(field), label: ring(field.closest('.search')) };`,
    );
    expect([ring.field, ring.label].some((drawn) => !drawn.startsWith('none') && !drawn.endsWith(' 0px')), JSON.stringify(ring)).toBe(true);
  });

  it('studies on Enter on Today while the sidebar item clicked to get there holds the focus', async () => {
    await open_deck(page, 'German', 'german');
    await page.click('nav.sidebar .item .title', 'Today');
    await page.element('[data-page="today"] .hero');
    expect(await focus(), 'the focus after the click').toMatchObject({ inSidebar: true });
    await page.keys([Key.Enter]);
    await page.until('the study page', `return !!document.querySelector('.app.studying');`);
  });

  it('starts the answers of phrase rows and word rows at the same place', async () => {
    await open_deck(page, 'German', 'german');
    await page.element('.deck-page button.row');
    const starts = await page.execute<{ kind: string; left: number }[]>(
      `return [...document.querySelectorAll('.deck-page button.row')].slice(0, 10).map((row) => ({
         kind: row.querySelector('.kind').textContent,
         left: row.querySelector('.cell.back').getBoundingClientRect().left,
       }));`,
    );
    expect(new Set(starts.map((start) => start.kind))).toEqual(new Set(['Word', 'Phrase']));
    expect(new Set(starts.map((start) => Math.round(start.left))).size, JSON.stringify(starts)).toBe(1);
  });

  it('opens the save dialog in the learner’s Documents folder', async () => {
    const name = 'german-keys.json';
    // A dialog that opened in the program's working folder would have saved the file there.
    const stray = join(process.cwd(), name);
    try {
      await open_deck(page, 'German', 'german');
      await page.click('.deck-page button[aria-label="Deck actions"]');
      await page.click('[role="menuitem"]', 'Export…');
      await page.click('.dialog footer .label', 'Export…');
      await answer_file_dialog('Export cards', name);
      await page.until('the saved note', `return document.querySelector('.dialog .saved')?.textContent.startsWith(arguments[0]);`, [
        `Saved ${name}`,
      ]);
      expect(existsSync(join(desktop.home, 'Documents', name)), `${name} in Documents`).toBe(true);
    } finally {
      rmSync(stray, { force: true });
    }
  });
});

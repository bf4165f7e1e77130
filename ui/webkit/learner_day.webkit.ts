// A learner's day in the desktop program itself: its window driven through WebDriver in the real
// engine (WebKitGTK), with the window's own page bridge, on a fresh home folder with two decks
// written by hand, against the service double. The learner studies a deck with every rating to the
// summary, changes a setting and finds it again after a restart, adds a card, imports a CSV file,
// exports a deck, signs in with the device code, shares decks and looks at one's deleted cards.
//
// The tests follow one another as the day does, each on what the earlier ones left; each starts
// from the sidebar, so one that fails leaves the next its own chance. The file dialogs are the
// toolkit's, answered through the X server (file_dialog.ts).
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_deck as open_deck_in, open_window, settled, to_sidebar as to_sidebar_in, type DeckFile } from './desktop';
import { keep_picture, still_screen } from './screen';
import { end_with_the_file } from './hooks';
import { answer_file_dialog } from './file_dialog';
import { Key, poll, type Box, type Session } from './webdriver';

const card = (id: string, text: string, answer: string): DeckFile['cards'][number] => ({
  id,
  kind: 'basic',
  text,
  meaning: { en: answer },
});

const DECKS: DeckFile[] = [
  {
    id: 'capitals',
    title: 'Capitals',
    language: 'en',
    cards: [
      card('france', 'France', 'Paris'),
      card('japan', 'Japan', 'Tokyo'),
      card('peru', 'Peru', 'Lima'),
      card('kenya', 'Kenya', 'Nairobi'),
    ],
  },
  { id: 'korean', title: 'Korean', language: 'ko', cards: [card('apple', '사과', 'apple'), card('tree', '나무', 'tree')] },
  { id: 'arabic', title: 'Arabic', language: 'ar', cards: [card('thanks', 'شكرا', 'thanks')] },
];

const ANN = { id: 'u1', email: 'ann@example.com', name: 'Ann' };
const USER_CODE = 'WDJB-MJHT';

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

async function start(): Promise<void> {
  page = await open_window(desktop);
}

beforeAll(async () => {
  service = await ServiceDouble.start();
  await service.control('accounts', ANN);
  await service.control('device', { device_code: 'device-code-webkit-0123456789', user_code: USER_CODE, expires_in: 600, interval: 5 });
  desktop = new Desktop(DECKS, service.url);
  await start();
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

const to_sidebar = () => to_sidebar_in(page);
const open_deck = (title: string, id: string) => open_deck_in(page, title, id);

/** The study page's live status line: "Card: …" while the front shows, "Answer: …" after the turn. */
const status = () =>
  page.execute<string | null>(`return document.querySelector('.study [role="status"]')?.textContent ?? null;`);
/** What the study page's header shows: its title and its live status line. */
const study_header = () =>
  page.execute<{ title: string | null; status: string | null }>(
    `return {
       title: document.querySelector('.study h1')?.textContent ?? null,
       status: document.querySelector('.study [role="status"]')?.textContent ?? null,
     };`,
  );
const summary_shown = () => page.execute<boolean>(`return !!document.querySelector('.study .summary');`);

/** Shares the open deck `id` as `remote`, the double answering its creation with the deck as
 * the learner's (Ann's), who is signed in. */
async function share(id: string, remote: string): Promise<void> {
  const deck = desktop.deck(id);
  const owner = { id: ANN.id, name: ANN.name, photo: null };
  await service.control('script', {
    route: '/api/v1/sharing/create',
    status: 200,
    headers: [['content-type', 'application/json']],
    body: JSON.stringify({
      id: remote,
      revision: 1,
      card_revisions: Object.fromEntries(deck.cards.map((entry) => [entry.id, 1])),
      deck,
      sharing: {
        state: 'shared',
        role: 'owner',
        owner,
        remote,
        live: false,
        people: [{ ...owner, email: ANN.email, role: 'owner', you: true }],
        invites: [],
        requests: [],
        leaving: null,
        sync: { state: 'saved', message: null },
      },
    }),
  });
  await page.click('[data-share-start]');
  await page.element('.dialog .banner', 'Shared. Nobody can open it until you invite them.');
}

describe('a learner’s day in the desktop window', () => {
  it('studies a deck with all four ratings to the summary', async () => {
    await open_deck('Capitals', 'capitals');
    await page.click('.deck-page .actions .label', 'Study 4');
    await poll('the study page with its title and first card', study_header, {
      accept: (shown) => shown.title === 'Capitals' && shown.status?.startsWith('Card: ') === true,
    });

    // The first card by the buttons, the others by the keys; after one of each rating the easiest
    // rating ends the session.
    await page.click('.study .reveal .label', 'Show answer');
    await poll('the first card’s answer', async () => (await status())?.startsWith('Answer: '));
    await page.click('.study .ratings .rating.again .name', 'Again');
    const ratings = ['2', '3', '4'];
    for (let answered = 1; answered < 20; answered += 1) {
      const next = await poll('the next card or the summary', async () =>
        (await summary_shown()) ? 'summary' : (await status())?.startsWith('Card: ') ? 'card' : null,
      );
      if (next === 'summary') break;
      await page.keys([' ']);
      await poll('the answer after Space', async () => (await status())?.startsWith('Answer: '));
      await page.keys([ratings.shift() ?? '4']);
      await poll('the rating to be taken', async () => !(await status())?.startsWith('Answer: ') || (await summary_shown()));
    }
    expect(ratings).toEqual([]);
    expect(await page.text('.study .summary .label')).toBe('Session complete');
    const answers = await page.execute<string>(`return document.querySelector('.study .summary .answers').getAttribute('aria-label');`);
    for (const rating of ['again', 'hard', 'good', 'easy']) expect(answers).toMatch(new RegExp(`\\d ${rating}\\b`));
    expect(await page.text('.study .summary .figures div:first-child dd')).toBe('4');

    await page.click('.study .summary .label', 'Back to Today');
    await page.element('[data-page="today"]');
  });

  // The number of new cards a day the learner chose on the settings page.
  let chosen: number | null = null;

  it('saves a changed setting to settings.json', async () => {
    await to_sidebar();
    await page.click('nav.sidebar .item .title', 'Settings');
    const shown = Number(await page.text('.settings-page output.new-per-day'));
    await page.click('.settings-page button', 'More');
    chosen = shown + 5;
    await page.until('the new value on the page', `return document.querySelector('.settings-page output.new-per-day').textContent === arguments[0];`, [
      String(chosen),
    ]);
    await poll(`new_per_day ${chosen} in settings.json`, () => desktop.settings(), {
      accept: (settings) => settings?.new_per_day === chosen,
    });
  });

  it('finds the setting again after a restart', async () => {
    expect(chosen, 'a setting was chosen').not.toBeNull();
    await desktop.stop();
    await start();
    await to_sidebar();
    await page.click('nav.sidebar .item .title', 'Settings');
    expect(await page.text('.settings-page output.new-per-day'), 'new cards a day after the restart').toBe(String(chosen));
  });

  it('adds a card from the deck page', async () => {
    await open_deck('Capitals', 'capitals');
    await page.click('.deck-page .actions .label', 'Add card');
    await page.type('[data-editor] [name="front"]', 'Chile');
    await page.type('[data-editor] [name="answer"]', 'Santiago');
    await page.keys([Key.Enter], Key.Control);
    await page.element('*', 'Added to Capitals');
    const added = await poll('the card in the deck file', () => desktop.deck('capitals').cards.find((entry) => entry.text === 'Chile'));
    expect(added.meaning).toEqual({ en: 'Santiago' });
  });

  it('imports a CSV file chosen in the file dialog', async () => {
    const file = join(desktop.home, 'fruit.csv');
    writeFileSync(file, 'Front,Back\napple,Apfel\npear,Birne\nplum,Pflaume\n');
    await to_sidebar();
    await page.click('nav.sidebar button', 'Import cards');
    await page.click('[data-import] .label', 'Choose a file');
    await answer_file_dialog('Import cards', file);
    await page.type('[data-import] [name="title"]', 'Fruit');
    await page.click('.dialog .label', 'Import 3 cards');
    await page.element('*', 'Imported Fruit · 3 cards');
    const decks = readdirSync(desktop.library)
      .filter((name) => name.endsWith('.json'))
      .map((name) => JSON.parse(readFileSync(join(desktop.library, name), 'utf8')) as DeckFile);
    const fruit = decks.find((deck) => deck.title === 'Fruit');
    expect(fruit?.cards.map((entry) => entry.text)).toEqual(['apple', 'pear', 'plum']);
  });

  it('exports a deck as a spreadsheet to the file chosen in the save dialog', async () => {
    const file = join(desktop.home, 'capitals-export.csv');
    await open_deck('Capitals', 'capitals');
    await page.click('.deck-page button[aria-label="Deck actions"]');
    await page.click('[role="menuitem"]', 'Export…');
    await page.click('.dialog .format .name', 'Spreadsheet .csv');
    await page.click('.dialog footer .label', 'Export…');
    await answer_file_dialog('Export cards', file);
    await page.until('the saved note', `return document.querySelector('.dialog .saved')?.textContent.startsWith('Saved capitals-export.csv');`);
    const text = readFileSync(file, 'utf8');
    for (const answer of ['Paris', 'Tokyo', 'Lima', 'Nairobi']) expect(text).toContain(answer);
  });

  it('signs in with the device code and shares a deck', async () => {
    await open_deck('Capitals', 'capitals');
    await page.click('[data-deck-share]');
    await page.click('.dialog footer .label', 'Sign in');
    await page.until('the sign-in code', `return document.querySelector('[data-share-code]')?.textContent === 'WDJB\u2013MJHT';`);
    const verification = `${service.url}/connect?user_code=${USER_CODE}`;
    await poll(`${verification} opened in the browser`, () => desktop.opened_addresses().includes(verification));

    await service.control('device/approve', { user_code: USER_CODE, account: ANN.id });
    await page.until('the name others see', `return document.querySelector('[data-share-name]')?.value === 'Ann';`);

    const REMOTE = '7d3f4a52-1b6e-4c0a-9f2d-5e8a9b0c1d2e';
    await share('capitals', REMOTE);
    const requests = (await service.control('requests')) as { method: string; target: string }[];
    expect(requests.filter((request) => request.target === '/api/v1/sharing/create').map((request) => request.method)).toEqual(['POST']);
  });

  it('lists a shared deck’s deleted cards with their count beside the heading, an Arabic card at its start', async () => {
    await page.keys([Key.Escape]);
    await open_deck('Arabic', 'arabic');
    await page.click('[data-deck-share]');
    const REMOTE = '3e9c1a7b-5d2f-4b8e-a1c6-0f2e4d6b8a9c';
    await share('arabic', REMOTE);
    await page.keys([Key.Escape]);
    await service.control('decks/seed', {
      remote: REMOTE,
      title: 'Arabic',
      role: 'owner',
      revision: 1,
      cards: [{ id: 'thanks', question: 'شكرا', answer: 'thanks' }],
      deleted: [
        { id: 't1', question: 'شكرا جزيلا', answer: 'thank you very much' },
        { id: 't2', question: 'مرحبا', answer: 'hello' },
      ],
    });
    await page.click('.deck-page button[aria-label="Deck actions"]');
    await page.click('[role="menuitem"]', 'Deleted cards');
    await page.until('the count', `return document.querySelector('[data-trash-count]')?.textContent === '2';`);
    await settled(page);
    const places = await page.execute<{ heading: Box; count: Box; row: Box; text: Box }>(
      `const box = (element) => { const b = element.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; };
       const text = document.querySelector('[data-trash-row="t1"] .text');
       const range = document.createRange();
       range.selectNodeContents(text);
       return {
         heading: box(document.querySelector('.dialog h2')),
         count: box(document.querySelector('[data-trash-count]')),
         row: box(text),
         text: box(range),
       };`,
    );
    const image = await still_screen(places.row);
    keep_picture('the deleted cards of a shared Arabic deck', image);
    // The count on the heading's line, right of it.
    expect(places.count.x, 'the count starts right of the heading').toBeGreaterThanOrEqual(places.heading.x + places.heading.width);
    expect(Math.abs(places.count.y + places.count.height / 2 - (places.heading.y + places.heading.height / 2)), 'the count on the heading’s line').toBeLessThan(places.heading.height / 2);
    // The Arabic text's ink ends at the right of its cell, on the X server's pixels.
    const { row } = places;
    let right = -1;
    for (let x = Math.floor(row.x); x < row.x + row.width; x += 1) {
      for (let y = Math.floor(row.y); y < row.y + row.height; y += 1) {
        const at = (y * image.width + x) * 4;
        if (image.data[at] + image.data[at + 1] + image.data[at + 2] > 3 * 150) right = x;
      }
    }
    expect(row.x + row.width - right, `the text's ink ends this far left of its cell's right (${JSON.stringify(places)})`).toBeLessThan(6);
    await page.keys([Key.Escape]);
  });
});

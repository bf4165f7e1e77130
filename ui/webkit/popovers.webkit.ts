// Pop-overs of the desktop window in the real engine (WebKitGTK), with the pointer and the keys of
// the X server itself, as a learner's mouse and keyboard reach the window: the language picker
// opened for the first time takes the letters typed right after the click, the deck menu opens
// with nothing of the toolkit drawn over it, and a pointer moved on at once after a click shows the
// tooltip of the control it comes to rest on. What the window shows is read from the X server's
// own pixels and windows, which hold the toolkit's tooltips; the engine's screenshot of the page
// does not.
//
// The language picker comes first, while the program has not yet drawn one.
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_deck, open_window, settled, to_sidebar, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { decode_png } from './png';
import { differences, on_screen, screen, shown_tooltips, xdotool } from './screen';
import { Key, poll, type Box, type Session } from './webdriver';

const DECKS: DeckFile[] = [
  {
    id: 'capitals',
    title: 'Capitals',
    language: 'en',
    cards: [{ id: 'france', kind: 'basic', text: 'France', meaning: { en: 'Paris' } }],
  },
];

// The toolkit shows a tooltip once the pointer has rested half a second; a look over three times
// that finds one that was going to show.
const TOOLTIP_WAIT_MS = 1_500;
// After a press the program holds tooltips back for two seconds.
const HELD_MS = 2_000;

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop(DECKS, service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

/** Over a while longer than the toolkit's tooltip delay, the X server shows `box` of the page as
 * the engine draws it. */
async function expect_as_drawn(box: Box, when: string): Promise<void> {
  const pixels = box.width * box.height;
  for (const until = Date.now() + TOOLTIP_WAIT_MS; Date.now() < until; ) {
    const server = await screen();
    const engine = decode_png(await page.screenshot());
    expect(differences(server, engine, box, 40).count, `pixels of ${pixels} that the page did not draw, ${when}`).toBeLessThan(pixels * 0.01);
  }
}

describe('pop-overs in the desktop window', () => {
  it('puts the letters typed right after the click that first opens the language picker into its search field', async () => {
    await to_sidebar(page);
    await page.click('nav.sidebar button[aria-label="New deck"]');
    const select = await page.still_box('[data-new-deck] button.language-select');
    // The click and the letters reach the X server at once, as a learner types on.
    await xdotool('mousemove', ...(await on_screen(select)), 'click', '1', 'type', '--delay', '30', 'korea');
    await poll(
      'the letters typed in the picker’s focused search field',
      () =>
        page.execute<{ value: string; focused: boolean } | null>(
          `const field = document.querySelector('.picker input.search');
           return field && { value: field.value, focused: document.activeElement === field };`,
        ),
      { accept: (seen) => seen?.value === 'korea' && seen.focused },
    );
    await page.until('Korean among the results', `return document.querySelector('.picker [data-tag="ko"]') !== null;`);
  });

  it('draws no tooltip over the deck menu it opens, while the pointer rests on "Deck actions" and once it moves there', async () => {
    await open_deck(page, 'Capitals', 'capitals');
    const trigger = await page.still_box('.deck-page button[aria-label="Deck actions"]');
    // The pointer comes to the button and clicks it at once, before the toolkit's tooltip delay.
    await xdotool('mousemove', ...(await on_screen(trigger)), 'click', '1');
    await page.element('.deck-page .deck-menu [role="menuitem"]', 'Rename');
    await settled(page);
    const menu = await page.still_box('.deck-page .deck-menu .panel');
    // The menu inside its rounded corners.
    const inside = { x: menu.x + 8, y: menu.y + 8, width: menu.width - 16, height: menu.height - 16 };
    await expect_as_drawn(inside, 'while the pointer rests on the button');
    await xdotool('mousemove_relative', '--sync', '1', '1');
    await expect_as_drawn(inside, 'once the pointer moved on the button');
    await page.keys([Key.Escape]);
  });

  it('shows the tooltip of the control the pointer moved to at once after a click, once it rests there', async () => {
    await to_sidebar(page);
    await page.click('nav.sidebar .item .title', 'Today');
    await page.element('[data-page="today"]');
    await settled(page);
    const clicked = await on_screen(await page.still_box('[data-page="today"] .cell[data-today]'));
    const rest = await on_screen(await page.still_box('[data-page="today"] .forecast .day'));
    const aside = await on_screen({ ...(await page.aside()), width: 0, height: 0 });
    const tooltip = () => shown_tooltips().then((shown) => (shown.length === 1 ? shown[0] : null));
    const gone = () => poll('no tooltip', async () => (await shown_tooltips()).length === 0);
    // The day's own tooltip, as the pointer brings it long after the last press.
    await new Promise((done) => setTimeout(done, HELD_MS));
    await xdotool('mousemove', ...aside);
    await gone();
    await xdotool('mousemove', ...rest);
    const own = await poll('the day’s tooltip', tooltip);
    await xdotool('mousemove', ...aside);
    await gone();
    // A click on today's cell, and the pointer on to the day at once, left to rest there: without
    // a further move, the day's tooltip shows once the hold after the press is over.
    await xdotool('mousemove', ...clicked, 'click', '1', 'mousemove', ...rest);
    const shown = await poll('a tooltip where the pointer rests', tooltip);
    expect(shown, 'the tooltip shown where the pointer rests, against the day’s own').toEqual(own);
    await xdotool('mousemove', ...aside);
  });
});

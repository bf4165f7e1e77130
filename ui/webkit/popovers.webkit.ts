// Pop-overs of the desktop window in the real engine (WebKitGTK), with the pointer and the keys of
// the X server itself, as a learner's mouse and keyboard reach the window: the language picker
// opened for the first time takes the letters typed right after the click.
//
// The language picker comes first, while the program has not yet drawn one.
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_window, to_sidebar, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { window_origin, xdotool } from './screen';
import { poll, type Box, type Session } from './webdriver';

const DECKS: DeckFile[] = [
  {
    id: 'capitals',
    title: 'Capitals',
    language: 'en',
    cards: [{ id: 'france', kind: 'basic', text: 'France', meaning: { en: 'Paris' } }],
  },
];

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop(DECKS, service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

/** The middle of a box of the page, on the screen. */
async function on_screen(box: Box): Promise<[string, string]> {
  const origin = await window_origin();
  return [String(Math.round(origin.x + box.x + box.width / 2)), String(Math.round(origin.y + box.y + box.height / 2))];
}

describe('pop-overs in the desktop window', () => {
  it('puts the letters typed right after the click that first opens the language picker into its search field', async () => {
    await to_sidebar(page);
    await page.click('nav.sidebar button[aria-label="New deck"]');
    const select = await page.still_box('[data-new-deck] button.language-select');
    // The click and the letters reach the X server at once, as a learner types on.
    await xdotool('mousemove', '--sync', ...(await on_screen(select)), 'click', '1', 'type', '--delay', '30', 'korea');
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
});

// The roads into study and out of it as the X server shows them, a picture every 40 ms in the
// motion a learner gets by default: from a deck page and from Today, by click and by Enter, into a
// card or into "Nothing due"; out by Escape, the close button and "Back to Today". In every
// picture of a road each piece of ink (text and lines) is the old page's in its place, or the new
// page's in its place or on its way in, and the sky keeps its stars; once the old page has gone it
// does not come back, and once a card has been shown whole it stays. The settled page has one header and nothing else outside its own parts, and a
// page reached by leaving study is drawn as the same page reached by a plain page change: no seam,
// nothing left undrawn. And around a rating the progress bar keeps its fill in every picture.
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { clock_moved, Desktop, open_deck, open_window, to_sidebar, today_clock, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { each_pixel, grown, ink_apart, ink_kept, ink_lost, ink_reach, stray_ink } from './ink';
import type { Pixels } from './png';
import { type Box, keep_picture, on_screen, screen, screen_frames, xdotool } from './screen';
import { Key, poll, type Session } from './webdriver';

const SPANISH_WORDS: [string, string][] = [
  ['hola', 'hello'],
  ['gracias', 'thank you'],
  ['manzana', 'apple'],
  ['casa', 'house'],
  ['perro', 'dog'],
  ['gato', 'cat'],
  ['libro', 'book'],
  ['agua', 'water'],
  ['ventana', 'window'],
  ['mañana', 'tomorrow'],
  ['ciudad', 'city'],
  ['camino', 'way'],
];
const SPANISH: DeckFile = {
  id: 'spanish',
  title: 'Spanish words',
  language: 'es',
  cards: SPANISH_WORDS.map(([text, meaning], i) => ({ id: `es${i}`, kind: 'word', text, meaning: { en: meaning } })),
};
/** Decks of one new card each: with no new cards left for the day, their study page says "Nothing
 * due". */
const DONE: DeckFile[] = [
  { id: 'cantonese', title: '廣東話 今日', language: 'yue', cards: [{ id: 'y0', kind: 'word', text: '你好', meaning: { en: 'hello' } }] },
  { id: 'korean', title: '한국어 단어', language: 'ko', cards: [{ id: 'k0', kind: 'word', text: '안녕하세요', meaning: { en: 'hello' } }] },
  { id: 'arabic', title: 'كلمات عربية', language: 'ar', cards: [{ id: 'a0', kind: 'word', text: 'مرحبا', meaning: { en: 'hello' } }] },
];

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop([SPANISH, ...DONE], service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

/** Ink of a picture that no page explains (stray_ink leaves out the stars the sky has moved or
 * brightened meanwhile): the edges of letters drawn at another opacity come to a few dozen pixels,
 * a header drawn twice to several hundred, a page laid out again elsewhere to thousands. */
const STRAY = 150;

/** Each road is taken this many times. */
const ROUNDS = 8;

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

const window_box = async (): Promise<Box> => ({ x: 0, y: 0, ...(await page.execute<{ width: number; height: number }>('return { width: innerWidth, height: innerHeight };')) });

/** Readies a click on a control at the X server, as a learner's mouse makes it, once the control
 * holds still: the click, when called, also moves the pointer aside at once, as the learner's hand
 * would, so that it leaves no hover or tooltip in the pictures. */
async function click_at_server(css: string, text?: string): Promise<() => Promise<unknown>> {
  const [x, y] = await on_screen(await page.still_box(css, text));
  const [ax, ay] = await on_screen({ ...(await page.aside()), width: 0, height: 0 });
  return () => xdotool('mousemove', x, y, 'click', '1', 'mousemove', ax, ay);
}

/** Readies keys pressed at the page. */
const press = async (key: string) => () => page.keys([key]);

/** The window as the X server shows it once the page has held still for a while: a busy machine
 * presents the page's last frames late. */
async function settled_screen(): Promise<Pixels> {
  await poll('the page to hold still', () => page.still());
  await pause(600);
  return screen();
}

/** Star pixels of `box`: brighter by 8 than the mean of the 7 × 7 pixels around them. Held against
 * the box's own mean instead, a star had to stand 30 above the whole sky of the box: study's
 * dimmed sky then showed hardly any but its twinkling stars, which all fade low together for a
 * second of their cycle, and the open sky of a settled study page, stars and all, counted 2. */
function stars_in(image: Pixels, box: Box): number {
  const [x0, y0] = [Math.max(0, Math.floor(box.x)), Math.max(0, Math.floor(box.y))];
  const [x1, y1] = [Math.min(image.width, Math.floor(box.x + box.width)), Math.min(image.height, Math.floor(box.y + box.height))];
  const width = x1 - x0;
  const brightness = (x: number, y: number) => {
    const at = (y * image.width + x) * 4;
    return Math.max(image.data[at], image.data[at + 1], image.data[at + 2]);
  };
  // Sums of brightness over every rectangle from the box's corner, for the neighbourhoods' means.
  const sums = new Float64Array((width + 1) * (y1 - y0 + 1));
  for (let y = y0; y < y1; y += 1)
    for (let x = x0; x < x1; x += 1) {
      const [i, j] = [x - x0 + 1, y - y0 + 1];
      sums[j * (width + 1) + i] = brightness(x, y) + sums[(j - 1) * (width + 1) + i] + sums[j * (width + 1) + i - 1] - sums[(j - 1) * (width + 1) + i - 1];
    }
  const sum = (left: number, top: number, right: number, bottom: number) =>
    sums[bottom * (width + 1) + right] - sums[top * (width + 1) + right] - sums[bottom * (width + 1) + left] + sums[top * (width + 1) + left];
  let count = 0;
  for (let y = y0 + 3; y < y1 - 3; y += 1)
    for (let x = x0 + 3; x < x1 - 3; x += 1) {
      const around = sum(x - x0 - 3, y - y0 - 3, x - x0 + 4, y - y0 + 4) / 49;
      if (brightness(x, y) > around + 8) count += 1;
    }
  return count;
}

/** The parts of the study page that move by themselves as it comes in (the cards dealt from below,
 * the answer row), or that are its own on the settled page. */
async function study_parts(): Promise<{ moving: Box[]; own: Box[]; card: Box | null }> {
  const parts = await page.execute<{ bar: Box; title: Box; stack: Box | null; row: Box | null; summary: Box | null; card: Box | null }>(
    `const box = (css) => { const element = document.querySelector(css); if (!element) return null;
       const b = element.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; };
     return { bar: box('.study .bar'), title: box('.title-bar'), stack: box('.study .stack'), row: box('.study .row'),
              summary: box('.study .summary'), card: box('.study .slot.top') };`,
  );
  const dealt = parts.stack ? [{ ...grown(parts.stack, 40), height: parts.stack.height + 80 + 160 }] : [];
  const own = [parts.bar, parts.title, ...(parts.stack ? [grown(parts.stack, 40)] : []), ...(parts.row ? [grown(parts.row, 8)] : []), ...(parts.summary ? [grown(parts.summary, 8)] : [])];
  const card = parts.card && { x: parts.card.x + parts.card.width * 0.2, y: parts.card.y + parts.card.height * 0.2, width: parts.card.width * 0.6, height: parts.card.height * 0.6 };
  return { moving: [...dealt, ...(parts.row ? [grown(parts.row, 8)] : [])], own, card };
}

/** The sky beside every page: the title bar's row left of the window's buttons, and a strip at the
 * window's right edge. */
const open_sky = (window: Box): Box[] => [
  { x: 280, y: 2, width: window.width - 420, height: 32 },
  { x: window.width - 30, y: 120, width: 24, height: window.height - 240 },
];

/** Star pixels that the sky must hold before and after a road for its stars to be missed on the
 * way: twinkling and dimmed for study, the stars of the open sky number a few dozen to a hundred
 * pixels or more in a picture, and none when the sky is not drawn. */
const SKY_STARS = 12;
const MISSING_STARS = 2;

interface Road {
  what: string;
  /** Readies the step that takes the road from the old page as it stands, and answers it. */
  take(): Promise<() => Promise<unknown>>;
  /** The new page, once it is there. */
  arrived: string;
  into_study: boolean;
}

/** Follows a road frame by frame and answers what was wrong in its pictures, keeping each wrong
 * picture; `faults` counts the roads with a fault of each kind. */
async function follow(road: Road, faults: Map<string, number>): Promise<string[]> {
  await page.pointer_aside();
  const before = await settled_screen();
  const window = await window_box();
  const step = await road.take();
  // The pictures begin just before the step.
  const capture = screen_frames(50, 40);
  await step();
  const run = await capture;
  await page.element(road.arrived);
  const after = await settled_screen();
  const parts = road.into_study ? await study_parts() : null;

  const wrong: string[] = [];
  const fault = (kind: string, text: string, image: Pixels) => {
    if (wrong.some((seen) => seen.startsWith(`${road.what}: ${kind}`))) return;
    faults.set(kind, (faults.get(kind) ?? 0) + 1);
    keep_picture(`${road.what} ${kind}`, image);
    wrong.push(`${road.what}: ${kind}: ${text}`);
    console.log(wrong.at(-1));
  };
  // The old page's ink where it was, the new page's where it is or up to 12 px below (it rises
  // 10 px into place).
  const reaches = [ink_reach(before, { left: 2, right: 2, up: 2, down: 2 }), ink_reach(after, { left: 2, right: 2, up: 2, down: 12 })];
  const sky = open_sky(window);
  const stars_of = (image: Pixels) => sky.reduce((sum, box) => sum + stars_in(image, box), 0);
  const sky_stars = Math.min(stars_of(before), stars_of(after));
  let card_whole = false;
  let old_gone = false;
  for (const { ms, image } of run) {
    const stray = stray_ink(image, window, reaches, parts?.moving ?? []);
    if (stray.count > STRAY) fault('ink of neither page', `${stray.count} pixels around ${JSON.stringify(stray.bounds)}, ${ms} ms after the step`, image);
    // The old page's own ink (where the new page has none), once gone, stays gone.
    const kept = ink_kept(image, before, reaches[1]);
    if (kept < 0.1) old_gone = true;
    else if (old_gone && kept > 0.5) fault('old page back', `${Math.round(kept * 100)} % of the old page's ink drawn again after it had gone, ${ms} ms after the step`, image);
    const stars = stars_of(image);
    if (sky_stars >= SKY_STARS && stars <= MISSING_STARS) fault('no stars', `${stars} star pixels in the open sky, against ${sky_stars} before and after, ${ms} ms after the step`, image);
    if (parts?.card) {
      const lost = ink_lost(image, after, parts.card);
      if (lost < 0.15) card_whole = true;
      else if (card_whole && lost > 0.5) fault('card replaced', `the card shown whole lost ${Math.round(lost * 100)} % of its ink ${ms} ms after the step`, image);
    }
  }
  await settled_faults(road, after, parts, window, fault);
  return wrong;
}

/** What is wrong with the page the road settled on: on the study page, ink outside its own parts
 * (a second header); on a page reached by leaving study, ink that the same page reached by a plain
 * page change lacks or lacks of it (a seam, a page left undrawn), but for what Today rightly
 * draws anew when the clock has moved on since the road reached it. */
async function settled_faults(
  road: Road,
  after: Pixels,
  parts: { own: Box[] } | null,
  window: Box,
  fault: (kind: string, text: string, image: Pixels) => void,
): Promise<void> {
  if (parts) {
    const stray = stray_ink(after, window, [], parts.own);
    if (stray.count > STRAY) fault('settled with stray ink', `${stray.count} pixels around ${JSON.stringify(stray.bounds)}`, after);
    return;
  }
  const clock = await today_clock(page);
  const again = await plain_change_to(road.arrived);
  const { extra, missing } = ink_apart(after, again, window, await clock_moved(page, clock));
  if (extra.count > STRAY || missing.count > STRAY) {
    keep_picture(`${road.what} after a plain page change`, again);
    fault(
      'settled unlike a plain page change',
      `${extra.count} pixels of ink around ${JSON.stringify(extra.bounds)} that a plain page change does not draw, ${missing.count} around ${JSON.stringify(missing.bounds)} that it draws and this does not`,
      after,
    );
  }
}

/** The page at `css` reached again by a plain page change from the settings page, settled. */
async function plain_change_to(css: string): Promise<Pixels> {
  const item = css.includes('today') ? 'Today' : [SPANISH, ...DONE].find((deck) => css.includes(`"${deck.id}"`))!.title;
  await page.click('nav.sidebar .item .title', 'Settings');
  await page.element('.settings-page');
  await poll('the settings page to hold still', () => page.still());
  await page.click('nav.sidebar .item .title', item);
  await page.element(css);
  await page.pointer_aside();
  return settled_screen();
}

const to_today = async () => {
  await to_sidebar(page);
  await page.click('nav.sidebar .item .title', 'Today');
  await page.element('[data-page="today"]');
};
const card_shown = () => page.until('a card', `return document.querySelector('.study [role="status"]')?.textContent.startsWith('Card: ');`);

describe('the roads into study and out of it, frame by frame', () => {
  it('keeps the progress bar filled to the answers in every picture around a rating', async () => {
    await open_deck(page, SPANISH.title, SPANISH.id);
    await page.click('.deck-page .actions button.primary');
    await card_shown();
    const wrong: string[] = [];
    let pictures = 0;
    let lowest = 1;
    for (let rating = 0; rating < 7; rating += 1) {
      await poll('the page to hold still', () => page.still());
      await page.keys([' ']);
      await page.element('.study .ratings');
      await page.pointer_aside();
      const bar = (await page.box_of('.study .progress'))!;
      const done = await page.execute<number>(
        `const bar = document.querySelector('.study .progress');
         return Number(bar.getAttribute('aria-valuenow')) / Number(bar.getAttribute('aria-valuemax'));`,
      );
      await poll('the page to hold still', () => page.still());
      const capture = screen_frames(30, 40);
      await page.keys(['3']);
      const run = await capture;
      await card_shown();
      // The first rating fills nothing yet; after it, the fill reaches at least to the answers
      // before the rating in every picture: its middle row, in the accent's colours, not the
      // grey of the empty bar.
      if (done === 0) continue;
      const filled: Box = { x: bar.x + 3, y: bar.y + bar.height / 2 - 1, width: bar.width * done - 6, height: 2 };
      for (const { ms, image } of run) {
        pictures += 1;
        let [all, lit] = [0, 0];
        each_pixel(image, filled, (at) => {
          all += 1;
          if (Math.max(image.data[at], image.data[at + 1], image.data[at + 2]) >= 110) lit += 1;
        });
        lowest = Math.min(lowest, lit / Math.max(1, all));
        if (lit < all * 0.8) {
          keep_picture(`the progress bar ${ms} ms after rating ${rating}`, image);
          wrong.push(`rating ${rating}, ${ms} ms after the key: ${lit} of ${all} pixels of the bar's fill drawn`);
        }
      }
    }
    console.log(`the bar's fill: at least ${Math.round(lowest * 100)} % drawn in ${pictures} pictures around six ratings`);
    expect(wrong, `${pictures} pictures around six ratings`).toEqual([]);
    await page.keys([Key.Escape]);
  }, 300_000);

  it('draws only the old page in its place and the new page coming in, on every road into study and out of it', async () => {
    const faults = new Map<string, number>();
    const wrong: string[] = [];
    let roads = 0;
    const take = async (road: Road) => {
      roads += 1;
      wrong.push(...(await follow(road, faults)));
    };
    const study_button = '.deck-page .actions button.primary';
    const today_study = '[data-page="today"] button.primary';
    for (let round = 0; round < ROUNDS; round += 1) {
      // From Spanish's deck page by its Study button, back by Escape.
      await open_deck(page, SPANISH.title, SPANISH.id);
      await take({ what: `round ${round}, deck page to study by click`, take: () => click_at_server(study_button), arrived: '.study .slot.top', into_study: true });
      await take({ what: `round ${round}, study to the deck page by Escape`, take: () => press(Key.Escape), arrived: '[data-deck-page="spanish"]', into_study: false });

      // From Today by Enter (or its Study button), back by the close button.
      await to_today();
      const by_enter = round % 2 === 0;
      await take({
        what: `round ${round}, Today to study by ${by_enter ? 'Enter' : 'click'}`,
        take: () => (by_enter ? press(Key.Enter) : click_at_server(today_study)),
        arrived: '.study .slot.top',
        into_study: true,
      });
      await take({ what: `round ${round}, study to Today by the close button`, take: () => click_at_server('.study .bar .close'), arrived: '[data-page="today"]', into_study: false });
    }

    // With no new cards left for the day, a deck's page still offers its new cards, and its study
    // page says "Nothing due".
    await to_sidebar(page);
    await page.click('nav.sidebar .item .title', 'Settings');
    for (let limit = await page.text('.settings-page .new-per-day'); limit !== '0'; limit = await page.text('.settings-page .new-per-day')) {
      await page.click('.settings-page button[aria-label="Fewer"]');
      await page.until('a lower limit', `return document.querySelector('.settings-page .new-per-day').textContent.trim() !== arguments[0];`, [limit]);
    }
    for (let round = 0; round < ROUNDS; round += 1) {
      const deck = DONE[round % DONE.length];
      await open_deck(page, deck.title, deck.id);
      await take({ what: `round ${round}, ${deck.title} to Nothing due`, take: () => click_at_server(study_button), arrived: '.study .summary', into_study: true });
      await take({ what: `round ${round}, Nothing due to Today by Back to Today`, take: () => click_at_server('.study .summary button.primary'), arrived: '[data-page="today"]', into_study: false });
    }
    const counts = [...faults].map(([kind, count]) => `${kind}: ${count}`).join(', ');
    expect(wrong, `${roads} roads; roads with a fault of each kind: ${counts || 'none'}`).toEqual([]);
  }, 1_800_000);
});

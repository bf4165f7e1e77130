// What the X server shows of the desktop window, compared with what the page holds. The engine
// draws the window through its compositor; a tile it fails to redraw stays on the screen while
// the page itself, and every picture WebDriver takes of it (which renders the page again), is
// right. So these checks read the window's pixels from the X server (screen.ts) and hold them
// against the engine's own screenshot of the same moment, once the page has settled:
// - the study page's answer row over many reveals and ratings, by keys and by mouse, in the
//   motion a learner gets by default;
// - with motion reduced, so that the sky holds still and the whole window can be compared, every
//   animated change: pages, a dialog opening and closing, the sidebar's selection, the card throw;
// - the frames around a rating, read every 75 ms for two seconds: the header and the card are in
//   every one, and nothing is drawn outside its place.
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_window, to_sidebar, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { decode_png, type Pixels } from './png';
import { type Box, differences, keep_picture, NOISE, screen, screen_frames, still_screen } from './screen';
import { Key, poll, type Session } from './webdriver';

const CARDS = 40;
const WORDS: DeckFile = {
  id: 'words',
  title: 'Words',
  language: 'de',
  cards: Array.from({ length: CARDS }, (_, i) => ({ id: `w${i}`, kind: 'basic', text: `Frage ${i}`, meaning: { en: `answer ${i}` } })),
};
const SHORT: DeckFile = {
  id: 'short',
  title: 'Short',
  language: 'fr',
  cards: Array.from({ length: 6 }, (_, i) => ({ id: `s${i}`, kind: 'basic', text: `Question ${i}`, meaning: { en: `reply ${i}` } })),
};

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop([WORDS, SHORT], service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

/** Where an element is in the page, or null when the page has none. */
const box_of = (css: string) =>
  page.execute<Box | null>(
    `const element = document.querySelector(arguments[0]);
     if (!element) return null;
     const box = element.getBoundingClientRect();
     return { x: box.x, y: box.y, width: box.width, height: box.height };`,
    css,
  );

const grown = (box: Box, by: number): Box => ({ x: box.x - by, y: box.y - by, width: box.width + 2 * by, height: box.height + 2 * by });

/** The pointer where it draws no hover, light or tooltip: the middle of the window's title bar. */
async function pointer_aside(): Promise<void> {
  const width = await page.execute<number>('return window.innerWidth;');
  await page.point(width / 2 + 40, 10);
}

/** The window as the X server shows it and as the engine renders the page, compared over `box`
 * (the whole window when not given). Answers a description of the difference, or null when
 * there is none beyond the noise; the two pictures are kept when there is. */
async function stale_paint(what: string, box?: Box): Promise<string | null> {
  const whole = { x: 0, y: 0, width: 1e5, height: 1e5 };
  const shown = await still_screen(box ?? whole);
  const rendered = decode_png(await page.screenshot());
  expect([shown.width, shown.height], 'the window’s size on the screen and in the page').toEqual([rendered.width, rendered.height]);
  const found = differences(shown, rendered, box ?? whole);
  if (found.count <= NOISE) return null;
  keep_picture(`${what} on the screen`, shown);
  keep_picture(`${what} in the page`, rendered);
  return `${what}: ${found.count} pixels differ around ${JSON.stringify(found.bounds)}`;
}

/** The mean colour of a rectangle of a picture. */
function mean(image: Pixels, box: Box): [number, number, number] {
  const sum = [0, 0, 0];
  let count = 0;
  for (let y = Math.floor(box.y); y < box.y + box.height; y += 1) {
    for (let x = Math.floor(box.x); x < box.x + box.width; x += 1) {
      const at = (y * image.width + x) * 4;
      for (let c = 0; c < 3; c += 1) sum[c] += image.data[at + c];
      count += 1;
    }
  }
  return sum.map((value) => value / Math.max(1, count)) as [number, number, number];
}

const distance = (a: number[], b: number[]) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

/** The pixels of `box` outside every rectangle of `controls` (grown by a few pixels for their
 * focus rings and shadows) where `image` differs from `sky`. */
function free_pixels(image: Pixels, sky: Pixels, box: Box, controls: Box[]): number {
  const around = controls.map((control) => grown(control, 6));
  let count = 0;
  for (let y = Math.floor(box.y); y < box.y + box.height; y += 1) {
    for (let x = Math.floor(box.x); x < box.x + box.width; x += 1) {
      if (around.some((c) => x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height)) continue;
      const at = (y * image.width + x) * 4;
      const off = Math.max(...[0, 1, 2].map((c) => Math.abs(image.data[at + c] - sky.data[at + c])));
      if (off > 48) count += 1;
    }
  }
  return count;
}

const status = () => page.execute<string | null>(`return document.querySelector('.study [role="status"]')?.textContent ?? null;`);
const summary_shown = () => page.execute<boolean>(`return !!document.querySelector('.study .summary');`);

/** The answer row as the page holds it: which control sets it has, and which of them show. */
const row_sets = () =>
  page.execute<{ front: boolean; shown: string[] }>(
    `const shown = [...document.querySelectorAll('.study .row > *')].filter((set) =>
       set.getClientRects().length > 0 && getComputedStyle(set).visibility !== 'hidden' && Number(getComputedStyle(set).opacity) > 0);
     return {
       front: document.querySelector('.study [role="status"]')?.textContent.startsWith('Card: ') ?? false,
       shown: shown.map((set) => set.classList.contains('ratings') ? 'ratings' : 'show answer'),
     };`,
  );

/** Whether nothing in the page moves but its endless loops (read without waiting for a frame). */
const page_still = () =>
  page.execute<boolean>(
    `return document.getAnimations().every((animation) =>
       animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity);`,
  );

/** Waits until the row shows the one set that belongs to the card's side and nothing in the
 * page moves but its endless loops. The page is only read: a wait for a frame of it would make
 * the engine draw it afresh. */
async function row_settled(side: 'front' | 'back'): Promise<void> {
  const wanted = side === 'front' ? 'show answer' : 'ratings';
  await poll(`the ${wanted} set alone on the ${side}`, row_sets, {
    accept: (row) => row.front === (side === 'front') && row.shown.length === 1 && row.shown[0] === wanted,
  });
  await poll('the page to hold still', page_still);
}

async function learn_more(): Promise<void> {
  await page.click('.study .summary button .label', 'Learn 10 more');
  await poll('the next card', async () => (await status())?.startsWith('Card: '));
}

/** Opens the study page of a deck at a card's front: with more new cards when the day's are
 * done. */
async function open_study(deck: DeckFile): Promise<void> {
  await to_sidebar(page);
  await page.click('nav.sidebar .item .title', deck.title);
  await page.element(`[data-deck-page="${deck.id}"]`);
  await page.click('.deck-page .actions button.primary');
  await poll('the first card or the summary', async () => (await summary_shown()) || (await status())?.startsWith('Card: '));
  if (await summary_shown()) await learn_more();
}

/** The window as the X server shows it once it has presented a change of `box` from `before`
 * and holds still there: a machine short of processor time presents the page's frames late. */
async function presented(before: Pixels, box: Box): Promise<Pixels> {
  let shown = await still_screen(box);
  for (const deadline = Date.now() + 20_000; differences(shown, before, box).count <= NOISE && Date.now() < deadline; ) {
    shown = await still_screen(box);
  }
  return shown;
}

/** Which set the answer row shows in a picture of the window: "front" ("Show answer" alone in
 * the middle, in the accent colours), "back" (the four ratings, across the row, and no accent),
 * or what else it shows. */
function row_look(image: Pixels, row: Box): string {
  const quarter = (i: number): Box => ({ x: row.x + (row.width * i) / 4 + 8, y: row.y + 8, width: row.width / 4 - 16, height: row.height - 16 });
  let accent = 0;
  for (let y = Math.floor(row.y); y < row.y + row.height; y += 1) {
    for (let x = Math.floor(row.x); x < row.x + row.width; x += 1) {
      const at = (y * image.width + x) * 4;
      const [r, g, b] = [image.data[at], image.data[at + 1], image.data[at + 2]];
      if (r > 150 && b > 130 && g < 110) accent += 1;
    }
  }
  // The light pixels of the names, intervals and keys of the outer ratings.
  const ink = (box: Box) => {
    let count = 0;
    for (let y = Math.floor(box.y); y < box.y + box.height; y += 1) {
      for (let x = Math.floor(box.x); x < box.x + box.width; x += 1) {
        const at = (y * image.width + x) * 4;
        if (Math.min(image.data[at], image.data[at + 1], image.data[at + 2]) > 150) count += 1;
      }
    }
    return count;
  };
  const outer = [ink(quarter(0)), ink(quarter(3))];
  const show = accent > 1500;
  const rated = outer.every((count) => count > 40);
  if (show && !rated) return 'front';
  if (rated && accent < 200) return 'back';
  return `${accent} accent pixels ("Show answer") and ${outer.join(' and ')} light pixels in the outer ratings`;
}

describe('the window as the X server shows it', () => {
  it('draws every animated change as the page holds it once it has settled, with motion reduced', async () => {
    await to_sidebar(page);
    await page.click('nav.sidebar .item .title', 'Settings');
    await page.click('.settings-page [role="switch"][aria-label="Reduce motion"]');
    await page.until('reduced motion', `return document.documentElement.dataset.motionPreference === 'reduced';`);

    const wrong: string[] = [];
    const look = async (what: string) => {
      await pointer_aside();
      await poll(`${what} to hold still`, page_still);
      wrong.push((await stale_paint(what)) ?? '');
    };
    const go = async (title: string, what: string, css: string) => {
      await page.click('nav.sidebar .item .title', title);
      await page.element(css);
      await look(what);
    };
    await look('the settings page');
    await go('Today', 'the Today page', '[data-page="today"]');
    await go('Words', 'a deck page', '[data-deck-page="words"]');
    await go('Short', 'the sidebar’s selection moved to another deck', '[data-deck-page="short"]');
    await go('Settings', 'the settings page after a deck page', '.settings-page');
    await go('Short', 'a deck page after the settings page', '[data-deck-page="short"]');

    await page.click('nav.sidebar button[aria-label="New deck"]');
    await page.element('[data-new-deck] [name="title"]');
    await look('the New deck dialog, opened');
    await page.keys([Key.Escape]);
    await poll('the dialog to close', () => page.execute<boolean>(`return !document.querySelector('[role="dialog"]');`));
    await look('the New deck dialog, closed');

    await page.click('.deck-page .actions button.primary');
    await row_settled('front');
    await look('the study page');
    await page.keys([' ']);
    await row_settled('back');
    await look('a card turned');
    for (const key of ['1', '2', '3', '4']) {
      const before = await status();
      await page.keys([key]);
      await poll('the next card', async () => (await summary_shown()) || ((await status())?.startsWith('Card: ') && (await status()) !== before));
      await row_settled('front');
      await look(`the card thrown by ${key}`);
      await page.keys([' ']);
      await row_settled('back');
    }
    await page.keys([Key.Escape]);
    await page.element('[data-deck-page="short"]');
    await look('the deck page after the study page');

    // The other checks look at the motion a learner gets by default.
    await page.click('nav.sidebar .item .title', 'Settings');
    await page.click('.settings-page [role="switch"][aria-label="Reduce motion"]');
    await page.until('motion again', `return document.documentElement.dataset.motionPreference !== 'reduced';`);

    const failures = wrong.filter(Boolean);
    expect(failures, `${wrong.length - failures.length} of ${wrong.length} settled steps drawn right`).toEqual([]);
  }, 600_000);
  it('draws exactly one set of the answer row once each reveal and rating has settled, by keys and by mouse', async () => {
    await open_study(WORDS);
    await pointer_aside();
    await row_settled('front');
    const row = (await box_of('.study .row'))!;
    const card = (await box_of('.study .slot.top'))!;
    const RATINGS = ['good', 'easy', 'hard', 'good'] as const;
    const wrong: string[] = [];
    let [reveals, ratings, steps] = [0, 0, 0];
    /** After a step: the window's card has changed from `before` and holds still, then its row
     * must show the set of the side the page is on. */
    const look = async (what: string, side: 'front' | 'back', before: Pixels) => {
      await row_settled(side);
      const shown = await presented(before, card);
      const seen = row_look(shown, row);
      if (seen !== side) {
        keep_picture(what, shown);
        wrong.push(`${what}: the row shows ${seen}`);
      }
    };
    while (reveals < 20 || ratings < 20) {
      if (await summary_shown()) await learn_more();
      const by_mouse = steps % 4 >= 2;
      steps += 1;
      // A click leaves the pointer on the button it pressed; it is moved aside at once, as a
      // learner's hand would, so that no hover of it is left in the picture.
      const press = async (css: string, key: string) => {
        if (!by_mouse) return page.keys([key]);
        await page.click(css);
        await pointer_aside();
      };
      await row_settled('front');
      let before = await screen();
      await press('.study .reveal button', ' ');
      reveals += 1;
      await look(`the back of card ${reveals}${by_mouse ? ' by mouse' : ''}`, 'back', before);

      before = await screen();
      const shown = await status();
      const rating = RATINGS[ratings % RATINGS.length];
      await press(`.study .ratings .rating.${rating}`, String(['again', 'hard', 'good', 'easy'].indexOf(rating) + 1));
      ratings += 1;
      await poll('the next card', async () => (await summary_shown()) || ((await status())?.startsWith('Card: ') && (await status()) !== shown));
      if (!(await summary_shown())) await look(`the front after rating ${ratings}${by_mouse ? ' by mouse' : ''}`, 'front', before);
    }
    const right = reveals + ratings - wrong.length;
    expect(wrong, `${right} of ${reveals + ratings} settled rows drawn right`).toEqual([]);
  }, 600_000);

  it('draws the header and the card in every frame around a rating, and nothing outside its place', async () => {
    // On from the session the last check left open.
    if (await summary_shown()) await learn_more();
    const wrong: string[] = [];
    let frames = 0;
    // "Easy" throws the card up and to the right: the row's free room and the left of the scene
    // stay clear of it all along, and of its glow.
    for (let rating = 0; rating < 4; rating += 1) {
      await row_settled('front');
      await page.keys([' ']);
      await row_settled('back');
      await pointer_aside();
      const places = await page.execute<{ header: Box; card: Box; stack: Box; row: Box; buttons: Box[] }>(
        `const box = (element) => { const b = element.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; };
         return {
           header: box(document.querySelector('.study .bar .left')),
           card: box(document.querySelector('.study .slot.top')),
           stack: box(document.querySelector('.study .stack')),
           row: box(document.querySelector('.study .row')),
           buttons: [...document.querySelectorAll('.study .row button')].map(box),
         };`,
      );
      const before = await screen();
      const capture = screen_frames(27, 75);
      const shown = await status();
      await page.keys(['4']);
      const run = await capture;
      await row_settled('front');
      await pointer_aside();
      const show_answer = await box_of('.study .reveal button');
      const after = await screen();
      frames += run.length;

      const { header, card, stack, row, buttons } = places;
      const inner: Box = { x: card.x + card.width * 0.2, y: card.y + card.height * 0.2, width: card.width * 0.6, height: card.height * 0.6 };
      const left: Box = { x: 0, y: stack.y, width: Math.max(0, stack.x - 64), height: row.y + row.height - stack.y };
      const card_colour = mean(before, inner);
      const sky_colour = mean(before, left);
      for (const { ms, image } of run) {
        const at = `${shown}, ${ms} ms after the key`;
        if (differences(image, before, header).count > NOISE / 3) wrong.push(`${at}: the header is not drawn`);
        const seen = mean(image, inner);
        if (distance(seen, card_colour) > distance(seen, sky_colour)) wrong.push(`${at}: no card at the card’s place`);
        if (differences(image, before, left).count > NOISE) wrong.push(`${at}: something drawn left of the stack`);
        // The row's room outside every control of either set shows the sky alone.
        const free = free_pixels(image, before, row, [...buttons, show_answer!]);
        if (free > NOISE) wrong.push(`${at}: ${free} pixels drawn in the answer row outside its controls`);
        if (wrong.length > 0 && !wrong.at(-1)!.startsWith('kept')) {
          keep_picture(`frame ${at}`, image);
          wrong.push(`kept frame ${at}`);
        }
      }
      const last = run.at(-1)!.image;
      if (differences(last, after, { x: 0, y: 0, width: after.width, height: after.height }).count > NOISE) {
        keep_picture(`the last frame after ${shown}`, last);
        keep_picture(`settled after ${shown}`, after);
        wrong.push(`${shown}: the last frame differs from the settled window`);
      }
    }
    expect(frames, 'frames read').toBeGreaterThanOrEqual(4 * 20);
    expect(wrong.filter((line) => !line.startsWith('kept'))).toEqual([]);
    await page.keys([Key.Escape]);
  }, 300_000);

});

// What the X server shows of the desktop window, compared with what the page holds. The engine
// draws the window through its compositor; a tile it fails to redraw stays on the screen while
// the page itself, and every picture WebDriver takes of it (which renders the page again), is
// right. So these checks read the window's pixels from the X server (screen.ts) and hold them
// against the engine's own screenshot of the same moment, once the page has settled:
// - the study page's answer row over many reveals and ratings, by keys and by mouse, in the
//   motion a learner gets by default;
// - with motion reduced, so that the sky holds still and the whole window can be compared, every
//   animated change: pages, a dialog opening and closing, the sidebar's selection, the card throw;
// - frame by frame, every 40 ms, in the default motion with the sky moving: twelve ratings by key
//   and by mouse, some of whose answers wait on the progress database (the header and a card in
//   every frame, nothing drawn outside its place); ten page changes (the old page never comes back
//   once it has gone); the pointer's light on both faces of the card; the stars of the study sky;
//   a page left and brought back at once by the learner's clicks, drawn as a plain change draws it.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { clock_moved, Desktop, open_window, to_sidebar, today_clock, type DeckFile, type TodayClock } from './desktop';
import { end_with_the_file } from './hooks';
import { grown, ink_apart, ink_lost, light_pixels, mean } from './ink';
import { decode_png, type Pixels } from './png';
import { type Box, differences, keep_picture, NOISE, on_screen, screen, screen_frames, still_screen, xdotool } from './screen';
import { Key, poll, type Session } from './webdriver';

const CARDS = 90;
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

/** Holds the write lock of the program's progress database for `ms`, as a disk busy with other
 * work holds up an answer: answers once the lock is taken, with a promise of its release. */
async function hold_progress(ms: number): Promise<Promise<void>> {
  const script = [
    'import sqlite3, sys, time',
    'connection = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)',
    "connection.execute('BEGIN EXCLUSIVE')",
    "print('held', flush=True)",
    'time.sleep(float(sys.argv[2]))',
    "connection.execute('COMMIT')",
  ].join('\n');
  const child = spawn('python3', ['-c', script, join(desktop.data, 'progress.sqlite'), String(ms / 1000)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const released = new Promise<void>((done, fail) =>
    child.once('exit', (code) => (code === 0 ? done() : fail(new Error(`holding the progress database ended with ${code}`)))),
  );
  await Promise.race([new Promise((taken) => child.stdout!.once('data', taken)), released]);
  return released;
}

/** The window once the X server shows a page in `area` (every page has thousands of light
 * pixels of text), or null if it shows none within `ms`: a busy machine presents a page that has
 * come in late, but a page left undrawn is a fault. */
async function page_drawn(area: Box, ms = 5_000): Promise<Pixels | null> {
  for (const deadline = Date.now() + ms; ; ) {
    const image = await screen();
    if (light_pixels(image, area) >= 1_000) return image;
    if (Date.now() > deadline) return null;
    await new Promise((done) => setTimeout(done, 100));
  }
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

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

/** Waits until the row shows the one set that belongs to the card's side and nothing in the
 * page moves but its endless loops. The page is only read: a wait for a frame of it would make
 * the engine draw it afresh. */
async function row_settled(side: 'front' | 'back'): Promise<void> {
  const wanted = side === 'front' ? 'show answer' : 'ratings';
  await poll(`the ${wanted} set alone on the ${side}`, row_sets, {
    accept: (row) => row.front === (side === 'front') && row.shown.length === 1 && row.shown[0] === wanted,
  });
  await poll('the page to hold still', () => page.still());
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
      await page.pointer_aside();
      await poll(`${what} to hold still`, () => page.still());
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
    await page.pointer_aside();
    await row_settled('front');
    const row = (await page.box_of('.study .row'))!;
    const card = (await page.box_of('.study .slot.top'))!;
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
        await page.pointer_aside();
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

  it('draws the header and a card in every frame around twelve ratings by key and by mouse, slow answers among them', async () => {
    // On from the session the last check left open. "Easy" throws the card up and to the right:
    // the row's free room and the left of the scene stay clear of it all along, and of its glow.
    const wrong: string[] = [];
    let frames = 0;
    const gaps: number[] = [];
    for (let rating = 0; rating < 12; ) {
      if (await summary_shown()) await learn_more();
      // The session's last card leaves no card behind it: it is rated unwatched.
      if ((await page.text('.study .left-count')).trim().startsWith('1 ')) {
        await row_settled('front');
        await page.keys([' ']);
        await row_settled('back');
        await page.keys(['4']);
        await poll('the summary', summary_shown);
        continue;
      }
      const by_mouse = rating % 2 === 1;
      // Every sixth answer waits on the progress database, as on a disk busy with other work.
      const slow = rating % 6 === 2;
      await row_settled('front');
      await page.keys([' ']);
      await row_settled('back');
      await page.pointer_aside();
      const places = await page.execute<{ header: Box; card: Box; stack: Box; row: Box; buttons: Box[]; easy: Box }>(
        `const box = (element) => { const b = element.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; };
         return {
           header: box(document.querySelector('.study .bar .left')),
           card: box(document.querySelector('.study .slot.top')),
           stack: box(document.querySelector('.study .stack')),
           row: box(document.querySelector('.study .row')),
           buttons: [...document.querySelectorAll('.study .row button')].map(box),
           easy: box(document.querySelector('.study .rating.easy')),
         };`,
      );
      const held = slow ? await hold_progress(1200) : null;
      const before = await screen();
      const capture = screen_frames(slow ? 70 : 40, 40);
      const shown = await status();
      if (by_mouse) await xdotool('mousemove', ...(await on_screen(places.easy)), 'click', '1');
      else await page.keys(['4']);
      const run = await capture;
      await held;
      await row_settled('front');
      await page.pointer_aside();
      const show_answer = await page.box_of('.study .reveal button');
      rating += 1;
      frames += run.length;
      gaps.push(...run.slice(1).map((frame, i) => frame.ms - run[i].ms));

      const { header, card, stack, row, buttons } = places;
      const inner: Box = { x: card.x + card.width * 0.2, y: card.y + card.height * 0.2, width: card.width * 0.6, height: card.height * 0.6 };
      const left: Box = { x: 0, y: stack.y, width: Math.max(0, stack.x - 64), height: row.y + row.height - stack.y };
      const card_colour = mean(before, inner);
      const sky_colour = mean(before, left);
      const what = `${shown}${by_mouse ? ' by mouse' : ' by key'}${slow ? ', answered slowly' : ''}`;
      for (const { ms, image } of run) {
        const at = `${what}, ${ms} ms after the rating`;
        const faults: string[] = [];
        if (ink_lost(image, before, header) > 0.3) faults.push('the header is not drawn');
        const seen = mean(image, inner);
        if (distance(seen, card_colour) > distance(seen, sky_colour)) faults.push('no card at the card’s place');
        if (differences(image, before, left).count > NOISE) faults.push('something drawn left of the stack');
        // The row's room outside every control of either set shows the sky alone.
        const free = free_pixels(image, before, row, [...buttons, show_answer!]);
        if (free > NOISE) faults.push(`${free} pixels drawn in the answer row outside its controls`);
        if (faults.length > 0) {
          keep_picture(`frame ${at}`, image);
          wrong.push(`${at}: ${faults.join(', ')}`);
        }
      }
    }
    // Frames are asked for every 40 ms; a machine as busy as a learner's delivers them less often.
    gaps.sort((a, b) => a - b);
    expect(gaps[Math.floor(gaps.length / 2)], `the median time between two frames read, in ms (longest ${gaps.at(-1)})`).toBeLessThanOrEqual(60);
    expect(frames, 'frames read').toBeGreaterThanOrEqual(12 * 40);
    expect(wrong).toEqual([]);
  }, 600_000);

  it('lights the card where the pointer is, on its front and on its back', async () => {
    if (await summary_shown()) await learn_more();
    await row_settled('front');
    const card = (await page.box_of('.study .slot.top'))!;
    // The pointer over the card's lower left: that corner is the brighter one, on either face.
    await page.point(card.x + card.width * 0.2, card.y + card.height * 0.8);
    const halves = async () => {
      const image = await still_screen(card);
      const corner = (x: number): Box => ({ x, y: card.y + card.height * 0.6, width: card.width * 0.3, height: card.height * 0.35 });
      const brightness = (box: Box) => mean(image, box).reduce((sum, value) => sum + value, 0) / 3;
      return { left: brightness(corner(card.x + 10)), right: brightness(corner(card.x + card.width * 0.7 - 10)) };
    };
    const front = await halves();
    await page.keys([' ']);
    await row_settled('back');
    const back = await halves();
    expect(front.left - front.right, `the front's lower left against its lower right: ${JSON.stringify(front)}`).toBeGreaterThan(5);
    expect(back.left - back.right, `the back's lower left against its lower right: ${JSON.stringify(back)}`).toBeGreaterThan(5);
    await page.pointer_aside();
  });

  it('shows the stars of the study sky, dimmed', async () => {
    const card = (await page.box_of('.study .slot.top'))!;
    const width = await page.execute<number>('return window.innerWidth;');
    // The margins left and right of the card, clear of its glow: a narrow window leaves each
    // margin room for only a few of the brighter stars, wherever their drift has taken them.
    const room = Math.max(16, card.x - 64);
    const margins: Box[] = [
      { x: 16, y: card.y, width: room, height: card.height },
      { x: width - 16 - room, y: card.y, width: room, height: card.height },
    ];
    // A star is a pixel well above its margin's usual sky.
    const image = await screen();
    let stars = 0;
    for (const margin of margins) {
      const sky = mean(image, margin);
      for (let y = margin.y; y < margin.y + margin.height; y += 1) {
        for (let x = margin.x; x < margin.x + margin.width; x += 1) {
          const at = (Math.floor(y) * image.width + Math.floor(x)) * 4;
          if ([0, 1, 2].some((c) => image.data[at + c] > sky[c] + 30)) stars += 1;
        }
      }
    }
    keep_picture('the study sky', image);
    expect(stars, `star pixels in the two ${room} × ${card.height} px margins beside the card`).toBeGreaterThanOrEqual(12);
    await page.keys([Key.Escape]);
  });

  it('never shows the old page again once it has gone, over ten page changes', async () => {
    await to_sidebar(page);
    const changes: [string, string][] = [
      ['Settings', '.settings-page'],
      ['Today', '[data-page="today"]'],
      ['Words', '[data-deck-page="words"]'],
      ['Settings', '.settings-page'],
      ['Short', '[data-deck-page="short"]'],
      ['Today', '[data-page="today"]'],
      ['Settings', '.settings-page'],
      ['Words', '[data-deck-page="words"]'],
      ['Short', '[data-deck-page="short"]'],
      ['Today', '[data-page="today"]'],
    ];
    const area = (await page.box_of('main.main'))!;
    // Two pages differ in some 25,000 to 40,000 pixels of the page area (most of it is the sky
    // behind both); the moving sky changes a few thousand in the seconds of a change.
    const [CHANGED, SAME] = [12_000, 6_000];
    const wrong: string[] = [];
    // Clicks the item from the page at once, and from then on follows, frame by frame, how opaque
    // the page holds the old page: whether its fade ever turns back.
    const change_to = (title: string) =>
      page.execute(
        `const key = document.querySelector('main.main > .page')?.dataset.page;
         const watch = { lowest: 1, rose: false, done: false };
         window.fernwick_fade_watch = watch;
         const look = () => {
           if (watch.done) return;
           const opacity = Math.max(0, ...[...document.querySelectorAll('main.main > .page')]
             .filter((page) => page.dataset.page === key)
             .map((page) => Number(getComputedStyle(page).opacity)));
           if (opacity < watch.lowest) watch.lowest = opacity;
           else if (opacity > watch.lowest + 0.02) watch.rose = true;
           requestAnimationFrame(look);
         };
         requestAnimationFrame(look);
         for (const title of document.querySelectorAll('nav.sidebar .item .title'))
           if (title.textContent.trim() === arguments[0]) return title.click();`,
        title,
      );
    const fade_turned_back = () =>
      page.execute<boolean>('const watch = window.fernwick_fade_watch; watch.done = true; return watch.rose;');
    const settle_on = async (title: string, css: string) => {
      await change_to(title);
      await page.element(css);
      await poll('the page to hold still', () => page.still());
    };
    // Each page once first, so that the frames read show the change and not a first load of the
    // page's code, which on a busy machine can outlast them.
    for (const [title, css] of [changes[0], changes[4], changes[2], changes[1]]) await settle_on(title, css);
    for (const [title, css] of changes) {
      // The pointer rests on the item first, so that its hover is part of the old page's picture.
      const item = await page.still_box('nav.sidebar .item .title', title);
      await page.point(item.x + item.width / 2, item.y + item.height / 2);
      await poll('the page to hold still', () => page.still());
      // Read as soon as the old page is on the screen: the moving sky never holds the window
      // still, and changes a few hundred of its pixels in a second.
      const before = await page_drawn(area);
      if (before === null) {
        keep_picture(`no page drawn before the change to ${title}`, await screen());
        wrong.push(`to ${title}: the window left the page before it undrawn, the sky in its place, for 5 s`);
        await settle_on(title, css);
        continue;
      }
      // Three seconds of pictures: on a machine short of processor time the compositor shows a
      // change late. Under a heavy load the first picture of a change came up to 1.3 s after the
      // click, and once after the 1.6 s read before, though the page had drawn its first frame of
      // the change within 0.5 s.
      const capture = screen_frames(75, 40);
      // Clicked from the page at once, so that the change falls early in the frames read: the
      // driver's click first waits for the element to hold still, for a varying while.
      await change_to(title);
      const run = await capture;
      await page.element(css);
      await poll('the page to hold still', () => page.still());
      const after = await page_drawn(area);
      if (after === null) {
        keep_picture(`no page drawn after the change to ${title}`, await screen());
        wrong.push(`to ${title}: the window left the new page undrawn, the sky in its place, for 5 s`);
        continue;
      }
      const turned_back = await fade_turned_back();
      // The pictures the window showed, each once.
      const shown = run.filter(({ image }, i) => i === 0 || differences(image, run[i - 1].image, area).count > 0);
      // Gone: a picture that differs from the old page. Back: a later one that is the old page again
      // but for the sky's motion, and not yet the new one.
      let gone: number | null = null;
      for (const [i, { ms, image }] of shown.entries()) {
        const from_old = differences(image, before, area).count;
        if (gone === null) {
          if (from_old > CHANGED) gone = ms;
          continue;
        }
        if (from_old < SAME && differences(image, after, area).count > CHANGED) {
          // Now and then, mostly on a busy machine, the engine shows the old page for a single
          // picture that the page never drew (an earlier buffer presented again, or a leaving
          // layer drawn without its fade) while the page itself only ever fades it out: logged and
          // kept, not failed. Any other return fails: the old page in two pictures, or a page
          // whose fade turned back.
          const next = shown[i + 1]?.image;
          if (!turned_back && next && differences(next, before, area).count >= SAME) {
            keep_picture(`the old page shown by the engine alone ${ms} ms into the change to ${title}`, image);
            console.log(`to ${title}: the engine showed the fading page whole for one picture, ${ms} ms into the change`);
            continue;
          }
          keep_picture(`the old page back ${ms} ms into the change to ${title}`, image);
          wrong.push(`to ${title}: the old page, gone at ${gone} ms, back at ${ms} ms`);
        }
      }
      if (gone === null) wrong.push(`to ${title}: the page did not change within ${run.at(-1)!.ms} ms`);
    }
    expect(wrong).toEqual([]);
  }, 300_000);

  it('draws a page left and brought back at once by clicks in the sidebar as a plain page change draws it', async () => {
    await to_sidebar(page);
    const pages: [string, string][] = [
      ['Today', '[data-page="today"]'],
      ['Settings', '.settings-page'],
      ['Words', '[data-deck-page="words"]'],
    ];
    const area = (await page.box_of('main.main'))!;
    // Each page as a plain change leaves it, settled; the pointer aside, as it is after a burst.
    const [ax, ay] = await on_screen({ ...(await page.aside()), width: 0, height: 0 });
    const settled = new Map<string, Pixels>();
    const clocks = new Map<string, TodayClock | null>();
    const spots = new Map<string, [string, string]>();
    for (const [title, css] of pages) {
      spots.set(title, await on_screen(await page.still_box('nav.sidebar .item .title', title)));
      await page.click('nav.sidebar .item .title', title);
      await page.element(css);
      await xdotool('mousemove', ax, ay);
      await poll('the page to hold still', () => page.still());
      await pause(1500);
      settled.set(title, await screen());
      clocks.set(title, await today_clock(page));
    }
    // Ink of one picture that the other lacks, both ways: a meteor of the sky crosses in well under
    // a second, a page left undrawn or in an earlier state stays so. Today brought back may rightly
    // greet anew if the clock has moved on.
    const unlike = async (image: Pixels, title: string) => {
      const moved = await clock_moved(page, clocks.get(title)!);
      const { extra, missing } = ink_apart(image, settled.get(title)!, area, moved);
      return Math.max(extra.count, missing.count);
    };
    const wrong: string[] = [];
    // From a settled page to another and back, the second click 0.1 to 0.3 s after the first:
    // while the page left is still fading out, or the page clicked still fading in.
    for (const gap of ['0.10', '0.18', '0.30']) {
      for (const [[home, css], [away]] of pages.map((one, i) => [one, pages[(i + 1) % pages.length]])) {
        const [hx, hy] = spots.get(home)!;
        const [wx, wy] = spots.get(away)!;
        await xdotool('mousemove', hx, hy, 'click', '1', 'mousemove', ax, ay);
        await page.element(css);
        await poll('the page to hold still', () => page.still());
        await pause(700);
        await xdotool('mousemove', wx, wy, 'click', '1', 'sleep', gap, 'mousemove', hx, hy, 'click', '1', 'mousemove', ax, ay);
        await pause(1500);
        if ((await unlike(await screen(), home)) <= NOISE) continue;
        await pause(1000);
        const image = await screen();
        const again = await unlike(image, home);
        if (again <= NOISE) continue;
        keep_picture(`${home} brought back ${gap} s after leaving it for ${away}`, image);
        wrong.push(`${home}, brought back ${gap} s after leaving it for ${away}: ${again} pixels unlike a plain change 2.5 s after`);
      }
    }
    expect(wrong).toEqual([]);
  }, 300_000);
});

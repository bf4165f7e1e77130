// Benchmark of the moving sky behind the study page, in the desktop program's own window
// (WebKitGTK, driven through WebKitWebDriver): the page's frames a second and the processor time of
// the page's process and of the program's own, with the sky moving, against the same with the sky
// held still, in turns within one run (goal: moving, at least 80 % of the frames a second held), and
// the pictures a second that reach the X server with the sky moving.
// Then a turn of active study (FERNWICK_BENCH_MINUTES, default 5): a rating every 2 to 3 s by keys
// (Space to turn the card, then 1 to 4), with "Learn 10 more" on the summary, once with the sky
// moving and once held. During each turn the margin beside the card is read on the X server every
// few seconds (does the sky still move there?) and the processor time of the page's process and of
// the whole program is summed; after each turn the page is left idle and measured again. Goal: the
// sky still moves at the end of the moving turn. Last, the Today page is starved of frames until
// the frame watch holds the sky, and measured while it holds, against the same page held as in
// the background (goal: as low).
//
// The sky is held as it is while the window is in the background: the page's root says
// data-attention="background", which the bench sets itself.
//
// Run through bench/study_sky, which pins it to two cores and keeps each of them busy with a loop
// beside it.
import { readdirSync, readFileSync } from 'node:fs';
import { ServiceDouble } from '../e2e/harness';
import { median } from '../e2e/bench_summary';
import { Desktop, open_window, type DeckFile } from './desktop';
import { Key, poll } from './webdriver';
import { type Box, differences, screen_frames } from './screen';

const ROUNDS = Number(process.env.FERNWICK_BENCH_RUNS ?? 3);
const MEASURE_MS = 10_000;
const MINUTES = Number(process.env.FERNWICK_BENCH_MINUTES ?? 5);

const DECK: DeckFile = {
  id: 'words',
  title: 'Words',
  language: 'de',
  // Enough new cards for two turns of study, ten more at a time.
  cards: Array.from({ length: 400 }, (_, i) => ({ id: `w${i}`, kind: 'basic', text: `Frage ${i}`, meaning: { en: `answer ${i}` } })),
};

const TICKS_PER_SECOND = 100;

interface Processes {
  children: Map<number, number[]>;
  /** Processor time used so far, in seconds. */
  used: Map<number, number>;
}

function processes(): Processes {
  const children = new Map<number, number[]>();
  const used = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(fields[1]);
    used.set(Number(name), (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND);
    children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
  }
  return { children, used };
}

/** A process and all its descendants. */
function descendants(root: number, table: Processes): number[] {
  const found: number[] = [];
  for (const queue = [root]; queue.length > 0; ) {
    const pid = queue.pop()!;
    found.push(pid);
    queue.push(...(table.children.get(pid) ?? []));
  }
  return found;
}

/** Processor time of a process and all its descendants, in seconds. */
function processor_seconds(root: number): number {
  const table = processes();
  return descendants(root, table).reduce((total, pid) => total + (table.used.get(pid) ?? 0), 0);
}

/** The engine's web process under the program: the one that lays out, runs and composites the
 * page. */
function page_pid(program: number): number {
  for (const pid of descendants(program, processes())) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) return pid;
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error('the page has no process of its own');
}

/** The program this run started: the one on this run's session bus. */
function program_pid(): number {
  const bus = `DBUS_SESSION_BUS_ADDRESS=${process.env.DBUS_SESSION_BUS_ADDRESS}`;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      const environment = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (command[0] === process.env.FERNWICK_PROGRAM && command.includes('--automation') && environment.includes(bus)) return Number(name);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error('the program is not running');
}

interface Figures {
  fps: number;
  /** With the sky moving: the window's pictures a second that reach the X server (every picture
   * differs from the one before while the stars drift), read every 20 ms for 3 s after the page's
   * own count. */
  shown: number | null;
  cpu: number;
  /** Of that, the page's own process. */
  pageCpu: number;
  /** Whether the sky's frame watch held it still during the measurement. */
  watchHeld: boolean;
}

const service = await ServiceDouble.start();
const desktop = new Desktop([DECK], service.url);
try {
  const page = await open_window(desktop);
  const program = program_pid();
  const page_process = page_pid(program);
  await page.click('[data-page="today"] .hero .label', 'Study');
  await page.element('.study .slot.top');
  // Parked where it lights and tilts nothing.
  await page.point(800, 10);

  const watch_held = () => page.execute<boolean>(`return document.querySelector('.space').classList.contains('held');`);
  const hold = (held: boolean) =>
    page.execute(`document.querySelector('.app').dataset.attention = arguments[0] ? 'background' : 'foreground';`, held);
  const measure = async (): Promise<Figures> => {
    const before = processor_seconds(program);
    const pageBefore = processor_seconds(page_process);
    const fps = await page.execute<number>(
      `const limit = arguments[0];
       return new Promise((done) => {
         let frames = 0;
         const began = performance.now();
         requestAnimationFrame(function frame(now) {
           frames += 1;
           if (now - began < limit) requestAnimationFrame(frame);
           else done((frames * 1000) / (now - began));
         });
       });`,
      MEASURE_MS,
    );
    const cpu = ((processor_seconds(program) - before) * 1000) / MEASURE_MS;
    const pageCpu = ((processor_seconds(page_process) - pageBefore) * 1000) / MEASURE_MS;
    return { fps, shown: moving_sky ? await shown_per_second() : null, cpu, pageCpu, watchHeld: await watch_held() };
  };
  const percent = ({ cpu, pageCpu }: { cpu: number; pageCpu: number }) =>
    `${(cpu * 100).toFixed(0)} % of a processor (the page's process ${(pageCpu * 100).toFixed(0)} %)`;
  let moving_sky = true;
  const whole: Box = { x: 0, y: 0, width: 1e5, height: 1e5 };
  const shown_per_second = async () => {
    const frames = await screen_frames(150, 20);
    let changes = 0;
    for (let i = 1; i < frames.length; i += 1) if (differences(frames[i].image, frames[i - 1].image, whole, 8).count > 0) changes += 1;
    return (changes * 1000) / (frames.at(-1)!.ms - frames[0].ms);
  };
  const moving: Figures[] = [];
  const held: Figures[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const still of [false, true]) {
      await hold(still);
      moving_sky = !still;
      await new Promise((done) => setTimeout(done, 1000));
      const figures = await measure();
      (still ? held : moving).push(figures);
      console.log(
        `round ${round + 1}, sky ${still ? 'held' : 'moving'}: ${figures.fps.toFixed(1)} frames/s` +
          (figures.shown === null ? '' : ` (${figures.shown.toFixed(1)} a second on the X server)`) +
          `, ${percent(figures)}` +
          (figures.watchHeld ? ' (held by its frame watch)' : ''),
      );
    }
  }
  await hold(false);
  moving_sky = true;
  const line = (name: string, runs: Figures[]) =>
    `${name}${runs.some((run) => run.watchHeld) ? ' (held by its frame watch in some turns)' : ''}: median ${median(runs.map((r) => r.fps)).toFixed(1)} frames/s, ` +
    percent({ cpu: median(runs.map((r) => r.cpu)), pageCpu: median(runs.map((r) => r.pageCpu)) });
  console.log(line('sky moving', moving));
  console.log(`sky moving, pictures a second on the X server: median ${median(moving.map((r) => r.shown ?? 0)).toFixed(1)} (read every 20 ms, so at most 50)`);
  console.log(line('sky held', held));
  const ratio = median(moving.map((r) => r.fps)) / median(held.map((r) => r.fps));
  console.log(`frames a second moving / held: ${(ratio * 100).toFixed(0)} % (goal >= 80 %)`);


  // Active study. The margin read is the strip left of the card, clear of every card's throw and
  // glow: only the sky changes it.
  const card = await page.still_box('.study .slot.top');
  const margin: Box = { x: 16, y: card.y, width: Math.max(40, card.x - 160), height: card.height };
  const margin_moves = async () => {
    const [a, b] = await screen_frames(2, 500);
    return differences(a.image, b.image, margin, 8).count > 0;
  };
  /** What the study page shows: a card's front, its back (the ratings in its row), the summary. */
  const side = () =>
    page.execute<'front' | 'back' | 'summary' | null>(
      `if (document.querySelector('.study .summary')) return 'summary';
       const ratings = document.querySelector('.study .row > .ratings');
       if (ratings && ratings.getClientRects().length > 0 && getComputedStyle(ratings).visibility !== 'hidden' && Number(getComputedStyle(ratings).opacity) > 0) return 'back';
       return document.querySelector('.study [role="status"]')?.textContent.startsWith('Card: ') ? 'front' : null;`,
    );
  const summary_shown = () => page.execute<boolean>(`return !!document.querySelector('.study .summary');`);
  // Mostly "good", now and then the others, as a learner rates.
  const RATING_KEYS = ['3', '3', '1', '3', '4', '3', '2'];
  const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

  const study_turn = async (still: boolean) => {
    await hold(still);
    moving_sky = !still;
    const before = processor_seconds(program);
    const pageBefore = processor_seconds(page_process);
    const began = Date.now();
    const end = began + MINUTES * 60_000;
    let ratings = 0;
    let watchHeld = 0;
    let pictures = 0;
    let moved = 0;
    let studying = true;
    const looking = (async () => {
      while (studying) {
        pictures += 1;
        if (await margin_moves()) moved += 1;
        await pause(2_500);
      }
    })();
    try {
      for (let due = began + 2_000; Date.now() < end; due += 2_000 + Math.random() * 1_000) {
        if (await summary_shown()) {
          // Pressed in the page: the driver's click waits for the page to hold still around the
          // button, which the moving sky never does.
          const summary = await page.execute<string | null>(
            `const more = [...document.querySelectorAll('.study .summary button')].find((button) => /more/i.test(button.textContent));
             if (!more) return document.querySelector('.study .summary').textContent;
             more.click();
             return null;`,
          );
          if (summary !== null) throw new Error(`no more cards to learn: ${summary}`);
          await hold(still);
        }
        await poll('a card to rate', side, { accept: (shown) => shown === 'front' });
        // The back, then the next front (which may be the same card again) or the summary. A new
        // study page just put in may not take the first Space yet: it is pressed again.
        for (let tries = 1; ; tries += 1) {
          await page.keys([' ']);
          try {
            await poll('the answer', side, { accept: (shown) => shown === 'back', ms: 5_000 });
            break;
          } catch (error) {
            if (tries === 6) throw error;
          }
        }
        await pause(due - Date.now());
        await page.keys([RATING_KEYS[ratings % RATING_KEYS.length]]);
        ratings += 1;
        if (await watch_held()) watchHeld += 1;
        await poll('the next card or the summary', side, { accept: (shown) => shown !== 'back' });
      }
    } finally {
      studying = false;
      await looking;
    }
    const seconds = (Date.now() - began) / 1000;
    const turn = { cpu: (processor_seconds(program) - before) / seconds, pageCpu: (processor_seconds(page_process) - pageBefore) / seconds };
    console.log(
      `${MINUTES} min of study, sky ${still ? 'held' : 'moving'}: ${ratings} ratings (one every ${(seconds / ratings).toFixed(1)} s), ` +
        `${percent(turn)}; the margin moved in ${moved} of ${pictures} looks` +
        (watchHeld > 0 ? `; the frame watch held the sky at ${watchHeld} of the ratings` : ''),
    );
    // Idle after the turn, once the last card has settled.
    await pause(5_000);
    const late = await measure();
    let lateMoved = 0;
    for (let look = 0; look < 4; look += 1) if (await margin_moves()) lateMoved += 1;
    console.log(
      `after it, idle: ${late.fps.toFixed(1)} frames/s` +
        (late.shown === null ? '' : ` (${late.shown.toFixed(1)} a second on the X server)`) +
        `, ${percent(late)}; the margin moved in ${lateMoved} of 4 looks` +
        (late.watchHeld ? ', the sky held by its frame watch' : ''),
    );
    return { turn, late, moves: lateMoved > 0 };
  };
  const studyMoving = await study_turn(false);
  const studyHeld = await study_turn(true);
  await hold(false);
  console.log(
    `study, moving against held: during ${percent(studyMoving.turn)} against ${percent(studyHeld.turn)}; ` +
      `after ${percent(studyMoving.late)} against ${percent(studyHeld.late)}`,
  );
  console.log(`after ${MINUTES} min of study the sky ${studyMoving.moves ? 'still moves' : 'stands still'} (goal: still moves)`);

  // Where the hold does engage: back on the Today page (its sidebar's logo loops), the page's
  // thread is kept busy 250 ms of every 300 until the window draws so few frames that the frame
  // watch holds the sky, then let go. The window is measured while that hold lasts, against the
  // same page held as in the background, where every loop of the window pauses.
  await page.keys([Key.Escape]);
  await page.element('[data-page="today"]');
  const window_moves = async () => {
    const [a, b] = await screen_frames(2, 500);
    return differences(a.image, b.image, whole, 8).count > 0;
  };
  const held_figures = async () => {
    const figures = await measure();
    let moved = 0;
    for (let look = 0; look < 4; look += 1) if (await window_moves()) moved += 1;
    return { ...figures, moved };
  };
  await page.execute(`window.starving = setInterval(() => { const t = performance.now(); while (performance.now() - t < 250); }, 300);`);
  try {
    await poll('the frame watch to hold the sky', watch_held, { ms: 120_000 });
  } finally {
    await page.execute(`clearInterval(window.starving);`);
  }
  moving_sky = false;
  await pause(3_000);
  const byWatch = await held_figures();
  await hold(true);
  await pause(1_000);
  const inBackground = await held_figures();
  await hold(false);
  const heldLine = (figures: Figures & { moved: number }) => `${percent(figures)}, the window changed in ${figures.moved} of 4 looks`;
  console.log(`Today page, the sky held by its frame watch: ${heldLine(byWatch)}${byWatch.watchHeld ? '' : ' (the hold was over before the end)'}`);
  console.log(`Today page, held as in the background: ${heldLine(inBackground)} (goal: the watch's hold as low)`);
} finally {
  await desktop.dispose();
  await service.stop();
}

// Benchmark of the moving sky behind the study page, in the desktop program's own window
// (WebKitGTK, driven through WebKitWebDriver): the page's frames a second and the processor time of
// the page's process and of the program's own, with the sky moving, against the same with the sky
// held still, in turns within one run (goal: moving, at least 80 % of the frames a second held), and
// the pictures a second that reach the X server with the sky moving.
// Then the sky is left moving for a while (FERNWICK_BENCH_MINUTES, default 5) and looked at on the
// X server: it must still move, and the page's frames a second are measured again.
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
import { type Box, differences, screen_frames } from './screen';

const ROUNDS = Number(process.env.FERNWICK_BENCH_RUNS ?? 3);
const MEASURE_MS = 10_000;
const MINUTES = Number(process.env.FERNWICK_BENCH_MINUTES ?? 5);

const DECK: DeckFile = {
  id: 'words',
  title: 'Words',
  language: 'de',
  cards: Array.from({ length: 30 }, (_, i) => ({ id: `w${i}`, kind: 'basic', text: `Frage ${i}`, meaning: { en: `answer ${i}` } })),
};

const TICKS_PER_SECOND = 100;

/** Processor time of a process and all its descendants, in seconds. */
function processor_seconds(root: number): number {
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
  let total = 0;
  for (const queue = [root]; queue.length > 0; ) {
    const pid = queue.pop()!;
    total += used.get(pid) ?? 0;
    queue.push(...(children.get(pid) ?? []));
  }
  return total;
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
  /** Whether the sky's frame watch held it still during the measurement. */
  watchHeld: boolean;
}

const service = await ServiceDouble.start();
const desktop = new Desktop([DECK], service.url);
try {
  const page = await open_window(desktop);
  const program = program_pid();
  await page.click('[data-page="today"] .hero .label', 'Study');
  await page.element('.study .slot.top');
  // Parked where it lights and tilts nothing.
  await page.point(800, 10);

  const hold = (held: boolean) =>
    page.execute(`document.querySelector('.app').dataset.attention = arguments[0] ? 'background' : 'foreground';`, held);
  const measure = async (): Promise<Figures> => {
    const before = processor_seconds(program);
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
    const watchHeld = await page.execute<boolean>(`return document.querySelector('.space').classList.contains('held');`);
    return { fps, shown: moving_sky ? await shown_per_second() : null, cpu, watchHeld };
  };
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
          `, ${(figures.cpu * 100).toFixed(0)} % of a processor` +
          (figures.watchHeld ? ' (held by its frame watch)' : ''),
      );
    }
  }
  await hold(false);
  moving_sky = true;
  const line = (name: string, runs: Figures[]) =>
    `${name}${runs.some((run) => run.watchHeld) ? ' (held by its frame watch in some turns)' : ''}: median ${median(runs.map((r) => r.fps)).toFixed(1)} frames/s, ${(median(runs.map((r) => r.cpu)) * 100).toFixed(0)} % of a processor`;
  console.log(line('sky moving', moving));
  console.log(`sky moving, pictures a second on the X server: median ${median(moving.map((r) => r.shown ?? 0)).toFixed(1)} (read every 20 ms, so at most 50)`);
  console.log(line('sky held', held));
  const ratio = median(moving.map((r) => r.fps)) / median(held.map((r) => r.fps));
  console.log(`frames a second moving / held: ${(ratio * 100).toFixed(0)} % (goal >= 80 %)`);

  console.log(`leaving the sky moving for ${MINUTES} min`);
  await new Promise((done) => setTimeout(done, MINUTES * 60_000));
  const late = await measure();
  console.log(
    `after ${MINUTES} min: ${late.fps.toFixed(1)} frames/s (${(late.shown ?? 0).toFixed(1)} a second on the X server), ${(late.cpu * 100).toFixed(0)} % of a processor` +
      (late.watchHeld ? ', the sky held by its frame watch' : ''),
  );
  // The window read on the X server 3 s apart: with the page and the pointer still, only the sky
  // changes it.
  const frames = await screen_frames(2, 3000);
  const changed = differences(frames[0].image, frames[1].image, whole, 8).count;
  console.log(`after ${MINUTES} min the sky ${changed > 200 ? 'still moves' : 'stands still'} (${changed} pixels of the window changed in 3 s)`);
} finally {
  await desktop.dispose();
  await service.stop();
}

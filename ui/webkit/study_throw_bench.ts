// Benchmark of a rated card's throw in the desktop program's own window (WebKitGTK, driven through
// WebKitWebDriver), as the X server shows it: the time from the key to the first picture in which
// the card's place changes, how many distinct pictures of the card's place reach the X server
// within 450 ms of that one (the throw lasts 400 ms), the longest wait between two of the page's
// frames in the second after the rating, and the window's pictures a second with only the sky
// moving. Each figure is taken for the study page as a learner
// sees it, then without its sky and with the card alone (the rest hidden by a style sheet the bench
// adds), to show what each costs the engine's compositor.
//
// Run through bench/study_throw, which pins it to two cores and keeps each of them busy with a loop
// beside it (quiet with FERNWICK_BENCH_QUIET=1, and a disk writer with FERNWICK_BENCH_DISK=1).
import { ServiceDouble } from '../e2e/harness';
import { median } from '../e2e/bench_summary';
import { Desktop, open_window, type DeckFile } from './desktop';
import { type Box, differences, screen_frames } from './screen';

const RATINGS = Number(process.env.FERNWICK_BENCH_RUNS ?? 6);

const DECK: DeckFile = {
  id: 'words',
  title: 'Words',
  language: 'de',
  cards: Array.from({ length: 80 }, (_, i) => ({ id: `w${i}`, kind: 'basic', text: `Frage ${i}`, meaning: { en: `answer ${i}` } })),
};

const FORMS: [string, string][] = [
  ['the study page', ''],
  ['without the sky', '.space { display: none !important; }'],
  ['the card alone', '.space, .sidebar, .title-bar, .study .bar, .study .row, .study .slot:not(.top) { display: none !important; }'],
];

// A dot that moves all the time, so that the window has a new picture to show even without the sky.
const DOT =
  'html::after { content: ""; position: fixed; z-index: 99; left: 10px; top: 10px; width: 4px; height: 4px; background: #fff; animation: bench-dot 2s linear infinite; }' +
  '@keyframes bench-dot { to { transform: translateX(100px); } }';

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));
const shown_ms = (ms: number) => (Number.isFinite(ms) ? ms.toFixed(0) : 'over 2000');
const whole: Box = { x: 0, y: 0, width: 1e5, height: 1e5 };

const service = await ServiceDouble.start();
const desktop = new Desktop([DECK], service.url);
try {
  const page = await open_window(desktop);
  await page.click('[data-page="today"] .hero .label', 'Study');
  await page.element('.study .slot.top');
  // Parked where it lights and tilts nothing.
  await page.point(800, 10);
  for (const [form, css] of FORMS) {
    await page.execute(
      `let sheet = document.getElementById('bench-form');
       if (!sheet) { sheet = document.createElement('style'); sheet.id = 'bench-form'; document.head.append(sheet); }
       sheet.textContent = arguments[0];`,
      DOT + css,
    );
    await pause(1500);
    const still = await screen_frames(100, 20);
    let changes = 0;
    for (let i = 1; i < still.length; i += 1) if (differences(still[i].image, still[i - 1].image, whole, 8).count > 0) changes += 1;
    const per_second = (changes * 1000) / (still.at(-1)!.ms - still[0].ms);

    const firsts: number[] = [];
    const pictures: number[] = [];
    const waits: number[] = [];
    for (let rating = 0; rating < RATINGS; rating += 1) {
      await page.keys([' ']);
      await pause(1200);
      const card = await page.execute<Box>(
        `const b = document.querySelector('.study .slot.top').getBoundingClientRect();
         return { x: b.x, y: b.y, width: b.width, height: b.height };`,
      );
      // The page's frames for a second from the key on.
      await page.execute(
        `window.benchFrames = [];
         addEventListener('keydown', (event) => {
           const key = event.timeStamp;
           window.benchKey = performance.timeOrigin + key;
           requestAnimationFrame(function frame(now) {
             window.benchFrames.push(now - key);
             if (now - key < 1000) requestAnimationFrame(frame);
           });
         }, { once: true, capture: true });`,
      );
      // Two seconds of pictures, so that a throw which starts a second after the key is still seen
      // whole.
      const capture = screen_frames(100, 20);
      await pause(100);
      await page.keys(['4']);
      const frames = await capture;
      const shown: number[] = [];
      for (let i = 1; i < frames.length; i += 1) if (differences(frames[i].image, frames[i - 1].image, card, 24).count > 300) shown.push(i);
      // A card whose place has not changed in the two seconds read counts as a throw of no
      // pictures, its first picture later than the reading.
      const first = shown.length > 0 ? frames[shown[0]] : null;
      pictures.push(first ? shown.filter((i) => frames[i].ms - first.ms < 450).length : 0);
      firsts.push(first ? first.clock - (await page.execute<number>('return window.benchKey;')) : Infinity);
      const page_frames = await page.execute<number[]>('return window.benchFrames;');
      waits.push(Math.max(...page_frames.slice(1).map((ms, i) => ms - page_frames[i])));
      await pause(1500);
    }
    console.log(
      `${form}: ${per_second.toFixed(1)} pictures a second on the X server with the sky moving; ` +
        `from the key to the first changed picture of the card: ${firsts.map(shown_ms).join(' ')} ms (median ${shown_ms(median(firsts))}); ` +
        `pictures of the throw within 450 ms: ${pictures.join(' ')} (median ${median(pictures)}); ` +
        `the page's longest wait between two frames in the second after the key: ${waits.map((ms) => ms.toFixed(0)).join(' ')} ms (median ${median(waits).toFixed(0)})`,
    );
  }
} finally {
  await desktop.dispose();
  await service.stop();
}

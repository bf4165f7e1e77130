// Benchmark of the first study page of a program start, in the desktop program's own window
// (WebKitGTK, driven through WebKitWebDriver): from the click on Today's "Study" to the first card's
// face drawn (goal: within 1 s). Each run is a new start of the program on one home folder with a
// library of three decks; the learner waits for Today and presses "Study" once.
//
// The page notes the steps after the click in its own clock:
//   page      the study page is in the document (its script loaded, the page mounted)
//   session   the first card is in the document (the start_session reply taken and drawn into it)
//   drawn     the first frame that draws the top card's face at all (its opacity above 0)
//   in place  the first frame with the face fully opaque where it stays (the entrance animations
//             over: the page's and the dealing's, which are the interface's own timing)
//
// Run through bench/first_study (it builds nothing; build the program first).
import { ServiceDouble } from '../e2e/harness';
import { spread } from '../e2e/bench_summary';
import { Desktop, open_window, type DeckFile } from './desktop';
import { poll } from './webdriver';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 7);

const DECKS: DeckFile[] = ['Capitals', 'Verbs', 'Kitchen'].map((title, d) => ({
  id: title.toLowerCase(),
  title,
  language: d === 2 ? 'ko' : 'en',
  cards: Array.from({ length: 20 }, (_, c) => ({
    id: `c${c}`,
    kind: 'basic',
    text: d === 2 ? `사과 ${c}` : `${title} ${c}`,
    meaning: { en: `answer ${c}` },
  })),
}));

interface Marks {
  page: number | null;
  session: number | null;
  drawn: number | null;
  placed: number | null;
}

// Installed in the page before the click: from the click's own time stamp, the page keeps when
// the study page and its first card came into the document (as the script put them there), and
// each animation frame looks at the top card's face until it is in place.
const WATCH = `
  const marks = { page: null, session: null, drawn: null, placed: null };
  window.__firstStudy = marks;
  document.addEventListener('click', (event) => {
    const clicked = event.timeStamp;
    const face = () => document.querySelector('.study .stack .slot.top .face.front .front-content');
    const inserted = new MutationObserver(() => {
      if (marks.page === null && document.querySelector('.study')) marks.page = performance.now() - clicked;
      if (marks.session === null && face()) marks.session = performance.now() - clicked;
      if (marks.session !== null) inserted.disconnect();
    });
    inserted.observe(document.body, { childList: true, subtree: true });
    const opacity = (element) => {
      let shown = 1;
      for (let at = element; at && at !== document.documentElement; at = at.parentElement) {
        shown *= Number(getComputedStyle(at).opacity);
      }
      return shown;
    };
    const moving = (element) => !!element && element.getAnimations().some((animation) => animation.playState === 'running');
    const look = (now) => {
      const since = now - clicked;
      const shown = face();
      if (shown && shown.textContent.trim() !== '' && shown.getClientRects().length > 0) {
        const seen = opacity(shown);
        if (marks.drawn === null && seen > 0) marks.drawn = since;
        if (seen === 1 && !moving(shown.closest('.slot')) && !moving(shown.closest('.page'))) {
          marks.placed = since;
          return;
        }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, { capture: true, once: true });
`;

const service = await ServiceDouble.start();
const desktop = new Desktop(DECKS, service.url);
const runs: Marks[] = [];
try {
  // The first start of a new home folder also fills the toolkit's caches (the compiled shaders of
  // the software renderer among them), which a learner's later starts find full: it is not counted.
  for (let run = 0; run <= RUNS; run += 1) {
    const page = await open_window(desktop);
    await page.element('[data-page="today"] .hero .label', 'Study');
    await page.execute(WATCH);
    await page.click('[data-page="today"] .hero .label', 'Study');
    const marks = await poll('the first card in place', () => page.execute<Marks>('return window.__firstStudy;'), {
      accept: (seen) => seen.placed !== null,
    });
    await desktop.stop();
    const shown = (ms: number | null) => (ms === null ? '–' : `${ms.toFixed(0)} ms`);
    console.log(
      `${run === 0 ? 'first start (not counted)' : `run ${run}`}: page ${shown(marks.page)}, session ${shown(marks.session)}, ` +
        `drawn ${shown(marks.drawn)}, in place ${shown(marks.placed)}`,
    );
    if (run > 0) runs.push(marks);
  }
  const figures = (pick: (marks: Marks) => number | null) => runs.map(pick).filter((ms): ms is number => ms !== null);
  console.log(`study page in the document: ${spread(figures((m) => m.page), 0)}`);
  console.log(`session's cards in the document: ${spread(figures((m) => m.session), 0)}`);
  console.log(`first card's face first drawn: ${spread(figures((m) => m.drawn), 0)} (goal < 1000 ms)`);
  console.log(`first card's face in place: ${spread(figures((m) => m.placed), 0)}`);
} finally {
  await desktop.dispose();
  await service.stop();
}

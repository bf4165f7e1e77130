// Benchmark of the Today page: the time from the click on Today in the sidebar to the page drawn
// (the next frame after it is in the document), in headless Chromium against the native test host
// on a library of 1,000 decks and 50,000 cards, the library view carrying 140 days of activity.
// Each run leaves for the settings route first. Goal: under 50 ms.
//
// Run through bench/today_page (it builds nothing; build the program first).
import { basic_cards, launch_browser, TestHost } from './harness';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 30);
const DECKS = Number(process.env.FERNWICK_BENCH_DECKS ?? 1000);
const CARDS = 50;

const cards = basic_cards(CARDS);
const decks = Array.from({ length: DECKS }, (_, i) => ({
  id: `deck-${String(i).padStart(4, '0')}`,
  title: `Deck ${i}`,
  language: i % 3 === 0 ? 'ko' : 'en',
  cards,
}));
const host = await TestHost.start({ decks, settings: { languages: ['en'], language: 'en' } });
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  await page.goto(`${host.origin}/native.html`);
  await page.locator('[data-page="today"] .activity').waitFor();
  const days = await page.locator('.activity .cell').count();
  // The first sharing refresh reads each deck's sharing state once after the start; it is let
  // finish, so that the visits measure the page alone.
  await page.waitForTimeout(5000);
  // Helpers of the page, defined once: leaving for the settings route, and visiting Today with the
  // wall time until its elements are in the document and until the next frame.
  await page.evaluate(() => {
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done)));
    const button = (name: string) =>
      [...document.querySelectorAll<HTMLButtonElement>('nav button')].find((b) => b.textContent?.trim().startsWith(name))!;
    const until = async (test: () => boolean) => {
      while (!test()) await new Promise((done) => setTimeout(done));
    };
    Object.assign(window, {
      leave: async () => {
        button('Settings').click();
        await until(() => document.querySelector('[data-page="today"]') === null);
        await frame();
      },
      visit: async () => {
        const start = performance.now();
        button('Today').click();
        // The page is built in the update that the click schedules, before any timer runs.
        await Promise.resolve();
        await until(() => document.querySelector('[data-page="today"] .forecast') !== null);
        const built = performance.now() - start;
        await frame();
        return { drawn: performance.now() - start, built };
      },
    });
  });
  // The renderer's main-thread time spent in tasks, counted in thread time: what the visit costs
  // the processor, whatever else the machine runs meanwhile.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskTime = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((metric) => metric.name === 'TaskDuration')!.value * 1000;
  };
  type Visit = { drawn: number; built: number; cpu: number };
  const times: Visit[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.evaluate(() => (window as unknown as { leave: () => Promise<void> }).leave());
    const before = await taskTime();
    const visit = await page.evaluate(() =>
      (window as unknown as { visit: () => Promise<{ drawn: number; built: number }> }).visit(),
    );
    times.push({ ...visit, cpu: (await taskTime()) - before });
  }
  const label = `${DECKS} decks, ${DECKS * CARDS} cards, ${days} days`;
  console.log(`Today page built (click to its elements in the document), ${label}: ${summary(times.map((t) => t.built))}`);
  console.log(`Today page drawn (click to the next frame), ${label}: ${summary(times.map((t) => t.drawn))} (goal < 50 ms)`);
  console.log(`main-thread time of a visit, in thread time: ${summary(times.map((t) => t.cpu))}`);
} finally {
  await browser.close();
  await host.stop();
}

// Benchmark of one answer on the study page: from the rating key to the next card's front painted,
// and the native `answer` call inside it as the page saw it (request sent to reply read), on a
// library of 1,000 decks of 50 cards. Goal: the page adds under 100 ms to the native answer. It also
// prints when the next front is in the document, which tells the page's script apart from drawing.
//
// Run through bench/study_answer (it builds nothing; build the program first).
import { go_to, launch_browser, make_raw_data_folder, TestHost } from './harness';
import { median, summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 30);
const DECKS = 1_000;
const CARDS = 50;

function library(): Record<string, unknown> {
  const files: Record<string, unknown> = {};
  for (let d = 0; d < DECKS; d += 1) {
    files[`deck-${d}.json`] = {
      format: 3,
      id: `deck-${d}`,
      title: `Deck ${d}`,
      language: 'ko',
      cards: Array.from({ length: CARDS }, (_, c) => ({
        id: `c${c}`,
        kind: 'phrase',
        text: `저는 사과를 좋아해요 ${d}-${c}`,
        meaning: { en: `I like apples ${d}-${c}` },
        words: [
          { text: '사과를', gloss: { en: 'apple' }, lemma: '사과' },
          { text: '좋아해요', gloss: { en: 'like' }, lemma: '좋아하다' },
        ],
      })),
    };
  }
  return files;
}

const { data } = make_raw_data_folder(library(), { new_per_day: RUNS + 10 });
const host = await TestHost.launch(data);
const browser = await launch_browser();
try {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  const page = await context.newPage();
  // The requests in flight; the page is settled once none has been for a while.
  let inFlight = 0;
  const command = (request: { url(): string }) => request.url().includes('/__fernwick/invoke/');
  page.on('request', (request) => (inFlight += command(request) ? 1 : 0));
  page.on('requestfinished', (request) => (inFlight -= command(request) ? 1 : 0));
  page.on('requestfailed', (request) => (inFlight -= command(request) ? 1 : 0));
  const settled = async () => {
    for (let quiet = 0; quiet < 4; ) {
      await page.waitForTimeout(50);
      quiet = inFlight === 0 ? quiet + 1 : 0;
    }
  };
  await page.goto(`${host.origin}/native.html`);
  await page.getByRole('navigation').waitFor({ timeout: 60_000 });
  await go_to(page, { name: 'study', scope: { kind: 'all' } });
  await page.locator('.slot.top .front .prompt').waitFor({ timeout: 60_000 });

  const totals: number[] = [];
  const documents: number[] = [];
  const natives: number[] = [];
  const beyond: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    // A learner reads the card before rating it: the reads that followed the previous answer (the
    // library, the shared decks, the session) have finished.
    await settled();
    await page.keyboard.press('Space');
    // A card still being thrown keeps its place before the new one.
    await page.locator('.slot.top .flashcard[data-revealed="true"]').last().waitFor();
    await settled();
    // The watch is in place before the key is pressed.
    await page.evaluate(() => {
      const before = document.querySelector<HTMLElement>('.slot.top')?.dataset.key;
      // Every answer is followed by the library's and the shared decks' reads, a thousand requests
      // or more: the buffer must hold them beside the answer's own entry.
      performance.setResourceTimingBufferSize(100_000);
      performance.clearResourceTimings();
      let pressed = 0;
      let inserted = 0;
      const observer = new MutationObserver(() => {
        if (pressed && !inserted && [...document.querySelectorAll<HTMLElement>('.slot.top')].some((e) => e.dataset.key !== before)) {
          inserted = performance.now();
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      addEventListener('keydown', () => (pressed = performance.now()), { capture: true, once: true });
      (window as unknown as { __timing: Promise<unknown> }).__timing = new Promise((resolve) => {
        const watch = () => {
          // The leaving card keeps its place while it is thrown: the new front is the other top card.
          const tops = [...document.querySelectorAll<HTMLElement>('.slot.top')];
          if (pressed && tops.some((element) => element.dataset.key !== before)) {
            // The frame that drew the new card has been painted once the next one begins.
            requestAnimationFrame(() => {
              const painted = performance.now();
              const call = performance
                .getEntriesByType('resource')
                .find((entry) => entry.name.endsWith('/__fernwick/invoke/answer')) as PerformanceResourceTiming;
              observer.disconnect();
              resolve({ total: painted - pressed, inserted: inserted - pressed, native: call.responseEnd - call.startTime });
            });
            return;
          }
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      });
    });
    await page.keyboard.press('3');
    const { total, inserted, native } = (await page.evaluate(
      () => (window as unknown as { __timing: Promise<unknown> }).__timing,
    )) as { total: number; inserted: number; native: number };
    documents.push(inserted);
    totals.push(total);
    natives.push(native);
    beyond.push(total - native);
  }
  console.log(`library: ${DECKS} decks, ${DECKS * CARDS} cards; ${RUNS} answers`);
  console.log(`rating key to next front painted: ${summary(totals)}`);
  console.log(`rating key to next front in the document: ${summary(documents)}`);
  console.log(`native answer as the page saw it (peer): ${summary(natives)}`);
  console.log(`beyond the native answer: ${summary(beyond)} (goal under 100 ms)`);
  console.log(`ratio of the whole road to the native answer (medians): ${(median(totals) / median(natives)).toFixed(2)}`);
  await context.close();
} finally {
  await browser.close();
  await host.stop();
}

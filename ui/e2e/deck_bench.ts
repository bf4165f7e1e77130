// Benchmark of the deck page on a deck of 10,000 cards, in headless Chromium against the native
// test host: the time from the `deck` reply's arrival (its text read) to the first rows painted
// (the next frame after they are in the document), and the time of one search keystroke (input to
// the next frame with the filtered rows). Goals: under 300 ms and under 50 ms.
//
// Run through bench/deck_page (it builds nothing; build the program first).
import { launch_browser, TestHost } from './harness';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 20);
const CARDS = Number(process.env.FERNWICK_BENCH_CARDS ?? 10_000);

const cards = Array.from({ length: CARDS }, (_, i) => ({ id: `c${i}`, question: `질문 ${i}`, answer: `Answer number ${i}` }));
const host = await TestHost.start({ decks: [{ id: 'big', title: 'Big', language: 'ko', cards }, { id: 'small', title: 'Small' }] });
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  // The time the text of each `deck` reply has been read, as the command client reads it.
  await page.addInitScript(() => {
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await original(input, init);
      if (!String(input).endsWith('/invoke/deck')) return response;
      const text = response.text.bind(response);
      response.text = async () => {
        const body = await text();
        (window as unknown as { __deckReply: number }).__deckReply = performance.now();
        return body;
      };
      return response;
    };
  });
  page.on('console', (message) => console.log(`page: ${message.text()}`));
  await page.goto(`${host.origin}/native.html`);
  await page.locator('[data-page="today"]').waitFor();
  await page.waitForTimeout(3000);
  await page.evaluate(() => {
    const app = (window as unknown as { __fernwickApp: { go(route: unknown): void } }).__fernwickApp;
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done)));
    const until = async (test: () => boolean) => {
      while (!test()) await new Promise((done) => setTimeout(done));
    };
    Object.assign(window, {
      
      openDeck: async () => {
        app.go({ name: 'deck', id: 'small' });
        await until(
          () => document.querySelector('[data-deck-page="small"] h1') !== null && document.querySelector('[data-deck-page="big"]') === null,
        );
        await frame();
        app.go({ name: 'deck', id: 'big' });
        await until(() => document.querySelector('[data-deck-page="big"] [data-row="0"]') !== null);
        await frame();
        return performance.now() - (window as unknown as { __deckReply: number }).__deckReply;
      },
      typeQuery: async (text: string) => {
        const search = document.querySelector<HTMLInputElement>('[data-deck-page="big"] input[type="search"]')!;
        const start = performance.now();
        search.value = text;
        search.dispatchEvent(new Event('input', { bubbles: true }));
        await Promise.resolve();
        await frame();
        return performance.now() - start;
      },
    });
  });
  const opened: number[] = [];
  const typed: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    opened.push(await page.evaluate(() => (window as unknown as { openDeck: () => Promise<number> }).openDeck()));
    // A keystroke that narrows the list, and one that widens it back.
    typed.push(await page.evaluate(() => (window as unknown as { typeQuery: (t: string) => Promise<number> }).typeQuery('number 12')));
    typed.push(await page.evaluate(() => (window as unknown as { typeQuery: (t: string) => Promise<number> }).typeQuery('number 1')));
  }
  console.log(`deck of ${CARDS} cards, reply to first rows painted: ${summary(opened)} (goal < 300 ms)`);
  console.log(`deck of ${CARDS} cards, search keystroke to rows painted: ${summary(typed)} (goal < 50 ms)`);
} finally {
  await browser.close();
  await host.stop();
}

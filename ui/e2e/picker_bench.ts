// Benchmark of the language picker in headless Chromium: one keystroke in the picker over all
// languages once warm (search, ranking and redrawing the list; goal under 2 ms), and the first
// search of each interface locale (its names, search keys and ranking built from nothing; goal
// under 30 ms). Run through bench/language_picker; the machine's load shows in the figures.
import { launch_browser } from './harness';
import { KitServer } from './kit_server';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 200);
const WORDS = ['d', 'de', 'deu', 'deut', 'deuts', 'deutsc', 'deutsch', 'k', 'ko', 'kor', 'p', 'pt', 'pt-', 'pt-b', 'fa', 'far'];

type Kit = {
  picker(left: number, top: number, locale?: string): void;
  type(text: string): number;
  firstSearch(locale: string, text: string): { ms: number; first: string | undefined };
};

const kit = await KitServer.start();
const browser = await launch_browser();
try {
  // A warm keystroke: the picker open over all 174 languages, each locale's keys built once.
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  await page.goto(kit.url);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const keystrokes = await page.evaluate(
    ([runs, words]) => {
      const { kit } = window as unknown as { kit: Kit };
      kit.picker(100, 40);
      for (const word of words) kit.type(word);
      kit.type('');
      const times: number[] = [];
      for (let run = 0; run < runs; run += 1) times.push(kit.type(words[run % words.length]));
      return times;
    },
    [RUNS, WORDS] as const,
  );
  console.log(`keystroke in the picker over all languages (warm, ${RUNS} keys): ${summary(keystrokes, 3, 'max')} (goal < 2 ms)`);
  await page.close();

  // The first search of each locale, each in a fresh page. The page's very first search also
  // pays the browser's one-time loading of its language-name data, which the interface pays once
  // whatever it names first; it is shown apart, and each locale is then measured after a first
  // search in another locale.
  const first: number[] = [];
  const veryFirst: number[] = [];
  for (const locale of ['en', 'de', 'fr', 'es', 'ko', 'ja']) {
    const fresh = await browser.newPage();
    await fresh.goto(kit.url);
    await fresh.waitForSelector('body[data-ready="true"]', { state: 'attached' });
    const result = await fresh.evaluate((l) => {
      const { kit } = window as unknown as { kit: Kit };
      const start = kit.firstSearch(l === 'en' ? 'ja' : 'en', 'x');
      return { start, measured: kit.firstSearch(l, 'deutsch') };
    }, locale);
    console.log(
      `first search in ${locale}: ${result.measured.ms.toFixed(1)} ms (first result ${result.measured.first}); ` +
        `the page's very first search took ${result.start.ms.toFixed(1)} ms`,
    );
    first.push(result.measured.ms);
    veryFirst.push(result.start.ms);
    await fresh.close();
  }
  console.log(`first search of a locale: ${summary(first, 3, 'max')} (goal < 30 ms)`);
  console.log(`a page's very first search, with the browser's name data loading: ${summary(veryFirst, 3, 'max')}`);
} finally {
  await browser.close();
  await kit.stop();
}

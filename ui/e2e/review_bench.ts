// Benchmark of the file review dialog in headless Chromium over a comparison of 10,000 changes:
// the first 200 rows drawn after the first page arrives (goal within 100 ms) and each "Show more"
// (goal under 50 ms). Run through bench/review_dialog; the machine's load shows in the figures.
import { launch_browser } from './harness';
import { KitServer } from './kit_server';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 20);
const TOTAL = 10_000;

type Kit = { review(total: number, mores: number): Promise<{ first: number; rows: number; more: number[] }> };

const kit = await KitServer.start();
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  await page.goto(kit.url);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const first: number[] = [];
  const more: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const result = await page.evaluate(
      ([total]) => (window as unknown as { kit: Kit }).kit.review(total, 5),
      [TOTAL] as const,
    );
    if (result.rows !== 200) throw new Error(`the dialog drew ${result.rows} rows first, not 200`);
    first.push(result.first);
    more.push(...result.more);
  }
  console.log(`${TOTAL} changes, first 200 rows after the first page: ${summary(first, 2, 'max')} (goal < 100 ms)`);
  console.log(`"Show more": ${summary(more, 2, 'max')} (goal < 50 ms)`);
} finally {
  await browser.close();
  await kit.stop();
}

// Benchmark of the shared-deck history and deleted-cards checks in headless Chromium: the
// card-preview check of a card whose JSON is 65,536 bytes (goal under 2 ms) and the review of
// 1,000 chosen cards, re-read in 20 pages, on screen after the last page (goal within 200 ms).
// Run through bench/shared_history; the machine's load shows in the figures.
import { launch_browser } from './harness';
import { KitServer } from './kit_server';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 20);

type Kit = { previewCheck(runs: number): number[]; historyReview(count: number): Promise<{ ms: number; rows: number }> };

const kit = await KitServer.start();
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1180, height: 760 } });
  await page.goto(kit.url);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const checks = await page.evaluate((runs) => (window as unknown as { kit: Kit }).kit.previewCheck(runs), RUNS * 10);
  console.log(`card-preview check of a 65,536-byte card: ${summary(checks.slice(5), 3, 'max')} (goal < 2 ms)`);
  const reviews: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const result = await page.evaluate(() => (window as unknown as { kit: Kit }).kit.historyReview(1000));
    if (result.rows !== 50) throw new Error(`the review drew ${result.rows} rows, not 50`);
    reviews.push(result.ms);
  }
  console.log(`review of 1,000 chosen cards after the last of 20 pages: ${summary(reviews, 3, 'max')} (goal < 200 ms)`);
} finally {
  await browser.close();
  await kit.stop();
}

// Benchmark of opening the card editor in headless Chromium against the native test host, on the
// start-up benchmark's library of 100 decks: the time from asking for a new card to the editor
// painted (the frame after it is in the document), once right after the page said it is ready
// and once a second later, when the page has had idle time. No goal of its own: opening the
// editor should not be slower to the learner than before the interface loaded its views on first
// use.
//
// Run through bench/card_editor (it builds nothing; build the program first).
import type { Page } from 'playwright-core';
import { launch_browser, TestHost } from './harness';
import { startup_decks } from './startup_library';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 15);

function open_editor(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const app = (window as unknown as { __fernwickApp: { addCard(deck: string | null): void } }).__fernwickApp;
    const start = performance.now();
    app.addCard('deck-0');
    while (document.querySelector('[data-editor]') === null) await new Promise((done) => setTimeout(done));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return performance.now() - start;
  });
}

const host = await TestHost.start({ decks: startup_decks() });
const browser = await launch_browser();
try {
  const times: Record<'at once' | 'after a second', number[]> = { 'at once': [], 'after a second': [] };
  for (let run = 0; run < RUNS; run += 1) {
    for (const [moment, wait] of [
      ['at once', 0],
      ['after a second', 1000],
    ] as const) {
      // A new context each time: nothing cached, as at the program's start.
      const context = await browser.newContext();
      const page = await context.newPage();
      const readySent = page.waitForRequest((request) => new URL(request.url()).pathname === '/__fernwick/invoke/ready');
      await page.goto(`${host.origin}/native.html`);
      await readySent;
      if (wait > 0) await page.waitForTimeout(wait);
      times[moment].push(await open_editor(page));
      await context.close();
    }
  }
  for (const [moment, values] of Object.entries(times)) {
    console.log(`new card editor opened ${moment} after ready: ${summary(values)}`);
  }
} finally {
  await browser.close();
  await host.stop();
}

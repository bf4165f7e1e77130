// Benchmark of a keystroke in a live text field in headless Chromium: an 8,192-character text area
// under ten other editors' carets and selections; each keystroke changes the shared text and
// redraws the presence overlay (measuring every caret in the mirror, placing marks and labels,
// and the page's style and layout that follow). Goal: within one frame, 16 ms. Run through
// bench/live_typing; the machine's load shows in the figures.
import { launch_browser } from './harness';
import { KitServer } from './kit_server';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 400);

type Kit = { typing(runs: number): { keystroke: number[]; redraw: number[]; length: number; carets: number } };

const kit = await KitServer.start();
const browser = await launch_browser();
try {
  const page = await kit.open_page(browser);
  // A first round warms the page's code and fonts; the second is measured.
  await page.evaluate((runs) => (window as unknown as { kit: Kit }).kit.typing(runs), 50);
  const result = await page.evaluate((runs) => (window as unknown as { kit: Kit }).kit.typing(runs), RUNS);
  console.log(`field of ${result.length} characters, ${result.carets} others drawn, ${RUNS} keystrokes`);
  console.log(`keystroke to shared text and overlay redraw: ${summary(result.keystroke, 2, 'max')} (goal < 16 ms)`);
  console.log(`of which the overlay redraw: ${summary(result.redraw, 2, 'max')}`);
} finally {
  await browser.close();
  await kit.stop();
}

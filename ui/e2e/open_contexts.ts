// The browser contexts a test file has open. In the tests (not the benchmarks) a step of their pages
// gives up before the test's own time limit, so that a step that waits too long fails with its own
// message (what it waited for and what it saw on the way) rather than the bare time-out of the test;
// and a failed test keeps a screenshot of every page still open (a test that ran out of time still
// has its pages).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext } from 'playwright-core';

/** How long one step (an action, a wait) may take; below the tests' 30 s. */
export const STEP_MS = 20_000;

const open = new Set<BrowserContext>();
let stepLimit: number | null = null;

/** Gives the pages of the contexts made from now on the step limit. */
export function limit_steps(): void {
  stepLimit = STEP_MS;
}

/** Gives the context's pages the step limit, if any, and keeps it until it closes. */
export function follow_context(context: BrowserContext): void {
  if (stepLimit !== null) context.setDefaultTimeout(stepLimit);
  open.add(context);
  context.on('close', () => open.delete(context));
}

/** Keeps a screenshot of each page still open in `folder`, named after the failed test, and says
 * where each page was. */
export async function keep_open_pages(folder: string, test: string): Promise<void> {
  const name = test.replace(/[^a-z0-9]+/gi, '-');
  const pages = [...open].flatMap((context) => context.pages());
  if (pages.length > 0) mkdirSync(folder, { recursive: true });
  for (const [index, page] of pages.entries()) {
    const file = join(folder, `failed-${name}-${index + 1}.png`);
    await page.screenshot({ path: file, timeout: 5_000 }).then(
      () => console.error(`${test}: page ${index + 1} at ${page.url()}, kept in ${file}`),
      (error: Error) => console.error(`${test}: page ${index + 1} at ${page.url()}, no screenshot: ${error.message}`),
    );
  }
}

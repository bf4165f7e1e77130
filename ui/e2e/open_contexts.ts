// The browser contexts a test file has open. In the tests (not the benchmarks) a step of their pages
// gives up before the test's own time limit, so that a step that waits too long fails with its own
// message (what it waited for and what it saw on the way) rather than the bare time-out of the test;
// and a failed test keeps a screenshot of every page still open (a test that ran out of time still
// has its pages), with the last things each page said and failed to load and the loads it still
// waited for.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page, Request } from 'playwright-core';

/** How long one step (an action, a wait) may take; below the tests' 30 s. */
export const STEP_MS = 20_000;

const open = new Set<BrowserContext>();
let stepLimit: number | null = null;

/** How many of a page's last messages, errors and failed loads are kept for a failed test. */
const KEPT_EVENTS = 60;
const events = new WeakMap<Page, { kept: string[]; unanswered: () => string[] }>();

/** Keeps the page's console messages, uncaught errors, failed requests and a crash, the last
 * KEPT_EVENTS of them, each with the time since the page opened, and the requests still waiting
 * for their answer: a page that stands still on one tells a stalled load from a stalled script. */
function record_events(page: Page): void {
  const kept: string[] = [];
  const opened = performance.now();
  const since = () => `${((performance.now() - opened) / 1000).toFixed(2)} s`;
  const note = (line: string) => {
    kept.push(`${since()} ${line}`);
    if (kept.length > KEPT_EVENTS) kept.shift();
  };
  const waiting = new Map<Request, string>();
  events.set(page, {
    kept,
    unanswered: () => [...waiting].map(([request, sent]) => `${sent} sent ${request.method()} ${request.url()}, no answer yet`),
  });
  page.on('console', (message) => note(`console.${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => note(`uncaught: ${error.message}`));
  page.on('request', (request) => waiting.set(request, since()));
  page.on('requestfinished', (request) => waiting.delete(request));
  page.on('requestfailed', (request) => {
    waiting.delete(request);
    note(`failed ${request.method()} ${request.url()}: ${request.failure()?.errorText}`);
  });
  page.on('crash', () => note('the page crashed'));
}

/** Gives the pages of the contexts made from now on the step limit. */
export function limit_steps(): void {
  stepLimit = STEP_MS;
}

/** Gives the context's pages the step limit, if any, and keeps it until it closes. */
export function follow_context(context: BrowserContext): void {
  if (stepLimit !== null) context.setDefaultTimeout(stepLimit);
  open.add(context);
  context.on('page', record_events);
  context.on('close', () => open.delete(context));
}

/** Keeps a screenshot of each page still open in `folder`, named after the failed test, with what
 * the page said and failed to load, and says where each page was. */
export async function keep_open_pages(folder: string, test: string): Promise<void> {
  const name = test.replace(/[^a-z0-9]+/gi, '-');
  const pages = [...open].flatMap((context) => context.pages());
  if (pages.length > 0) mkdirSync(folder, { recursive: true });
  for (const [index, page] of pages.entries()) {
    const file = join(folder, `failed-${name}-${index + 1}.png`);
    const recorded = events.get(page);
    const lines = recorded ? [...recorded.kept, ...recorded.unanswered()] : [];
    writeFileSync(file.replace(/\.png$/, '.log'), `${lines.join('\n')}\n`);
    await page.screenshot({ path: file, timeout: 5_000 }).then(
      () => console.error(`${test}: page ${index + 1} at ${page.url()}, kept in ${file}`),
      (error: Error) => console.error(`${test}: page ${index + 1} at ${page.url()}, no screenshot: ${error.message}`),
    );
  }
}

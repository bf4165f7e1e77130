// The kit page opened once for a test file: a browser and a kit server started before its tests
// and stopped after them.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch_browser } from './harness';
import { KitServer } from './kit_server';

/** Opens the kit page `name` before the file's tests and hands it to `take` (which may prepare more
 * on it); closes the browser and stops the server after them. */
export function use_kit_page(take: (page: Page) => void | Promise<void>, name = 'kit'): void {
  let browser: Browser | undefined;
  let kit: KitServer | undefined;
  beforeAll(async () => {
    [browser, kit] = await Promise.all([launch_browser(), KitServer.start(name)]);
    await take(await kit.open_page(browser));
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    await kit?.stop();
  });
}

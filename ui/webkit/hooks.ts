// The hooks every real-engine test file ends with: a screenshot of the window for each failed
// test, then the program and the service double ended. Apart from desktop.ts, which the
// benchmarks use outside the test runner.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach } from 'vitest';
import type { ServiceDouble } from '../e2e/harness';
import type { Desktop } from './desktop';
import { ARTIFACTS } from './paths';
import type { Session } from './webdriver';

/** Keeps a screenshot of the window in the artifacts folder, named after a failed test. */
export async function keep_screenshot(page: Session | null, test: string): Promise<void> {
  if (!page) return;
  mkdirSync(ARTIFACTS, { recursive: true });
  const name = test.replace(/[^a-z0-9]+/gi, '-');
  await page
    .screenshot()
    .then((png) => writeFileSync(join(ARTIFACTS, `${name}.png`), png))
    .catch(() => {});
}

/** The hooks every real-engine file ends with: a screenshot of each failed test, then the program
 * and the service double ended. `parts` answers what the file has started so far. */
export function end_with_the_file(parts: () => { page?: Session; desktop?: Desktop; service?: ServiceDouble }): void {
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await keep_screenshot(parts().page ?? null, task.name);
  });
  afterAll(async () => {
    const { desktop, service } = parts();
    await desktop?.dispose();
    await service?.stop();
  });
}

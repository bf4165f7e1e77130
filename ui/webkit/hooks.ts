// The hooks every real-engine test file ends with: a screenshot of the window for each failed
// test and what the program's log says of faults, then the program and the service double ended. Apart from desktop.ts, which the
// benchmarks use outside the test runner.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

const told = new Set<string>();

/** Prints what the program's log says of faults and was not printed yet: a sanitizer's report and
 * a page whose web process went away. The log is kept in the artifacts folder, out of sight of a
 * run that only shows the tests' output. */
function tell_program_faults(): void {
  let lines: string[];
  try {
    lines = readFileSync(join(ARTIFACTS, 'program.log'), 'utf8').split('\n');
  } catch {
    return;
  }
  const report = lines.findIndex((line) => /ERROR: (Address|Leak)Sanitizer|runtime error:/.test(line));
  const faults = [
    ...lines.filter((line) => line.includes("the page's web process")),
    ...(report >= 0 ? lines.slice(report, report + 40) : []),
  ].filter((line) => !told.has(line));
  for (const line of faults) told.add(line);
  if (faults.length > 0) console.error(`the program's log (${join(ARTIFACTS, 'program.log')}):\n${faults.join('\n')}`);
}

/** The hooks every real-engine file ends with: a screenshot of each failed test, then the program
 * and the service double ended. `parts` answers what the file has started so far. */
export function end_with_the_file(parts: () => { page?: Session; desktop?: Desktop; service?: ServiceDouble }): void {
  afterEach(async ({ task }) => {
    if (task.result?.state !== 'fail') return;
    await keep_screenshot(parts().page ?? null, task.name);
    tell_program_faults();
  });
  afterAll(async () => {
    const { desktop, service } = parts();
    await desktop?.dispose();
    await service?.stop();
  });
}

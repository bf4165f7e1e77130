// The end-to-end tests: the built interface in Debian's Chromium, served by the native test host.
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { STEP_MS } from './open_contexts';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // A poll waits for a state of the page or the host as long as any other step may, not the
    // runner's own second: a page answers a key, a host a command, only as fast as the machine.
    expect: { poll: { timeout: STEP_MS } },
    // Files side by side, each with hosts of its own and all on one browser: a file spends much of
    // its time waiting on the page and the host. Each file still keeps a sanitized host and a
    // software-composited page busy, so one file per two processors: more makes the pages miss
    // their 30 s waits on a loaded machine (--maxWorkers overrides it).
    fileParallelism: true,
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
    globalSetup: ['e2e/browser_server.ts', 'e2e/kit_pages.ts'],
    setupFiles: ['e2e/failed_tests.ts'],
  },
});

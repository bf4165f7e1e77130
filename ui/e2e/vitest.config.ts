// The end-to-end tests: the built interface in Debian's Chromium, served by the native test host.
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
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

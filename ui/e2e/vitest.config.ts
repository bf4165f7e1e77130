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
    // As many files at once as the machine has processors (fewer with --maxWorkers), each with
    // hosts of its own and all on one browser: a file spends much of its time waiting on the page
    // and the host, not computing.
    fileParallelism: true,
    maxWorkers: availableParallelism(),
    minWorkers: 1,
    globalSetup: ['e2e/browser_server.ts'],
  },
});

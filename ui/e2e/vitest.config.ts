// The end-to-end tests: the built interface in Debian's Chromium, served by the native test host.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // One browser and one host at a time: the machine that runs these also builds.
    fileParallelism: false,
  },
});

// The real-engine tests: the desktop program's window in WebKitGTK, driven through Debian's
// WebKitWebDriver. Run them inside a private X server and session bus:
//   FERNWICK_PROGRAM=<build>/bin/fernwick dbus-run-session -- xvfb-run -a npm run webkit
// The service double is the one built beside the program.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const program = process.env.FERNWICK_PROGRAM;

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['webkit/**/*.webkit.ts'],
    environment: 'node',
    testTimeout: 90_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    env: program && !process.env.FERNWICK_SERVICE_DOUBLE ? { FERNWICK_SERVICE_DOUBLE: join(dirname(program), 'fernwick-service-double') } : {},
  },
});

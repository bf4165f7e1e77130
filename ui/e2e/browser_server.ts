// The one Chromium of an end-to-end run: started once before the first test file, every file
// connects to it (see launch_browser) instead of starting a browser of its own, and it ends with
// the run. Each file still works in contexts of its own, which its close ends.
import { chromium } from 'playwright-core';
import { BROWSER_ENDPOINT, chromium_options } from './harness';

export default async function start_browser_server(): Promise<() => Promise<void>> {
  const server = await chromium.launchServer(chromium_options());
  process.env[BROWSER_ENDPOINT] = server.wsEndpoint();
  return () => server.close();
}

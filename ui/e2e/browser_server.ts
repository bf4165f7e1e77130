// The one Chromium of an end-to-end run: started once before the first test file, every file
// connects to it (see launch_browser) instead of starting a browser of its own, and it ends with
// the run. Each file still works in contexts of its own, which its close ends.
import { chromium } from 'playwright-core';
import { BROWSER_ENDPOINT, chromium_options, disabled_feature_switches } from './harness';

export default async function start_browser_server(): Promise<() => Promise<void>> {
  const options = await chromium_options();
  const server = await chromium.launchServer(options);
  // A second --disable-features switch would silently undo the first: the browser must run with
  // exactly the one the options give.
  const switches = disabled_feature_switches(server.process().pid ?? 0);
  if (switches.length !== 1 || !options.args?.includes(switches[0])) {
    await server.close();
    throw new Error(`Chromium started with these --disable-features switches, not the one of the tests: ${switches.join(' ')}`);
  }
  process.env[BROWSER_ENDPOINT] = server.wsEndpoint();
  return () => server.close();
}

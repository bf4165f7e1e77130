// Benchmark of the interface's start: the size of the built bundle, and the time from navigation
// to the page's `ready` in headless Chromium against the native test host on a library of 100
// decks, beside the time the same browser and host take to load a bare file (the floor any
// page pays). Goal: `ready` within 300 ms of navigation.
//
// Run through bench/interface_startup (it builds nothing; build the program first); with --trace
// it prints a timeline of the start instead (startup_trace.ts).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync } from 'node:zlib';
import { launch_browser, TestHost } from './harness';
import { STARTUP_DECKS as DECKS, startup_decks } from './startup_library';
import { summary } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 15);

function bundle_sizes(): { file: string; bytes: number; brotli: number }[] {
  const folder = resolve('dist-native/assets');
  return readdirSync(folder)
    .filter((file) => file.endsWith('.js') || file.endsWith('.css'))
    .map((file) => {
      const body = readFileSync(join(folder, file));
      return { file, bytes: statSync(join(folder, file)).size, brotli: brotliCompressSync(body).length };
    });
}

// The page's own script and stylesheet one by one; the scripts loaded on first use together.
const later = { count: 0, bytes: 0, brotli: 0 };
for (const { file, bytes, brotli } of bundle_sizes()) {
  if (file.startsWith('native-') || file.endsWith('.css')) {
    console.log(`bundle ${file}: ${bytes} bytes, ${brotli} bytes with Brotli`);
  } else {
    later.count += 1;
    later.bytes += bytes;
    later.brotli += brotli;
  }
}
console.log(`bundle, ${later.count} scripts loaded on first use: ${later.bytes} bytes, ${later.brotli} bytes with Brotli`);

const host = await TestHost.start({ decks: startup_decks() });
const browser = await launch_browser();
try {
  const ready: number[] = [];
  const floor: number[] = [];
  const hasLibrary = await host.has('library');
  for (let run = 0; run < RUNS; run += 1) {
    // A new context each time: nothing cached, as at the program's start.
    const context = await browser.newContext();
    const page = await context.newPage();
    // The page's `ready` command is awaited from the outside: polling the page from a script would
    // inject Playwright's own script into it and have it compete with the start being measured.
    const readySent = page.waitForRequest((request) => new URL(request.url()).pathname === '/__fernwick/invoke/ready');
    await page.goto(`${host.origin}/native.html`);
    await readySent;
    ready.push(await page.evaluate(() => performance.getEntriesByName('fernwick-ready')[0].startTime));
    await page.goto(`${host.origin}/icon.svg`);
    floor.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].duration));
    await context.close();
  }
  console.log(`navigation to ready, ${DECKS} decks${hasLibrary ? '' : ' (no library command yet: the failure screen)'}: ${summary(ready)}`);
  console.log(`navigation to a bare file on the same host: ${summary(floor)}`);
} finally {
  await browser.close();
  await host.stop();
}

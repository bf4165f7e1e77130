// Benchmark of preparing a profile picture in headless Chromium: a 4000 × 3000 JPEG with the
// detail of a photograph checked, decoded, scaled to 2048 × 1536 and encoded (goal under 1.5 s).
// Run through bench/photo_prepare; the machine's load shows in the figures.
import { launch_browser } from './harness';
import { KitServer } from './kit_server';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 9);

type Kit = {
  prepare(file: Blob): Promise<{ width: number; height: number; type: string; size: number; ms: number } | { refused: string }>;
};

const kit = await KitServer.start();
const browser = await launch_browser();
try {
  const page = await browser.newPage();
  await page.goto(kit.url);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  const results = await page.evaluate(async (runs) => {
    // A picture with fine detail everywhere, as a photograph has: smooth colour with noise.
    const canvas = document.createElement('canvas');
    canvas.width = 4000;
    canvas.height = 3000;
    const context = canvas.getContext('2d')!;
    const pixels = context.createImageData(4000, 3000);
    let seed = 12345;
    for (let i = 0; i < pixels.data.length; i += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const x = (i / 4) % 4000;
      const y = Math.floor(i / 4 / 4000);
      const noise = (seed >>> 24) - 128;
      pixels.data[i] = (x / 16 + noise / 4) & 255;
      pixels.data[i + 1] = (y / 12 + noise / 5) & 255;
      pixels.data[i + 2] = ((x + y) / 28 + noise / 6) & 255;
      pixels.data[i + 3] = 255;
    }
    context.putImageData(pixels, 0, 0);
    const file = await new Promise<Blob>((done) => canvas.toBlob((made) => done(made!), 'image/jpeg', 0.9));
    const { kit } = window as unknown as { kit: Kit };
    const out = [];
    for (let run = 0; run < runs; run += 1) out.push(await kit.prepare(file));
    return { input: file.size, out };
  }, RUNS);
  const times = results.out.map((result) => ('ms' in result ? result.ms : Number.NaN)).sort((a, b) => a - b);
  const last = results.out.at(-1)!;
  console.log(`input: 4000 × 3000 JPEG of ${results.input} bytes; sent: ${JSON.stringify({ ...last, ms: undefined })}`);
  console.log(
    `preparing a 4000 × 3000 JPEG (${RUNS} runs): median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, ` +
      `min ${times[0].toFixed(0)} ms, max ${times.at(-1)!.toFixed(0)} ms (goal < 1500 ms)`,
  );
} finally {
  await browser.close();
  await kit.stop();
}

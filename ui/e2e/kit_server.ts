// Builds the pages of e2e/kit with the interface's own build settings and serves one on loopback
// under the window's content security policy, for the layout tests, the benchmarks and the live
// text binding.
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';

// The window's policy for the page's own files (the desktop program adds its command channel).
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

/** The environment variable through which the test run's built kit pages (kit_pages.ts) are found. */
export const KIT_PAGES = 'FERNWICK_KIT_PAGES';

/** Builds every page of e2e/kit into a new folder and answers it; the pages are at e2e/kit/<name>.html
 * in it. */
export async function build_kit_pages(): Promise<string> {
  const folder = mkdtempSync(join(tmpdir(), 'fernwick-kit-'));
  const ui = resolve(import.meta.dirname, '..');
  const kit = join(ui, 'e2e/kit');
  const pages = readdirSync(kit).filter((name) => name.endsWith('.html'));
  // Loaded here, so that a test file serving the run's build does not load the bundler at all.
  const [{ build }, { svelte }] = await Promise.all([import('vite'), import('@sveltejs/vite-plugin-svelte')]);
  // A production build, as the window gets: the test runner's environment would otherwise
  // give Svelte's development checks, which cost the measured keystrokes several times over.
  const environment = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      root: ui,
      configFile: false,
      mode: 'production',
      logLevel: 'warn',
      base: './',
      plugins: [svelte()],
      build: {
        outDir: folder,
        emptyOutDir: true,
        target: 'es2022',
        modulePreload: false,
        // The pages load their large scripts from loopback, where their size costs nothing.
        chunkSizeWarningLimit: Number.POSITIVE_INFINITY,
        rollupOptions: { input: pages.map((name) => join(kit, name)) },
      },
    });
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  } finally {
    process.env.NODE_ENV = environment;
  }
  return folder;
}

export class KitServer {
  private constructor(
    private readonly server: Server,
    private readonly folder: string,
    private readonly ownsFolder: boolean,
    readonly url: string,
  ) {}

  /** Serves the kit page `name` (the controls page unless another is named): from the test run's
   * build when there is one, else from a build of this process's own (benchmarks). */
  static async start(name = 'kit'): Promise<KitServer> {
    const built = process.env[KIT_PAGES];
    const folder = built ?? (await build_kit_pages());
    const server = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
      try {
        const body = readFileSync(join(folder, path));
        response.writeHead(200, {
          'content-type': TYPES[extname(path)] ?? 'application/octet-stream',
          'content-security-policy': POLICY,
        });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
    const address = server.address() as { port: number };
    return new KitServer(server, folder, built === undefined, `http://127.0.0.1:${address.port}/e2e/kit/${name}.html`);
  }

  /** A page of the controls page in a context of its own, as the layout tests see the window (its
   * size, reduced motion), once the page says it is ready. */
  async open_page(browser: Browser): Promise<Page> {
    const page = await (await browser.newContext({ viewport: { width: 1180, height: 760 }, reducedMotion: 'reduce' })).newPage();
    await page.goto(this.url);
    await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
    return page;
  }

  async stop(): Promise<void> {
    await new Promise((done) => this.server.close(done));
    if (this.ownsFolder) rmSync(this.folder, { recursive: true, force: true });
  }
}

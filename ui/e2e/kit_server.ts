// Builds a page of e2e/kit (the controls page unless another is named) with the interface's own
// build settings and serves it on loopback under the window's content security policy, for the
// layout tests, the picker benchmark and the live text binding.
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';

// The window's policy for the page's own files (the desktop program adds its command channel).
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export class KitServer {
  private constructor(
    private readonly server: Server,
    private readonly folder: string,
    readonly url: string,
  ) {}

  static async start(name = 'kit'): Promise<KitServer> {
    const folder = mkdtempSync(join(tmpdir(), 'fernwick-kit-'));
    const ui = resolve(import.meta.dirname, '..');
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
          rollupOptions: { input: join(ui, `e2e/kit/${name}.html`) },
        },
      });
    } finally {
      process.env.NODE_ENV = environment;
    }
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
    return new KitServer(server, folder, `http://127.0.0.1:${address.port}/e2e/kit/${name}.html`);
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
    rmSync(this.folder, { recursive: true, force: true });
  }
}

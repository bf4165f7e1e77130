// What the end-to-end tests run on: a fresh data folder with a fixture library, the native test
// host serving the built interface from it, and a page of Debian's Chromium (never a downloaded
// browser).
import { type ChildProcess, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { type Browser, type BrowserContext, chromium, type Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

export const HOST_PROGRAM = process.env.FERNWICK_TEST_HOST ?? join(root, 'build/bin/fernwick-test-host');
export const ARTIFACTS = process.env.FERNWICK_E2E_ARTIFACTS ?? join(root, 'build/e2e');
const CHROMIUM = process.env.FERNWICK_CHROMIUM ?? '/usr/bin/chromium';

export interface Deck {
  id: string;
  title: string;
  language?: string;
  cards?: { id: string; question: string; answer: string }[];
}

export interface Fixture {
  decks?: Deck[];
  /** The library's place holds a file, so the library cannot be opened. */
  libraryIsFile?: boolean;
  /** settings.json of the data folder, written as given; its library is the fixture's folder
   * unless `library` says otherwise. */
  settings?: Record<string, unknown>;
}

/** A data folder with settings.json and a library folder of deck files. */
export function make_data_folder(fixture: Fixture): { data: string; library: string } {
  const data = mkdtempSync(join(tmpdir(), 'fernwick-e2e-'));
  const library = join(data, 'library');
  if (fixture.libraryIsFile) writeFileSync(library, 'not a folder\n');
  else mkdirSync(library);
  mkdirSync(join(data, 'home'));
  for (const deck of fixture.decks ?? []) {
    const cards = (deck.cards ?? []).map((card) => ({
      id: card.id,
      kind: 'basic',
      text: card.question,
      meaning: { en: card.answer },
    }));
    const file = { format: 2, id: deck.id, title: deck.title, language: deck.language ?? 'en', cards };
    writeFileSync(join(library, `${deck.id}.json`), `${JSON.stringify(file, null, 2)}\n`);
  }
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ library, ...fixture.settings }));
  return { data, library };
}

export class TestHost {
  private constructor(
    private readonly process: ChildProcess,
    readonly origin: string,
    readonly data: string,
  ) {}

  static async start(fixture: Fixture = {}): Promise<TestHost> {
    const { data } = make_data_folder(fixture);
    const child = spawn(HOST_PROGRAM, ['--data', data], { stdio: ['pipe', 'pipe', 'inherit'] });
    const origin = await new Promise<string>((resolveOrigin, reject) => {
      const lines = createInterface({ input: child.stdout! });
      lines.once('line', (line) => resolveOrigin(line.trim()));
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
    });
    return new TestHost(child, origin, data);
  }

  /** Invokes a command as the page would, and answers the envelope. */
  async invoke(command: string, args: unknown = {}): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
    const response = await fetch(`${this.origin}/__fernwick/invoke/${command}`, {
      method: 'POST',
      body: JSON.stringify(args),
    });
    return response.json();
  }

  /** Whether the native side has the command at all. */
  async has(command: string): Promise<boolean> {
    const answer = await this.invoke(command);
    return !(answer.ok === false && answer.error === `Command ${command} not found`);
  }

  /** Emits a native event to the connected pages. */
  async emit(event: string, payload: unknown): Promise<void> {
    await fetch(`${this.origin}/__test/emit/${event}`, { method: 'POST', body: JSON.stringify(payload) });
  }

  async shown(): Promise<boolean> {
    return (await fetch(`${this.origin}/__test/shown`)).json();
  }

  async stop(): Promise<void> {
    const exited = new Promise((done) => this.process.once('exit', done));
    this.process.stdin!.end();
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(timer);
    rmSync(this.data, { recursive: true, force: true });
  }
}

export async function launch_browser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
}

/** A new page in its own context with the given preferred languages, opened on the host. */
export async function open_page(
  browser: Browser,
  host: TestHost,
  locale = 'en-GB',
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({ locale, viewport: { width: 1180, height: 760 } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(`${host.origin}/native.html`);
  return { context, page, errors };
}

/** Keeps a screenshot of the page among the test artifacts. */
export async function keep_screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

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

  /** `options` are further command-line options, such as `--service ORIGIN`. */
  static async start(fixture: Fixture = {}, options: string[] = []): Promise<TestHost> {
    const { data } = make_data_folder(fixture);
    const child = spawn(HOST_PROGRAM, ['--data', data, ...options], { stdio: ['pipe', 'pipe', 'inherit'] });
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

  /** The stored session's text in the host's credential store, or null when nothing is stored. */
  async credential(): Promise<string | null> {
    const response = await fetch(`${this.origin}/__test/credential`);
    return response.status === 404 ? null : response.text();
  }

  /** Makes the next "read", "write" or "delete" of the credential store fail. */
  async fail_credential(operation: 'read' | 'write' | 'delete'): Promise<void> {
    await fetch(`${this.origin}/__test/credential/fail`, { method: 'POST', body: operation });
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

/** The characters of Chinese, Japanese and Korean script in the page's visible text that render
 * as a missing glyph, each with a piece of the text it is in. Each character is drawn, in its
 * element's own font, beside a code point that no font has (U+0378, unassigned): what the browser
 * draws for that one is the missing-glyph box of the same font and fallback, so a character that
 * draws exactly alike has no glyph anywhere. Whatever families the page names, this asks only
 * whether some installed or page font has the glyph. */
export async function missing_glyphs(page: Page): Promise<{ character: string; text: string }[]> {
  return page.evaluate(async () => {
    const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
    const SIZE = 48;
    const canvas = document.createElement('canvas');
    canvas.width = SIZE * 2;
    canvas.height = SIZE * 2;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    const drawn = (character: string, font: string): string => {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.font = font;
      context.fillStyle = '#000';
      context.textBaseline = 'top';
      context.fillText(character, SIZE / 2, SIZE / 2);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let alpha = '';
      for (let i = 3; i < pixels.length; i += 4) alpha += pixels[i] > 127 ? '1' : '0';
      return `${context.measureText(character).width}:${alpha}`;
    };

    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Map<string, { character: string; font: string; text: string }>();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      const text = node.textContent ?? '';
      if (!element || !CJK.test(text) || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      if (style.visibility === 'hidden') continue;
      const font = `${style.fontStyle} ${style.fontWeight} ${SIZE}px ${style.fontFamily}`;
      for (const character of text) {
        if (CJK.test(character) && !seen.has(`${font}|${character}`)) {
          seen.set(`${font}|${character}`, { character, font, text: text.trim().slice(0, 40) });
        }
      }
    }
    const missing: { character: string; text: string }[] = [];
    for (const { character, font, text } of seen.values()) {
      await document.fonts.load(font, character).catch(() => []);
      if (drawn(character, font) === drawn('\u0378', font)) missing.push({ character, text });
    }
    return missing;
  });
}

// --- The stand-in for the maker's service ---------------------------------------------------------

/** fernwick-service-double, built beside the test host. */
export const SERVICE_DOUBLE_PROGRAM =
  process.env.FERNWICK_SERVICE_DOUBLE ?? join(dirname(HOST_PROGRAM), 'fernwick-service-double');

/** The loopback double of the maker's service in a process of its own: it prints its address and
 * runs until its standard input closes; tests drive it through its `/__double/` routes. */
export class ServiceDouble {
  private constructor(
    private readonly process: ChildProcess,
    readonly url: string,
  ) {}

  static async start(): Promise<ServiceDouble> {
    const child = spawn(SERVICE_DOUBLE_PROGRAM, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const url = await new Promise<string>((resolveUrl, reject) => {
      const lines = createInterface({ input: child.stdout! });
      lines.once('line', (line) => resolveUrl(line.trim()));
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`the service double ended with ${code}`)));
    });
    return new ServiceDouble(child, url);
  }

  /** Calls one of the double's own routes ("script", "accounts", "requests", ...). */
  async control(route: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.url}/__double/${route}`, {
      method: body === undefined && route === 'requests' ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  }

  async stop(): Promise<void> {
    const exited = new Promise((done) => this.process.once('exit', done));
    this.process.stdin!.end();
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(timer);
  }
}

// What the end-to-end tests run on: a fresh data folder with a fixture library, the native test
// host serving the built interface from it, and a page of Debian's Chromium (never a downloaded
// browser).
import { type ChildProcess, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  chromium,
  type LaunchOptions,
  type Page,
} from 'playwright-core';
import { keep_open_pages } from './open_contexts';
import { with_window_handler } from './window_handler';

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
  /** Called once the folders exist and before the host starts, to add files of its own. */
  prepare?: (folders: { data: string; library: string }) => void;
  /** Further command-line options of the test host, such as those of `ServiceDouble.sign_in`. */
  host?: string[];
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
  fixture.prepare?.({ data, library });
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
    return TestHost.launch(make_data_folder(fixture).data, [...(fixture.host ?? []), ...options]);
  }

  /** A host on a data folder made by the test. */
  static async launch(data: string, options: string[] = []): Promise<TestHost> {
    const child = spawn(HOST_PROGRAM, ['--data', data, ...options], { stdio: ['pipe', 'pipe', 'inherit'] });
    const origin = await new Promise<string>((resolveOrigin, reject) => {
      const lines = createInterface({ input: child.stdout! });
      lines.once('line', (line) => resolveOrigin(line.trim()));
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
    });
    return new TestHost(child, origin, data);
  }

  /** Invokes a command as the page would, and answers the envelope. `webview` names the calling
   * webview when it is not "main". */
  async invoke(
    command: string,
    args: unknown = {},
    webview?: string,
  ): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
    const response = await fetch(`${this.origin}/__fernwick/invoke/${command}`, {
      method: 'POST',
      body: JSON.stringify(args),
      headers: webview === undefined ? {} : { 'X-Fernwick-Test-Webview': webview },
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

  /** Emits a native event of a state again until `shown` answers true. A page hears an event only
   * once its start has come to listening for it, which on a loaded machine can be after its first
   * screen; the window's native side sends its state on the read that follows the listening, which
   * this host's emit route does not change. */
  async emit_until(event: string, payload: unknown, shown: () => Promise<boolean>): Promise<void> {
    const deadline = Date.now() + 20_000;
    for (;;) {
      await this.emit(event, payload);
      for (let look = 0; look < 10; look += 1) {
        if (await shown()) return;
        await new Promise((done) => setTimeout(done, 100));
      }
      if (Date.now() > deadline) throw new Error(`the page did not show the ${event} event ${JSON.stringify(payload)}`);
    }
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

  /** Queues the answers of the coming file and folder dialogs: "cancel", "path <absolute path>" or
   * "uri <text>", one a dialog. */
  async answer_dialogs(answers: string[]): Promise<void> {
    await fetch(`${this.origin}/__test/dialogs`, { method: 'POST', body: answers.join('\n') });
  }

  /** The dialogs shown so far. */
  async dialogs(): Promise<
    { kind: string; title: string; filter: string; extensions: string[]; default_name: string }[]
  > {
    return (await fetch(`${this.origin}/__test/dialogs`)).json();
  }

  /** Drops items on the window: absolute paths are local files, anything else is not. */
  async drop(items: string[]): Promise<void> {
    await fetch(`${this.origin}/__test/drop`, { method: 'POST', body: JSON.stringify(items) });
  }

  /** Follows the native events as the page's event stream receives them, each with the time it
   * arrived (`at`, as Date.now()); answers once the stream is connected, which it is when an event
   * emitted after the start arrives. `stop` ends it. */
  async follow_events(): Promise<{ events: { event: string; payload: unknown; at: number }[]; stop: () => void }> {
    const events: { event: string; payload: unknown; at: number }[] = [];
    const abort = new AbortController();
    void (async () => {
      try {
        const response = await fetch(`${this.origin}/__fernwick/events`, { signal: abort.signal });
        const decoder = new TextDecoder();
        let pending = '';
        for await (const chunk of response.body as unknown as AsyncIterable<Uint8Array>) {
          pending += decoder.decode(chunk, { stream: true });
          let end: number;
          while ((end = pending.indexOf('\n\n')) >= 0) {
            const message = pending.slice(0, end);
            pending = pending.slice(end + 2);
            const data = message
              .split('\n')
              .filter((line) => line.startsWith('data: '))
              .map((line) => line.slice(6))
              .join('\n');
            if (data) events.push({ ...(JSON.parse(data) as { event: string; payload: unknown }), at: Date.now() });
          }
        }
      } catch {
        // Ended by stop() or by the host.
      }
    })();
    for (let tries = 0; tries < 100 && !events.some((e) => e.event === 'e2e-ready'); tries++) {
      await this.emit('e2e-ready', null);
      await new Promise((done) => setTimeout(done, 50));
    }
    return { events, stop: () => abort.abort() };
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

/** Chromium features the tests switch off. The address bar's pop-ups are pages of their own that
 * the browser loads into a renderer beside every window it opens, headless or not: here, a context
 * each test. Switched off, an end-to-end file takes about 40% less time. */
const SWITCHED_OFF_FEATURES = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup'];
const DISABLE_FEATURES = '--disable-features=';

let launch_options: Promise<LaunchOptions> | null = null;

/** How Debian's Chromium is started for the tests. Chromium keeps only the last --disable-features
 * switch of its command line, and Playwright passes one of its own, with features that make a
 * browser under automation unreliable (such as holding back a page's paint after it loads); a
 * second switch would silently turn them all on again. So the tests' features join Playwright's in
 * one switch that takes the place of Playwright's, read off the command line of a first, short
 * start of the browser. */
export function chromium_options(): Promise<LaunchOptions> {
  launch_options ??= (async () => {
    const probe = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
    const playwright_switches = disabled_feature_switches(probe.process().pid ?? 0);
    await probe.close();
    const features = playwright_switches.flatMap((arg) => arg.slice(DISABLE_FEATURES.length).split(','));
    return {
      executablePath: CHROMIUM,
      headless: true,
      ignoreDefaultArgs: playwright_switches,
      args: ['--no-sandbox', DISABLE_FEATURES + [...features, ...SWITCHED_OFF_FEATURES].join(',')],
    };
  })();
  return launch_options;
}

/** The --disable-features switches of a running browser's command line. */
export function disabled_feature_switches(pid: number): string[] {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8')
    .split('\0')
    .filter((arg) => arg.startsWith(DISABLE_FEATURES));
}

/** The environment variable through which the test run's one browser (browser_server.ts) is found. */
export const BROWSER_ENDPOINT = 'FERNWICK_BROWSER_ENDPOINT';

/** The test run's browser when there is one, else a browser of this process's own (benchmarks).
 * Its pages talk to the test host through the desktop window's message handler, so that they run
 * the interface's window bridge. Closing a connected browser ends the contexts made through it and
 * leaves the browser running. */
export async function launch_browser(): Promise<Browser> {
  const endpoint = process.env[BROWSER_ENDPOINT];
  return with_window_handler(await (endpoint ? chromium.connect(endpoint) : chromium.launch(await chromium_options())));
}

/** A new page in its own context with the given preferred languages, opened on the host. The
 * system asks for reduced motion unless `reducedMotion` says otherwise: a page in motion draws its
 * moving background in every frame, which in the headless browser's software drawing takes most of
 * a processor for as long as the page stays open. `prepare` runs on the page before it loads. */
export async function open_page(
  browser: Browser,
  host: TestHost,
  locale = 'en-GB',
  reducedMotion: 'reduce' | 'no-preference' = 'reduce',
  prepare?: (page: Page) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  return open_host_page(browser, host, { locale, reducedMotion }, prepare);
}

/** A page of the host in a new context of `options` at the window's size, that collects the
 * page's errors; `prepare` runs on it before it loads. */
async function open_host_page(
  browser: Browser,
  host: TestHost,
  options: BrowserContextOptions,
  prepare?: (page: Page) => Promise<void>,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({ ...options, viewport: { width: 1180, height: 760 } });
  const page = await context.newPage();
  await prepare?.(page);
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

/** A data folder whose library holds deck files exactly as given (objects are written as pretty
 * JSON, texts as they are), with settings.json; file names may hold subfolders. */
export function make_raw_data_folder(
  files: Record<string, unknown>,
  settings: Record<string, unknown> = {},
): { data: string; library: string } {
  const folders = make_data_folder({ settings });
  for (const [name, content] of Object.entries(files)) write_library_file(folders.library, name, content);
  return folders;
}

/** Writes one file of a library folder, replacing it through a rename so that a watcher sees one
 * whole change. */
export function write_library_file(library: string, name: string, content: unknown): void {
  const path = join(library, name);
  mkdirSync(dirname(path), { recursive: true });
  const text = typeof content === 'string' ? content : `${JSON.stringify(content, null, 2)}\n`;
  writeFileSync(`${path}.writing`, text);
  renameSync(`${path}.writing`, path);
}

export interface FakeVoice {
  lang: string;
  name?: string;
  localService?: boolean;
}

/** Replaces the page's speech synthesis, before any script of the page runs, with one that has
 * exactly the given voices and records what it is asked to say in `window.__spoken`. */
export async function fake_voices(context: BrowserContext, voices: FakeVoice[]): Promise<void> {
  await context.addInitScript((list: FakeVoice[]) => {
    const spoken: { text: string; lang: string }[] = [];
    const made = list.map((voice) => ({
      lang: voice.lang,
      name: voice.name ?? `Fake ${voice.lang}`,
      localService: voice.localService ?? true,
      default: false,
      voiceURI: `fake:${voice.lang}`,
    }));
    const synthesis = {
      getVoices: () => made,
      speak: (utterance: { text: string; lang: string }) => spoken.push({ text: utterance.text, lang: utterance.lang }),
      cancel: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
    };
    class Utterance {
      voice: unknown = null;
      lang = '';
      rate = 1;
      constructor(readonly text: string) {}
    }
    Object.defineProperty(window, 'speechSynthesis', { value: synthesis, configurable: true });
    Object.defineProperty(window, 'SpeechSynthesisUtterance', { value: Utterance, configurable: true });
    Object.assign(window, { __spoken: spoken });
  }, voices);
}

/** Opens a route of the interface through its controller, as the page's own buttons do. */
export async function go_to(page: Page, route: unknown): Promise<void> {
  await page.waitForFunction(() => 'library' in ((window as { __fernwickApp?: object }).__fernwickApp ?? {}));
  await page.evaluate((to) => {
    (window as unknown as { __fernwickApp: { go(route: unknown): void } }).__fernwickApp.go(to);
  }, route);
}

/** `count` basic cards with ids "c1", "c2", … for a fixture deck. */
export function basic_cards(count: number): { id: string; question: string; answer: string }[] {
  return Array.from({ length: count }, (_, i) => ({ id: `c${i + 1}`, question: `Question ${i + 1}`, answer: `Answer ${i + 1}` }));
}

/** Studies through the real session commands: answers the first cards of `scope` with the given
 * ratings in turn, then ends the session. */
export async function answer_cards(host: TestHost, scope: unknown, ratings: string[]): Promise<void> {
  const started = await host.invoke('start_session', { scope, extraNew: 0 });
  if (!started.ok) throw new Error(`start_session failed: ${JSON.stringify(started.error)}`);
  let view = started.value as { id: number; current: { key: string } | null };
  for (const rating of ratings) {
    if (!view.current) throw new Error('the session ran out of cards');
    const answered = await host.invoke('answer', { session: view.id, key: view.current.key, rating, elapsedMs: 1000 });
    if (!answered.ok) throw new Error(`answer failed: ${JSON.stringify(answered.error)}`);
    view = answered.value as typeof view;
  }
  await host.invoke('end_session', { session: view.id });
}

export interface PageOptions {
  locale?: string;
  /** The page's clock stands still at this local time of the page's time zone. */
  time?: Date;
  timezoneId?: string;
  /** Runs on the page before it loads, such as a route that changes a reply of the host. */
  prepare?: (page: Page) => Promise<void>;
}

/** A page like `open_page`'s, in a fixed time zone with reduced motion and, when given, a clock
 * that stands at `time`. */
export async function open_page_at(
  browser: Browser,
  host: TestHost,
  { locale = 'en-GB', time, timezoneId = 'Europe/Berlin', prepare }: PageOptions = {},
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  return open_host_page(browser, host, { locale, timezoneId, reducedMotion: 'reduce' }, async (page) => {
    if (time) await page.clock.setFixedTime(time);
    await prepare?.(page);
  });
}

/** Closes a browser context. A test's request handler may still be waiting on a reply that the
 * close disposes of; its handlers are stopped first so that is not reported as an error. */
export async function close_context(context: BrowserContext): Promise<void> {
  await Promise.all(context.pages().map((page) => page.unrouteAll({ behavior: 'ignoreErrors' })));
  await context.close();
}

/** Runs `body` on a fresh test host of `fixture` and a page of it that shows the today page; the
 * page must report no error by the end. `library` is the host's library folder. A failure keeps
 * the page's screenshot and last events before the page closes. */
export async function with_app(
  browser: Browser,
  fixture: Fixture,
  body: (page: Page, host: TestHost, library: string) => Promise<void>,
): Promise<void> {
  // Imported here, so that the benchmark scripts, which run outside the test runner, can still
  // import this module.
  const { expect } = await import('vitest');
  const host = await TestHost.start(fixture);
  const { context, page, errors } = await open_page_at(browser, host);
  try {
    await page.locator('[data-page="today"]').waitFor();
    await body(page, host, join(host.data, 'library'));
    expect(errors).toEqual([]);
  } catch (error) {
    await keep_open_pages(ARTIFACTS, expect.getState().currentTestName ?? 'with_app');
    throw error;
  } finally {
    await close_context(context);
    await host.stop();
  }
}

// --- The stand-in for the maker's service ---------------------------------------------------------

/** fernwick-service-double, built beside the test host. */
export const SERVICE_DOUBLE_PROGRAM =
  process.env.FERNWICK_SERVICE_DOUBLE ?? join(dirname(HOST_PROGRAM), 'fernwick-service-double');

export interface Learner {
  id: string;
  email: string;
  name: string;
  token: string;
}

export const LEARNER: Learner = { id: 'u1', email: 'ann@example.com', name: 'Ann', token: 'tok_0123456789abcdef' };

/** A deck as the service shares it: every card at revision 1, the learner in `role`. */
export interface SharedDeck {
  remote: string;
  title: string;
  revision: number;
  cards: { id: string; question: string; answer: string }[];
  role?: 'owner' | 'edit' | 'study';
  /** Its cards are edited live. */
  live?: boolean;
}

/** The deck document of a shared deck, its cards in the fixture decks' form. */
export function shared_deck_document(deck: SharedDeck): Record<string, unknown> {
  const cards = deck.cards.map((card) => ({ id: card.id, kind: 'basic', text: card.question, meaning: { en: card.answer } }));
  return { format: 2, id: 'remote-deck', title: deck.title, language: 'en', cards };
}

/** The service's answer that reads, joins or places a shared deck. Its `sharing` description holds
 * the learner's role, the language flag and, for a live deck, the live flag, and no `state`. */
export function shared_deck_answer(deck: SharedDeck): Record<string, unknown> {
  return {
    id: deck.remote,
    deck: shared_deck_document(deck),
    revision: deck.revision,
    card_revisions: Object.fromEntries(deck.cards.map((card) => [card.id, 1])),
    sharing: { role: deck.role ?? 'edit', language_workflow: false, ...(deck.live ? { live: true } : {}) },
  };
}

/** The loopback double of the maker's service in a process of its own: it prints its address and
 * runs until its standard input closes; tests drive it through its `/__double/` routes. The sharing
 * routes that no script answers are answered from the shared decks it keeps, for the account whose
 * session asks, so that hosts signed in as different accounts share decks through it. */
export class ServiceDouble {
  private readonly folders: string[] = [];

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

  /** Answers `/api/v1/sharing{path}` with `body` as JSON text; `script` adds to the double's
   * script (a stall, a cut, a status). */
  async answer_sharing(path: string, body: unknown, script: Record<string, unknown> = {}): Promise<void> {
    await this.control('script', { route: `/api/v1/sharing${path}`, body: JSON.stringify(body), ...script });
  }

  /** Gives `learner` an account and a session here, and answers the test host's options that start
   * it signed in as them against this double (the seed file goes when the double stops). */
  async sign_in(learner: Learner = LEARNER): Promise<string[]> {
    const { token, ...account } = learner;
    await this.control('accounts', account);
    await this.control('sessions', { token, account: account.id });
    const folder = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
    this.folders.push(folder);
    const seed = join(folder, 'session.json');
    writeFileSync(seed, JSON.stringify({ version: 1, session: { token, account } }));
    return ['--service', this.url, '--credential-seed', seed];
  }

  /** Shares `deck` with the signed-in learner: listed among their decks, readable, and joined
   * through any invitation. */
  async offer_deck(deck: SharedDeck): Promise<void> {
    const answer = shared_deck_answer(deck);
    await this.answer_sharing('', { decks: [{ id: deck.remote }] });
    await this.answer_sharing(`/decks/${deck.remote}`, answer);
    await this.answer_sharing('/invitation/join', answer);
  }

  async stop(): Promise<void> {
    const exited = new Promise((done) => this.process.once('exit', done));
    this.process.stdin!.end();
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(timer);
    for (const folder of this.folders) rmSync(folder, { recursive: true, force: true });
  }
}

/** Waits (at most 10 s) until the host's stored session is signed in. */
export async function wait_signed_in(host: TestHost): Promise<void> {
  for (let i = 0; i < 200; i += 1) {
    const account = (await host.invoke('account')).value as { state?: string } | undefined;
    if (account?.state === 'signed_in') return;
    await new Promise((done) => setTimeout(done, 50));
  }
}

/** Joins the deck the double offers once the host's stored session is signed in, and answers the
 * deck's local id and its file in the library. */
export async function join_shared_deck(host: TestHost, invite: string): Promise<{ id: string; file: string }> {
  await wait_signed_in(host);
  const joined = await host.invoke('sharing_request', { action: 'join', deck: null, input: { invite } });
  if (!joined.ok) throw new Error(`join failed: ${JSON.stringify(joined.error)}`);
  const { id, file } = joined.value as { id: string; file: string };
  return { id, file };
}

/** A test host signed in at `service` as `learner`, who joins `deck` through `invite` (offered with
 * the learner's role), and a page of it on the today page. The deck is joined before the page
 * loads, so that the page lists it among the shared decks from the start. */
export async function shared_deck_host(
  browser: Browser,
  service: ServiceDouble,
  learner: Learner,
  deck: SharedDeck,
  invite: string,
): Promise<{ host: TestHost; deck: string; context: BrowserContext; page: Page; errors: string[] }> {
  const options = await service.sign_in(learner);
  await service.offer_deck(deck);
  const { data } = make_data_folder({});
  const host = await TestHost.launch(data, options);
  try {
    const joined = await join_shared_deck(host, invite);
    const { context, page, errors } = await open_page_at(browser, host);
    await page.locator('[data-page="today"]').waitFor();
    return { host, deck: joined.id, context, page, errors };
  } catch (error) {
    await host.stop();
    throw error;
  }
}

/** One learner's test host signed in against a shared service double, with its page on the today
 * page; `close` checks that the page reported no error, then stops both. */
export interface LearnerApp {
  host: TestHost;
  page: Page;
  close: () => Promise<void>;
}

/** Starts a test host on `fixture` signed in as `learner` against `service` (which may serve
 * several such hosts, each as its own account), and opens its page once the account is signed in. */
export async function learner_app(
  browser: Browser,
  service: ServiceDouble,
  learner: Learner,
  fixture: Fixture = {},
): Promise<LearnerApp> {
  const host = await TestHost.start(fixture, await service.sign_in(learner));
  await wait_signed_in(host);
  const { context, page, errors } = await open_page_at(browser, host);
  await page.locator('[data-page="today"]').waitFor();
  return {
    host,
    page,
    close: async () => {
      try {
        const { expect } = await import('vitest');
        expect(errors).toEqual([]);
      } finally {
        await close_context(context);
        await host.stop();
      }
    },
  };
}

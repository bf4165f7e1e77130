// The desktop program as a learner meets it, driven through WebDriver: a fresh home folder (its
// own configuration, data and cache folders, and Documents with the library of decks written by
// hand), the service double as the maker's service, and a stand-in web browser that only notes the
// addresses the program opens. The program runs in the X server and session bus the suite was
// started in (`dbus-run-session -- xvfb-run -a`).
import { execFile } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { focus_window } from './file_dialog';
import { grown } from './ink';
import { ARTIFACTS, PROGRAM } from './paths';
import { type Box, Driver, Key, poll, type Session, WAIT_MS } from './webdriver';

const run = promisify(execFile);

/** The process of the running instance of the program, the one that holds its application name
 * on the session bus; null when none does. */
async function running_instance(): Promise<number | null> {
  const answer = await run('dbus-send', [
    '--session',
    '--print-reply',
    '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus',
    'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'string:dev.fernwick',
  ]).catch(() => null);
  const pid = answer && /uint32 (\d+)/.exec(answer.stdout);
  return pid ? Number(pid[1]) : null;
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Waits up to `ms` until no instance of the program runs; answers the one still running. */
async function instance_after(ms: number): Promise<number | null> {
  const deadline = Date.now() + ms;
  for (;;) {
    const pid = await running_instance();
    if (pid === null || Date.now() > deadline) return pid;
    await pause(100);
  }
}

/** Ends the program's process `pid`, asked first and then forced, and waits until its name on the
 * session bus is free. */
async function end_instance(pid: number): Promise<void> {
  const signal = (name: NodeJS.Signals) => {
    try {
      process.kill(pid, name);
    } catch {
      // Gone already.
    }
  };
  signal('SIGTERM');
  if ((await instance_after(WAIT_MS)) === null) return;
  signal('SIGKILL');
  await instance_after(WAIT_MS);
}

export interface DeckFile {
  id: string;
  title: string;
  language: string;
  cards: {
    id: string;
    kind: 'basic' | 'word' | 'phrase' | 'grammar';
    text: string;
    meaning: Record<string, string>;
    words?: { text: string; gloss: Record<string, string>; lemma?: string }[];
  }[];
}

/** The home folder of one learner across program starts. */
export class Desktop {
  readonly home: string;
  readonly library: string;
  readonly data: string;
  private readonly opened: string;
  private driver: Driver | null = null;
  session: Session | null = null;

  constructor(decks: DeckFile[], private readonly service: string) {
    this.home = mkdtempSync(join(tmpdir(), 'fernwick-webkit-'));
    this.library = join(this.home, 'Documents', 'Fernwick');
    this.data = join(this.home, 'fernwick');
    this.opened = join(this.home, 'opened');
    mkdirSync(this.library, { recursive: true });
    for (const deck of decks) {
      writeFileSync(join(this.library, `${deck.id}.json`), `${JSON.stringify({ format: 3, ...deck }, null, 2)}\n`);
    }
    this.install_browser();
  }

  /** The web browser of this home: a desktop entry for web addresses whose program appends each
   * address it is given to `opened`. */
  private install_browser(): void {
    const program = join(this.home, 'open-address');
    writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`);
    chmodSync(program, 0o755);
    const applications = join(this.home, 'data', 'applications');
    mkdirSync(applications, { recursive: true });
    writeFileSync(
      join(applications, 'test-browser.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=Test browser',
        `Exec=${program} %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
        '',
      ].join('\n'),
    );
    mkdirSync(join(this.home, 'config'), { recursive: true });
    writeFileSync(
      join(this.home, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n',
    );
  }

  /** The addresses the program has opened in the web browser so far. */
  opened_addresses(): string[] {
    try {
      return readFileSync(this.opened, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  /** settings.json of the data folder, or null before the program wrote one. */
  settings(): Record<string, unknown> | null {
    try {
      return JSON.parse(readFileSync(join(this.data, 'settings.json'), 'utf8')) as Record<string, unknown>;
    } catch {
      return null;
    }
  }

  deck(id: string): DeckFile {
    return JSON.parse(readFileSync(join(this.library, `${id}.json`), 'utf8')) as DeckFile;
  }

  /** Starts the program under the driver (started once, on the first call), allowed to be
   * automated, and answers the session that drives its window. */
  async start(): Promise<Session> {
    mkdirSync(ARTIFACTS, { recursive: true });
    this.driver ??= await Driver.start(
      {
        PATH: process.env.PATH,
        DISPLAY: process.env.DISPLAY,
        XAUTHORITY: process.env.XAUTHORITY,
        DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
        ASAN_OPTIONS: process.env.ASAN_OPTIONS,
        UBSAN_OPTIONS: process.env.UBSAN_OPTIONS,
        HOME: this.home,
        XDG_CONFIG_HOME: join(this.home, 'config'),
        XDG_DATA_HOME: join(this.home, 'data'),
        XDG_CACHE_HOME: join(this.home, 'cache'),
        // Every start of the run shares one cache of the compiled shaders of the software renderer:
        // compiling them anew in each fresh home took seconds of processor time a start.
        MESA_SHADER_CACHE_DIR: join(ARTIFACTS, 'shader-cache'),
        FERNWICK_DATA: this.data,
        FERNWICK_SERVICE_ORIGIN: this.service,
        // The session lives in memory: the private session bus has no keyring.
        FERNWICK_CREDENTIALS: 'memory',
        G_MESSAGES_DEBUG: 'fernwick',
        NO_AT_BRIDGE: '1',
        // Passed on, so that a run can compare the engine's compositing and painting modes.
        WEBKIT_DISABLE_COMPOSITING_MODE: process.env.WEBKIT_DISABLE_COMPOSITING_MODE,
        WEBKIT_SKIA_CPU_PAINTING_THREADS: process.env.WEBKIT_SKIA_CPU_PAINTING_THREADS,
        GDK_BACKEND: 'x11',
        LANGUAGE: 'en',
        LANG: 'C.UTF-8',
        TZ: 'Europe/Berlin',
      },
      join(ARTIFACTS, 'program.log'),
    );
    this.session = await this.driver.session(PROGRAM, ['--automation']);
    return this.session;
  }

  /** Ends the session, which closes the window and with it the program, and waits until the
   * program has let go of its name on the session bus: a start before that would only hand its
   * command line to the running one. A program left running (its window did not close it, or the
   * session had already ended under it, as when the page's web process went away) is ended here,
   * so that the files after this one start programs of their own; the failure is still answered. */
  async stop(): Promise<void> {
    const session = this.session;
    if (!session) return;
    this.session = null;
    let failure: unknown = null;
    await session.close().catch((error: unknown) => (failure = error));
    // A sanitized program checks its whole heap for leaks as it exits, which takes a while on a
    // busy machine.
    const left = await instance_after(failure === null ? 4 * WAIT_MS : 0);
    if (left !== null) {
      await end_instance(left);
      failure ??= new Error('the program was still running after its window closed');
    }
    if (failure !== null) throw failure;
  }

  async dispose(): Promise<void> {
    try {
      await this.stop();
    } finally {
      await this.driver?.stop();
      // The page's web processes end with the program, a moment after it.
      rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  }
}

/** Starts the program, waits for its first screen (the first start of a sanitized build on a busy
 * machine takes a while) and focuses its window; answers the session that drives it. */
export async function open_window(desktop: Desktop): Promise<Session> {
  const page = await desktop.start();
  await page.element('[data-page="today"]', undefined, 90_000);
  await focus_window('Fernwick');
  await poll('the window to have the focus', () => page.execute<boolean>('return document.hasFocus();'));
  return page;
}

/** Waits until nothing in the page moves but the endless loops (the sky, a pulse), so that what
 * is measured is where it stays: quiet on two looks a frame or more apart, since an element the
 * page has just put in starts its entrance a frame later. */
export async function settled(page: Session): Promise<void> {
  let quiet = 0;
  await poll('the page to settle', async () => {
    const still = await page.execute<boolean>(
      `return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>
         done(document.getAnimations().every((animation) =>
           animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity)))));`,
    );
    quiet = still ? quiet + 1 : 0;
    return quiet >= 2;
  });
}

/** Back to the sidebar: an overlay or a study page an earlier step left open is closed first. */
export async function to_sidebar(page: Session): Promise<void> {
  await poll('the sidebar', async () => {
    const blocked = await page.execute<boolean>(`return !!document.querySelector('.app.studying, [role="dialog"]');`);
    if (blocked) await page.keys([Key.Escape]);
    return !blocked;
  });
  await page.element('nav.sidebar:not([inert])');
}

/** What the Today page on show read of the clock as it opened (null on any other page): the date of
 * its label and the part of the day of its greeting, as their texts. */
export interface TodayClock {
  date: string;
  greeting: string;
}

export async function today_clock(page: Session): Promise<TodayClock | null> {
  return page.execute<TodayClock | null>(
    `const today = document.querySelector('[data-page="today"]');
     return today && { date: today.querySelector('.page-label')?.textContent ?? '', greeting: today.querySelector('.greeting')?.textContent ?? '' };`,
  );
}

/** Where the Today page on show and a picture of Today opened when the clock read `then` rightly
 * draw apart: the greeting where the part of the day has changed since, the whole page where the
 * date has (its label, activity grid and coming days move on too). */
export async function clock_moved(page: Session, then: TodayClock | null): Promise<Box[]> {
  const now = await today_clock(page);
  if (!then || !now) return [];
  const part = then.date !== now.date ? '[data-page="today"]' : then.greeting !== now.greeting ? '[data-page="today"] .greeting' : null;
  const box = part && (await page.box_of(part));
  return box ? [grown(box, 8)] : [];
}

/** Opens a deck's page from the sidebar. */
export async function open_deck(page: Session, title: string, id: string): Promise<void> {
  await to_sidebar(page);
  await page.click('nav.sidebar .item .title', title);
  await page.element(`[data-deck-page="${id}"]`);
}

// A small W3C WebDriver client over fetch, for Debian's WebKitWebDriver: the driver process, one
// session whose browser is a program of our own (`webkitgtk:browserOptions`), and the few
// commands the real-engine tests use. Every wait polls a condition in the page; nothing sleeps a
// fixed time.
import { type ChildProcess, spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { createServer } from 'node:net';

const DRIVER = process.env.FERNWICK_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
// The key under which WebDriver passes an element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Keys of the WebDriver key table that the tests press. */
export const Key = {
  Escape: '\uE00C',
  Enter: '\uE007',
  Control: '\uE009',
  Shift: '\uE008',
  Tab: '\uE004',
  Home: '\uE011',
  End: '\uE010',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
} as const;

export interface Element {
  [ELEMENT]: string;
}

/** A box in the page's coordinates. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const css_and_text = (css: string, text?: string) => (text === undefined ? css : `${css} "${text}"`);

async function free_port(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

/** The driver process on a loopback port; its output and the programs it starts go to `log`. */
export class Driver {
  private constructor(
    private readonly process: ChildProcess,
    readonly url: string,
  ) {}

  /** Starts the driver with `env` as the environment it hands on to the programs it starts. */
  static async start(env: NodeJS.ProcessEnv, log: string): Promise<Driver> {
    const port = await free_port();
    const output = createWriteStream(log, { flags: 'a' });
    const child = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout!.pipe(output);
    child.stderr!.pipe(output);
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    const exited = new Promise<never>((_, reject) => {
      child.once('error', reject);
      child.once('exit', (code) => reject(new WebDriverError(`WebKitWebDriver ended with ${code}; see ${log}`)));
    });
    await Promise.race([exited, driver.until_ready()]);
    return driver;
  }

  private async until_ready(): Promise<void> {
    for (;;) {
      try {
        const status = (await (await fetch(`${this.url}/status`)).json()) as { value?: { ready?: boolean } };
        if (status.value?.ready) return;
      } catch {
        // Not listening yet.
      }
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  /** A session whose browser is `binary` started with `args`. */
  async session(binary: string, args: string[]): Promise<Session> {
    const value = (await call(this.url, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new Session(`${this.url}/session/${value.sessionId}`);
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    const exited = new Promise((done) => this.process.once('exit', done));
    this.process.kill('SIGTERM');
    await exited;
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  // The driver reads a body for every POST, an empty object where the command takes nothing.
  const sent = method === 'POST' ? JSON.stringify(body ?? {}) : undefined;
  const response = await fetch(`${base}${path}`, {
    method,
    headers: sent === undefined ? {} : { 'Content-Type': 'application/json' },
    body: sent,
  });
  const answer = (await response.json()) as { value: unknown };
  if (!response.ok) {
    const error = answer.value as { error?: string; message?: string };
    throw new WebDriverError(`${method} ${path}: ${error.error ?? response.status}: ${error.message ?? ''}`);
  }
  return answer.value;
}

/** How long a wait lasts before it fails; the sanitized build on a loaded machine is slow. */
export const WAIT_MS = 20_000;

export interface PollOptions<T> {
  /** How long to wait; WAIT_MS when not given. */
  ms?: number;
  /** Whether an answer is the one waited for; any truthy answer when not given. */
  accept?: (value: T) => boolean;
}

/** Calls `read` until it answers what `accept` takes, and answers that; fails after `ms` naming
 * `what` and the last answer. */
export async function poll<T>(what: string, read: () => T | Promise<T>, options: PollOptions<T> = {}): Promise<NonNullable<T>> {
  const { ms = WAIT_MS, accept = Boolean } = options;
  const deadline = Date.now() + ms;
  for (;;) {
    const last = await read();
    if (accept(last)) return last as NonNullable<T>;
    if (Date.now() > deadline) throw new WebDriverError(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

export class Session {
  constructor(private readonly base: string) {}

  private call(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, path, body);
  }

  /** Runs `script` (a function body) in the page with `args` and answers its result. */
  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** Runs `script` in the page until it answers something truthy (see `poll`). */
  until<T>(what: string, script: string, args: unknown[] = [], ms = WAIT_MS): Promise<NonNullable<T>> {
    return poll(what, () => this.execute<T>(script, ...args), { ms });
  }

  /** The first element that matches `css` and, when given, whose text (trimmed, or its
   * aria-label) equals `text`, once it is there, visible and not disabled (nor inside a disabled
   * button). */
  element(css: string, text?: string, ms = WAIT_MS): Promise<Element> {
    return this.until<Element>(
      css_and_text(css, text),
      `const [css, text] = arguments;
       for (const element of document.querySelectorAll(css)) {
         if (text !== null && element.textContent.trim() !== text && element.getAttribute('aria-label') !== text) continue;
         if (element.getClientRects().length === 0 || getComputedStyle(element).visibility === 'hidden') continue;
         if (element.closest(':disabled')) continue;
         return element;
       }
       return null;`,
      [css, text ?? null],
      ms,
    );
  }

  /** Clicks the element as the learner would: the driver moves the pointer there and presses,
   * once the element holds still (see `when_still`). */
  async click(css: string, text?: string): Promise<void> {
    await this.when_still(`a click on ${css_and_text(css, text)}`, css, text, (element) =>
      this.call('POST', `/element/${element[ELEMENT]}/click`),
    );
  }

  /** The element's box in the page once it holds still (see `when_still`): where a pointer of the
   * X server's own clicks it. */
  async still_box(css: string, text?: string): Promise<Box> {
    let found: Box | null = null;
    await this.when_still(`${css_and_text(css, text)} to hold still`, css, text, async (_, box) => {
      found = box;
    });
    return found!;
  }

  /** Does `act` on the element once it holds still: in the same place on two looks in a row, with
   * no animation running of it, around it or of anything before it in the page, and no font still
   * coming in. One that moves it (a dialog changing its size, a page sliding in, the page going out
   * above the new one, which takes its place when it ends, a font swapped in above it) takes a
   * click at a place it is leaving, and nothing happens. Each look first scrolls the element into
   * view, as the driver's click does, so that the place held still is the one the click goes to,
   * and is taken two drawn frames later: a change of layout starts the animation that follows it (a
   * dialog taking its content's new size) only as the next frame is drawn, which a busy machine
   * draws late, so a look at once sees the element in its final place before the animation takes
   * it back to where it starts, and the click lands beside the dialog, on its backdrop.
   * While something else still covers it or the page replaces it, `act` is tried again. */
  private async when_still(what: string, css: string, text: string | undefined, act: (element: Element, box: Box) => Promise<unknown>): Promise<void> {
    let last: string | null = null;
    await this.attempt_until_done(what, async () => {
      const element = await this.element(css, text);
      const box = await this.execute<Box | null>(
        `const element = arguments[0];
         element.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
         return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
           if (document.fonts.status !== 'loaded') return done(null);
           const moving = document.getAnimations().some((animation) => {
             const target = animation.effect?.target;
             return animation.playState === 'running' && target instanceof Element &&
               (target.contains(element) || target.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) &&
               animation.effect.getTiming().iterations !== Infinity;
           });
           if (moving) return done(null);
           const { x, y, width, height } = element.getBoundingClientRect();
           done({ x, y, width, height });
         })));`,
        element,
      );
      const place = box === null ? null : [box.x, box.y, box.width, box.height].join();
      if (place === null || place !== last) {
        const seen = place === null ? 'an animation or a font load moving it' : `at ${place}, before at ${last}`;
        last = place;
        return seen;
      }
      await act(element, box!);
      return true;
    });
  }

  /** Makes attempts at an action on an element until one is done (answers true). An attempt
   * answers what stood in the way, to try again, and so does one at which the page replaced the
   * element, covers it or cannot yet take input: a time-out names the last of those. */
  private async attempt_until_done(what: string, attempt: () => Promise<true | string>): Promise<void> {
    await poll(
      what,
      async () => {
        try {
          return await attempt();
        } catch (error) {
          if (error instanceof WebDriverError && /intercepted|not interactable|stale element/.test(error.message)) return error.message;
          throw error;
        }
      },
      { accept: (done) => done === true },
    );
  }

  /** Types `text` into the element, after clearing it; again from the start when the page
   * replaced the element on the way. */
  async type(css: string, text: string): Promise<void> {
    await this.attempt_until_done(`typing into ${css}`, async () => {
      const element = await this.element(css);
      await this.call('POST', `/element/${element[ELEMENT]}/clear`);
      await this.call('POST', `/element/${element[ELEMENT]}/value`, { text });
      return true;
    });
  }

  /** Presses and releases each key in turn at the focused element; `modifier` is held around
   * them. */
  async keys(keys: string[], modifier?: string): Promise<void> {
    const actions = [
      ...(modifier ? [{ type: 'keyDown', value: modifier }] : []),
      ...keys.flatMap((value) => [
        { type: 'keyDown', value },
        { type: 'keyUp', value },
      ]),
      ...(modifier ? [{ type: 'keyUp', value: modifier }] : []),
    ];
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /** Moves the pointer to (x, y) of the page, as the learner's mouse would. */
  async point(x: number, y: number): Promise<void> {
    const actions = [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) }];
    await this.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.call('DELETE', '/actions');
  }

  /** Where the first element that matches `css` is in the page, or null when the page has none. */
  box_of(css: string): Promise<Box | null> {
    return this.execute<Box | null>(
      `const element = document.querySelector(arguments[0]);
       if (!element) return null;
       const box = element.getBoundingClientRect();
       return { x: box.x, y: box.y, width: box.width, height: box.height };`,
      css,
    );
  }

  /** Whether nothing in the page moves but its endless loops (read without waiting for a frame,
   * which would make the engine draw the page afresh). */
  still(): Promise<boolean> {
    return this.execute<boolean>(
      `return document.getAnimations().every((animation) =>
         animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity);`,
    );
  }

  /** Where the pointer draws no hover, light or tooltip: the middle of the window's title bar. */
  async aside(): Promise<{ x: number; y: number }> {
    const width = await this.execute<number>('return window.innerWidth;');
    return { x: width / 2 + 40, y: 10 };
  }

  /** Moves the pointer to `aside`. */
  async pointer_aside(): Promise<void> {
    const { x, y } = await this.aside();
    await this.point(x, y);
  }

  /** The visible text of the first element that matches `css`, once there. */
  async text(css: string): Promise<string> {
    await this.element(css);
    return this.execute<string>('return document.querySelector(arguments[0]).textContent.trim();', css);
  }

  /** A PNG of the window. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');
  }

  /** Ends the session; the driver closes the program's window, which ends the program. */
  async close(): Promise<void> {
    await this.call('DELETE', '');
  }
}

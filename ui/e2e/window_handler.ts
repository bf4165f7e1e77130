// The desktop window's page bridge in Chromium: an init script gives each page the window's script
// message handler, `webkit.messageHandlers.fernwick`, so that the interface picks the window form of
// its bridge, as in the desktop program. The handler copies every message with the structured clone
// algorithm first, as the engine does: a message it cannot copy (a reactive state proxy) is never
// delivered and its promise never settles, as in the window. A copied message goes to the test
// host's HTTP routes and its promise resolves with the reply's envelope text; the host's event
// stream reaches the page through `__fernwickReceive` and `__fernwickChannel`, which the page's
// bridge installs, as the window host calls them.
import type { Browser, BrowserContext } from 'playwright-core';
import { follow_context } from './open_contexts';

/** Runs in the page, before any of its scripts; self-contained, as it is sent as text. */
function install_window_handler(): void {
  type Message = { kind?: unknown; command?: unknown; args?: unknown; event?: unknown; payload?: unknown; op?: unknown };
  type Page = Window & {
    __fernwickReceive?: (event: string, payload: unknown) => void;
    __fernwickChannel?: (channel: number, text: string) => void;
  };
  const page = window as Page;

  // The window calls the page's receivers whenever the native side sends; here the host's event
  // stream opens with the page's first message and every message waits for it, so an event that a
  // message causes always reaches the page. Pages of other servers never open it.
  let events: Promise<void> | null = null;
  const follow_events = (): Promise<void> =>
    (events ??= new Promise<void>((opened) => {
      const source = new EventSource('/__fernwick/events');
      source.onopen = () => opened();
      source.onmessage = (message) => {
        const data = JSON.parse(message.data) as { event?: string; payload?: unknown; channel?: number; message?: string };
        if (data.channel !== undefined) page.__fernwickChannel?.(data.channel, data.message ?? '');
        else if (typeof data.event === 'string') page.__fernwickReceive?.(data.event, data.payload);
      };
    }));

  // The browser issues at most six requests to one host and queues the others on the page's main
  // thread, which a burst of messages makes slow; the window has no such limit, so the extra
  // messages wait here, where waiting costs nothing.
  const AT_ONCE = 6;
  let running = 0;
  const waiting: (() => void)[] = [];
  const in_turn = async <T>(job: () => Promise<T>): Promise<T> => {
    if (running >= AT_ONCE) await new Promise<void>((start) => waiting.push(start));
    else running += 1;
    try {
      return await job();
    } finally {
      const next = waiting.shift();
      if (next) next();
      else running -= 1;
    }
  };

  // The host's route and body of a message, or null for one the window host does not understand.
  const route_of = (message: Message): [string, unknown] | null => {
    if (message.kind === 'invoke') return [`invoke/${encodeURIComponent(String(message.command))}`, message.args ?? {}];
    if (message.kind === 'emit') return [`emit/${encodeURIComponent(String(message.event))}`, message.payload ?? null];
    if (message.kind === 'window') return [`window/${encodeURIComponent(String(message.op))}`, null];
    return null;
  };

  const forward = async (message: Message): Promise<string> => {
    const route = route_of(message);
    if (!route) return '{"ok":false,"error":"Fernwick does not understand this message."}';
    await follow_events();
    return in_turn(async () => {
      const response = await window.fetch(`/__fernwick/${route[0]}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(route[1]),
      });
      return response.text();
    });
  };

  const fernwick = {
    postMessage(message: unknown): Promise<string> {
      let copy: Message;
      try {
        copy = structuredClone(message) as Message;
      } catch {
        return new Promise<string>(() => {});
      }
      return forward(copy);
    },
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { fernwick } }, configurable: true });
}

/** Gives every page of `context` the window's message handler. */
export async function add_window_handler(context: BrowserContext): Promise<void> {
  await context.addInitScript(install_window_handler);
}

/** Makes every context of `browser` (and so every page, `browser.newPage` included) one whose
 * pages have the window's message handler and the step limit of open_contexts.ts. */
export function with_window_handler(browser: Browser): Browser {
  const new_context = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await new_context(options);
    follow_context(context);
    await add_window_handler(context);
    return context;
  };
  return browser;
}

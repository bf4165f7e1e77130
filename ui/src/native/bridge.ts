// The page half of the bridge to the native side, in the two forms the same bundle meets:
//
// - In the desktop window the host registers one script message handler, `fernwick`, that
//   answers every message with a JSON envelope in text:
//     {kind: "invoke", command, args}  -> {"ok": true, "value": ...} or {"ok": false, "error": ...}
//     {kind: "emit", event, payload}   -> {"ok": true, "value": null}
//     {kind: "window", op}             -> {"ok": true, "value": ...}
//   and delivers events by calling `globalThis.__fernwickReceive(event, payload)` and the texts of
//   a page channel by calling `globalThis.__fernwickChannel(n, text)`.
// - In a browser served by the test host, a command is posted to `/__fernwick/invoke/<command>`
//   with the JSON text of its arguments as the body, an event to `/__fernwick/emit/<event>` with
//   its payload, a window operation to `/__fernwick/window/<op>`; each answers the same envelope.
//   Events arrive as server-sent events on `/__fernwick/events`, each message the JSON text of
//   {event, payload}, or of {channel, message} for a text of a page channel.
//
// A page channel is a number the page picks and passes to a command as {"channel": n}; the native
// side then hands it texts, which reach the channel's handler in the order they were sent.
//
// The page picks its form by feature detection (`pick_bridge`), so nothing is configured per build.

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };
type Handler = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __fernwickReceive?: (event: string, payload: unknown) => void;
    __fernwickChannel?: (channel: number, text: string) => void;
  }
}

/** A page channel; `arg` is what a command takes for it. Closing it drops later texts. */
export interface PageChannel {
  readonly arg: { channel: number };
  close(): void;
}

export type WindowOperation = 'minimize' | 'toggleMaximize' | 'close' | 'startDragging' | 'isMaximized';

export interface Bridge {
  readonly kind: 'window' | 'http';
  /** Invokes a native command; rejects with the command's error as the native side sent it. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Sends an event to the native side and to every listener of the page. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Calls `handle` for every later event of that name once the promise has resolved; the
   * resolved function stops listening. */
  listen(event: string, handle: Handler): Promise<() => void>;
  windowOperation(op: WindowOperation): Promise<unknown>;
  /** A new page channel whose texts reach `handle` in order, once the promise has resolved. */
  channel(handle: (text: string) => void): Promise<PageChannel>;
}

/** Calls a handler; what it throws is reported apart, so that one failing handler keeps no other
 * handler from its message. */
function hand_over<T>(handle: (value: T) => void, value: T): void {
  try {
    handle(value);
  } catch (error) {
    queueMicrotask(() => {
      throw error;
    });
  }
}

/** The page's channels by number; numbers count from 1 and are never reused. */
class Channels {
  private readonly handlers = new Map<number, (text: string) => void>();
  private last = 0;

  add(handle: (text: string) => void): PageChannel {
    const channel = ++this.last;
    this.handlers.set(channel, handle);
    return { arg: { channel }, close: () => this.handlers.delete(channel) };
  }

  deliver(channel: unknown, text: unknown): void {
    const handle = typeof channel === 'number' ? this.handlers.get(channel) : undefined;
    if (handle && typeof text === 'string') hand_over(handle, text);
  }
}

/** Listeners by event name, shared by both forms of the bridge. */
class Listeners {
  private readonly byEvent = new Map<string, Set<Handler>>();

  add(event: string, handle: Handler): () => void {
    let handlers = this.byEvent.get(event);
    if (!handlers) {
      handlers = new Set();
      this.byEvent.set(event, handlers);
    }
    // Each subscription gets its own entry, so one callback may be subscribed twice.
    const entry: Handler = (payload) => handle(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  deliver(event: string, payload: unknown): void {
    for (const handle of [...(this.byEvent.get(event) ?? [])]) hand_over(handle, payload);
  }
}

/** The message as JSON text: what both forms of the bridge send, so the native side gets the same
 * bytes whatever the caller built the message from (reactive state proxies included). A message
 * that is not plain JSON data (a cycle, a BigInt) fails here, before anything is sent. */
function message_text(message: unknown): string {
  try {
    return JSON.stringify(message);
  } catch (cause) {
    throw { code: 'internal', message: `The page could not send this request: ${String(cause)}` };
  }
}

function open_envelope(text: unknown): unknown {
  const envelope = JSON.parse(String(text)) as Envelope;
  if (!envelope.ok) {
    throw envelope.error;
  }
  return envelope.value;
}

function window_handler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.fernwick;
}

class WindowBridge implements Bridge {
  readonly kind = 'window' as const;
  private readonly listeners = new Listeners();
  private readonly channels = new Channels();

  constructor(private readonly handler: MessageHandler) {
    window.__fernwickReceive = (event, payload) => this.listeners.deliver(event, payload);
    window.__fernwickChannel = (channel, text) => this.channels.deliver(channel, text);
  }

  // The engine copies a posted message with the structured clone algorithm, which cannot copy a
  // proxy (the page's reactive state): such a post neither throws nor settles. The handler gets
  // plain data parsed from the message's JSON text instead.
  private async post(message: Record<string, unknown>): Promise<unknown> {
    const plain: unknown = JSON.parse(message_text(message));
    return open_envelope(await this.handler.postMessage(plain));
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.post({ kind: 'invoke', command, args });
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.post({ kind: 'emit', event, payload });
  }

  async listen(event: string, handle: Handler): Promise<() => void> {
    return this.listeners.add(event, handle);
  }

  windowOperation(op: WindowOperation): Promise<unknown> {
    return this.post({ kind: 'window', op });
  }

  async channel(handle: (text: string) => void): Promise<PageChannel> {
    return this.channels.add(handle);
  }
}

/** Runs at most `limit` jobs at once, the others in the order they came. */
class Slots {
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(private readonly limit: number) {}

  async run<T>(job: () => Promise<T>): Promise<T> {
    if (this.running >= this.limit) await new Promise<void>((start) => this.waiting.push(start));
    else this.running += 1;
    try {
      return await job();
    } finally {
      // The slot passes straight to the next waiting job, or becomes free.
      const next = this.waiting.shift();
      if (next) next();
      else this.running -= 1;
    }
  }
}

// The browser holds at most six connections to one host and queues every other request; a
// renderer with a thousand requests queued spends a second or more of its main thread on issuing
// them (the sharing reads after every library change do that on a large library). The page keeps
// the extra requests in its own queue instead, where waiting costs nothing: with the event stream
// holding one connection, six at once is never fewer than the browser would send.
const HTTP_REQUESTS_AT_ONCE = 6;

class HttpBridge implements Bridge {
  readonly kind = 'http' as const;
  private readonly listeners = new Listeners();
  private readonly channels = new Channels();
  private readonly requests = new Slots(HTTP_REQUESTS_AT_ONCE);
  private events: Promise<void> | null = null;

  private post(kind: string, name: string, body: unknown): Promise<unknown> {
    return this.requests.run(async () => {
      const response = await fetch(`/__fernwick/${kind}/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: message_text(body),
      });
      return open_envelope(await response.text());
    });
  }

  // One event stream for the page; a listener counts as in place once the stream is open, so
  // that an event sent after `listen` resolved is never missed.
  private connect(): Promise<void> {
    this.events ??= new Promise<void>((resolve, reject) => {
      const source = new EventSource('/__fernwick/events');
      source.onopen = () => resolve();
      source.onerror = () => {
        if (source.readyState === EventSource.CLOSED) reject(new Error('The event stream closed.'));
      };
      source.onmessage = (message) => {
        const data = JSON.parse(message.data) as { event?: string; payload?: unknown; channel?: unknown; message?: unknown };
        if (data.channel !== undefined) {
          this.channels.deliver(data.channel, data.message);
        } else if (typeof data.event === 'string') {
          this.listeners.deliver(data.event, data.payload);
        }
      };
    });
    return this.events;
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.post('invoke', command, args);
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.post('emit', event, payload);
  }

  async listen(event: string, handle: Handler): Promise<() => void> {
    await this.connect();
    return this.listeners.add(event, handle);
  }

  windowOperation(op: WindowOperation): Promise<unknown> {
    return this.post('window', op, null);
  }

  async channel(handle: (text: string) => void): Promise<PageChannel> {
    await this.connect();
    return this.channels.add(handle);
  }
}

/** The bridge of the place the page runs in: the desktop window when its message handler is
 * there, else the HTTP test host that served the page. */
export function pick_bridge(): Bridge {
  const handler = window_handler();
  return handler ? new WindowBridge(handler) : new HttpBridge();
}

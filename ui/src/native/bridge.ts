// The page half of the desktop window's bridge. The window host registers one script message
// handler, `fernwick`, that answers every message with a JSON envelope in text:
//   {kind: "invoke", command, args}  -> {"ok": true, "value": ...} or {"ok": false, "error": ...}
//   {kind: "emit", event, payload}   -> {"ok": true, "value": null}
//   {kind: "window", op}             -> {"ok": true, "value": ...}
// and delivers events by calling `globalThis.__fernwickReceive(event, payload)`.

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };
type Handler = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __fernwickReceive?: (event: string, payload: unknown) => void;
  }
}

export type WindowOperation = 'minimize' | 'toggleMaximize' | 'close' | 'startDragging' | 'isMaximized';

const listeners = new Map<string, Set<Handler>>();

function handler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.fernwick;
}

/** Whether the page runs inside the desktop window. */
export function hasNativeBridge(): boolean {
  return handler() !== undefined;
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (!target) {
    throw new Error('Fernwick runs this page only inside its window.');
  }
  const envelope = JSON.parse(String(await target.postMessage(message))) as Envelope;
  if (!envelope.ok) {
    throw envelope.error;
  }
  return envelope.value;
}

/** Invokes a native command; rejects with the command's error as the native side sent it. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: 'invoke', command, args }) as Promise<T>;
}

/** Sends an event to the native side and to every listener of the page. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await post({ kind: 'emit', event, payload });
}

/** Calls `handle` for every later event of that name; the result stops listening. */
export function listen(event: string, handle: Handler): () => void {
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  handlers.add(handle);
  return () => handlers.delete(handle);
}

export function windowOperation<T = null>(op: WindowOperation): Promise<T> {
  return post({ kind: 'window', op }) as Promise<T>;
}

window.__fernwickReceive = (event, payload) => {
  for (const handle of [...(listeners.get(event) ?? [])]) {
    handle(payload);
  }
};

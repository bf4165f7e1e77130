// A bridge without a native side: commands answer from handlers the test sets, events are
// delivered when the test emits them, and every call is recorded.
import type { Bridge, PageChannel, WindowOperation } from '../src/native/bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements Bridge {
  readonly kind = 'http' as const;
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly channels = new Map<number, (text: string) => void>();
  private lastChannel = 0;

  /** Answers `command` with what `handler` returns (a rejected promise or a throw is a failure). */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    this.emitted.push({ event, payload });
  }

  async listen(event: string, handle: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handle);
    return () => set.delete(handle);
  }

  async windowOperation(_op: WindowOperation): Promise<unknown> {
    return false;
  }

  async channel(handle: (text: string) => void): Promise<PageChannel> {
    const channel = ++this.lastChannel;
    this.channels.set(channel, handle);
    return { arg: { channel }, close: () => this.channels.delete(channel) };
  }

  /** Hands a text to the page's channel `channel`, as the native side does; false when it is closed. */
  tell(channel: number, text: string): boolean {
    const handle = this.channels.get(channel);
    handle?.(text);
    return handle !== undefined;
  }

  /** Delivers a native event to the page's listeners. */
  deliver(event: string, payload: unknown = null): void {
    for (const handle of [...(this.listeners.get(event) ?? [])]) handle(payload);
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
}

/** Lets every pending promise callback run (without timers, so that fake timers do not hold it). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

/** A page storage in memory that can be told to fail. */
export class MemoryStorage implements Storage {
  readonly items = new Map<string, string>();
  failWrites = false;
  failReads = false;

  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    if (this.failReads) throw new DOMException('denied', 'SecurityError');
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    if (this.failWrites) throw new DOMException('denied', 'SecurityError');
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException('full', 'QuotaExceededError');
    this.items.set(key, value);
  }
}

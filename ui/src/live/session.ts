// The live cards of one account over one protocol client.
import { LiveCard, type Limits } from './card';
import { acquireInstance, type HeldInstance, type LockManagerLike } from './instance';
import type { Scheduler } from './presence';
import type { LiveStore } from './store';
import { LiveTransport, type LiveSocketLike } from './transport';

export interface SessionOptions {
  account: string;
  store: LiveStore;
  open: () => LiveSocketLike;
  locks: LockManagerLike | null | undefined;
  scheduler?: Scheduler;
  random?: () => number;
  limits?: Partial<Limits>;
  now?: () => number;
  uuid?: () => string;
}

export class LiveSession {
  readonly account: string;
  stopped = false;
  private readonly cards = new Map<string, { card: LiveCard; unwatch: () => void }>();
  private readonly releasing = new Map<string, Promise<void>>();
  private readonly failed: LiveCard[] = [];
  private stopping: Promise<void> | null = null;

  private constructor(
    private readonly options: SessionOptions,
    private readonly held: HeldInstance,
    readonly transport: LiveTransport,
  ) {
    this.account = options.account;
  }

  static async start(options: SessionOptions): Promise<LiveSession> {
    const held = await acquireInstance(options.account, {
      store: options.store,
      locks: options.locks,
      now: options.now,
      uuid: options.uuid,
    });
    const transport = new LiveTransport({ account: options.account, open: options.open, uuid: options.uuid });
    return new LiveSession(options, held, transport);
  }

  async open(document: string): Promise<LiveCard> {
    for (;;) {
      if (this.stopped) throw new Error(`The live session of ${this.account} has stopped.`);
      const open = this.cards.get(document);
      if (open) return open.card;
      const release = this.releasing.get(document);
      if (!release) break;
      await release;
    }
    const { store, scheduler, random, limits, now, uuid } = this.options;
    const card = LiveCard.open({
      store,
      transport: this.transport,
      instance: this.held,
      document,
      scheduler,
      random,
      limits,
      now,
      uuid,
    });
    const unwatch = this.transport.watch(document, card);
    this.cards.set(document, { card, unwatch });
    return card;
  }

  release(document: string): Promise<void> {
    const running = this.releasing.get(document);
    if (running) return running;
    const open = this.cards.get(document);
    if (!open) return Promise.resolve();
    this.cards.delete(document);
    open.unwatch();
    const done = (async () => {
      await open.card.close();
      try {
        await open.card.assertDurable();
      } catch {
        this.failed.push(open.card);
      }
    })().finally(() => this.releasing.delete(document));
    this.releasing.set(document, done);
    return done;
  }

  stop(): Promise<void> {
    this.stopping ??= (async () => {
      this.stopped = true;
      const releases = [...this.cards.keys()].map((document) => this.release(document));
      this.transport.close();
      await Promise.all([...releases, ...this.releasing.values()]);
      this.held.release();
    })();
    return this.stopping;
  }

  async assertDurable(): Promise<void> {
    if (this.stopping) await this.stopping;
    await Promise.all([...this.releasing.values()]);
    for (const card of [...this.failed, ...[...this.cards.values()].map((c) => c.card)]) await card.assertDurable();
  }
}

// The page's one language-defaults controller: the defaults that new decks, new cards, imports
// and the assistant start from, and their status. A guest's defaults are the device's settings;
// a signed-in learner's belong to the profile on the service. Every change of a signed-in learner
// is first kept on this device (one record per account, through the language-defaults cache)
// and only then sent with the revision it was based on; a change whose fate is unknown is sent
// again unchanged; a change refused because the profile changed elsewhere is held until the
// learner chooses.
//
// Runs on the page's one thread; only its waits interleave. A generation number, raised by every
// switch of account, stops every step of an earlier account at its next wait; at most one
// synchronisation runs at a time; every change of a kept record is a read-modify-write under a
// lock named for the account and shared by the interface's pages.
import { BackendError } from '../lib/backend';
import {
  BUILT_IN,
  copy_defaults,
  EMPTY_RECORD,
  latest_of,
  read_record,
  read_reply,
  same_defaults,
  same_sending,
  type KeptRecord,
  type LanguageDefaults,
  type Reply,
  type Sending,
} from './language_defaults_record';

export type DefaultsStatus =
  | { state: 'guest' }
  | { state: 'loading' }
  | { state: 'synced' }
  | { state: 'saving' }
  | { state: 'unsent'; reason: 'offline' | 'unknown' }
  | { state: 'failed'; code: string }
  | { state: 'unchecked' }
  | { state: 'unkept'; reason: 'read' | 'write' }
  | { state: 'differs'; profile: LanguageDefaults; device: LanguageDefaults }
  | { state: 'conflict'; theirs: LanguageDefaults | null; mine: LanguageDefaults };

export type ProfileLanguageRequest =
  | { kind: 'get' }
  | { kind: 'save'; template: LanguageDefaults; base: string | null };

/** The service side: one `profile_language_request` exchange. */
export interface ProfileLanguages {
  profileLanguages(account: string, request: ProfileLanguageRequest): Promise<unknown>;
}

/** Where this device keeps each account's record (the live store's language-defaults methods). */
export interface LanguageDefaultsCache {
  /** The kept record, or null when there is none. */
  read(account: string): Promise<unknown>;
  write(account: string, record: KeptRecord): Promise<void>;
}

/** An exclusive lock by name, shared by the interface's pages. */
export type NamedLock = <T>(name: string, work: () => Promise<T>) => Promise<T>;

export interface LanguageDefaultsOptions {
  backend: ProfileLanguages;
  /** Saves a guest's defaults into the settings. */
  saveGuest: (defaults: LanguageDefaults) => unknown;
  cache?: LanguageDefaultsCache | null;
  /** Whether an empty profile receives this device's defaults (on unless switched off). */
  seeds?: boolean;
  now?: () => number;
  lock?: NamedLock;
}

const FRONT_WAKE_QUIET_MS = 15_000;
const REFUSALS = ['conflict', 'language-limit', 'custom-name', 'invalid'];

type Kept = { ok: true; record: KeptRecord } | { ok: false; reason: 'read' | 'write' };
type Answer = { ok: true; value: unknown } | { ok: false; code: string };

/** The cross-page lock service when the page has one, else one queue per name inside the page. */
export function page_lock(): NamedLock {
  const locks = (globalThis.navigator as Navigator | undefined)?.locks;
  if (locks && typeof locks.request === 'function') {
    return (name, work) => locks.request(name, { mode: 'exclusive' }, work) as Promise<never>;
  }
  const queues = new Map<string, Promise<unknown>>();
  return (name, work) => {
    const before = queues.get(name) ?? Promise.resolve();
    const run = before.then(work, work);
    const tail = run.catch(() => {});
    queues.set(name, tail);
    void tail.then(() => {
      if (queues.get(name) === tail) queues.delete(name);
    });
    return run;
  };
}

function shown_of(record: KeptRecord | null, device: LanguageDefaults | null): LanguageDefaults {
  return latest_of(record) ?? device ?? BUILT_IN;
}

export class LanguageDefaultsSync {
  defaults = $state.raw<LanguageDefaults>(BUILT_IN);
  status = $state.raw<DefaultsStatus>({ state: 'guest' });
  account = $state.raw<string | null>(null);
  ready: boolean = $derived(this.status.state !== 'loading');

  private readonly backend: ProfileLanguages;
  private readonly saveGuest: (defaults: LanguageDefaults) => unknown;
  private readonly cache: LanguageDefaultsCache | null;
  private readonly seeds: boolean;
  private readonly now: () => number;
  private readonly lock: NamedLock;

  private started = false;
  private generation = 0;
  private record: KeptRecord | null = null;
  private running: Promise<void> | null = null;
  private device: LanguageDefaults | null = null;
  private deviceKnown: Promise<void>;
  private releaseDevice!: () => void;
  private lastWake = -Infinity;
  private wakeWaiting: number | null = null;

  constructor(options: LanguageDefaultsOptions) {
    this.backend = options.backend;
    this.saveGuest = options.saveGuest;
    this.cache = options.cache ?? null;
    this.seeds = options.seeds ?? true;
    this.now = options.now ?? (() => Date.now());
    this.lock = options.lock ?? page_lock();
    this.deviceKnown = new Promise((release) => (this.releaseDevice = release));
  }

  private show(defaults: LanguageDefaults, status: DefaultsStatus): void {
    this.defaults = copy_defaults(defaults);
    this.status = status;
  }

  private isCurrent(generation: number): boolean {
    return generation === this.generation;
  }

  /** The defaults kept in the settings; shown while signed out. */
  setDevice(defaults: LanguageDefaults): void {
    const device = copy_defaults(defaults);
    if (device.answer_languages.length === 0) device.answer_languages = ['en'];
    this.device = device;
    this.releaseDevice();
    if (this.account === null) this.defaults = copy_defaults(device);
  }

  /** Follows an account change: null for a guest. */
  switchTo(account: string | null): void {
    if (this.started && account === this.account) return;
    this.started = true;
    this.generation += 1;
    this.account = account;
    this.record = null;
    this.running = null;
    this.wakeWaiting = null;
    this.show(this.device ?? BUILT_IN, account === null ? { state: 'guest' } : { state: 'loading' });
    if (account !== null) void this.startSync();
  }

  /** A change of the defaults by the learner. */
  async change(defaults: LanguageDefaults): Promise<void> {
    if (this.account === null) {
      this.show(defaults, { state: 'guest' });
      await this.saveGuest(copy_defaults(defaults));
      return;
    }
    if (await this.stage(defaults)) void this.startSync();
  }

  /** `change` with a function of the shown defaults, for the current account once ready. */
  async amend(account: string, change: (defaults: LanguageDefaults) => LanguageDefaults): Promise<void> {
    if (account !== this.account || !this.ready) return;
    await this.change(change(copy_defaults(this.defaults)));
  }

  /** Keeps a change made from a live card; answers whether it is kept (at once when it changes
   * nothing of the latest known defaults). */
  async keep(account: string, change: (defaults: LanguageDefaults) => LanguageDefaults): Promise<boolean> {
    if (account !== this.account || !this.ready) return false;
    const latest = latest_of(this.record);
    if (latest !== null && same_defaults(change(copy_defaults(latest)), latest)) return true;
    if (this.status.state === 'unkept') return false;
    const kept = await this.stage(change(copy_defaults(this.defaults)));
    if (kept) void this.startSync();
    return kept;
  }

  retry(): void {
    if (this.account === null) return;
    if (this.status.state === 'unkept' && this.status.reason === 'write') void this.change(copy_defaults(this.defaults));
    else void this.startSync();
  }

  /** Overwrites an unreadable kept record with the shown defaults, then synchronises. */
  async replaceUnreadable(): Promise<void> {
    const account = this.account;
    if (account === null || this.status.state !== 'unkept' || this.status.reason !== 'read') return;
    const generation = this.generation;
    const shown = copy_defaults(this.defaults);
    const confirmed = this.record?.confirmed ?? null;
    this.show(shown, { state: 'saving' });
    const kept = await this.updateKept(
      account,
      () => ({
        confirmed,
        sending: null,
        next: same_defaults(confirmed?.template, shown) ? null : shown,
        held: null,
        settled: true,
      }),
      true,
    );
    if (!this.isCurrent(generation)) return;
    if (!kept.ok) {
      this.show(shown, { state: 'unkept', reason: kept.reason });
      return;
    }
    this.record = kept.record;
    void this.startSync();
  }

  /** The learner's choice between the profile's defaults and this device's. */
  async choose(side: 'profile' | 'device'): Promise<void> {
    const account = this.account;
    const status = this.status;
    if (account === null || (status.state !== 'differs' && status.state !== 'conflict')) return;
    const generation = this.generation;
    let chosen: LanguageDefaults;
    let update: (record: KeptRecord) => KeptRecord | undefined;
    if (status.state === 'differs') {
      chosen = side === 'profile' ? status.profile : status.device;
      update =
        side === 'profile'
          ? (record) => ({ ...record, settled: true })
          : (record) => ({ ...record, next: status.device, settled: true });
    } else {
      chosen = side === 'profile' ? (status.theirs ?? this.defaults) : status.mine;
      update =
        side === 'profile'
          ? (record) => (record.held ? { ...record, held: null } : undefined)
          : (record) => (record.held ? { ...record, next: record.held, held: null } : undefined);
    }
    this.show(chosen, { state: 'saving' });
    const kept = await this.updateKept(account, update);
    if (!this.isCurrent(generation)) return;
    if (!kept.ok) {
      this.show(chosen, { state: 'unkept', reason: kept.reason });
      return;
    }
    this.record = kept.record;
    const template = kept.record.confirmed?.template;
    if (status.state === 'differs' && side === 'profile' && template) this.show(template, { state: 'synced' });
    else void this.startSync();
  }

  /** The learner is back: "online" when the network returned, "front" when the window came to
   * the front. Synchronises when the status calls for it. */
  wake(kind: 'online' | 'front', now: number = this.now()): void {
    if (this.account === null) return;
    if (kind === 'front' && now - this.lastWake < FRONT_WAKE_QUIET_MS) return;
    if (this.running) {
      if (this.wakeWaiting === this.generation) return;
      const generation = (this.wakeWaiting = this.generation);
      const waitAll = async (): Promise<void> => {
        while (this.running && this.isCurrent(generation)) await this.running;
      };
      void waitAll().then(() => {
        if (!this.isCurrent(generation) || this.wakeWaiting !== generation) return;
        this.wakeWaiting = null;
        if (this.callsForSync()) {
          this.lastWake = this.now();
          void this.startSync();
        }
      });
      return;
    }
    if (this.callsForSync()) {
      this.lastWake = now;
      void this.startSync();
    }
  }

  /** Synchronises when signed in and nothing is running (the settings page opened). */
  refresh(): void {
    if (this.account !== null && !this.running) void this.startSync();
  }

  private callsForSync(): boolean {
    const status = this.status;
    return (
      status.state === 'unsent' || status.state === 'unchecked' || (status.state === 'conflict' && status.theirs === null)
    );
  }

  // --- The kept record ---

  /** Read-modify-write of an account's record under its named lock. `change` answers the new
   * record, or undefined to leave it; with `replace` an unreadable record counts as empty. */
  private updateKept(
    account: string,
    change: (record: KeptRecord) => KeptRecord | undefined,
    replace = false,
  ): Promise<Kept> {
    const cache = this.cache;
    if (!cache) return Promise.resolve({ ok: false, reason: 'write' });
    return this.lock(`fernwick-language-defaults:${account}`, async (): Promise<Kept> => {
      let record: KeptRecord;
      try {
        const raw = await cache.read(account);
        const read = raw === null || raw === undefined ? EMPTY_RECORD : read_record(raw);
        if (read === null) throw new Error('unreadable');
        record = read;
      } catch {
        if (!replace) return { ok: false, reason: 'read' };
        record = EMPTY_RECORD;
      }
      const changed = change(structuredClone(record));
      if (changed === undefined) return { ok: true, record };
      try {
        await cache.write(account, structuredClone(changed));
      } catch {
        return { ok: false, reason: 'write' };
      }
      return { ok: true, record: changed };
    });
  }

  /** Shows a change as being saved and keeps it as the next to send. */
  private async stage(defaults: LanguageDefaults): Promise<boolean> {
    const account = this.account!;
    const generation = this.generation;
    const change = copy_defaults(defaults);
    this.show(change, { state: 'saving' });
    const kept = await this.updateKept(account, (record) => ({ ...record, next: change, held: null, settled: true }));
    if (!this.isCurrent(generation)) return false;
    if (!kept.ok) {
      this.show(change, { state: 'unkept', reason: kept.reason });
      return false;
    }
    this.record = kept.record;
    return true;
  }

  // --- Synchronisation ---

  private async request(account: string, request: ProfileLanguageRequest): Promise<Answer> {
    try {
      return { ok: true, value: await this.backend.profileLanguages(account, request) };
    } catch (error) {
      return { ok: false, code: error instanceof BackendError ? error.code : 'internal' };
    }
  }

  /** Starts a synchronisation, or one after the running one ends. */
  private startSync(): Promise<void> {
    const generation = this.generation;
    if (this.running) {
      return this.running.then(() => (this.isCurrent(generation) ? this.startSync() : undefined));
    }
    const run: Promise<void> = this.runSync(generation).finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }

  private async runSync(generation: number): Promise<void> {
    const account = this.account!;
    const current = () => this.isCurrent(generation);
    for (;;) {
      // 1. What waits becomes what is sent, based on the confirmed revision.
      const promoted = await this.updateKept(account, (record) =>
        record.sending === null && record.next !== null && record.held === null
          ? { ...record, sending: { template: record.next, base: record.confirmed?.revision ?? null }, next: null }
          : undefined,
      );
      if (!current()) return;
      if (!promoted.ok) {
        if (promoted.reason === 'read') return this.recoverUnreadable(generation, account);
        this.show(shown_of(this.record, this.device), { state: 'unkept', reason: 'write' });
        return;
      }
      let record = (this.record = promoted.record);
      if (this.status.state === 'loading') this.defaults = copy_defaults(shown_of(record, this.device));

      // 2. A held change: read the profile to show both sides.
      if (record.held) {
        const held = record.held;
        if (this.status.state !== 'conflict') this.show(held, { state: 'conflict', theirs: null, mine: held });
        const revision = record.confirmed?.revision ?? null;
        const answer = await this.request(account, { kind: 'get' });
        if (!current()) return;
        const reply = answer.ok ? read_reply(answer.value) : null;
        if (reply === null || reply.template === null) return;
        const kept = await this.updateKept(account, (latest) =>
          latest.held && (latest.confirmed?.revision ?? null) === revision
            ? { ...latest, confirmed: reply, held: same_defaults(latest.held, reply.template) ? null : latest.held }
            : undefined,
        );
        if (!current()) return;
        if (!kept.ok) {
          this.show(held, { state: 'unkept', reason: kept.reason });
          return;
        }
        record = this.record = kept.record;
        if (record.next || record.sending) continue;
        if (record.held) {
          const theirs = record.confirmed?.template ?? null;
          this.show(theirs ?? record.held, { state: 'conflict', theirs, mine: record.held });
        } else if (record.confirmed?.template) {
          this.show(record.confirmed.template, { state: 'synced' });
        }
        return;
      }

      // 3. A change on its way: send it.
      if (record.sending) {
        const sent = record.sending;
        this.show(record.next ?? sent.template, { state: 'saving' });
        const answer = await this.request(account, { kind: 'save', template: sent.template, base: sent.base });
        if (!current()) return;
        if (!answer.ok) {
          if (await this.refused(generation, account, sent, answer.code)) continue;
          return;
        }
        const reply = read_reply(answer.value);
        if (reply === null || reply.template === null || !same_defaults(reply.template, sent.template)) {
          this.show(shown_of(this.record, this.device), { state: 'unsent', reason: 'unknown' });
          return;
        }
        const kept = await this.updateKept(account, (latest) =>
          same_sending(latest.sending, sent) ? { ...latest, confirmed: reply, sending: null } : undefined,
        );
        if (!current()) return;
        if (!kept.ok) {
          this.show(reply.template, { state: 'synced' });
          return;
        }
        record = this.record = kept.record;
        if (record.next || record.sending || record.held) continue;
        this.show(record.confirmed?.template ?? reply.template, { state: 'synced' });
        return;
      }

      // 4. Nothing to send: read the profile.
      const revision = record.confirmed?.revision ?? null;
      if (record.confirmed === null) this.status = { state: 'loading' };
      const answer = await this.request(account, { kind: 'get' });
      if (!current()) return;
      if (!answer.ok && answer.code === 'cancelled') return;
      const reply = answer.ok ? read_reply(answer.value) : null;
      if (reply === null) {
        this.show(shown_of(record, this.device), { state: 'unchecked' });
        return;
      }
      await this.deviceKnown;
      if (!current()) return;
      const device = this.device ?? BUILT_IN;
      if (reply.template === null && !this.seeds) {
        this.show(device, { state: 'synced' });
        return;
      }
      const kept = await this.updateKept(account, (latest) => {
        if (latest.sending || latest.next || latest.held || (latest.confirmed?.revision ?? null) !== revision) {
          return undefined;
        }
        if (reply.template === null) return { ...latest, confirmed: reply, next: device, settled: true };
        const settled = latest.settled || !this.seeds || same_defaults(reply.template, device);
        return { ...latest, confirmed: reply, settled };
      });
      if (!current()) return;
      if (!kept.ok) {
        this.show(reply.template ?? this.defaults, { state: 'unkept', reason: kept.reason });
        return;
      }
      record = this.record = kept.record;
      if (record.sending || record.next || record.held) continue;
      const template = record.confirmed?.template;
      if (!template) this.show(device, { state: 'synced' });
      else if (record.settled) this.show(template, { state: 'synced' });
      else this.show(template, { state: 'differs', profile: template, device });
      return;
    }
  }

  /** A save that failed; answers whether the loop goes on. */
  private async refused(generation: number, account: string, sent: Sending, code: string): Promise<boolean> {
    if (code === 'cancelled') return false;
    if (!REFUSALS.includes(code)) {
      this.show(shown_of(this.record, this.device), { state: 'unsent', reason: code === 'offline' ? 'offline' : 'unknown' });
      return false;
    }
    let wasSent = false;
    const kept = await this.updateKept(account, (record) => {
      wasSent = same_sending(record.sending, sent);
      if (!wasSent) return undefined;
      return code === 'conflict'
        ? { ...record, held: record.next ?? sent.template, sending: null, next: null }
        : { ...record, sending: null };
    });
    if (!this.isCurrent(generation)) return false;
    if (!kept.ok) {
      this.show(this.defaults, { state: 'unkept', reason: kept.reason });
      return false;
    }
    const record = (this.record = kept.record);
    if (!wasSent || record.held || record.next || record.sending) return true;
    this.show(record.confirmed?.template ?? this.device ?? BUILT_IN, { state: 'failed', code });
    return false;
  }

  /** The kept record cannot be read: show the profile's defaults and send nothing from here
   * until the learner replaces the record. */
  private async recoverUnreadable(generation: number, account: string): Promise<void> {
    const answer = await this.request(account, { kind: 'get' });
    if (!this.isCurrent(generation)) return;
    const reply: Reply | null = answer.ok ? read_reply(answer.value) : null;
    const confirmed = reply !== null && reply.template !== null ? reply : null;
    const wasUnkept = this.status.state === 'unkept';
    this.record = { ...EMPTY_RECORD, confirmed, settled: true };
    this.show(wasUnkept ? this.defaults : (confirmed?.template ?? this.device ?? BUILT_IN), {
      state: 'unkept',
      reason: 'read',
    });
  }
}

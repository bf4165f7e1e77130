// The language-defaults controller against scripted services, one scenario per row, with the
// kept records going through the page's live-store client (`live_store` with its page token) as
// they do in the window.
import { describe, expect, it } from 'vitest';
import { NativeBackend } from '../src/lib/backend';
import { LanguageDefaultsSync } from '../src/editing/language_defaults.svelte';
import { withLanguages, type LanguageDefaults } from '../src/editing/language_defaults_record';
import { FakeBridge, settle } from './fake_bridge';

function defaults(answer_languages: string[], learning_language: string | null = null): LanguageDefaults {
  return { answer_languages, learning_language, custom_languages: {} };
}

function revision(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

const DEVICE = defaults(['ko', 'en']);
const A = defaults(['ja']);
const B = defaults(['fr', 'en']);
const C = defaults(['de']);

type Request = { kind: 'get' } | { kind: 'save'; template: LanguageDefaults; base: string | null };
type Failure = { code: string; message: string };

/** The profile service as `profile_language_request` reaches it: stores a save made on the
 * current revision, refuses any other base with "conflict", and can be held, cut off, told to
 * lose an answer after storing, or to refuse the next save. */
class Service {
  readonly profiles = new Map<string, { template: LanguageDefaults | null; revision: string | null }>();
  readonly requests: { account: string; request: Request }[] = [];
  offline = false;
  holding = false;
  /** The next save is stored but its answer is lost. */
  loseNext = false;
  /** A save of the template the profile already holds answers with the stored state. */
  idempotent = false;
  refuseNext: Failure | null = null;
  private count = 0;
  private held: (() => void)[] = [];

  set(account: string, template: LanguageDefaults): void {
    this.profiles.set(account, { template, revision: revision(++this.count) });
  }
  release(): void {
    this.holding = false;
    for (const resume of this.held.splice(0)) resume();
  }
  saves(account = 'acct') {
    return this.requests.filter((entry) => entry.account === account && entry.request.kind === 'save').map((entry) => entry.request);
  }

  async handle(args: Record<string, unknown>): Promise<unknown> {
    const account = args.account as string;
    const request = structuredClone(args.request) as Request;
    this.requests.push({ account, request });
    if (this.holding) await new Promise<void>((resume) => this.held.push(resume));
    if (this.offline) throw { code: 'offline', message: 'Language defaults could not reach the server.' };
    const current = this.profiles.get(account) ?? { template: null, revision: null };
    if (request.kind === 'get') return structuredClone(current);
    if (this.refuseNext) {
      const refusal = this.refuseNext;
      this.refuseNext = null;
      throw refusal;
    }
    const same = JSON.stringify(current.template) === JSON.stringify(request.template);
    if (request.base !== current.revision) {
      if (this.idempotent && same) return structuredClone(current);
      throw { code: 'conflict', message: 'The defaults changed elsewhere.' };
    }
    this.set(account, request.template);
    if (this.loseNext) {
      this.loseNext = false;
      throw { code: 'unknown', message: 'The language change may have been saved. Retry the same change to check.', data: { resend_safe: true } };
    }
    return structuredClone(this.profiles.get(account));
  }
}

/** One controller with its service, its page token and the records the live store keeps. */
class Harness {
  readonly service = new Service();
  readonly records = new Map<string, unknown>();
  readonly bridge = new FakeBridge();
  readonly sync: LanguageDefaultsSync;
  now = 0;

  constructor() {
    this.bridge
      .on('profile_language_request', (args) => this.service.handle(args))
      .on('live_store_context', () => 'page-1')
      .on('live_store', (args) => {
        if (args.page !== 'page-1') throw { code: 'stale-page', message: 'This page no longer owns its live storage requests.' };
        const [account, record] = args.args as [string, unknown];
        if (args.method === 'profileLanguagesRead') return structuredClone(this.records.get(account) ?? null);
        if (args.method === 'profileLanguagesWrite') return void this.records.set(account, structuredClone(record));
        throw { code: 'storage', message: 'Changes could not be saved on this device.' };
      });
    const backend = new NativeBackend(this.bridge);
    this.sync = new LanguageDefaultsSync({
      backend: { profileLanguages: (account, request) => backend.profileLanguages(account, request) },
      saveGuest: () => {},
      cache: backend.profileLanguageCache,
      now: () => this.now,
    });
  }

  async start(account = 'acct'): Promise<void> {
    this.sync.setDevice(DEVICE);
    this.sync.switchTo(account);
    await flush();
  }
  record(account = 'acct') {
    return this.records.get(account) as Record<string, unknown> | undefined;
  }
  writes(): number {
    return this.bridge.calls.filter((call) => call.command === 'live_store' && call.args.method === 'profileLanguagesWrite').length;
  }
}

async function flush(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await settle();
}

interface Scenario {
  name: string;
  run: (h: Harness) => Promise<void>;
}

const scenarios: Scenario[] = [
  {
    name: 'an empty profile is seeded with this PC’s defaults on no base and ends synced',
    run: async (h) => {
      await h.start();
      expect(h.service.saves()).toEqual([{ kind: 'save', template: DEVICE, base: null }]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.record()).toEqual({ confirmed: { template: DEVICE, revision: revision(1) }, sending: null, next: null, held: null, settled: true });
    },
  },
  {
    name: '“differs”, then “Save this PC’s to profile” sends the device’s on the profile’s revision',
    run: async (h) => {
      h.service.set('acct', B);
      await h.start();
      expect(h.sync.status).toEqual({ state: 'differs', profile: B, device: DEVICE });
      expect(h.sync.defaults).toEqual(B);
      await h.sync.choose('device');
      await flush();
      expect(h.service.saves()).toEqual([{ kind: 'save', template: DEVICE, base: revision(1) }]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(DEVICE);
    },
  },
  {
    name: 'an offline change stays in sending; a front wake within 15 s does nothing; “online” sends it unchanged',
    run: async (h) => {
      await h.start();
      h.service.offline = true;
      await h.sync.change(A);
      await flush();
      expect(h.sync.status).toEqual({ state: 'unsent', reason: 'offline' });
      expect(h.sync.defaults).toEqual(A);
      expect(h.record()).toMatchObject({ sending: { template: A, base: revision(1) }, next: null });
      h.sync.wake('front', 100_000);
      await flush();
      const requests = h.service.requests.length;
      h.sync.wake('front', 114_999);
      await flush();
      expect(h.service.requests).toHaveLength(requests);
      h.service.offline = false;
      h.sync.wake('online', 115_000);
      await flush();
      const saves = h.service.saves();
      expect(saves.at(-1)).toEqual({ kind: 'save', template: A, base: revision(1) });
      expect(saves.filter((save) => JSON.stringify(save) === JSON.stringify(saves.at(-1)))).toHaveLength(3);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.record()).toMatchObject({ confirmed: { template: A, revision: revision(2) }, sending: null });
    },
  },
  {
    name: 'two changes during a slow save: the second is sent on the first’s revision',
    run: async (h) => {
      await h.start();
      h.service.holding = true;
      await h.sync.change(A);
      await flush();
      await h.sync.change(B);
      await flush();
      expect(h.sync.status).toEqual({ state: 'saving' });
      expect(h.record()).toMatchObject({ sending: { template: A }, next: B });
      h.service.release();
      await flush();
      expect(h.service.saves().slice(1)).toEqual([
        { kind: 'save', template: A, base: revision(1) },
        { kind: 'save', template: B, base: revision(2) },
      ]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(B);
    },
  },
  {
    name: 'three changes during a slow save: the third replaces the second',
    run: async (h) => {
      await h.start();
      h.service.holding = true;
      await h.sync.change(A);
      await flush();
      await h.sync.change(B);
      await h.sync.change(C);
      await flush();
      h.service.release();
      await flush();
      expect(h.service.saves().slice(1)).toEqual([
        { kind: 'save', template: A, base: revision(1) },
        { kind: 'save', template: C, base: revision(2) },
      ]);
      expect(h.sync.defaults).toEqual(C);
      expect(h.sync.status).toEqual({ state: 'synced' });
    },
  },
  {
    name: 'a lost answer is resent on the same base and confirmed by the stored state',
    run: async (h) => {
      await h.start();
      h.service.loseNext = true;
      h.service.idempotent = true;
      await h.sync.change(A);
      await flush();
      expect(h.sync.status).toEqual({ state: 'unsent', reason: 'unknown' });
      expect(h.record()).toMatchObject({ sending: { template: A, base: revision(1) } });
      h.sync.retry();
      await flush();
      expect(h.service.saves().slice(1)).toEqual([
        { kind: 'save', template: A, base: revision(1) },
        { kind: 'save', template: A, base: revision(1) },
      ]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.record()).toMatchObject({ confirmed: { template: A, revision: revision(2) }, sending: null, held: null });
    },
  },
  {
    name: 'a lost answer is resent on the same base; its conflict clears once the profile equals it',
    run: async (h) => {
      await h.start();
      h.service.loseNext = true;
      await h.sync.change(A);
      await flush();
      h.sync.wake('online', 1_000);
      await flush();
      expect(h.service.saves().slice(1)).toEqual([
        { kind: 'save', template: A, base: revision(1) },
        { kind: 'save', template: A, base: revision(1) },
      ]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(A);
      expect(h.record()).toMatchObject({ confirmed: { template: A, revision: revision(2) }, sending: null, next: null, held: null });
    },
  },
  {
    name: 'a conflict while next waits holds the newer change, which clears when the profile already equals it',
    run: async (h) => {
      await h.start();
      h.service.holding = true;
      await h.sync.change(A);
      await flush();
      await h.sync.change(B);
      await flush();
      h.service.set('acct', B);
      h.service.release();
      await flush();
      expect(h.service.saves().slice(1)).toEqual([{ kind: 'save', template: A, base: revision(1) }]);
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(B);
      expect(h.record()).toMatchObject({ confirmed: { template: B, revision: revision(2) }, held: null, next: null, sending: null });
    },
  },
  {
    name: '“language-limit” for the only pending change ends failed, showing the profile’s defaults',
    run: async (h) => {
      await h.start();
      h.service.refuseNext = { code: 'language-limit', message: 'Too many languages.' };
      await h.sync.change(A);
      await flush();
      expect(h.sync.status).toEqual({ state: 'failed', code: 'language-limit' });
      expect(h.sync.defaults).toEqual(DEVICE);
      expect(h.record()).toMatchObject({ sending: null, next: null, held: null });
    },
  },
  {
    name: '“language-limit” with a later change waiting sends that change instead',
    run: async (h) => {
      await h.start();
      h.service.holding = true;
      h.service.refuseNext = { code: 'language-limit', message: 'Too many languages.' };
      await h.sync.change(A);
      await flush();
      await h.sync.change(B);
      await flush();
      h.service.release();
      await flush();
      expect(h.service.saves().at(-1)).toEqual({ kind: 'save', template: B, base: revision(1) });
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(B);
    },
  },
  {
    name: 'a switch of account during a save shows nothing of the old account; its change is sent when it is back',
    run: async (h) => {
      h.service.set('other', C);
      await h.start();
      h.service.holding = true;
      await h.sync.change(A);
      await flush();
      h.service.holding = false;
      h.sync.switchTo('other');
      await flush();
      expect(h.sync.status).toEqual({ state: 'differs', profile: C, device: DEVICE });
      h.service.release();
      await flush();
      expect(h.sync.account).toBe('other');
      expect(h.sync.defaults).toEqual(C);
      expect(h.sync.status).toEqual({ state: 'differs', profile: C, device: DEVICE });
      expect(h.record()).toMatchObject({ sending: { template: A, base: revision(2) } });
      h.sync.switchTo('acct');
      await flush();
      expect(h.service.saves().at(-1)).toEqual({ kind: 'save', template: A, base: revision(2) });
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.sync.defaults).toEqual(A);
    },
  },
  {
    name: 'an unreadable record shows the profile’s defaults and sends nothing until “Replace what was kept”',
    run: async (h) => {
      h.service.set('acct', B);
      h.records.set('acct', { confirmed: null, sending: { template: { answer_languages: [] }, base: null }, next: null, held: null, settled: true });
      await h.start();
      expect(h.sync.status).toEqual({ state: 'unkept', reason: 'read' });
      expect(h.sync.defaults).toEqual(B);
      expect(h.service.saves()).toEqual([]);
      h.sync.wake('online', 1_000);
      await flush();
      expect(h.service.saves()).toEqual([]);
      await h.sync.replaceUnreadable();
      await flush();
      expect(h.sync.status).toEqual({ state: 'synced' });
      expect(h.record()).toEqual({ confirmed: { template: B, revision: revision(1) }, sending: null, next: null, held: null, settled: true });
      expect(h.service.saves()).toEqual([]);
    },
  },
  {
    name: '`keep` with a language the latest defaults hold answers true without writing',
    run: async (h) => {
      await h.start();
      const writes = h.writes();
      const requests = h.service.requests.length;
      expect(await h.sync.keep('acct', (current) => withLanguages(current, ['ko']))).toBe(true);
      await flush();
      expect(h.writes()).toBe(writes);
      expect(h.service.requests).toHaveLength(requests);
      expect(await h.sync.keep('acct', (current) => withLanguages(current, ['ja']))).toBe(true);
      await flush();
      expect(h.sync.defaults.answer_languages).toEqual(['ko', 'en', 'ja']);
      expect(h.sync.status).toEqual({ state: 'synced' });
    },
  },
];

describe('language defaults synchronisation', () => {
  it.each(scenarios)('$name', async ({ run }) => {
    await run(new Harness());
  });

  it('withLanguages does not add a 17th answer language', () => {
    const sixteen = defaults(['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl', 'cs', 'sk', 'hu', 'ro', 'bg']);
    expect(withLanguages(sixteen, ['el'])).toEqual(sixteen);
    expect(withLanguages(sixteen, ['en', 'bg'])).toEqual(sixteen);
    expect(withLanguages(defaults(['en']), ['ko', 'ko']).answer_languages).toEqual(['en', 'ko']);
  });

  it('asks for the page’s token once and reads and writes records through the live store', async () => {
    const h = new Harness();
    await h.start();
    const calls = h.bridge.calls.filter((call) => call.command.startsWith('live_store'));
    expect(calls.filter((call) => call.command === 'live_store_context')).toHaveLength(1);
    expect(calls[1]).toEqual({ command: 'live_store', args: { page: 'page-1', method: 'profileLanguagesRead', args: ['acct'] } });
    expect(calls.filter((call) => call.command === 'live_store').every((call) => call.args.page === 'page-1')).toBe(true);
  });
});

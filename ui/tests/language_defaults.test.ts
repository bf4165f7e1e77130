import { describe, expect, it } from 'vitest';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import type { LanguageDefaultsCache } from '../src/editing/language_defaults.svelte';
import {
  read_defaults,
  read_record,
  withLanguages,
  type KeptRecord,
  type LanguageDefaults,
} from '../src/editing/language_defaults_record';
import { FakeBridge, settle } from './fake_bridge';

const CUSTOM = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';

function revision(n: number): string {
  return `${String(n).padStart(8, '0')}-0000-4000-8000-000000000000`;
}

function defaults(answer_languages: string[], learning_language: string | null = null): LanguageDefaults {
  return { answer_languages, learning_language, custom_languages: {} };
}

/** The service's profile for one or more accounts, with a switch for being unreachable and a
 * way to hold answers back. */
class Profiles {
  readonly state = new Map<string, { template: LanguageDefaults | null; revision: string | null }>();
  offline = false;
  private count = 0;
  held: { resolve: () => void }[] = [];
  holding = false;
  requests: { account: string; request: Record<string, unknown> }[] = [];

  set(account: string, template: LanguageDefaults | null): void {
    this.state.set(account, template === null ? { template: null, revision: null } : { template, revision: revision(++this.count) });
  }

  async handle(args: Record<string, unknown>): Promise<unknown> {
    const account = args.account as string;
    const request = args.request as { kind: string; template?: LanguageDefaults; base?: string | null };
    this.requests.push({ account, request });
    if (this.holding) await new Promise<void>((resolve) => this.held.push({ resolve }));
    if (this.offline) throw { code: 'offline', message: 'Language defaults could not reach the server.' };
    const current = this.state.get(account) ?? { template: null, revision: null };
    if (request.kind === 'get') return structuredClone(current);
    if ((request.base ?? null) !== current.revision) throw { code: 'conflict', message: 'The profile changed.' };
    this.set(account, request.template!);
    return structuredClone(this.state.get(account));
  }

  saves(account?: string) {
    return this.requests.filter((entry) => entry.request.kind === 'save' && (!account || entry.account === account));
  }
}

class MemoryCache implements LanguageDefaultsCache {
  readonly records = new Map<string, unknown>();
  failReads = false;
  failWrites = false;
  async read(account: string) {
    if (this.failReads) throw new Error('storage');
    return structuredClone(this.records.get(account) ?? null);
  }
  async write(account: string, record: KeptRecord) {
    if (this.failWrites) throw new Error('storage');
    this.records.set(account, structuredClone(record));
  }
}

function signed_in(id: string) {
  return { state: 'signed_in', account: { id } };
}

async function start(options: { account?: unknown; settings?: Record<string, unknown>; profiles?: Profiles; cache?: MemoryCache } = {}) {
  const profiles = options.profiles ?? new Profiles();
  const cache = options.cache ?? new MemoryCache();
  let settings = options.settings ?? { language: 'en', languages: ['ko', 'en'], library: '/lib' };
  const bridge = new FakeBridge()
    .on('library', () => ({ decks: [] }))
    .on('settings', () => settings)
    .on('save_settings', (args) => (settings = args.settings as Record<string, unknown>))
    .on('account', () => options.account ?? signed_in('acct'))
    .on('updates', () => ({ state: 'idle' }))
    .on('installation', () => ({ version: '0.6.27', unread: false }))
    .on('shared_link_pending', () => null)
    .on('sharing_request', () => Promise.reject({ code: 'unauthorized', message: 'Sign in' }))
    .on('profile_language_request', (args) => profiles.handle(args));
  const app = new AppController({
    backend: new NativeBackend(bridge),
    frame: new WindowFrame(bridge),
    languageCache: cache,
  });
  app.start();
  await settle();
  return { app, bridge, profiles, cache, settings: () => settings };
}

describe('language defaults of a signed-in learner', () => {
  it('sends this PC’s defaults to an empty profile and ends synced', async () => {
    const { app, profiles, cache } = await start();
    expect(profiles.saves()).toEqual([
      { account: 'acct', request: { kind: 'save', template: defaults(['ko', 'en']), base: null } },
    ]);
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(app.defaults.defaults.answer_languages).toEqual(['ko', 'en']);
    expect(cache.records.get('acct')).toMatchObject({ confirmed: { revision: revision(1) }, sending: null, next: null });
  });

  it('shows a profile that differs; “Use profile defaults” ends synced without a send', async () => {
    const profiles = new Profiles();
    profiles.set('acct', defaults(['de']));
    const { app } = await start({ profiles });
    expect(app.defaults.status).toMatchObject({ state: 'differs', profile: defaults(['de']), device: defaults(['ko', 'en']) });
    expect(app.defaults.defaults.answer_languages).toEqual(['de']);
    await app.defaults.choose('profile');
    await settle();
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(app.defaults.defaults.answer_languages).toEqual(['de']);
    expect(profiles.saves()).toEqual([]);
  });

  it('“Save this PC’s to profile” sends the device’s on the profile’s revision', async () => {
    const profiles = new Profiles();
    profiles.set('acct', defaults(['de']));
    const { app } = await start({ profiles });
    await app.defaults.choose('device');
    await settle();
    expect(profiles.saves().map((entry) => entry.request.base)).toEqual([revision(1)]);
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(app.defaults.defaults.answer_languages).toEqual(['ko', 'en']);
  });

  it('holds a change refused with conflict and shows the profile’s current defaults as theirs', async () => {
    const { app, profiles, cache } = await start();
    profiles.set('acct', defaults(['fr']));
    await app.defaults.change(defaults(['en', 'ja']));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'conflict', theirs: defaults(['fr']), mine: defaults(['en', 'ja']) });
    expect(app.defaults.defaults.answer_languages).toEqual(['fr']);
    expect(cache.records.get('acct')).toMatchObject({ held: defaults(['en', 'ja']), sending: null, next: null });
    await app.defaults.choose('device');
    await settle();
    expect(profiles.state.get('acct')?.template).toEqual(defaults(['en', 'ja']));
    expect(app.defaults.status).toEqual({ state: 'synced' });
  });

  it('keeps a change that failed offline in sending and sends it with the same base on the next online wake', async () => {
    const { app, profiles, cache } = await start();
    profiles.offline = true;
    await app.defaults.change(defaults(['ja']));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'unsent', reason: 'offline' });
    expect(app.defaults.defaults.answer_languages).toEqual(['ja']);
    expect(cache.records.get('acct')).toMatchObject({ sending: { template: defaults(['ja']), base: revision(1) } });
    profiles.offline = false;
    window.dispatchEvent(new Event('online'));
    await settle();
    const saves = profiles.saves();
    expect(saves.at(-1)?.request).toEqual({ kind: 'save', template: defaults(['ja']), base: revision(1) });
    expect(saves.at(-2)?.request).toEqual(saves.at(-1)?.request);
    expect(app.defaults.status).toEqual({ state: 'synced' });
  });

  it('ignores a second front wake 10 s after one that synchronised; one after 16 s checks again', async () => {
    const profiles = new Profiles();
    profiles.offline = true;
    const { app } = await start({ profiles });
    expect(app.defaults.status).toEqual({ state: 'unchecked' });
    const reads = () => profiles.requests.length;
    let before = reads();
    app.defaults.wake('front', 100_000);
    await settle();
    expect(reads()).toBe(before + 1);
    before = reads();
    app.defaults.wake('front', 110_000);
    await settle();
    expect(reads()).toBe(before);
    app.defaults.wake('front', 116_000);
    await settle();
    expect(reads()).toBe(before + 1);
    expect(app.defaults.status).toEqual({ state: 'unchecked' });
  });

  it('leaves the defaults as they were when a card’s language would make 17', async () => {
    const sixteen = ['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl', 'cs', 'sk', 'hu', 'ro', 'bg'];
    const { app, profiles } = await start({ settings: { language: 'en', languages: sixteen, library: '/lib' } });
    const saves = profiles.saves().length;
    expect(await app.defaults.keep('acct', (current) => withLanguages(current, ['el']))).toBe(true);
    await settle();
    expect(app.defaults.defaults.answer_languages).toEqual(sixteen);
    expect(profiles.saves()).toHaveLength(saves);
  });

  it('lets a late answer for the previous account change nothing', async () => {
    const profiles = new Profiles();
    profiles.set('b', defaults(['ko', 'en']));
    const { app, bridge, cache } = await start({ profiles });
    profiles.holding = true;
    await app.defaults.change(defaults(['fr']));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'saving' });
    profiles.holding = false;
    bridge.deliver('account-changed', signed_in('b'));
    await settle();
    expect(app.defaults.account).toBe('b');
    expect(app.defaults.status).toEqual({ state: 'synced' });
    for (const { resolve } of profiles.held.splice(0)) resolve();
    await settle();
    expect(app.defaults.defaults.answer_languages).toEqual(['ko', 'en']);
    expect(app.defaults.status).toEqual({ state: 'synced' });
    // The old account's change stays kept on the device, to be sent when it is back.
    expect(cache.records.get('acct')).toMatchObject({ sending: { template: defaults(['fr']) } });
  });

  it('sends nothing from a PC whose kept record cannot be read until it is replaced', async () => {
    const profiles = new Profiles();
    profiles.set('acct', defaults(['de']));
    const cache = new MemoryCache();
    cache.records.set('acct', { confirmed: null, sending: { template: { answer_languages: [] }, base: null }, next: null, held: null, settled: true });
    const { app } = await start({ profiles, cache });
    expect(app.defaults.status).toEqual({ state: 'unkept', reason: 'read' });
    expect(app.defaults.defaults.answer_languages).toEqual(['de']);
    expect(profiles.saves()).toEqual([]);
    await app.defaults.replaceUnreadable();
    await settle();
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(read_record(cache.records.get('acct'))).toMatchObject({ confirmed: { revision: revision(1) }, settled: true });
  });

  it('says so when this PC cannot keep a change, and sends nothing', async () => {
    const { app, profiles, cache } = await start();
    cache.failWrites = true;
    await app.defaults.change(defaults(['ja']));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'unkept', reason: 'write' });
    expect(app.defaults.defaults.answer_languages).toEqual(['ja']);
    expect(profiles.saves()).toHaveLength(1);
    cache.failWrites = false;
    app.defaults.retry();
    await settle();
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(profiles.state.get('acct')?.template).toEqual(defaults(['ja']));
  });

  it('does not trust a reply of the wrong shape', async () => {
    const { app, bridge } = await start({
      profiles: Object.assign(new Profiles(), { handle: async () => ({ template: defaults(['en']), revision: null }) }),
    });
    expect(app.defaults.status).toEqual({ state: 'unchecked' });
    expect(bridge.commands().filter((command) => command === 'profile_language_request')).toHaveLength(1);
  });
});

describe('language defaults of a guest', () => {
  it('land in the settings through save_settings', async () => {
    const { app, bridge, settings } = await start({ account: { state: 'signed_out' } });
    expect(app.defaults.status).toEqual({ state: 'guest' });
    const change = { answer_languages: ['ja', CUSTOM], learning_language: 'ko', custom_languages: { [CUSTOM]: { name: 'Elvish' } } };
    await app.defaults.change(change);
    await settle();
    const saved = bridge.calls.filter((call) => call.command === 'save_settings').at(-1)?.args.settings;
    expect(saved).toMatchObject({ languages: ['ja', CUSTOM], learning_language: 'ko', custom_languages: { [CUSTOM]: { name: 'Elvish' } } });
    expect(settings()).toMatchObject({ language: 'en', library: '/lib' });
    expect(app.defaults.defaults).toEqual(change);
    expect(bridge.commands()).not.toContain('profile_language_request');
    expect(app.knownCustom.custom).toEqual({ [CUSTOM]: { name: 'Elvish' } });
    expect(app.languageName(CUSTOM)).toBe('Elvish');
  });
});

describe('reading defaults and kept records', () => {
  const valid = defaults(['en']);
  const cases: { name: string; value: unknown; ok: boolean }[] = [
    { name: 'plain defaults', value: valid, ok: true },
    { name: 'no answer languages', value: { answer_languages: [] }, ok: false },
    { name: '17 answer languages', value: { answer_languages: Array.from({ length: 17 }, (_, i) => `a${String.fromCharCode(97 + i)}`) }, ok: false },
    { name: 'a repeated language', value: { answer_languages: ['en', 'en'] }, ok: false },
    { name: 'a malformed tag', value: { answer_languages: ['EN'] }, ok: false },
    { name: 'an unknown key', value: { ...valid, extra: 1 }, ok: false },
    { name: 'a custom language without a definition', value: { answer_languages: [CUSTOM] }, ok: false },
    { name: 'a custom name of 41 characters', value: { answer_languages: [CUSTOM], custom_languages: { [CUSTOM]: { name: 'e'.repeat(41) } } }, ok: false },
    { name: 'a custom name with a control character', value: { answer_languages: [CUSTOM], custom_languages: { [CUSTOM]: { name: 'E\u0007' } } }, ok: false },
    { name: 'a defined custom language', value: { answer_languages: [CUSTOM], custom_languages: { [CUSTOM]: { name: 'Elvish' } } }, ok: true },
  ];
  it.each(cases)('$name', ({ value, ok }) => {
    expect(read_defaults(value) !== null).toBe(ok);
  });

  it('reads a record only with its five keys and trusted parts', () => {
    const record = { confirmed: { template: valid, revision: revision(1) }, sending: null, next: valid, held: null, settled: true };
    expect(read_record(record)).toEqual(record);
    expect(read_record({ ...record, confirmed: { template: valid, revision: 'ABC' } })).toBeNull();
    expect(read_record({ ...record, confirmed: { template: valid, revision: '00000000-0000-0000-0000-000000000000' } })).toBeNull();
    expect(read_record({ ...record, sending: { template: valid } })).toBeNull();
    expect(read_record({ ...record, settled: 'yes' })).toBeNull();
    expect(read_record({ ...record, more: 1 })).toBeNull();
    expect(read_record([record])).toBeNull();
  });
});

describe('account changes', () => {
  it('wake the defaults when an offline account is signed in again, a check between', async () => {
    const profiles = new Profiles();
    const { app, bridge } = await start({ profiles });
    profiles.offline = true;
    await app.defaults.change(defaults(['ja']));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'unsent', reason: 'offline' });
    bridge.deliver('account-changed', { state: 'offline', account: { id: 'acct' } });
    bridge.deliver('account-changed', { state: 'checking', account: { id: 'acct' } });
    await settle();
    profiles.offline = false;
    bridge.deliver('account-changed', signed_in('acct'));
    await settle();
    expect(app.defaults.status).toEqual({ state: 'synced' });
    expect(profiles.state.get('acct')?.template).toEqual(defaults(['ja']));
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackendError, NativeBackend } from '../src/lib/backend';
import { AppController, send_first_reads, type Settings } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { ErrorReportOutbox } from '../src/lib/outbox';
import { FakeBridge, MemoryStorage, settle } from './fake_bridge';

const LINK_ID = '2f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b';
const LINK = { id: LINK_ID, url: `https://fernwick.app/shared/?invite=${LINK_ID}` };

function controller(
  bridge = new FakeBridge(),
  systemLanguages: string[] = ['en-GB'],
  onReady: () => void | Promise<void> = vi.fn(),
  sendReadsFirst = false,
  afterPaint?: (run: () => void) => void,
) {
  const outbox = new ErrorReportOutbox({ surface: 'desktop', release: '0.6.27', origin: 'http://x', storage: new MemoryStorage(), sender: null });
  const backend = new NativeBackend(bridge, outbox);
  const app = new AppController({
    backend,
    frame: new WindowFrame(bridge),
    onReady,
    systemLanguages,
    firstReads: sendReadsFirst ? send_first_reads(backend) : undefined,
    afterPaint,
  });
  return { app, bridge, onReady };
}

function nativeHost(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const bridge = new FakeBridge()
    .on('library', () => ({ decks: [{ id: 'a', title: 'Alpha', language: 'ko' }] }))
    .on('settings', () => ({ language: 'en', languages: ['en'], library: '/lib' }))
    .on('account', () => ({ state: 'signed_out' }))
    .on('updates', () => ({ state: 'idle' }))
    .on('installation', () => ({ version: '0.6.27', unread: false }))
    .on('shared_link_pending', () => null)
    .on('sharing_request', () => Promise.reject({ code: 'unauthorized', message: 'Sign in' }));
  for (const [command, handler] of Object.entries(overrides)) bridge.on(command, handler);
  return bridge;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('shows at most three, errors for 6000 ms and others for 3200 ms', () => {
    const { app } = controller();
    app.notify('one', 'error');
    app.notify('two');
    app.notify('three', 'error');
    app.notify('four');
    expect(app.toasts.map((t) => t.message)).toEqual(['two', 'three', 'four']);
    vi.advanceTimersByTime(3_200);
    expect(app.toasts.map((t) => t.message)).toEqual(['three']);
    vi.advanceTimersByTime(2_800);
    expect(app.toasts).toEqual([]);
  });
});

describe('explain', () => {
  it.each([
    { locale: 'en-US', error: new BackendError('The file could not be written: disk full', 'io'), text: 'The file could not be written: disk full' },
    { locale: 'de-DE', error: new BackendError('The file could not be written: disk full', 'io'), text: 'Eine Datei konnte nicht gelesen oder geschrieben werden. Prüfe, ob der Bibliotheksordner vorhanden und beschreibbar ist.' },
    { locale: 'ja', error: 'plain text', text: 'うまくいったかどうかをFernwickで確認できませんでした。もう一度お試しください。' },
    { locale: 'en', error: 'plain text', text: 'plain text' },
  ])('in $locale', ({ locale, error, text }) => {
    expect(controller(new FakeBridge(), [locale]).app.explain(error)).toBe(text);
  });

  it('adds the reference of a recorded failure', () => {
    const error = new BackendError('Broken', 'internal');
    error.reference = 'FE-0123456789AB';
    expect(controller().app.explain(error)).toBe('Broken (FE-0123456789AB)');
  });

  it('records a failure of the page itself and adds its reference', () => {
    expect(controller().app.explain(new TypeError('x is undefined'))).toMatch(/^x is undefined \(FE-[0-9A-F]{12}\)$/);
  });
});

describe('start', () => {
  it('shows the library, takes the settings language and calls onReady once', async () => {
    const { app, onReady } = controller(nativeHost({ settings: () => ({ language: 'ja', ui_locale: 'fr' }) }));
    app.start();
    await settle();
    expect(app.library?.decks.map((d) => d.title)).toEqual(['Alpha']);
    expect(app.failure).toBeNull();
    expect(app.lang).toBe('ja');
    expect(app.locale).toBe('fr');
    expect(app.m.chrome.close).toBe('Fermer');
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(app.account).toEqual({ state: 'signed_out' });
    expect(app.update).toEqual({ state: 'idle' });
  });

  it('counts the first screen as shown once the ready callback settles, failed or not', async () => {
    for (const outcome of ['painted', 'failed']) {
      let painted!: () => void;
      let failed!: (error: Error) => void;
      const { app } = controller(nativeHost(), ['en-GB'], () => new Promise<void>((resolve, reject) => ((painted = resolve), (failed = reject))));
      app.start();
      await settle();
      expect(app.shown).toBe(false);
      if (outcome === 'painted') painted();
      else failed(new Error('no frames'));
      await settle();
      expect(app.shown).toBe(true);
    }
  });

  it('turns a failed first library read into the failure screen', async () => {
    const { app, onReady } = controller(nativeHost({ library: () => Promise.reject({ code: 'io', message: 'The library folder is gone.' }) }));
    app.start();
    await settle();
    expect(app.library).toBeNull();
    expect(app.failure).toMatch(/^The library folder is gone\. \(FE-[0-9A-F]{12}\)$/);
    expect(onReady).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'no decks', reply: { today: {} } },
    { name: 'not an object', reply: [] },
    { name: 'a deck without a title', reply: { decks: [{ id: 'a', language: 'ko' }] } },
    { name: 'an unavailable deck without a file', reply: { decks: [], unavailable: [{ id: 'x' }] } },
    { name: 'a broken file that is a string', reply: { decks: [], broken: ['x.json'] } },
    { name: 'today that is a number', reply: { decks: [], today: 3 } },
  ])('shows the failure screen for a library reply with $name, and a toast on a later refresh', async ({ reply }) => {
    const { app } = controller(nativeHost({ library: () => reply }));
    app.start();
    await settle();
    expect(app.library).toBeNull();
    expect(app.failure).toBe('The answer to "library" could not be read.');

    const good = controller(nativeHost());
    good.app.start();
    await settle();
    const before = good.app.library;
    good.bridge.on('library', () => reply);
    await good.app.refresh();
    expect(good.app.library).toBe(before);
    expect(good.app.toasts.map((toast) => toast.message)).toEqual(['The answer to "library" could not be read.']);
  });

  // The page may send the first reads before the controller starts; their answers, or their
  // failure, arrive before `start` and are applied by it as its own first reads.
  it.each([
    { name: 'answered', library: () => ({ decks: [{ id: 'a', title: 'Alpha', language: 'ko' }] }), failure: null, titles: ['Alpha'] },
    { name: 'failed', library: () => Promise.reject({ code: 'io', message: 'The library folder is gone.' }), failure: /^The library folder is gone\. \(FE-/, titles: undefined },
  ])('takes first reads sent before it started: $name', async ({ library, failure, titles }) => {
    const bridge = nativeHost({ library, settings: () => ({ language: 'ja' }) });
    // The window never shows here, so the start's sharing refresh (which reads the library too)
    // stays away.
    const onReady = vi.fn(() => new Promise<void>(() => {}));
    const { app } = controller(bridge, ['en'], onReady, true);
    await settle();
    expect(bridge.commands()).toEqual(['library', 'settings']);
    app.start();
    await settle();
    expect(bridge.commands().filter((command) => command === 'library' || command === 'settings')).toEqual(['library', 'settings']);
    expect(app.library?.decks.map((d) => d.title)).toEqual(titles);
    if (failure) expect(app.failure).toMatch(failure);
    else expect(app.failure).toBeNull();
    expect(app.lang).toBe('ja');
    expect(onReady).toHaveBeenCalledTimes(1);
    app.refresh();
    await settle();
    expect(bridge.commands().filter((command) => command === 'library')).toHaveLength(2);
  });

  it('applies an update event that arrives before the read answers, not the read', async () => {
    let answer: (value: unknown) => void = () => {};
    const bridge = nativeHost({ updates: () => new Promise((resolve) => (answer = resolve)) });
    const { app } = controller(bridge);
    app.start();
    await settle();
    bridge.deliver('update-changed', { state: 'available', release: { version: '0.7.0' } });
    answer({ state: 'idle' });
    await settle();
    expect(app.update).toEqual({ state: 'available', release: { version: '0.7.0' } });
  });

  it('records a failed update state as an error report', async () => {
    const bridge = nativeHost({ updates: () => ({ state: 'failed', code: 'update-signature' }) });
    const { app } = controller(bridge);
    app.start();
    await settle();
    const waiting = app.backend.errorReports!.snapshot().waiting.map((e) => JSON.parse(e.json));
    expect(waiting).toContainEqual(expect.objectContaining({ operation: 'updates', code: 'update-signature' }));
  });

  // The sharing refresh reads the library, one view per deck and the invitations; at start it waits until the
  // first state is shown, and is not repeated when an account change refreshed sharing meanwhile.
  const sharingStarts: { account: { state: string; account?: { id: string } }; shown: 'painted' | 'failed' | 'never'; reads: number }[] = [
    { account: { state: 'signed_out' }, shown: 'never', reads: 0 },
    { account: { state: 'signed_out' }, shown: 'painted', reads: 1 },
    { account: { state: 'signed_out' }, shown: 'failed', reads: 1 },
    { account: { state: 'signed_in', account: { id: 'acc-1' } }, shown: 'never', reads: 1 },
    { account: { state: 'signed_in', account: { id: 'acc-1' } }, shown: 'painted', reads: 1 },
  ];
  it.each(sharingStarts)('refreshes sharing once the first state is shown: $account.state, $shown', async ({ account, shown, reads }) => {
    let settleShown: (() => void) | null = null;
    const bridge = nativeHost({ account: () => account, sharing_request: () => ({ state: 'private' }) });
    const { app } = controller(bridge, ['en'], () => new Promise<void>((resolve, reject) => {
      settleShown = shown === 'painted' ? resolve : shown === 'failed' ? () => reject(new Error('no frames')) : null;
    }));
    app.start();
    await settle();
    const libraryReads = () => bridge.commands().filter((command) => command === 'library').length;
    expect(app.library).not.toBeNull();
    if (account.state === 'signed_out') expect(bridge.commands()).not.toContain('sharing_request');
    (settleShown as (() => void) | null)?.();
    await settle();
    expect(libraryReads() - 1).toBe(reads);
    const sharing = bridge.calls.filter((call) => call.command === 'sharing_request');
    expect(sharing.filter((call) => call.args.action !== 'retired')).toHaveLength(reads * 2);
    // A signed-in account's refresh also reads its retired decks.
    const retiredReads = account.state === 'signed_in' ? reads : 0;
    expect(sharing.filter((call) => call.args.action === 'retired')).toHaveLength(retiredReads);
  });

  it('refreshes on library-changed and stops listening when stopped', async () => {
    let title = 'Alpha';
    const bridge = nativeHost({ library: () => ({ decks: [{ id: 'a', title, language: 'en' }] }) });
    const { app } = controller(bridge);
    const stop = app.start();
    await settle();
    title = 'Beta';
    bridge.deliver('library-changed');
    await settle();
    expect(app.library?.decks[0].title).toBe('Beta');
    expect(app.revision).toBe(1);
    stop();
    expect(bridge.listening('library-changed')).toBe(0);
  });

  it('starts the refreshes of a change event only once the frame being drawn is painted', async () => {
    let title = 'Alpha';
    const paints: (() => void)[] = [];
    const bridge = nativeHost({ library: () => ({ decks: [{ id: 'a', title, language: 'en' }] }) });
    const { app } = controller(bridge, ['en-GB'], vi.fn(), false, (run) => paints.push(run));
    const stop = app.start();
    await settle();
    const reads = (command: string) => bridge.calls.filter((call) => call.command === command).length;
    const [libraryReads, sharingReads] = [reads('library'), reads('sharing_request')];
    title = 'Beta';
    bridge.deliver('library-changed');
    bridge.deliver('sharing-changed');
    await settle();
    expect([reads('library'), reads('sharing_request'), app.library?.decks[0].title]).toEqual([libraryReads, sharingReads, 'Alpha']);
    paints.splice(0).forEach((run) => run());
    await settle();
    expect(app.library?.decks[0].title).toBe('Beta');
    expect(reads('sharing_request')).toBeGreaterThan(sharingReads);
    // A refresh whose paint comes after the controller stopped is not started.
    bridge.deliver('library-changed');
    const before = reads('library');
    stop();
    paints.splice(0).forEach((run) => run());
    await settle();
    expect(reads('library')).toBe(before);
  });
});

describe('settings', () => {
  it('keeps the later save when an earlier one fails after it', async () => {
    const answers: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const bridge = nativeHost({
      save_settings: () => new Promise((resolve, reject) => answers.push({ resolve, reject })),
    });
    const { app } = controller(bridge);
    app.start();
    await settle();
    const first = app.saveSettings({ ...app.settings!, language: 'de' });
    const second = app.saveSettings({ ...app.settings!, language: 'fr' });
    answers[1].resolve({ language: 'fr', library: '/lib' });
    answers[0].reject({ code: 'io', message: 'disk' });
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(app.settings?.language).toBe('fr');
    expect(app.toasts).toEqual([]);
  });

  it('puts the previous settings back when the latest save fails', async () => {
    const bridge = nativeHost({ save_settings: () => Promise.reject({ code: 'io', message: 'The settings could not be written' }) });
    const { app } = controller(bridge);
    app.start();
    await settle();
    await app.saveSettings({ ...app.settings!, ui_locale: 'ko' } as Settings);
    expect(app.settings?.ui_locale).toBeUndefined();
    expect(app.toasts[0].message).toMatch(/^Could not save settings: The settings could not be written \(FE-/);
  });

  it('follows ui_locale over the system languages', async () => {
    const { app } = controller(nativeHost({ settings: () => ({ ui_locale: 'ja' }) }), ['de-DE', 'fr']);
    expect(app.locale).toBe('de');
    app.start();
    await settle();
    expect(app.locale).toBe('ja');
  });
});

describe('library queries', () => {
  it('takes the language most decks have, the first met on a tie', async () => {
    const decks = ['ko', 'ko', 'ja', 'ja'].map((language, i) => ({ id: `d${i}`, title: `D${i}`, language }));
    const { app } = controller(nativeHost({ library: () => ({ decks }) }));
    expect(app.newDeckLanguage).toBe('en');
    app.start();
    await settle();
    expect(app.newDeckLanguage).toBe('ko');
    expect(app.deckTitle('d2')).toBe('D2');
    expect(app.deckTitle('gone')).toBe('Deck');
  });

  it('keeps the records of decks that a refresh answers unchanged, and takes the changed ones', async () => {
    const deck = (id: string, due: number, extra: Record<string, unknown> = {}) => ({ id, title: id.toUpperCase(), language: 'ko', cards: 5, due, ...extra });
    let decks = [deck('a', 1), deck('b', 2, { custom_languages: { 'x-fw-1': 'One' } }), deck('c', 3)];
    const { app } = controller(nativeHost({ library: () => ({ decks, today: { due: 6 } }) }));
    app.start();
    await settle();
    const [a, b, c] = app.library!.decks;

    decks = [deck('c', 3), deck('a', 0), deck('b', 2, { custom_languages: { 'x-fw-1': 'One' } }), deck('d', 1)];
    await app.refresh();
    const after = app.library!.decks;
    expect(after.map((entry) => entry.id)).toEqual(['c', 'a', 'b', 'd']);
    expect([after[0] === c, after[1] === a, after[2] === b]).toEqual([true, false, true]);
    expect([after[1].due, after[3].due]).toEqual([0, 1]);

    decks = [deck('c', 3, { custom_languages: { 'x-fw-1': 'Uno' } })];
    await app.refresh();
    expect(app.library!.decks[0]).not.toBe(after[0]);
    expect(app.library!.decks[0].custom_languages).toEqual({ 'x-fw-1': 'Uno' });
  });
});

describe('shared links', () => {
  it('keeps a link pending while an overlay is open and presents it afterwards', async () => {
    let pending: unknown = null;
    const bridge = nativeHost({ shared_link_pending: () => pending, shared_link_clear: () => null });
    const { app } = controller(bridge);
    app.start();
    await settle();
    app.overlay = { name: 'import', target: null, text: null, review: null };
    pending = LINK;
    bridge.deliver('shared-link-changed');
    await settle();
    expect(app.pendingLink).toEqual(LINK);
    expect(app.toasts.map((t) => t.message)).toEqual(['Your shared link will open when you finish here.']);
    app.presentSharedLink();
    expect(app.overlay?.name).toBe('import');
    app.overlay = null;
    app.presentSharedLink();
    expect(app.overlay).toEqual({ name: 'shared-link', url: LINK.url });
    expect(app.pendingLink).toBeNull();
    await settle();
    expect(bridge.calls).toContainEqual({ command: 'shared_link_clear', args: { id: LINK_ID } });
    // The native side still reports the same link until it is cleared: it is not shown twice.
    bridge.deliver('shared-link-changed');
    await settle();
    expect(app.pendingLink).toBeNull();
  });
});

describe('update actions', () => {
  it.each([
    { state: { state: 'failed', code: 'offline' }, code: 'offline', toast: false },
    { state: { state: 'available', problem: 'io' }, code: 'io', toast: false },
    { state: { state: 'idle' }, code: 'offline', toast: true },
    { state: { state: 'ready', problem: 'io' }, code: 'busy', toast: true },
  ])('a $code failure while the state is $state.state shows a toast: $toast', async ({ state, code, toast }) => {
    const bridge = nativeHost({ updates: () => state, check_updates: () => Promise.reject({ code, message: 'x' }) });
    const { app } = controller(bridge);
    app.start();
    await settle();
    await app.checkUpdates();
    expect(app.toasts.map((t) => t.message)).toEqual(toast ? [app.updateMessage(code)] : []);
  });

  it('installs only from the open update panel and says when the app is busy', async () => {
    const bridge = nativeHost({ install_update: () => Promise.reject({ code: 'busy', message: 'x' }) });
    const { app } = controller(bridge);
    await app.installUpdate();
    expect(bridge.commands()).not.toContain('install_update');
    app.overlay = { name: 'update' };
    await app.installUpdate();
    expect(app.preparingUpdate).toBe(false);
    expect(app.toasts.map((t) => t.message)).toEqual([
      'Fernwick is still saving or checking something. Try again in a moment.',
    ]);
  });
});

describe('signing out', () => {
  const ANN = { state: 'signed_in', account: { id: 'u1', email: 'ann@example.com', name: 'Ann' } };

  // A native side signed in as Ann, with a live store holding `unsent` and a review summary
  // answered by `summary`; sign_out succeeds and the account then changes to signed out.
  async function signedIn(options: { unsent?: () => unknown; summary?: () => unknown } = {}) {
    let bridge!: FakeBridge;
    bridge = nativeHost({
      account: () => ANN,
      live_store_context: () => 'page-token',
      live_store: ({ method }) => {
        if (method === 'unsent') return (options.unsent ?? (() => ({ changes: 0, drafts: 0 })))();
        return null;
      },
      sharing_request: ({ action }) => {
        if (action === 'review-summary') return (options.summary ?? (() => ({ account: 'u1', pending: 0, stopped: 0 })))();
        return Promise.reject({ code: 'unauthorized', message: 'Sign in' });
      },
      sign_out: () => {
        bridge.deliver('account-changed', { state: 'signed_out' });
        return null;
      },
    });
    const { app } = controller(bridge);
    app.start();
    await settle();
    expect(app.accountId).toBe('u1');
    return { app, bridge };
  }

  it('counts unsent live work and reads the review summary of the same account', async () => {
    const { app } = await signedIn({ unsent: () => ({ changes: 1, drafts: 1 }), summary: () => ({ account: 'u1', pending: 2, stopped: 0 }) });
    expect(await app.signOutCheck()).toEqual({ account: 'u1', session: 1, unsent: 2, reviews: { pending: 2, stopped: 0 } });
  });

  it.each([
    { name: 'failed reads', unsent: () => Promise.reject({ code: 'storage', message: 'x' }), summary: () => Promise.reject({ code: 'invalid', message: 'Unknown sharing action.' }) },
    { name: 'another account and malformed counts', unsent: () => ({ changes: -1, drafts: 0 }), summary: () => ({ account: 'u2', pending: 0, stopped: 0 }) },
    { name: 'fractions', unsent: () => ({ changes: 1.5, drafts: 0 }), summary: () => ({ account: 'u1', pending: '0', stopped: 0 }) },
  ])('knows neither count after $name', async ({ unsent, summary }) => {
    const { app } = await signedIn({ unsent, summary });
    expect(await app.signOutCheck()).toMatchObject({ unsent: null, reviews: null });
  });

  it('answers no check when the account changes while it is read', async () => {
    let release!: (value: unknown) => void;
    const { app, bridge } = await signedIn({ unsent: () => new Promise((done) => (release = done)) });
    const check = app.signOutCheck();
    await settle();
    bridge.deliver('account-changed', { state: 'signed_in', account: { id: 'u2', email: 'bo@example.com' } });
    release({ changes: 0, drafts: 0 });
    expect(await check).toBeNull();
  });

  it.each([
    { code: null, result: true, toast: { message: 'Signed out.', tone: 'info' }, account: null },
    {
      code: 'offline',
      result: true,
      toast: { message: 'Signed out on this PC. Ending the session on the server couldn’t be confirmed; it ends on its own within 30 days.', tone: 'info' },
      account: null,
    },
    { code: 'busy', result: false, toast: { message: 'Still finishing the last account request. Try again in a few seconds.', tone: 'error' }, account: 'u1' },
    { code: 'credential-storage', result: false, toast: { message: 'The saved sign-in couldn’t be removed from this PC. Try again.', tone: 'error' }, account: 'u1' },
    { code: 'cancelled', result: false, toast: null, account: 'u1' },
  ])('a sign-out answered $code', async ({ code, result, toast, account }) => {
    const signsOut = code === null || code === 'offline';
    const { app, bridge } = await signedIn();
    bridge.on('sign_out', () => {
      if (signsOut) bridge.deliver('account-changed', { state: 'signed_out' });
      return code === null ? null : Promise.reject({ code, message: code });
    });
    expect(await app.signOut(false, 'u1', app.accountSession)).toBe(result);
    expect(app.accountId).toBe(account);
    expect(app.toasts.map(({ message, tone }) => ({ message, tone }))).toEqual(toast ? [toast] : []);
    expect(bridge.calls.find((call) => call.command === 'sign_out')?.args).toEqual({ expectedAccount: 'u1' });
  });

  it('signs out only the account and session it was asked for', async () => {
    const { app, bridge } = await signedIn();
    expect(await app.signOut(false, 'u2')).toBe(false);
    expect(await app.signOut(false, 'u1', app.accountSession + 1)).toBe(false);
    expect(bridge.commands()).not.toContain('sign_out');
  });

  it('clears the account from the live store when discarding, once the sign-out shows', async () => {
    const { app, bridge } = await signedIn({ unsent: () => ({ changes: 2, drafts: 0 }) });
    expect(await app.signOut(true, 'u1', app.accountSession)).toBe(true);
    const cleared = bridge.calls.filter((call) => call.command === 'live_store' && call.args.method === 'clearAccount');
    expect(cleared.map((call) => call.args.args)).toEqual([['u1']]);
  });

  it('says when the unsent changes could not be cleared', async () => {
    const { app, bridge } = await signedIn();
    bridge.on('live_store', () => Promise.reject({ code: 'storage', message: 'Changes could not be saved on this device.' }));
    expect(await app.signOut(true)).toBe(true);
    expect(app.toasts.map((toast) => toast.message)).toEqual([
      'Signed out.',
      'The unsent changes couldn’t be removed from this PC. They stay until you sign in again.',
    ]);
  });

  it('waits at most 2 s for the sign-out to show, then answers without a message', async () => {
    const { app, bridge } = await signedIn();
    bridge.on('sign_out', () => null);
    const outcome = app.signOut();
    await settle();
    vi.advanceTimersByTime(2_000);
    expect(await outcome).toBe(true);
    expect(app.toasts).toEqual([]);
    expect(bridge.calls.some((call) => call.args.method === 'clearAccount')).toBe(false);
  });
});

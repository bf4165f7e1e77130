// The controller's side of live editing: the editor of the signed-in account and its disposal, the
// held work of a deck being left, the retired decks and the drafts kept for them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState, type LiveSupport } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import { StoreFailed, type DraftInput } from '../src/live/store';
import { flow_buttons, flow_text, RetireFlow } from '../src/sharing/retire_flow.svelte';
import { FakeBridge } from './fake_bridge';
import { ACCOUNT, DOC, LEAF_A, isLive, settle, type, until, world } from './live/live_kit';

const m = messages('en').sharing;
const REMOTE = DOC.split('/')[0];
const SIGNED_IN: AccountState = { state: 'signed_in', account: { id: ACCOUNT } };

type Pages = Record<string, unknown>;

/** A started controller signed in as the live kit's account, with deck "d" shared live as
 * `REMOTE`; the retired-deck pages answer from `pages` by their cursor ("first" without one). */
async function liveApp(options: { pages?: Pages; checks?: unknown[]; live?: Partial<LiveSupport> | null } = {}) {
  const w = world();
  const pages = options.pages ?? { first: { items: [], next: null } };
  const checks = [...(options.checks ?? [])];
  const cursors: unknown[] = [];
  const bridge = new FakeBridge()
    .on('library', () => ({ decks: [{ id: 'd', title: 'Verbs', language: 'es' }] }))
    .on('settings', () => ({ language: 'en', languages: ['en'], library: '/lib' }))
    .on('account', () => SIGNED_IN)
    .on('updates', () => ({ state: 'idle' }))
    .on('installation', () => ({ version: '0.6.27', unread: false }))
    .on('shared_link_pending', () => null)
    .on('install_update', () => null)
    .on('sharing_request', (args) => {
      const input = (args.input ?? {}) as { before?: unknown };
      switch (args.action) {
        case 'view':
          return { state: 'shared', role: 'edit', owner: { name: 'Mina' }, remote: REMOTE, live: true };
        case 'incoming':
          return [];
        case 'retired': {
          cursors.push(input.before);
          // A reader that never stops fails here instead of hanging the test.
          if (cursors.length > 10) throw { code: 'invalid', message: 'Too many pages.' };
          return pages[input.before === undefined ? 'first' : String(input.before)];
        }
        case 'retirement-check':
          return checks.shift();
        default:
          throw { code: 'invalid', message: `no ${String(args.action)}` };
      }
    });
  const live: LiveSupport | null =
    options.live === null ? null : { store: () => w.store, sockets: () => w.service.open, locks: w.locks, ...options.live };
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'], live });
  const stop = app.start();
  await settle(Promise.resolve());
  await settle(app.refreshSharing());
  cursors.length = 0;
  return { app, bridge, w, cursors, stop };
}

const withheld = (text: string): DraftInput => ({
  generation: 'g1',
  leaf: LEAF_A,
  text,
  base: '',
  server: null,
  reason: 'withheld',
  code: null,
  automatic: false,
});

const retiredItem = (remote: string, account = ACCOUNT) => ({
  deck: `local-${remote}`,
  remote,
  account,
  action: 'leave',
  title: 'Old deck',
  copy: true,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the live editor of the signed-in account', () => {
  it.each([
    { name: 'a deck that is not shared', deck: 'x', shared: { live: true, remote: REMOTE }, account: SIGNED_IN, support: true },
    { name: 'a shared deck not edited live', deck: 'd', shared: { live: false, remote: REMOTE }, account: SIGNED_IN, support: true },
    { name: 'a shared deck without a remote', deck: 'd', shared: { live: true, remote: null }, account: SIGNED_IN, support: true },
    { name: 'nobody signed in', deck: 'd', shared: { live: true, remote: REMOTE }, account: { state: 'signed_out' }, support: true },
    { name: 'no live support', deck: 'd', shared: { live: true, remote: REMOTE }, account: SIGNED_IN, support: false },
  ])('is none for $name', async ({ deck, shared, account, support }) => {
    const { app } = await liveApp({ live: support ? {} : null });
    app.shared = [{ deck: 'd', role: 'edit', owner: 'Mina', ...shared }];
    app.account = account;
    expect(app.liveFor(deck)).toBeNull();
  });

  it('is one editor per account, and none once it could not start', async () => {
    const { app } = await liveApp({ live: { locks: null } });
    const first = app.liveFor('d');
    expect(first?.remote).toBe(REMOTE);
    expect(app.liveFor('d')?.editor).toBe(first!.editor);
    expect(await first!.editor.show(DOC)).toBeNull();
    expect(app.liveFor('d')).toBeNull();
  });

  it.each([
    { name: 'another account signs in', state: { state: 'signed_in', account: { id: 'acct-2' } }, closes: true },
    { name: 'the account signs out', state: { state: 'signed_out' }, closes: true },
    { name: 'the account state fails', state: { state: 'failed', code: 'credential-storage' }, closes: true },
    { name: 'the account state is loading', state: { state: 'loading' }, closes: false },
    { name: 'the same account goes offline', state: { state: 'offline', account: { id: ACCOUNT } }, closes: false },
  ])('when $name, closes the editor: $closes', async ({ state, closes }) => {
    const { app, bridge, w } = await liveApp();
    const live = app.liveFor('d')!;
    const card = (await settle(live.editor.show(DOC)))!;
    await until(card, isLive);
    expect(w.locks.held.size).toBe(1);

    bridge.deliver('account-changed', state);
    await vi.advanceTimersByTimeAsync(1000);
    const socket = w.service.sockets.at(-1)!;
    if (closes) {
      expect(card.snapshot.status.state).toBe('closed');
      expect(live.editor.shown).toBeNull();
      expect(socket.closedWith).toEqual({ code: 1000, reason: 'closed' });
      expect(w.locks.held.size).toBe(0);
    } else {
      expect(live.editor.shown).toBe(card);
      expect(socket.closedWith).toBeNull();
    }
  });

  it('closes the editor before counting unsent work and before signing out', async () => {
    const { app, bridge, w } = await liveApp();
    const card = (await settle(app.liveFor('d')!.editor.show(DOC)))!;
    await until(card, isLive);
    w.service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    type(card, LEAF_A, 'unsent');
    const check = await settle(app.signOutCheck());
    expect(card.snapshot.status.state).toBe('closed');
    expect(check?.unsent).toBe(1);

    const again = (await settle(app.liveFor('d')!.editor.show(DOC)))!;
    let stateAtSignOut = '';
    bridge.on('sign_out', () => {
      stateAtSignOut = again.snapshot.status.state;
      bridge.deliver('account-changed', { state: 'signed_out' });
      return null;
    });
    expect(await settle(app.signOut())).toBe(true);
    expect(stateAtSignOut).toBe('closed');
  });

  it('makes a new editor for the account that signed in next', async () => {
    const { app, bridge } = await liveApp();
    const before = app.liveFor('d')!.editor;
    bridge.deliver('account-changed', { state: 'signed_in', account: { id: 'acct-2' } });
    const after = app.liveFor('d');
    expect(after?.editor).toBeDefined();
    expect(after!.editor).not.toBe(before);
  });

  it('cancels a restart when a closed editor could not keep its writes', async () => {
    const { app, bridge, w } = await liveApp();
    const card = (await settle(app.liveFor('d')!.editor.show(DOC)))!;
    await until(card, isLive);
    w.store.failures.set('append', new StoreFailed());
    type(card, LEAF_A, 'lost?');
    await until(card, (s) => s.status.state === 'blocked');
    await settle(app.closeLive());
    app.overlay = { name: 'update' };
    await settle(app.installUpdate());
    expect(app.toasts.map((toast) => toast.message)).toEqual([messages('en').updates.editsNotSaved]);
    expect(bridge.commands()).not.toContain('install_update');
    expect(app.preparingUpdate).toBe(false);
  });

  it('restarts once every editor kept its writes', async () => {
    const { app, bridge } = await liveApp();
    const card = (await settle(app.liveFor('d')!.editor.show(DOC)))!;
    await until(card, isLive);
    type(card, LEAF_A, 'kept');
    app.overlay = { name: 'update' };
    await settle(app.installUpdate());
    expect(app.toasts).toEqual([]);
    expect(bridge.commands()).toContain('install_update');
  });
});

describe('held work of a deck being left', () => {
  it('takes the live branch: closes the editor, sends what it held through a fresh session and checks again', async () => {
    const { app, bridge, w } = await liveApp({
      checks: [
        { changes: 1, drafts: 0, documents: [DOC] },
        { changes: 0, drafts: 0, documents: [] },
      ],
    });
    const card = (await settle(app.liveFor('d')!.editor.show(DOC)))!;
    await until(card, isLive);
    w.service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    type(card, LEAF_A, 'typed offline');
    await settle(Promise.resolve());

    const flow = new RetireFlow(app, 'd', 'leave', true, { role: 'edit', live: true });
    await settle(flow.begin());
    expect(card.snapshot.status.state).toBe('closed');
    expect(flow.unsendable).toBeNull();
    expect(flow_text(flow, m)).toBe(m.unsentSend(1));
    expect(flow_buttons(flow, m).map((button) => button.key)).toEqual(['cancel', 'send']);

    w.service.offline = false;
    await settle(flow.send());
    expect(w.service.text(DOC, LEAF_A)).toBe('typed offline');
    expect(flow.step).toEqual({ name: 'confirm', drafts: 0 });
    expect(bridge.calls.filter((call) => call.args.action === 'retirement-check')).toHaveLength(2);
    // The session that sent the work has stopped and given its instance back.
    expect(w.locks.held.size).toBe(0);
  });

  it('without live support keeps nothing and gives the commands back', async () => {
    const { app } = await liveApp({ live: null });
    const commands = [{ operation: 'op-1', intent: { type: 'command' } }];
    expect(app.liveEditing).toBe(false);
    expect(await app.keepHeld([DOC])).toEqual([]);
    const back = await app.letGoOf([DOC], commands);
    expect(back).toEqual(commands);
    expect(back).not.toBe(commands);
  });
});

describe('retired decks and the drafts kept for them', () => {
  it.each([
    {
      name: 'two pages',
      pages: { first: { items: [retiredItem('r1')], next: 7 }, 7: { items: [retiredItem('r2')], next: null } },
      cursors: [undefined, 7],
      remotes: ['r1', 'r2'],
    },
    {
      name: 'a page that names its own cursor again',
      pages: { first: { items: [retiredItem('r1')], next: 7 }, 7: { items: [retiredItem('r2')], next: 7 } },
      cursors: [undefined, 7],
      remotes: ['r1', 'r2'],
    },
    {
      name: 'pages that cycle back to an earlier cursor',
      pages: {
        first: { items: [retiredItem('r1')], next: 7 },
        7: { items: [retiredItem('r2')], next: 3 },
        3: { items: [retiredItem('r3')], next: 7 },
      },
      cursors: [undefined, 7, 3],
      remotes: ['r1', 'r2', 'r3'],
    },
    {
      name: 'decks of another account and decks shared again',
      pages: { first: { items: [retiredItem('r1', 'acct-9'), retiredItem(REMOTE), retiredItem('r2')], next: null } },
      cursors: [undefined],
      remotes: ['r2'],
    },
  ])('reads $name', async ({ pages, cursors, remotes }) => {
    const { app, cursors: asked } = await liveApp({ pages });
    await settle(app.refreshSharing());
    expect(asked).toEqual(cursors);
    expect(app.retired.map((item) => item.remote)).toEqual(remotes);
  });

  async function withDrafts() {
    const ui = await liveApp({ pages: { first: { items: [retiredItem('r1'), retiredItem('r10')], next: null } } });
    for (const document of ['r1/c1', 'r1/c2', 'r10/c1', 'r2/c1', `${REMOTE}/c1`]) {
      await ui.w.store.keep(ACCOUNT, document, withheld(`text of ${document}`), 1);
    }
    await ui.w.store.keep('acct-9', 'r1/c3', withheld('another account'), 1);
    await settle(ui.app.refreshSharing());
    return ui;
  }

  it('keeps the drafts of retired decks only, and gives those of one deck', async () => {
    const { app } = await withDrafts();
    expect(app.kept.map((draft) => draft.document)).toEqual(['r1/c1', 'r1/c2', 'r10/c1']);
    expect(app.keptFrom('r1').map((draft) => draft.document)).toEqual(['r1/c1', 'r1/c2']);
    expect(app.keptFrom('r2')).toEqual([]);
  });

  it('lets go of a kept draft on this device', async () => {
    const { app, w } = await withDrafts();
    const [first] = app.keptFrom('r1');
    await app.dismissKept(first.id);
    expect(app.keptFrom('r1').map((draft) => draft.document)).toEqual(['r1/c2']);
    expect((await w.store.drafts(ACCOUNT, 'r1/c1')).length).toBe(0);
  });

  it('keeps a draft it could not let go of and says why', async () => {
    const { app, w } = await withDrafts();
    w.store.failures.set('dismiss', new StoreFailed('storage', 'Changes could not be saved on this device.'));
    await app.dismissKept(app.kept[0].id);
    expect(app.kept).toHaveLength(3);
    expect(app.toasts.map(({ message, tone }) => ({ message, tone }))).toEqual([
      { message: 'Changes could not be saved on this device.', tone: 'error' },
    ]);
  });

  it.each([
    { name: 'a page that is not one', answer: { items: 'none', next: null } },
    { name: 'an item without a remote', answer: { items: [{ ...retiredItem('r3'), remote: 3 }], next: null } },
    { name: 'a cursor that is a text', answer: { items: [], next: 'later' } },
  ])('keeps both lists after $name', async ({ answer }) => {
    const ui = await withDrafts();
    ui.bridge.on('sharing_request', (args) => {
      if (args.action === 'retired') return answer;
      if (args.action === 'view') return { state: 'shared', role: 'edit', remote: REMOTE, live: true };
      return [];
    });
    await settle(ui.app.refreshSharing());
    expect(ui.app.retired.map((item) => item.remote)).toEqual(['r1', 'r10']);
    expect(ui.app.kept).toHaveLength(3);
  });

  it('empties both lists once nobody is signed in', async () => {
    const { app, bridge } = await withDrafts();
    bridge.deliver('account-changed', { state: 'signed_out' });
    await settle(app.refreshSharing());
    expect([app.retired, app.kept]).toEqual([[], []]);
  });
});

// The share panel over a fake native side, and its rules: header, body, the offered name, the
// sign-in code and the people with access.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import SharePanel from '../src/sharing/SharePanel.svelte';
import { held_text, offered_name, panel_body, panel_header, people, shown_code } from '../src/sharing/share_panel';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const m = messages('en').sharing;
const ANA: AccountState = { state: 'signed_in', account: { id: 'u1', name: '', email: 'ana@example.com' } };

function open(views: (input: Record<string, unknown>) => unknown, account: AccountState = ANA) {
  const bridge = new FakeBridge().on('sharing_request', (args) => views(args as Record<string, unknown>));
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'es', cards: 12, file: 'Verbs.json' }] } as never;
  app.account = account;
  app.overlay = { name: 'share', deck: 'd' };
  const { target } = mount_component(SharePanel, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const buttons = () => [...target.querySelectorAll('footer button')].map((button) => button.textContent?.trim());
  return { app, bridge, target, buttons };
}

const sharedView = {
  state: 'shared',
  role: 'edit',
  owner: { id: 'u2', name: 'Mina' },
  people: [
    { id: 'u2', name: 'Mina', email: 'mina@example.com', role: 'owner' },
    { id: 'u1', name: 'Ana', role: 'edit', you: true },
  ],
  invites: [{ id: 'i1', email: 'bo@example.com', role: 'study', state: 'failed' }],
  sync: { state: 'saved' },
  leaving: null,
  file_sync: { available: true, enabled: false, token: 't', state: 'off', last_shared: null },
};

describe('the share panel', () => {
  it('starts sharing a local deck under the trimmed name', async () => {
    let started = false;
    const { bridge, target, buttons } = open((args) => {
      if (args.action === 'start') started = true;
      return started ? { ...sharedView, role: 'owner', people: [], invites: [] } : { state: 'local' };
    });
    await settle();
    expect(target.querySelector('h2')?.textContent).toBe('Share “Verbs”');
    expect(target.textContent).toContain('Its 12 cards, with their words, notes and examples.');
    const field = target.querySelector('[data-share-name]') as HTMLInputElement;
    expect(field.value).toBe('ana');
    field.value = '  Ana P  ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(buttons()).toEqual(['Cancel', 'Start sharing']);
    (target.querySelector('[data-share-start]') as HTMLButtonElement).click();
    await settle();
    const start = bridge.calls.find((call) => call.args.action === 'start');
    expect(start?.args.input).toEqual({ display_name: 'Ana P' });
    expect(target.textContent).toContain(m.sharedNow);
  });

  it('shows the people with access and hosts the file-sharing section for a shared deck', async () => {
    const { target, buttons } = open(() => sharedView);
    await settle();
    const rows = [...target.querySelectorAll('[data-share-people] li')].map((li) => li.querySelector('.who')?.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual([
      'Mina mina@example.com',
      'Ana (you)',
      'bo@example.com Couldn’t send the invite',
    ]);
    const roles = [...target.querySelectorAll('[data-share-people] .role')].map((node) => node.textContent);
    expect(roles).toEqual(['Owner', 'Can edit']);
    expect(target.textContent).toContain('Only Mina can change who has access.');
    expect(target.querySelector('[data-file-sync-section]')).not.toBeNull();
    expect(buttons()).toEqual(['Leave deck', 'Done']);
  });

  it('closes when the library folder changes', async () => {
    const { app } = open(() => sharedView);
    await settle();
    app.library = { folder: '/elsewhere', decks: [] } as never;
    flushSync();
    expect(app.overlay).toBeNull();
  });
});

describe('share panel rules', () => {
  it.each([
    ['no view, no error', null, null, true, 'waiting'],
    ['failed first read', null, 'Offline', true, 'error'],
    ['local, signed out', { state: 'local' }, null, false, 'sign-in'],
    ['local, signed in', { state: 'local' }, null, true, 'start'],
    ['shared, failed re-read', { state: 'shared' }, 'Offline', true, 'shared'],
  ] as const)('%s shows %s', (_name, view, error, known, body) => {
    expect(panel_body(view, error, known)).toBe(body);
  });

  it.each([
    [{ state: 'local' }, false, { eyebrow: 'Start sharing', title: 'Sign in to share' }],
    [{ state: 'local' }, true, { eyebrow: 'Start sharing', title: 'Share “Verbs”' }],
    [{ state: 'shared' }, false, { eyebrow: 'Share', title: 'Share “Verbs”' }],
    [null, false, { eyebrow: 'Start sharing', title: 'Share “Verbs”' }],
  ] as const)('header of %o, account known %s', (view, known, header) => {
    expect(panel_header(view, known, 'Verbs', m)).toEqual(header);
  });

  it.each([
    [{ state: 'signed_in', account: { id: 'u', name: ' Ana ', email: 'a@b.c' } }, 'Ana'],
    [{ state: 'signed_in', account: { id: 'u', name: '', email: 'ana.p@b.c' } }, 'ana.p'],
    [{ state: 'signed_in', account: { id: 'u' } }, ''],
  ] as const)('offers %o as %j', (account, name) => {
    expect(offered_name(account as AccountState)).toBe(name);
  });

  it.each([
    ['ABCDEFGH', 'ABCD–EFGH'],
    ['ABCD-EFGH', 'ABCD–EFGH'],
    ['ABC', 'ABC'],
  ])('code %s reads %s', (code, shown) => {
    expect(shown_code(code)).toBe(shown);
  });

  it('shows photos only while the learner holds a role', () => {
    const view = { people: [{ id: 'u2', presence_key: 'p2', name: 'Mina', role: 'owner', photo: 4 }] };
    expect(people({ ...view, role: 'edit' }, m)[0]).toMatchObject({ id: 'p2', photo: 4, role: 'Owner' });
    expect(people({ ...view, role: null }, m)[0].photo).toBeNull();
  });

  it.each([
    ['confirming', 'stop', m.heldConfirming('stop')],
    ['path-occupied', 'leave', m.heldPathOccupied],
    ['unsent', 'leave', m.heldUnsent('leave')],
    ['kept', 'stop', 'Stopping sharing…'],
  ])('held %s for %s', (state, action, text) => {
    expect(held_text(state, action, m)).toBe(text);
  });
});

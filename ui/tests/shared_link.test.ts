// Shared-deck and invitation links: which texts are accepted and what they point at, and the
// overlay that checks a pasted link and opens the deck once access exists.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { parse_shared_link } from '../src/lib/shared_link';
import SharedLinkOverlay from '../src/sharing/SharedLinkOverlay.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const ID = '0b7c6f6e-5a43-4d41-9c1f-3f3f5b0e1a11';
const SITE = 'https://fernwick.app';

describe('accepted shared links', () => {
  it.each([
    ['a deck in the query', `${SITE}/shared/?deck=${ID}`, { kind: 'decks', id: ID }],
    ['the Japanese locale segment', `${SITE}/ja/shared/?deck=${ID}`, { kind: 'decks', id: ID }],
    ['the German locale segment', `${SITE}/de/shared/?deck=${ID}`, { kind: 'decks', id: ID }],
    ['an invitation in the query', `${SITE}/shared/?invite=${ID}`, { kind: 'invites', id: ID }],
    ['an invitation in the fragment', `${SITE}/ko/shared/#invite=${ID}`, { kind: 'invites', id: ID }],
    ['surrounding white space', `  ${SITE}/shared/?deck=${ID}\n`, { kind: 'decks', id: ID }],
    ['a locale outside the six', `${SITE}/it/shared/?deck=${ID}`, null],
    ['a query and a fragment', `${SITE}/shared/?deck=${ID}#invite=${ID}`, null],
    ['a deck in the fragment', `${SITE}/shared/#deck=${ID}`, null],
    ['the nil UUID', `${SITE}/shared/?deck=00000000-0000-0000-0000-000000000000`, null],
    ['an upper-case UUID', `${SITE}/shared/?deck=${ID.toUpperCase()}`, null],
    ['two parameters', `${SITE}/shared/?deck=${ID}&invite=${ID}`, null],
    ['another parameter name', `${SITE}/shared/?card=${ID}`, null],
    ['another site', `https://example.org/shared/?deck=${ID}`, null],
    ['a user name', `https://ann@fernwick.app/shared/?deck=${ID}`, null],
    ['a path without the closing slash', `${SITE}/shared?deck=${ID}`, null],
    ['no URL at all', 'fernwick shared deck', null],
    ['2049 characters', `${SITE}/shared/?deck=${ID}`.padEnd(2049, ' '), null],
  ])('%s', (_name, text, target) => {
    expect(parse_shared_link(text)).toEqual(target);
  });

  it('takes a link of exactly 2048 characters once trimmed', () => {
    expect(parse_shared_link(`${SITE}/shared/?deck=${ID}`.padEnd(2048, ' '))).toEqual({ kind: 'decks', id: ID });
  });
});

const ANA: AccountState = { state: 'signed_in', account: { id: 'u1' } };

function overlay(view: () => unknown, url?: string) {
  const bridge = new FakeBridge()
    .on('library', () => ({ folder: '/lib', decks: [{ id: 'local-d', title: 'Kanji', language: 'ja' }] }))
    .on('deck', () => ({ summary: {}, cards: [] }))
    .on('sharing_request', (args) =>
      args.action === 'incoming'
        ? []
        : args.action === 'access-status'
          ? { remote: ID, state: 'member', role: 'study', context: 'ctx' }
          : view(),
    );
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { folder: '/lib', decks: [{ id: 'local-d', title: 'Kanji', language: 'ja' }] } as never;
  app.account = ANA;
  app.overlay = { name: 'shared-link', url };
  const { target } = mount_component(SharedLinkOverlay, { props: { url }, context: app_context(app) });
  flushSync();
  const input = () => target.querySelector<HTMLInputElement>('[data-shared-link-input]');
  const type = (text: string) => {
    input()!.value = text;
    input()!.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const submit = () => {
    target.querySelector('form')!.requestSubmit();
    flushSync();
  };
  return { app, bridge, target, input, type, submit };
}

describe('the open-shared-link overlay', () => {
  it('refuses a link from elsewhere and clears the note on typing', () => {
    const ui = overlay(() => null);
    ui.type(`${SITE}/it/shared/?deck=${ID}`);
    ui.submit();
    expect(ui.target.querySelector('[role="alert"]')?.textContent).toBe('Use a shared-deck link from fernwick.app.');
    ui.type(`${SITE}/shared/?deck=${ID}`);
    expect(ui.target.querySelector('[role="alert"]')).toBeNull();
  });

  it('opens a listed invitation in the invitation overlay', () => {
    const ui = overlay(() => null, `${SITE}/shared/#invite=${ID}`);
    ui.app.incoming = [{ id: ID }];
    ui.submit();
    expect(ui.app.overlay).toEqual({ name: 'invite', invite: ID });
  });

  it('waits while the approved deck is not here yet, then opens its page', async () => {
    let here = false;
    const ui = overlay(
      () => (here ? { state: 'shared', role: 'study', remote: ID, sync: { state: 'saved' } } : { state: 'local' }),
      `${SITE}/ja/shared/?deck=${ID}`,
    );
    ui.submit();
    expect(ui.target.querySelector('[data-shared-link-accepted]')).not.toBeNull();
    await settle();
    ui.target.querySelector<HTMLButtonElement>('[data-access-open]')!.click();
    await settle();
    expect(ui.target.querySelector('[data-shared-link-message]')?.textContent).toBe(
      'Access is approved. The deck is still downloading; try opening it again in a moment.',
    );
    here = true;
    ui.target.querySelector<HTMLButtonElement>('[data-access-open]')!.click();
    await settle();
    expect(ui.app.route).toEqual({ name: 'deck', id: 'local-d' });
    expect(ui.app.overlay).toBeNull();
  });

  it('returns to the form when another account signs in', () => {
    const ui = overlay(() => null, `${SITE}/shared/?deck=${ID}`);
    ui.submit();
    expect(ui.input()).toBeNull();
    ui.app.account = { state: 'signed_in', account: { id: 'u2' } };
    ui.app.accountSession += 1;
    flushSync();
    expect(ui.input()?.value).toBe(`${SITE}/shared/?deck=${ID}`);
  });

  it('closes when the library folder changes', () => {
    const ui = overlay(() => null);
    ui.app.library = { folder: '/elsewhere', decks: [] } as never;
    flushSync();
    expect(ui.app.overlay).toBeNull();
  });
});

// The deck page's first lines about a shared deck: the owner line, the sync status and the
// study-only note, as words and as drawn over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import DeckSharingStatus from '../src/sharing/DeckSharingStatus.svelte';
import { owner_line, sync_line } from '../src/sharing/deck_sharing';
import { FakeBridge } from './fake_bridge';
import { mount_component } from './mounting';

const m = messages('en').sharing;
const OWNER = { id: 'u-owner', name: 'Mina Park', photo: 3 };

function view(over: Record<string, unknown> = {}) {
  return { state: 'shared', role: 'edit', owner: OWNER, people: [{}, {}, {}], sync: { state: 'saved' }, leaving: null, ...over };
}

describe('owner line', () => {
  const cases: [string, Record<string, unknown>, unknown][] = [
    ['owner alone', view({ role: 'owner', people: [{}] }), { kind: 'you', text: 'Shared by you · only you so far' }],
    ['owner with others', view({ role: 'owner' }), { kind: 'you', text: 'Shared by you · 3 people have access' }],
    [
      'editor',
      view(),
      { kind: 'owner', id: 'u-owner', name: 'Mina Park', photo: 3, text: 'Shared by Mina Park', tag: 'You can edit' },
    ],
    [
      'studying member',
      view({ role: 'study' }),
      { kind: 'owner', id: 'u-owner', name: 'Mina Park', photo: 3, text: 'Shared by Mina Park', tag: 'You can study' },
    ],
    [
      'access ended: initials only, no role',
      view({ role: null }),
      { kind: 'owner', id: 'u-owner', name: 'Mina Park', photo: null, text: 'Shared by Mina Park', tag: null },
    ],
    ['owner without a name', view({ owner: { id: 'u', name: '' } }), null],
    ['not shared', view({ state: 'local' }), null],
  ];
  it.each(cases)('%s', (_name, given, expected) => {
    expect(owner_line(given, m)).toEqual(expected);
  });
});

describe('sync status', () => {
  const cases: [Record<string, unknown>, unknown][] = [
    [{ state: 'saved' }, { state: 'saved', text: 'Saved', tip: null, alert: null }],
    [{ state: 'saving' }, { state: 'saving', text: 'Saving…', tip: null, alert: null }],
    [{ state: 'offline', message: 'No network' }, { state: 'offline', text: 'Saved on this PC · waiting to sync', tip: 'No network', alert: null }],
    [{ state: 'reconnecting' }, { state: 'reconnecting', text: 'Reconnecting…', tip: null, alert: null }],
    [{ state: 'signed_out' }, { state: 'signed_out', text: 'Sign in to sync', tip: null, alert: null }],
    [{ state: 'error', message: 'Quota full' }, { state: 'error', text: 'Not synced', tip: 'Quota full', alert: 'Quota full' }],
    [{ state: 'error' }, { state: 'error', text: 'Not synced', tip: null, alert: null }],
    [{ state: 'toString' }, null],
    [{}, null],
  ];
  it.each(cases)('%o', (sync, expected) => {
    expect(sync_line(view({ sync }), m)).toEqual(expected);
  });
});

describe('the drawn lines', () => {
  function draw(given: Record<string, unknown>) {
    const bridge = new FakeBridge();
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    const { target } = mount_component(DeckSharingStatus, { props: { view: given }, context: app_context(app) });
    flushSync();
    return target;
  }

  it('tells a studying member that the deck cannot be edited', () => {
    const target = draw(view({ role: 'study' }));
    expect(target.querySelector('[data-deck-study-only]')?.textContent).toBe('You can study this deck, but can’t edit it.');
    expect(target.querySelector('[data-deck-role]')?.textContent).toBe('You can study');
  });

  it('shows a sync failure as text, never as markup', () => {
    const message = '<img src=x onerror="alert(1)">';
    const target = draw(view({ sync: { state: 'error', message } }));
    const alert = target.querySelector('[data-deck-sync-error]');
    expect(alert?.textContent).toBe(message);
    expect(target.querySelector('img[src="x"]')).toBeNull();
    expect(target.querySelector('[data-deck-sync]')?.getAttribute('title')).toBe(message);
    expect(target.querySelector('[data-deck-study-only]')).toBeNull();
  });
});

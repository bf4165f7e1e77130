// The share panel's file-sharing section: switching, and what a failed switch leaves shown.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import FileSharingSection from '../src/review/FileSharingSection.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component } from './mounting';

function view(sync: Record<string, unknown> = {}, over: Record<string, unknown> = {}) {
  return {
    state: 'shared',
    role: 'edit',
    leaving: null,
    sync: { state: 'saved' },
    file: null,
    review: null,
    file_sync: { available: true, enabled: true, token: 't1', state: 'watching', last_shared: null, ...sync },
    ...over,
  };
}

const tick = () => new Promise((done) => setTimeout(done, 0));

function draw(given: Record<string, unknown>, answers: { sync: () => unknown; view: () => unknown }) {
  const bridge = new FakeBridge().on('sharing_request', (args) => (args.action === 'file-sync' ? answers.sync() : answers.view()));
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  const { target } = mount_component(FileSharingSection, {
    props: { deck: 'd', view: given, file: 'Spanish.json', reload: () => {} },
    context: app_context(app),
  });
  flushSync();
  const line = () => target.querySelector('[data-deck-file-sync]');
  const error = () => target.querySelector('[data-file-sync-error]')?.textContent ?? null;
  const flip = () => (target.querySelector('[role="switch"]') as HTMLButtonElement).click();
  return { bridge, target, line, error, flip };
}

describe('file-sharing section', () => {
  it('is not shown when file sharing is neither available nor on', () => {
    const { target } = draw(view({ available: false, enabled: false }), { sync: () => null, view: () => null });
    expect(target.querySelector('[data-file-sync-section]')).toBeNull();
  });

  it('hides the line at once when switched off and brings it back with the error when that failed', async () => {
    let fail!: (error: unknown) => void;
    const { bridge, line, error, flip } = draw(view(), {
      sync: () => new Promise((_, reject) => (fail = reject)),
      view: () => view(),
    });
    expect(line()).not.toBeNull();
    flip();
    flushSync();
    expect(line()).toBeNull();
    expect(bridge.calls[0].args.input).toEqual({ enabled: false, token: 't1' });
    fail({ code: 'io', message: 'The setting could not be written.' });
    await tick();
    await tick();
    flushSync();
    expect(line()).not.toBeNull();
    expect(error()).toBe('The setting could not be written.');
  });

  it.each([
    ['a stale token', view({ token: 't2' }), 'This was changed on this PC meanwhile. It’s shown as it is now.'],
    ['a new view with the wanted value', view({ enabled: false, token: null, state: 'off' }), null],
  ])('explains a failed switch with %s', async (_, fresh, message) => {
    const { error } = draw(view(), {
      sync: () => Promise.reject({ code: 'conflict', message: 'stale' }),
      view: () => fresh,
    });
    (document.querySelector('[role="switch"]') as HTMLButtonElement).click();
    await tick();
    await tick();
    flushSync();
    expect(error()).toBe(message);
  });
});

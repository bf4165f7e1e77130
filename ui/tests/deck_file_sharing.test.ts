// The deck page's lines about a shared deck's file, mounted over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import DeckFileSharing from '../src/review/DeckFileSharing.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component } from './mounting';

function view(over: Record<string, unknown> = {}) {
  return {
    state: 'shared',
    role: 'edit',
    leaving: null,
    sync: { state: 'saved' },
    file: null,
    review: null,
    file_sync: { available: true, enabled: false, token: null, state: 'off', last_shared: null },
    ...over,
  };
}

function operation(over: Record<string, unknown> = {}) {
  return {
    operation_id: 'op',
    state: 'confirming',
    attempts: 2,
    operations: 2,
    receipt: null,
    refusal: null,
    details: null,
    automatic: false,
    pending: true,
    ...over,
  };
}

function draw(given: Record<string, unknown>) {
  const bridge = new FakeBridge().on('sharing_request', () => operation());
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  let reloads = 0;
  const { target } = mount_component(DeckFileSharing, {
    props: { deck: 'd', view: given, file: 'Decks/Spanish.json', reload: () => (reloads += 1) },
    context: app_context(app),
  });
  flushSync();
  const texts = () => target.textContent?.replace(/\s+/g, ' ').trim() ?? '';
  const buttons = () => [...target.querySelectorAll('button')].map((button) => button.textContent?.trim());
  return { app, bridge, target, texts, buttons, reloads: () => reloads };
}

describe('the deck page file lines', () => {
  it('explains a held differing file and opens its review', () => {
    const { app, target, texts } = draw(view({ file: { state: 'held', reason: 'differs' } }));
    expect(texts()).toContain(
      'This deck’s file was changed outside Fernwick, so it’s left as it is and isn’t updated. Studying and editing in Fernwick aren’t affected.',
    );
    (target.querySelector('[data-deck-review]') as HTMLButtonElement).click();
    expect(app.overlay).toEqual({ name: 'review', deck: 'd', source: { source: 'mirror' } });
  });

  it('offers the previous copy of a cleaned-up publication', () => {
    const { buttons } = draw(view({ file: { state: 'held', reason: 'cleanup', publication: 'p1' } }));
    expect(buttons()).toEqual(['Review that copy']);
  });

  it('shows a review confirming after its first attempt with stop and retry', async () => {
    const { bridge, target, texts, buttons, reloads } = draw(view({ review: operation() }));
    expect(texts()).toContain(
      'Changes from this deck’s file are waiting for fernwick.app to confirm them. Fernwick keeps trying. Editing waits until they’re confirmed.',
    );
    expect(buttons()).toEqual(['Stop trying…', 'Try again now']);
    (target.querySelectorAll('button')[1] as HTMLButtonElement).click();
    await new Promise((done) => setTimeout(done, 0));
    expect(bridge.calls.map((call) => call.args.action)).toEqual(['review-retry']);
    expect(reloads()).toBe(1);
  });

  it('offers no retry on the first attempt', () => {
    const { buttons, texts } = draw(view({ review: operation({ attempts: 1 }) }));
    expect(texts()).toContain('Applying changes from this deck’s file…');
    expect(buttons()).toEqual(['Stop trying…']);
  });

  it('shows a settled review until it is dismissed, but not an automatic complete one', () => {
    const settled = operation({ state: 'complete', pending: false, receipt: { applied: 3 } });
    expect(draw(view({ review: settled })).texts()).toContain(
      '3 changes from this deck’s file were applied. They’re in the shared deck.',
    );
    expect(draw(view({ review: { ...settled, automatic: true } })).buttons()).toEqual([]);
  });

  it('shows the file-sync line only while it is on', () => {
    const on = { available: true, enabled: true, token: 't', state: 'watching', last_shared: { changes: 1, at: Date.now() } };
    const { texts } = draw(view({ file_sync: on }));
    expect(texts()).toContain('Spanish.json · Watching the file for changes');
    expect(texts()).toContain('Shared 1 change');
    expect(draw(view()).target.querySelector('[data-deck-file-sync]')).toBeNull();
  });
});

// The file review dialog mounted over a fake native side: what it shows and which buttons it
// leaves for a comparison that reads, stalls, applies and is closed.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import ReviewDialog from '../src/review/ReviewDialog.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle, unmount_component } from './mounting';

type Answer = (input: Record<string, unknown>) => unknown;

function row(id: string, over: Record<string, unknown> = {}) {
  return { id, change: 'edit', front: `front ${id}`, status: 'eligible', reason: null, selected: true, ...over };
}

function page(items: unknown[], over: Record<string, unknown> = {}) {
  return {
    token: 'tok',
    items,
    next: null,
    editable: true,
    total: items.length,
    file: 'Spanish.json',
    metadata_changed: false,
    format_changed: false,
    order_changed: false,
    direction_changed: false,
    ...over,
  };
}

function status(over: Record<string, unknown> = {}) {
  return {
    operation_id: 'op',
    state: 'confirming',
    attempts: 1,
    operations: 2,
    receipt: null,
    refusal: null,
    details: null,
    automatic: false,
    ...over,
  };
}

function open(answers: Record<string, Answer>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const answer = answers[args.action as string];
    return answer ? answer((args.input ?? {}) as Record<string, unknown>) : null;
  });
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [{ id: 'd', title: 'Spanish', language: 'es' }] };
  app.overlay = { name: 'review', deck: 'd', source: { source: 'mirror' } };
  const { target, instance } = mount_component(ReviewDialog, { props: { deck: 'd', source: { source: 'mirror' } }, context: app_context(app) });
  flushSync();
  const actions = () => bridge.calls.map((call) => call.args.action);
  const buttons = () => [...target.querySelectorAll('footer button')].map((button) => button.textContent?.trim());
  const views = () => actions().filter((action) => action === 'view');
  return { app, target, actions, buttons, views, instance };
}

function text(target: HTMLElement, selector: string): string {
  return target.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

describe('the review dialog', () => {
  it('shows the comparison, applies the chosen changes and tells when both are in', async () => {
    const { target, buttons } = open({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: null }),
      'review-apply': () => status({ state: 'complete', receipt: { applied: 2 } }),
    });
    await settle();
    expect(text(target, 'h2')).toBe('Changes in the file · Spanish');
    expect(text(target, '[data-review-summary]')).toBe('2 changes in the file 2 chosen');
    expect(buttons()).toEqual(['Close', 'Apply 2 changes Ctrl ↵']);
    (target.querySelector('[data-review-apply]') as HTMLButtonElement).click();
    await settle();
    expect(text(target, '[data-review-message]')).toBe('Applied. Both changes are in the shared deck.');
    expect(buttons()).toEqual(['Compare again', 'Close']);
  });

  it('stops reading at a page repeating its offset and leaves only closing and comparing again', async () => {
    const { target, buttons, actions } = open({
      'review-file': () => page([row('a'), row('b')], { total: 5, next: 2 }),
      'review-page': ({ offset }) => page([row(`n${offset as number}`)], { total: 5, next: offset }),
    });
    await settle();
    expect(actions().filter((action) => action === 'review-page')).toHaveLength(1);
    expect(buttons()).toEqual(['Close', 'Compare again']);
  });

  it('shows 200 more rows for each "Show more"', async () => {
    const items = Array.from({ length: 450 }, (_, i) => row(`c${i}`));
    const { target } = open({ 'review-file': () => page(items) });
    await settle();
    const count = () => target.querySelectorAll('[data-review-row]').length;
    const more = () => (target.querySelector('[data-review-more]') as HTMLButtonElement | null)?.click();
    expect(count()).toBe(200);
    more();
    flushSync();
    expect(count()).toBe(400);
    more();
    flushSync();
    expect(count()).toBe(450);
    expect(target.querySelector('[data-review-more]')).toBeNull();
  });

  it('renders service texts as text', async () => {
    const { target } = open({
      'review-file': () => page([row('a', { front: '<img src=x onerror=alert(1)>' })], { file: '<b>deck</b>.json' }),
    });
    await settle();
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('[data-review-rows] b')).toBeNull();
    expect(text(target, '[data-review-file]')).toBe('<b>deck</b>.json');
  });

  it('shows the running operation, never a failure, when the apply times out while the service confirms', async () => {
    let current: unknown = null;
    const { app, target, buttons, views } = open({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: current }),
      'review-apply': () => {
        current = status({ attempts: 1 });
        return Promise.reject({ code: 'offline', message: 'timed out' });
      },
    });
    await settle();
    (target.querySelector('[data-review-apply]') as HTMLButtonElement).click();
    await settle();
    expect(text(target, '[data-review-message]')).toBe('Applying 2 changes…');
    expect(buttons()).toEqual(['Close', 'Stop trying…', 'Try again now']);

    // The service tries again: the dialog follows the sharing state, once per change of it.
    current = status({ attempts: 2 });
    const reads = views().length;
    app.sharingRevision += 1;
    await settle();
    expect(text(target, '[data-review-message]')).toBe('Waiting for fernwick.app to confirm. Fernwick keeps trying.');
    expect(views().length - reads).toBe(1);
  });

  it('sends "review-close" when closed while the comparison is still read', async () => {
    let answer!: (value: unknown) => void;
    const { instance, actions } = open({ 'review-file': () => new Promise((done) => (answer = done)) });
    await settle();
    unmount_component(instance);
    answer(page([row('a')]));
    await settle();
    expect(actions()).toContain('review-close');
    expect(actions()).not.toContain('review-cancel');
  });
});

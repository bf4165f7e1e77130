// The photo button and the photo overlay over a fake native side: the footers the learner sees
// through a removal whose answer was lost, a picture chosen, placed and saved, and the toasts of
// changes that settle while no overlay looks.
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../../src/components/context';
import { NativeBackend } from '../../src/lib/backend';
import { AppController } from '../../src/lib/controller.svelte';
import { WindowFrame } from '../../src/lib/frame.svelte';
import PhotoButton from '../../src/profile/PhotoButton.svelte';
import PhotoOverlay from '../../src/profile/PhotoOverlay.svelte';
import { FakeBridge } from '../fake_bridge';
import { mount_component } from '../mounting';
import { png } from './pictures';

type Answer = () => unknown;

/** A controller signed in as u1 whose profile requests are answered in turn, per kind; photo
 * reads and requests without an answer left never settle. */
function setup(answers: Partial<Record<'get' | 'save' | 'remove', Answer[]>>) {
  const bridge = new FakeBridge();
  const requests: Record<string, unknown>[] = [];
  bridge.on('profile_request', (args) => {
    const request = args.request as { kind: 'get' | 'save' | 'remove' | 'read' };
    if (request.kind === 'read') return new Promise(() => {});
    requests.push(request);
    const answer = answers[request.kind]?.shift();
    return answer ? answer() : new Promise(() => {});
  });
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.account = { state: 'signed_in', account: { id: 'u1', email: 'ann@example.com', name: 'Ann Lee' } };
  app.photos.follow('u1', 1);
  return { app, requests };
}

const state = (revision: number, photo: number | null) => () => ({ kind: 'state', state: { revision, photo } });
const lost = () => Promise.reject({ code: 'unknown', message: 'It is not known whether your photo change was saved.' });

beforeEach(() => {
  // jsdom draws nothing; the editor copes with a canvas without a context.
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  // jsdom's files cannot give their bytes as a buffer; its file reader can.
  Blob.prototype.arrayBuffer ??= function arrayBuffer(this: Blob) {
    return new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(this);
    });
  };
});

function draw<P extends Record<string, unknown>>(component: never, app: AppController, props?: P): HTMLElement {
  const { target } = mount_component(component, { props: props ?? {}, context: app_context(app) });
  flushSync();
  return target;
}

const buttons = (root: HTMLElement) =>
  [...root.querySelectorAll('footer button')].map((b) => `${b.textContent?.trim()}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`);
const click = (root: HTMLElement, text: string) => {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}" in ${buttons(root).join(', ')}`);
  found.click();
  flushSync();
};
const message = (root: HTMLElement) => root.querySelector('footer .message')?.textContent ?? null;

describe('the photo button', () => {
  it.each([
    { answers: { get: [state(2, null)] }, shown: 'Add a photo' },
    { answers: { get: [state(2, 2)] }, shown: 'Change your photo' },
    { answers: { get: [() => Promise.reject({ code: 'not-found', message: 'no photos' })] }, shown: null },
  ])('reads $shown for the profile', async ({ answers, shown }) => {
    const { app } = setup(answers);
    const opened = vi.fn();
    const root = draw(PhotoButton as never, app, { identity: 'u1', name: 'Ann Lee', onopen: opened });
    await vi.waitFor(() => expect(app.photos.yours?.loading).toBe(false));
    flushSync();
    const button = root.querySelector('button');
    expect(button?.title ?? null).toBe(shown);
    expect(root.querySelector('[role="img"]')?.getAttribute('data-initials')).toBe('AL');
    button?.click();
    expect(opened).toHaveBeenCalledTimes(shown ? 1 : 0);
  });
});

describe('the photo overlay', () => {
  it('asks before removing, shows a lost answer as unknown and sends the same removal again', async () => {
    const { app, requests } = setup({ get: [state(4, 4), state(4, 4)], remove: [lost, state(5, null)] });
    app.overlay = { name: 'photo' };
    const root = draw(PhotoOverlay as never, app);
    await vi.waitFor(() => expect(buttons(root)).toEqual(['Remove photo', 'Choose a picture']));
    click(root, 'Remove photo');
    expect(message(root)).toBe('Remove your photo? People will see your initials instead.');
    click(root, 'Remove');
    await vi.waitFor(() =>
      expect(message(root)).toBe('Whether your photo was removed couldn’t be confirmed. Try again: if it was, nothing more happens.'),
    );
    expect(buttons(root)).toEqual(['Cancel', 'Try again']);
    click(root, 'Try again');
    await vi.waitFor(() => expect(app.overlay).toBeNull());
    expect(requests.slice(2)).toEqual([
      { kind: 'remove', expected_revision: 4 },
      { kind: 'remove', expected_revision: 4 },
    ]);
    expect(app.toasts.map((toast) => toast.message)).toEqual(['Photo removed']);
  });

  it('places a chosen picture with keys, wheel and slider, and sends its own bytes with the crop', async () => {
    const bytes = png(400, 200);
    vi.stubGlobal('createImageBitmap', async () => ({ width: 400, height: 200, close() {} }));
    const { app, requests } = setup({ get: [state(1, null), state(1, null)], save: [state(2, 2)] });
    app.overlay = { name: 'photo' };
    const root = draw(PhotoOverlay as never, app);
    await vi.waitFor(() => expect(buttons(root)).toEqual(['Choose a picture']));
    const input = root.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.accept).toBe('image/jpeg,image/png,image/webp');
    Object.defineProperty(input, 'files', { value: [new File([bytes as BlobPart], 'me.png')], configurable: true });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => expect(buttons(root)).toEqual(['Choose another', 'Cancel', 'Save photo']));

    const stage = root.querySelector<HTMLCanvasElement>('[aria-label="Position of your photo"]')!;
    const slider = root.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max, slider.value, slider.disabled]).toEqual(['100', '313', '100', false]);
    const view = () => ({ ...app.photos.yours!.view! });
    stage.dispatchEvent(new KeyboardEvent('keydown', { key: '+', bubbles: true }));
    expect(view().zoom).toBeCloseTo(1.1);
    stage.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', shiftKey: true, bubbles: true }));
    expect(view().cx).toBeCloseTo(200 + 0.1 * (200 / 1.1));
    stage.dispatchEvent(new KeyboardEvent('keydown', { key: '0', ctrlKey: true, bubbles: true }));
    expect(view().zoom).toBeCloseTo(1.1);
    stage.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, cancelable: true, bubbles: true }));
    expect(view().zoom).toBeCloseTo(1.1 * Math.exp(0.15));
    slider.value = '200';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    expect(view().zoom).toBe(2);
    stage.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();

    click(root, 'Save photo');
    await vi.waitFor(() => expect(app.overlay).toBeNull());
    const sent = requests[2] as { crop: unknown; image: string; expected_revision: number };
    expect(sent.expected_revision).toBe(1);
    expect(sent.crop).toEqual({ x: 149, y: 50, size: 100 });
    expect(Uint8Array.from(atob(sent.image), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(app.toasts.map((toast) => toast.message)).toEqual(['Photo saved']);
    vi.unstubAllGlobals();
  });

  it('refuses a picture that is not one, and says why, before anything is sent', async () => {
    const { app, requests } = setup({ get: [state(1, null), state(1, null)] });
    app.overlay = { name: 'photo' };
    const root = draw(PhotoOverlay as never, app);
    await vi.waitFor(() => expect(buttons(root)).toEqual(['Choose a picture']));
    const input = root.querySelector<HTMLInputElement>('input[type="file"]')!;
    Object.defineProperty(input, 'files', { value: [new File(['GIF89a'], 'moving.gif')], configurable: true });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => expect(message(root)).toBe('That file isn’t a JPEG, PNG or WebP picture.'));
    expect(requests.map((request) => request.kind)).toEqual(['get', 'get']);
  });
});

describe('changes that settle while no overlay looks', () => {
  it('end in a toast that points back to the photo', async () => {
    const { app } = setup({ get: [state(3, 3)], remove: [() => Promise.reject({ code: 'busy', message: 'Photos are loading.' })] });
    await vi.waitFor(() => expect(app.photos.yours?.confirmed).not.toBeNull());
    app.photos.yours!.remove();
    await vi.waitFor(() => expect(app.toasts).toHaveLength(1));
    expect(app.toasts[0]).toMatchObject({ message: 'Your photo wasn’t removed. Open Your photo to try again.', tone: 'error' });
  });
});

// The sidebar and the update chip drawn from a controller over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import Sidebar from '../src/components/Sidebar.svelte';
import UpdateChip from '../src/components/UpdateChip.svelte';
import { update_chip } from '../src/components/update_chip';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type LibraryView, type UpdateState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component } from './mounting';

function controller(library: LibraryView): AppController {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = library;
  return app;
}

function draw(component: typeof Sidebar | typeof UpdateChip, app: AppController): HTMLElement {
  const { target } = mount_component(component, { context: app_context(app) });
  flushSync();
  return target;
}

const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('button')].find((element) => element.textContent?.includes(text));

describe('sidebar invitations', () => {
  it('lists well-formed invitations under "Shared with you" and opens the chosen one', () => {
    const app = controller({ decks: [] });
    app.incoming = [{ id: 'inv-1', deck_title: 'Spanish verbs' }, { id: 7 }, null, { id: 'inv-2', deck_title: 'Kanji' }];
    const root = draw(Sidebar, app);
    expect(root.querySelector('h2')?.textContent).toBe('Shared with you');
    const invitation = button(root, 'Spanish verbs')!;
    expect(invitation.querySelector('[aria-label="New invitation"]')).not.toBeNull();
    expect(button(root, 'Kanji')).toBeDefined();
    invitation.click();
    expect(app.overlay).toEqual({ name: 'invite', invite: 'inv-1' });
  });

  it('has no heading without invitations', () => {
    const root = draw(Sidebar, controller({ decks: [] }));
    expect([...root.querySelectorAll('h2')].map((h) => h.textContent)).toEqual(['Decks']);
  });
});

describe('sidebar places', () => {
  it.each([
    { text: 'Open shared link', overlay: { name: 'shared-link' } },
    { text: 'Library folder unavailable', route: { name: 'settings', section: 'library' } },
    { text: 'Korean', route: { name: 'deck', id: 'shared-1' } },
    { text: 'Broken/x.json', route: { name: 'file', file: 'Broken/x.json' } },
    { text: 'Create with AI', route: { name: 'agents' } },
  ])('$text goes where it says', ({ text, overlay, route }) => {
    const app = controller({
      decks: [],
      folder_problem: 'gone',
      unavailable: [{ id: 'shared-1', file: 'Shared decks/Korean.JSON' }],
      broken: [{ file: 'Broken/x.json' }],
    });
    const root = draw(Sidebar, app);
    button(root, text)!.click();
    if (overlay) expect(app.overlay).toEqual(overlay);
    if (route) expect(app.route).toEqual(route);
  });

  it('opens the import and new-deck overlays from the decks heading', () => {
    const app = controller({ decks: [] });
    const root = draw(Sidebar, app);
    root.querySelector<HTMLButtonElement>('button[aria-label="Import cards"]')!.click();
    expect(app.overlay).toEqual({ name: 'import', target: null, text: null, review: null });
    root.querySelector<HTMLButtonElement>('button[aria-label="New deck"]')!.click();
    expect(app.overlay).toEqual({ name: 'new-deck' });
  });
});

describe('update chip', () => {
  const release = { version: '1.2.3' };
  it.each([
    { state: { state: 'available', release }, text: 'Update available' },
    { state: { state: 'downloading', release, received: 1 }, text: 'Downloading update' },
    { state: { state: 'ready', release }, text: 'Update ready' },
    { state: { state: 'installing', release }, text: null },
    { state: { state: 'available' }, text: null },
  ])('$state.state with a release: $text', ({ state, text }) => {
    const app = controller({ decks: [] });
    app.update = state as UpdateState;
    expect(update_chip(app)?.text ?? null).toBe(text);
    if (text) expect(update_chip(app)?.label).toBe(`${text}: Fernwick 1.2.3`);
  });

  it('waits for the library view', () => {
    const app = controller({ decks: [] });
    app.library = null;
    app.update = { state: 'ready', release };
    expect(update_chip(app)).toBeNull();
  });

  it.each([
    { received: 5, total: 0, width: null },
    { received: 5, total: undefined, width: null },
    { received: 150, total: 300, width: '50%' },
    { received: 300, total: 300, width: '100%' },
  ])('a download of $received of $total bytes draws its line at $width', ({ received, total, width }) => {
    const app = controller({ decks: [] });
    app.update = { state: 'downloading', release, received, total };
    const root = draw(UpdateChip, app);
    const line = root.querySelector<HTMLElement>('.progress');
    expect(line?.style.width ?? null).toBe(width);
  });
});

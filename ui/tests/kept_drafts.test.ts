// Drafts kept on this device after a deck stopped being shared here: which ones the deck page and
// the settings page list, and the list's "Let go" and "Copy".
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type RetiredDeck } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import type { Draft } from '../src/live/store';
import DeckPage from '../src/pages/DeckPage.svelte';
import SettingsPage from '../src/pages/SettingsPage.svelte';
import { deck_drafts, left_drafts } from '../src/sharing/kept_drafts';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const retired = (deck: string, remote: string, extra: Partial<RetiredDeck> = {}): RetiredDeck => ({
  deck,
  remote,
  account: 'acct-1',
  action: 'leave',
  title: `Title of ${deck}`,
  copy: true,
  ...extra,
});

const kept = (id: number, document: string, text = `text ${id}`): Draft => ({
  id,
  account: 'acct-1',
  document,
  created: 0,
  generation: 'g1',
  leaf: 'leaf',
  text,
  base: '',
  server: null,
  reason: 'withheld',
  code: null,
  automatic: false,
});

const DRAFTS = [kept(1, 'r1/c1'), kept(2, 'r1/c2'), kept(3, 'r2/c1')];
const drafts_of = (remote: string) => DRAFTS.filter((draft) => draft.document.startsWith(`${remote}/`));

describe('which kept drafts are listed', () => {
  it.each([
    { what: 'a local deck whose retired record kept a copy', local: true, records: [retired('d1', 'r1')], shown: [1, 2] },
    { what: 'a deck that is shared again', local: false, records: [retired('d1', 'r1')], shown: null },
    { what: 'a deck without a retired record', local: true, records: [retired('other', 'r1')], shown: null },
    { what: 'a retired record without a copy', local: true, records: [retired('d1', 'r1', { copy: false })], shown: null },
    { what: 'a record with no drafts kept', local: true, records: [retired('d1', 'r9')], shown: null },
  ])('on the deck page: $what', ({ local, records, shown }) => {
    const listed = deck_drafts('d1', local, records, drafts_of);
    expect(listed?.drafts.map((draft) => draft.id) ?? null).toEqual(shown);
  });

  it.each([
    { what: 'a left deck whose copy is not in the library', records: [retired('d1', 'r1')], library: [], shown: [['r1', [1, 2]]] },
    { what: 'a left deck whose copy is in the library', records: [retired('d1', 'r1')], library: ['d1'], shown: [] },
    { what: 'a left deck without drafts', records: [retired('d9', 'r9')], library: [], shown: [] },
    {
      what: 'two records of one shared deck, listed once',
      records: [retired('d1', 'r1'), retired('d1b', 'r1'), retired('d2', 'r2')],
      library: [],
      shown: [
        ['r1', [1, 2]],
        ['r2', [3]],
      ],
    },
  ])('on the settings page: $what', ({ records, library, shown }) => {
    const groups = left_drafts(records, (deck) => (library as string[]).includes(deck), drafts_of);
    expect(groups.map((group) => [group.remote, group.drafts.map((draft) => draft.id)])).toEqual(shown);
  });
});

function setup() {
  const bridge = new FakeBridge();
  bridge.on('sharing_request', () => ({ state: 'local' }));
  const app = new AppController({
    backend: new NativeBackend(bridge),
    frame: new WindowFrame(bridge),
    systemLanguages: ['en'],
    live: null,
  });
  return { bridge, app };
}

let clipboard: { writeText: ReturnType<typeof vi.fn> };
function use_clipboard(write: (text: string) => Promise<void>) {
  clipboard = { writeText: vi.fn(write) };
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
}
afterEach(() => {
  Reflect.deleteProperty(navigator, 'clipboard');
});

const buttons = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll('button')].filter((entry) => entry.textContent?.trim() === name);

describe('the deck page’s drafts', () => {
  async function draw() {
    const { bridge, app } = setup();
    const cards = [{ card: { id: 'c1', text: '<b>Hund</b>', kind: 'word' }, revision: 'r', direction: 'forward', progress: { stage: 'new', due_at: null } }];
    bridge.on('deck', () => ({
      summary: { id: 'd1', title: 'Deck', file: 'd1.json', language: 'de', cards: 1, due: 0, fresh: 1, reverse: false, languages: ['en'], custom_languages: {}, warnings: [] },
      cards,
    }));
    app.library = { decks: [{ id: 'd1', title: 'Deck', language: 'de' }] };
    app.retired = [retired('d1', 'r1')];
    app.kept = [kept(1, 'r1/c1', '<i>my dog</i>'), kept(2, 'r1/gone', 'lost card')];
    const { target } = mount_component(DeckPage, { props: { id: 'd1' }, context: app_context(app) });
    await settle();
    return { app, root: target.querySelector<HTMLElement>('[data-kept-drafts]')! };
  }

  it('names the card a draft was written on while it is in the deck, all as text', async () => {
    const { root } = await draw();
    expect(root.textContent).toContain('Drafts kept on this PC');
    const rows = [...root.querySelectorAll('li')];
    expect(rows[0].textContent).toContain('On “<b>Hund</b>”');
    expect(rows[0].textContent).toContain('<i>my dog</i>');
    expect(rows[0].querySelector('b, i')).toBeNull();
    expect(rows[1].textContent).not.toContain('On “');
    expect(rows[1].textContent).toContain('lost card');
  });

  it('copies a draft’s text, says so, and lets a draft go', async () => {
    use_clipboard(async () => {});
    const { app, root } = await draw();
    buttons(root, 'Copy')[1].click();
    await settle();
    expect(clipboard.writeText).toHaveBeenCalledWith('lost card');
    expect(buttons(root, 'Copy')).toHaveLength(1);
    expect(buttons(root, 'Copied')).toHaveLength(1);
    buttons(root, 'Let go')[0].click();
    await settle();
    expect(app.kept.map((draft) => draft.id)).toEqual([2]);
    expect(root.textContent).not.toContain('my dog');
  });

  it('turns a failed copy into an error toast', async () => {
    use_clipboard(async () => {
      throw new Error('Clipboard denied');
    });
    const { app, root } = await draw();
    buttons(root, 'Copy')[0].click();
    await settle();
    expect(app.toasts.map((toast) => [toast.message, toast.tone])).toEqual([['Couldn’t copy: Clipboard denied', 'error']]);
    expect(buttons(root, 'Copied')).toHaveLength(0);
  });
});

describe('the settings page’s drafts from decks left', () => {
  it('lists each left deck once by its title, or as a deck left when it has none', async () => {
    const { app } = setup();
    app.library = { decks: [], folder: '/lib' };
    app.retired = [retired('d1', 'r1', { title: '<b>Spanish</b>' }), retired('d2', 'r2', { title: null })];
    app.kept = DRAFTS;
    const { target } = mount_component(SettingsPage, { props: {}, context: app_context(app) });
    await settle();
    flushSync();
    const section = target.querySelector<HTMLElement>('[data-left-drafts]')!;
    expect(section.querySelector('h2')?.textContent).toBe('Drafts from decks you left');
    expect([...section.querySelectorAll('h3')].map((heading) => heading.textContent)).toEqual([
      'From “<b>Spanish</b>”',
      'From a deck you left',
    ]);
    expect(section.querySelector('b')).toBeNull();
    expect(section.querySelectorAll('li')).toHaveLength(3);
  });

  it('shows no section without drafts', async () => {
    const { app } = setup();
    app.library = { decks: [], folder: '/lib' };
    app.retired = [retired('d1', 'r1')];
    const { target } = mount_component(SettingsPage, { props: {}, context: app_context(app) });
    await settle();
    expect(target.querySelector('[data-left-drafts]')).toBeNull();
  });
});

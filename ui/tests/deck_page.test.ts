// The deck page's rules, keys and its reverse switch, the card viewer's keys and moves, and the
// export sheet's coverage, over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import DeckPage from '../src/pages/DeckPage.svelte';
import DeckMenu from '../src/editing/DeckMenu.svelte';
import {
  clamp_position,
  deck_page_key,
  filter_entries,
  kinds_present,
  move_position,
  read_deck_view,
  row_direction,
  search_index,
  study_label,
  viewer_key,
  waiting_reason,
  type DeckEntry,
  type PageKeyInput,
  type ViewerKeyInput,
} from '../src/pages/deck';
import { coverage, examples_matter, follow_language } from '../src/editing/export_sheet';
import type { CardRecord } from '../src/controls/card_record';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const entry = (card: Partial<CardRecord> & { id: string }, extra: Partial<DeckEntry> = {}): DeckEntry => ({
  card: { text: card.id, kind: 'basic', ...card } as CardRecord,
  revision: '0123456789abcdef',
  direction: 'forward',
  progress: { stage: 'new', due_at: null },
  ...extra,
});

const summary = (extra: Record<string, unknown> = {}) => ({
  id: 'd',
  title: 'Deck',
  file: 'd.json',
  language: 'ko',
  cards: 1,
  due: 0,
  fresh: 1,
  reverse: false,
  languages: ['en'],
  custom_languages: {},
  warnings: [],
  ...extra,
});

const wire_entry = { card: { id: 'a', text: '가' }, revision: 'r', direction: 'forward', progress: { stage: 'new', due_at: null } };

describe('reading the deck reply', () => {
  it('takes a whole reply', () => {
    const view = read_deck_view({ summary: summary({ description: '' }), cards: [wire_entry] });
    expect(view.summary.description).toBeNull();
    expect(view.cards[0].card.text).toBe('가');
  });

  it.each([
    ['no summary', { cards: [] }],
    ['no cards', { summary: summary() }],
    ['a summary without its counts', { summary: summary({ due: undefined }), cards: [] }],
    ['a summary without its languages', { summary: summary({ languages: undefined }), cards: [] }],
    ['a reverse flag that is no boolean', { summary: summary({ reverse: 'yes' }), cards: [] }],
    ['an entry without progress', { summary: summary(), cards: [{ ...wire_entry, progress: undefined }] }],
    ['an entry with an unknown direction', { summary: summary(), cards: [{ ...wire_entry, direction: 'up' }] }],
    ['an entry without a revision', { summary: summary(), cards: [{ ...wire_entry, revision: undefined }] }],
  ])('refuses %s', (_name, reply) => {
    expect(() => read_deck_view(reply)).toThrow(expect.objectContaining({ code: 'invalid-response' }));
  });
});

describe('the card list', () => {
  const entries = [
    entry({ id: 'one', text: '하나', romanization: 'hana', meaning: { en: 'one', de: 'eins' } }),
    entry({ id: 'abc', kind: 'word', text: '가', meaning: { fr: 'grand ABri' } }),
    entry({ id: 'two', kind: 'phrase', text: '둘', meaning: { en: 'two' } }),
  ];
  const index = search_index(entries);

  it.each([
    { query: 'ab', kind: 'all', shown: [1] },
    { query: '  HANA ', kind: 'all', shown: [0] },
    { query: 'eins', kind: 'all', shown: [0] },
    { query: '', kind: 'phrase', shown: [2] },
    { query: 'two', kind: 'word', shown: [] },
    { query: 'zzz', kind: 'all', shown: [] },
    { query: '', kind: 'all', shown: [0, 1, 2] },
  ])('"$query" among $kind shows $shown', ({ query, kind, shown }) => {
    expect(filter_entries(entries, index, kind, query)).toEqual(shown);
  });

  it('lists the kinds in order of first appearance', () => {
    expect(kinds_present(entries)).toEqual(['basic', 'word', 'phrase']);
    expect(kinds_present([entry({ id: 'x', kind: 'word' }), entry({ id: 'y', kind: 'word' })])).toEqual(['word']);
  });

  it.each([
    { counts: { cards: 0, due: 0, fresh: 0 }, label: { kind: 'empty', n: 0 } },
    { counts: { cards: 10, due: 0, fresh: 0 }, label: { kind: 'none', n: 0 } },
    { counts: { cards: 10, due: 2, fresh: 3 }, label: { kind: 'count', n: 5 } },
  ])('the Study button for $counts', ({ counts, label }) => {
    expect(study_label(counts)).toEqual(label);
  });

  it('shows a pending flip on the rows, except where a card is reversed on its own', () => {
    const own = entry({ id: 'own', reverse: true }, { direction: 'reverse' });
    const plain = entry({ id: 'plain' });
    expect([row_direction(own, false), row_direction(plain, true), row_direction(plain, null)]).toEqual([
      'reverse',
      'reverse',
      'forward',
    ]);
  });

  it.each([
    { sharing: { sync: { state: 'signed_out' } }, account: 'signed_in', reason: 'sign-in' },
    { sharing: null, account: 'signed_out', reason: 'sign-in' },
    { sharing: { state: 'shared', role: null }, account: 'signed_in', reason: 'ended' },
    { sharing: null, account: 'offline', reason: 'connection' },
    { sharing: { state: 'shared', role: 'study' }, account: 'checking', reason: 'copy' },
  ])('waits for reason $reason', ({ sharing, account, reason }) => {
    expect(waiting_reason(sharing, account)).toBe(reason);
  });
});

const key = (key: string, extra: Partial<PageKeyInput> = {}): PageKeyInput => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  repeat: false,
  isComposing: false,
  defaultPrevented: false,
  fromText: false,
  fromSearch: false,
  ...extra,
});

describe('deck page keys', () => {
  it.each([
    { name: '/', event: key('/'), action: 'search' },
    { name: '/ typed into a field', event: key('/', { fromText: true }), action: null },
    { name: 'Ctrl+F in a field', event: key('f', { ctrlKey: true, fromText: true }), action: 'search' },
    { name: 'Cmd+F', event: key('F', { metaKey: true }), action: 'search' },
    { name: 'Escape in the search', event: key('Escape', { fromSearch: true, fromText: true }), action: 'clear' },
    { name: 'Escape elsewhere', event: key('Escape'), action: null },
    { name: 'L', event: key('L'), action: 'language' },
    { name: 'L repeating', event: key('l', { repeat: true }), action: null },
    { name: 'Alt+L', event: key('l', { altKey: true }), action: null },
    { name: 'a composing key', event: key('/', { isComposing: true }), action: null },
    { name: 'a handled key', event: key('/', { defaultPrevented: true }), action: null },
  ])('$name', ({ event, action }) => {
    expect(deck_page_key(event, false)).toBe(action);
  });

  it('leaves every key alone while an overlay is open', () => {
    expect(deck_page_key(key('/'), true)).toBeNull();
  });
});

describe('viewer keys and moves', () => {
  const vkey = (k: string, extra: Partial<ViewerKeyInput> = {}): ViewerKeyInput => {
    const { fromSearch: _ignored, ...rest } = key(k);
    return { ...rest, fromButton: false, ...extra };
  };
  it.each([
    { event: vkey('ArrowRight'), action: 'next' },
    { event: vkey('ArrowLeft'), action: 'previous' },
    { event: vkey(' '), action: 'turn' },
    { event: vkey(' ', { repeat: true }), action: 'swallow' },
    { event: vkey('Enter', { fromButton: true }), action: null },
    { event: vkey('Enter'), action: 'turn' },
    { event: vkey('E'), action: 'edit' },
    { event: vkey('e', { ctrlKey: true }), action: null },
    { event: vkey('r'), action: 'read' },
    { event: vkey('Escape'), action: 'escape' },
    { event: vkey('ArrowRight', { fromText: true }), action: null },
  ])('$event.key gives $action', ({ event, action }) => {
    expect(viewer_key(event)).toBe(action);
  });

  it('wraps around and keeps the position within a shrunk deck', () => {
    expect(move_position(2, 1, 3)).toBe(0);
    expect(move_position(0, -1, 3)).toBe(2);
    expect(clamp_position(4, 3)).toBe(2);
    expect(clamp_position(4, 0)).toBe(0);
  });
});

describe('export coverage', () => {
  const cards = [
    { id: 'a', text: 'a', meaning: { en: 'A', de: 'A' }, examples: [{ text: 'x', meaning: { en: 'X' } }] },
    { id: 'b', text: 'b', meaning: { en: 'B', de: '' } },
  ] as CardRecord[];

  it('counts the cards with an answer, and with translated examples when they matter', () => {
    expect(coverage(cards, false)).toEqual([
      { tag: 'en', have: 2 },
      { tag: 'de', have: 1 },
    ]);
    expect(coverage(cards, examples_matter('csv', false))).toEqual([
      { tag: 'en', have: 2 },
      { tag: 'de', have: 0 },
    ]);
    expect(examples_matter('anki', false)).toBe(false);
  });

  it.each([
    { chosen: 'de', setting: 'en', result: 'de', langs: [{ tag: 'en', have: 2 }, { tag: 'de', have: 2 }] },
    { chosen: 'de', setting: 'en', result: 'en', langs: [{ tag: 'en', have: 2 }, { tag: 'de', have: 1 }] },
    { chosen: null, setting: 'fr', result: 'de', langs: [{ tag: 'en', have: 1 }, { tag: 'de', have: 2 }] },
    { chosen: 'en', setting: 'en', result: null, langs: [{ tag: 'en', have: 1 }] },
  ])('keeps $chosen or falls back to $result', ({ chosen, setting, langs, result }) => {
    expect(follow_language(chosen, setting, langs, 2)).toBe(result);
  });
});

// --- Mounted over a fake native side --------------------------------------------------------------

function setup(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const bridge = new FakeBridge();
  bridge.on('sharing_request', () => {
    throw { code: 'not-found', message: 'not shared' };
  });
  for (const [command, handler] of Object.entries(handlers)) bridge.on(command, handler);
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [{ id: 'd', title: 'Deck', language: 'ko' }] };
  return { bridge, app };
}

function draw(component: typeof DeckPage | typeof DeckMenu, app: AppController, props: Record<string, unknown>): HTMLElement {
  const { target } = mount_component(component as never, { props, context: app_context(app) });
  flushSync();
  return target;
}

describe('the reverse switch', () => {
  it('sends one call for two quick flips', async () => {
    let answer: () => void = () => {};
    const { bridge, app } = setup({
      deck: () => ({ summary: summary(), cards: [wire_entry] }),
      set_deck_reverse: () => new Promise<void>((done) => (answer = done)),
    });
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    const toggle = root.querySelector<HTMLButtonElement>('[role="switch"]')!;
    toggle.click();
    flushSync();
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    toggle.click();
    flushSync();
    answer();
    await settle(5);
    expect(bridge.calls.filter((call) => call.command === 'set_deck_reverse')).toEqual([
      { command: 'set_deck_reverse', args: { deck: 'd', on: true } },
    ]);
  });

  it('turns back with a toast when the call fails', async () => {
    const { app } = setup({
      deck: () => ({ summary: summary(), cards: [wire_entry] }),
      set_deck_reverse: () => {
        throw { code: 'io', message: 'The deck file could not be written.' };
      },
    });
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    const toggle = root.querySelector<HTMLButtonElement>('[role="switch"]')!;
    toggle.click();
    await settle(5);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(app.toasts.map((toast) => [toast.message, toast.tone])).toEqual([['The deck file could not be written.', 'error']]);
  });

  it('shows the error face for a reply with missing fields', async () => {
    const { app } = setup({ deck: () => ({ summary: { id: 'd' }, cards: [] }) });
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('The answer to "deck" could not be read.');
  });

  it('drops a reply that a newer read overtook', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const { app } = setup({ deck: () => new Promise((done) => answers.push(done)) });
    const root = draw(DeckPage, app, { id: 'd' });
    app.revision += 1;
    flushSync();
    answers[1]({ summary: summary({ title: 'New' }), cards: [] });
    await settle(5);
    answers[0]({ summary: summary({ title: 'Old' }), cards: [] });
    await settle(5);
    expect(root.querySelector('h1')?.textContent).toBe('New');
  });
});

describe('the deck menu', () => {
  const menu_items = (root: HTMLElement) => [...root.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent?.trim());

  it('offers a shared deck without editable details no rename, import or delete', () => {
    const { app } = setup({});
    app.shared = [{ deck: 'd', role: 'study' } as never];
    const root = draw(DeckMenu, app, { summary: { id: 'd', title: 'Deck', file: 'd.json' }, edit: false });
    root.querySelector<HTMLButtonElement>('[aria-label="Deck actions"]')!.click();
    flushSync();
    expect(menu_items(root)).toEqual(['Show file', 'Export…']);
  });

  it('closes without a request when the name is the title with spaces', async () => {
    const { bridge, app } = setup({ rename_deck: () => null });
    const root = draw(DeckMenu, app, { summary: { id: 'd', title: 'Deck', file: 'd.json' }, naming: true });
    const input = root.querySelector('input')!;
    input.value = '  Deck  ';
    input.dispatchEvent(new Event('input'));
    flushSync();
    root.querySelector('form')!.requestSubmit();
    await settle(5);
    expect(bridge.calls.some((call) => call.command === 'rename_deck')).toBe(false);
    expect(root.querySelector('form')).toBeNull();
  });
});

describe('a shared deck without a confirmed copy', () => {
  it('asks a signed-out learner to sign in', async () => {
    const { bridge, app } = setup({
      deck: () => {
        throw { code: 'shared-unavailable', message: 'no copy' };
      },
      start_sign_in: () => null,
    });
    app.account = { state: 'signed_out' };
    app.library = { decks: [], unavailable: [{ id: 'd', file: 'Shared/Korean.json' }] };
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    expect(root.querySelector('[data-waiting]')?.getAttribute('data-waiting')).toBe('sign-in');
    expect(root.querySelector('h1')?.textContent).toBe('Korean');
    expect(root.textContent).toContain('Sign in with the account it was shared with');
    const sign_in = [...root.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Sign in')!;
    sign_in.click();
    await settle(5);
    expect(bridge.calls.map((call) => call.command)).toContain('start_sign_in');
  });
});

describe('removing a deck whose access has ended', () => {
  const unavailable = () => {
    throw { code: 'shared-unavailable', message: 'no copy' };
  };
  const ended = { state: 'shared', role: null, sync: { state: 'saved' }, leaving: null, live: false };

  function waiting(leave: () => unknown, view: () => unknown = () => ended) {
    const { bridge, app } = setup({ deck: unavailable, library: () => ({ decks: [] }) });
    bridge.on('sharing_request', (args) => {
      if (args.action === 'retirement-check') return { changes: 0, drafts: 0, documents: [] };
      if (args.action === 'leave') return leave();
      return view();
    });
    app.account = { state: 'signed_in', account: { id: 'u1' } };
    app.library = { decks: [{ id: 'd', title: 'Korean', language: 'ko' }], unavailable: [{ id: 'd', file: 'Shared/Korean.json' }] };
    app.route = { name: 'deck', id: 'd' };
    const root = draw(DeckPage, app, { id: 'd' });
    const press = (label: string) => {
      [...root.querySelectorAll<HTMLButtonElement>('button')].find((button) => button.textContent?.trim() === label)!.click();
      flushSync();
    };
    return { bridge, app, root, press };
  }

  it('removes it without a copy and goes to Today', async () => {
    const { bridge, app, root, press } = waiting(() => ({ state: 'complete', retention: 'r1', kept: [] }));
    await settle(5);
    expect(root.querySelector('h2')?.textContent).toBe('Access has ended');
    press('Remove from library');
    await settle(5);
    expect(root.querySelector('[data-retire-text]')?.textContent?.trim()).toBe(
      'It leaves your library. Its file isn’t deleted: it’s moved aside, into a .retained folder in your library.',
    );
    press('Remove from library');
    await settle(5);
    const leave = bridge.calls.find((call) => call.args.action === 'leave');
    expect(leave?.args.input).toEqual({ keep_copy: false, accepted_drafts: 0 });
    expect(app.toasts.map((toast) => toast.message)).toEqual(['It’s no longer in your library.']);
    expect(app.route).toEqual({ name: 'today' });
  });

  it('shows the kept copies of the file after the result until Done', async () => {
    const { app, root, press } = waiting(() => ({ state: 'complete', retention: 'r2', kept: ['.retained/Korean.json'] }));
    await settle(5);
    press('Remove from library');
    await settle(5);
    press('Remove from library');
    await settle(5);
    expect(root.querySelector('[data-retire-text]')?.textContent?.trim()).toBe('It’s no longer in your library.');
    expect(root.querySelector('[data-kept-files] code')?.textContent).toBe('.retained/Korean.json');
    expect(app.route).toEqual({ name: 'deck', id: 'd' });
    press('Done');
    expect(app.route).toEqual({ name: 'today' });
  });

  it('shows an open request as a note that can look at unsent changes again', async () => {
    const { root } = waiting(
      () => null,
      () => ({ ...ended, leaving: { state: 'unsent', action: 'leave', keep_copy: false, kept: [] } }),
    );
    await settle(5);
    expect(root.querySelector('[data-leaving-note]')?.textContent).toContain(
      'Leaving this deck waits for this PC: it holds changes or drafts for this deck that weren’t counted when you chose.',
    );
    expect(root.querySelector('[data-waiting-remove]')).toBeNull();
    root.querySelector<HTMLButtonElement>('[data-leaving-look]')!.click();
    await settle(5);
    expect(root.querySelector('[data-retire-text]')?.textContent?.trim()).toBe(
      'It leaves your library. Its file isn’t deleted: it’s moved aside, into a .retained folder in your library.',
    );
  });
});

describe('a deck being left', () => {
  it.each([
    ['unsent', 'Leaving this deck waits for this PC', true],
    ['open-elsewhere', 'This deck’s file is open in another program, so leaving finishes', false],
  ])('shows the note for %s, with "Look at them" only while unsent changes wait', async (state, text, look) => {
    const { bridge, app } = setup({ deck: () => ({ summary: summary(), cards: [wire_entry] }) });
    bridge.on('sharing_request', () => ({
      state: 'shared',
      role: 'edit',
      owner: { id: 'u0', name: 'Mina' },
      sync: { state: 'saved' },
      leaving: { state, action: 'leave', keep_copy: true, kept: ['Deck (kept).json'] },
    }));
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    expect(root.querySelector('[data-leaving-note]')?.textContent).toContain(text);
    expect(root.querySelector('[data-kept-files] code')?.textContent).toBe('Deck (kept).json');
    const button = root.querySelector<HTMLButtonElement>('[data-leaving-look]');
    expect(button !== null).toBe(look);
    button?.click();
    if (look) expect(app.overlay).toEqual({ name: 'share', deck: 'd' });
  });
});

describe('the kind filter', () => {
  const word = { ...wire_entry, card: { id: 'w', text: '말', kind: 'word' } };
  const phrase = { ...wire_entry, card: { id: 'p', text: '잘 가', kind: 'phrase' } };
  const filter = (root: HTMLElement) => root.querySelector('[role="radiogroup"][aria-label="Show"]');

  it('shows none for one kind, and keeps a vanished kind until "All"', async () => {
    let cards = [word];
    const { app } = setup({ deck: () => ({ summary: summary({ cards: cards.length }), cards }) });
    const root = draw(DeckPage, app, { id: 'd' });
    await settle(5);
    expect(filter(root)).toBeNull();

    cards = [word, phrase];
    app.revision += 1;
    await settle(5);
    const options = () => [...filter(root)!.querySelectorAll('button')];
    expect(options().map((option) => option.textContent?.trim())).toEqual(['All', 'Words', 'Phrases']);
    options()[2].click();
    flushSync();
    expect(root.querySelectorAll('[data-row]')).toHaveLength(1);

    cards = [word];
    app.revision += 1;
    await settle(5);
    expect(options().map((option) => option.textContent?.trim())).toEqual(['All', 'Words']);
    options()[0].click();
    flushSync();
    expect(filter(root)).toBeNull();
  });
});

// The card editor in live mode, over a fake live editor and card: the form follows the live card,
// edits go through its operations, and the sheet falls back, closes and releases as it should.
import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import CardEditor from '../src/editing/CardEditor.svelte';
import { CardEditorState } from '../src/editing/card_editor.svelte';
import { EditorMemory } from '../src/editing/editor_memory';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type LibraryDeck } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge, MemoryStorage } from './fake_bridge';
import { draft, EXAMPLE, FakeLiveCard, FakeLiveEditor, GONE, held, LEAF, ROOT } from './fake_live_card';
import { mount_component, settle } from './mounting';

// The text binding shows the bound shared text and marks read-only fields, so that the tests see
// which text each control is bound to; the presence drawing and the people list are not looked at.
vi.mock('../src/live/live_text', () => ({
  liveText(node: HTMLInputElement | HTMLTextAreaElement, binding: { text: { toString(): string }; readonly: boolean }) {
    const show = (next: typeof binding) => {
      node.value = next.text.toString();
      node.readOnly = next.readonly;
    };
    show(binding);
    return { update: show, destroy() {} };
  },
}));
vi.mock('../src/live/PresenceOverlay.svelte', async () => ({ default: (await import('./kit/Nothing.svelte')).default }));
vi.mock('../src/live/LivePeople.svelte', async () => ({ default: (await import('./kit/PeopleProbe.svelte')).default }));

const DECK: LibraryDeck = {
  id: 'd1',
  title: 'German',
  language: 'de',
  answer_languages: ['en'],
  purpose: 'language',
  languages: ['en'],
  custom_languages: {},
  reverse: false,
};
const ENTRY = { card: { id: 'c1', kind: 'word', text: 'alt', meaning: { en: 'old' } }, revision: 'r0' };

function setup(give: (document: string) => FakeLiveCard | 'refuse' | null) {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [DECK], folder: '/lib' };
  app.shared = [{ deck: 'd1', role: 'edit', owner: 'o', remote: 'r1', live: true }];
  app.defaults.setDevice({ answer_languages: ['en'], learning_language: 'de', custom_languages: {} });
  bridge.on('sharing_request', () => ({
    state: 'shared',
    role: 'edit',
    language_workflow: true,
    people: [{ id: 'u1', name: 'Ana' }, null, { name: 'no id' }, { id: 'u2', name: 'Bo' }],
  }));
  bridge.on('deck', () => ({ summary: { id: 'd1', warnings: [] }, cards: [ENTRY] }));
  const editor = new FakeLiveEditor(give);
  app.liveFor = (deck: string) => (deck === 'd1' ? { editor: editor.live, remote: 'r1' } : null);
  app.overlay = { name: 'editor', deck: 'd1', entry: ENTRY };
  return { app, bridge, editor };
}

async function draw(app: AppController) {
  const { target } = mount_component(CardEditor, { props: { deck: 'd1', entry: ENTRY }, context: app_context(app) });
  await settle();
  return target;
}

function liveCard() {
  const card = new FakeLiveCard('r1/c1');
  card.write({ [LEAF.text]: 'Hund', [LEAF.meaningEn]: 'dog', [LEAF.meaningDe]: 'der Köter', [LEAF.exampleText]: 'Er bellt.' });
  return card;
}

const button = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name);
const field = <T extends HTMLElement = HTMLTextAreaElement>(root: HTMLElement, name: string) =>
  root.querySelector<T>(`[name="${name}"]`)!;
const key = (init: KeyboardEventInit) => {
  window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  flushSync();
};

describe('the card editor in live mode', () => {
  it('asks for the card’s document, shows the projected card and follows its changes', async () => {
    const card = liveCard();
    const { app, editor } = setup(() => card);
    const root = await draw(app);
    expect(editor.asked).toEqual(['r1/c1']);
    expect(field<HTMLInputElement>(root, 'front').value).toBe('Hund');
    expect(field(root, 'answer').value).toBe('dog');
    expect(root.querySelector('.preview')?.textContent).toContain('Hund');
    // The German translation of the live card makes a tab of its own.
    expect([...root.querySelectorAll('[role="tab"]')].map((tab) => tab.getAttribute('data-tab'))).toEqual(['en', 'de']);
    expect(root.querySelector('[data-live-status]')?.textContent).toBe('Saved');
    const people = root.querySelector<HTMLElement>('header [data-people]')!;
    expect([people.dataset.people, people.dataset.you, people.dataset.members]).toEqual(['Also editing', 'You, on another device', '2']);
    expect(button(root, 'Close')).toBeDefined();
    expect(button(root, 'Save')).toBeUndefined();

    card.write({ [LEAF.text]: 'Katze' });
    await settle();
    expect(root.querySelector('.preview')?.textContent).toContain('Katze');
    expect(root.querySelector('.preview')?.textContent).not.toContain('Hund');

    (root.querySelector('[role="tab"][data-tab="de"]') as HTMLButtonElement).click();
    await settle();
    expect(field(root, 'answer').value).toBe('der Köter');
    card.set({ editable: false });
    await settle();
    expect(field(root, 'answer').readOnly).toBe(true);
  });

  it.each([
    {
      what: 'a kind',
      act: (root: HTMLElement) => root.querySelector<HTMLInputElement>('input[name="kind"][value="phrase"]')!.click(),
      sent: { type: 'set_choice', row: ROOT, field: 'kind', value: 'phrase' },
    },
    {
      what: 'a part of speech',
      act: (root: HTMLElement) => {
        const select = root.querySelector<HTMLSelectElement>('select[name="pos"]')!;
        select.value = 'noun';
        select.dispatchEvent(new Event('change', { bubbles: true }));
      },
      sent: { type: 'set_choice', row: ROOT, field: 'pos', value: 'noun' },
    },
    {
      what: 'the direction unlike the deck',
      act: (root: HTMLElement) => root.querySelectorAll<HTMLInputElement>('input[name="direction"]')[1].click(),
      sent: { type: 'set_choice', row: ROOT, field: 'reverse', value: true },
    },
    {
      what: 'a new example after the last one',
      act: (root: HTMLElement) => button(root, 'Add an example')!.click(),
      sent: { type: 'add_row', parent: ROOT, list: 'examples', after: EXAMPLE, language: 'en' },
    },
    {
      what: 'a removed example',
      act: (root: HTMLElement) => button(root, 'Remove example')!.click(),
      sent: { type: 'remove_row', row: EXAMPLE },
    },
  ])('sends $what through the live card’s operations', async ({ act, sent }) => {
    const card = liveCard();
    const { app, bridge } = setup(() => card);
    const root = await draw(app);
    (root.querySelector('details') as HTMLDetailsElement).open = true;
    flushSync();
    act(root);
    await settle();
    expect(card.commands).toEqual([sent]);
    expect(bridge.calls.filter((call) => call.command === 'save_card')).toEqual([]);
  });

  it('shows the card’s choice at once and takes the registry’s back when the choice is refused', async () => {
    const card = liveCard();
    let refuse: () => void = () => {};
    card.answer = () =>
      new Promise((done) => (refuse = () => done({ status: 'refused', code: 'INVALID_CHOICE' })));
    const { app } = setup(() => card);
    const root = await draw(app);
    const kind = (value: string) => root.querySelector<HTMLInputElement>(`input[name="kind"][value="${value}"]`)!;
    kind('grammar').click();
    await settle();
    expect(kind('grammar').checked).toBe(true);
    refuse();
    await settle();
    expect(kind('word').checked).toBe(true);
    expect(root.querySelector('[data-live-status]')?.textContent).toBe('That change couldn’t be made.');
  });

  it.each([
    { given: 'refuse' as const, what: 'falls back to the normal editor when the live editor refuses', stays: true },
    { given: null, what: 'closes when the live editor gives no card', stays: false },
  ])('$what', async ({ given, stays }) => {
    const { app, bridge } = setup(() => given);
    const root = await draw(app);
    expect(app.overlay !== null).toBe(stays);
    if (!stays) return;
    expect(root.querySelector('[data-live-status]')).toBeNull();
    const front = field<HTMLInputElement>(root, 'front');
    expect(front.value).toBe('alt');
    front.value = 'neu';
    front.dispatchEvent(new Event('input', { bubbles: true }));
    bridge.on('save_card', ({ card }) => ({ card, revision: 'r1' }));
    button(root, 'Save')!.click();
    await settle();
    expect(bridge.calls.find((call) => call.command === 'save_card')?.args.card).toMatchObject({ id: 'c1', text: 'neu' });
  });

  it.each([
    { what: 'the live card closes', close: (card: FakeLiveCard) => card.set({ status: { state: 'closed' } }) },
    { what: 'Ctrl+Enter is pressed', close: () => key({ key: 'Enter', ctrlKey: true }) },
    { what: 'Escape is pressed, without asking to discard', close: () => key({ key: 'Escape' }) },
  ])('closes and releases the document when $what', async ({ close }) => {
    const card = liveCard();
    const { app, bridge, editor } = setup(() => card);
    await draw(app);
    close(card);
    await settle();
    expect(app.overlay).toBeNull();
    expect(editor.hidden).toBe(1);
    expect(bridge.calls.filter((call) => call.command === 'save_card')).toEqual([]);
  });

  it('says “Opening…” and lets no save happen until the card is there', async () => {
    let give: (card: FakeLiveCard) => void = () => {};
    const coming = new Promise<FakeLiveCard>((done) => (give = done));
    const { app } = setup(() => null);
    const editor = new FakeLiveEditor(() => null);
    editor.show = async (document: string) => {
      editor.asked.push(document);
      return (await coming).live;
    };
    app.liveFor = () => ({ editor: editor.live, remote: 'r1' });
    const root = await draw(app);
    expect(root.querySelector('[data-live-status]')?.textContent).toBe('Opening…');
    expect(button(root, 'Save')).toBeUndefined();
    key({ key: 'Enter', ctrlKey: true });
    expect(app.overlay).toBeNull();
    give(liveCard());
    await settle();
    // Closing while the card was coming lets it go.
    expect(editor.hidden).toBe(1);
  });

  it('keeps the fields and their text, read-only, while the connection is lost, and drops them after a rebuild', async () => {
    const card = liveCard();
    const { app } = setup(() => card);
    const root = await draw(app);
    const meta = card.snapshot.meta;
    // A lost connection clears the card's metadata until the service sends it again.
    card.set({ status: { state: 'waiting', reason: 'offline' }, editable: false, meta: null });
    await settle();
    expect(root.querySelector('[data-live-status]')?.textContent).toBe(
      'Offline. You can edit again once you’re back; what you wrote is kept on this PC.',
    );
    expect([field(root, 'front').value, field(root, 'answer').value]).toEqual(['Hund', 'dog']);
    expect([field(root, 'front').readOnly, field(root, 'answer').readOnly]).toEqual([true, true]);
    expect(app.overlay?.name).toBe('editor');

    card.set({ status: { state: 'live' }, editable: true, meta });
    await settle();
    expect(field(root, 'front').readOnly).toBe(false);

    // A rebuild may bring another structure: the old one is not used meanwhile.
    card.set({ status: { state: 'rebuilding' }, editable: false, epoch: 1, meta: null });
    await settle();
    expect(root.querySelector('[name="front"]')).toBeNull();
  });
});

describe('kept text of a live card', () => {
  it.each([
    { what: 'a draft of an existing field', draft: draft(1, LEAF.text), editable: true, enabled: true },
    { what: 'a draft while the card is not editable', draft: draft(2, LEAF.text), editable: false, enabled: false },
    { what: 'a draft of a leaf no longer in the card', draft: draft(3, 'unknown-leaf'), editable: true, enabled: false },
    { what: 'a draft of a removed example', draft: draft(4, LEAF.goneText), editable: true, enabled: false },
  ])('puts back $what only when it can', async ({ draft: kept, editable, enabled }) => {
    const card = liveCard();
    card.set({ drafts: [kept], editable });
    const { app } = setup(() => card);
    const root = await draw(app);
    const list = root.querySelector<HTMLElement>('[data-kept]')!;
    expect(list.textContent).toContain('Kept from before');
    expect(list.textContent).toContain(kept.text);
    const putBack = button(list, 'Put back')!;
    expect(putBack.disabled).toBe(!enabled);
    putBack.click();
    button(list, 'Let go')!.click();
    await settle();
    expect(card.applied).toEqual(enabled ? [kept.id] : []);
    expect(card.dismissed).toEqual([kept.id]);
  });

  it('marks a conflict draft and shows kept text as text', async () => {
    const card = liveCard();
    card.set({ drafts: [draft(1, LEAF.text, { reason: 'conflict', text: '<b>mine</b>' })] });
    const { app } = setup(() => card);
    const root = await draw(app);
    const list = root.querySelector<HTMLElement>('[data-kept]')!;
    expect(list.textContent).toContain('Someone else wrote here first. Yours:');
    expect(list.textContent).toContain('<b>mine</b>');
    expect(list.querySelector('b')).toBeNull();
  });

  // Kept text is shown in its field's language and direction: the deck's for the card's own texts,
  // a translation's own; a romanization, or a field no longer known, in its own letters'.
  it.each([
    { what: 'a draft of the front', kept: { drafts: [draft(1, LEAF.text, { text: 'قطة' })] }, lang: 'ar', dir: 'rtl' },
    { what: 'a draft of an example', kept: { drafts: [draft(1, LEAF.exampleText, { text: 'قطة' })] }, lang: 'ar', dir: 'rtl' },
    { what: 'a draft of the English translation', kept: { drafts: [draft(1, LEAF.meaningEn, { text: 'cat' })] }, lang: 'en', dir: 'ltr' },
    { what: 'a draft of the romanization', kept: { drafts: [draft(1, LEAF.romanization, { text: 'qiṭṭa' })] }, lang: null, dir: 'auto' },
    { what: 'a draft of a leaf no longer in the card', kept: { drafts: [draft(1, 'unknown-leaf', { text: 'قطة' })] }, lang: null, dir: 'auto' },
    { what: 'a held value of the front', kept: { held: [held(ROOT, 'text', null, 'قطة')] }, lang: 'ar', dir: 'rtl' },
    { what: 'a held value of a Hebrew translation', kept: { held: [held(ROOT, 'meaning', 'he', 'חתול')] }, lang: 'he', dir: 'rtl' },
  ])('shows $what in its language and direction', async ({ kept, lang, dir }) => {
    const card = liveCard();
    card.set(kept);
    const { app } = setup(() => card);
    app.library = { decks: [{ ...DECK, language: 'ar' }], folder: '/lib' };
    const root = await draw(app);
    const text = root.querySelector<HTMLElement>('[data-kept] .kept-text')!;
    expect([text.closest('[lang]')?.getAttribute('lang') ?? null, text.closest('[dir]')?.getAttribute('dir')]).toEqual([lang, dir]);
  });

  it.each([
    { what: 'a field of the card', value: held(ROOT, 'romanization', null, 'hund'), editable: true, enabled: true },
    { what: 'a field while not editable', value: held(ROOT, 'romanization', null, 'hund'), editable: false, enabled: false },
    { what: 'a field of a removed row', value: held(GONE, 'text', null, 'weg'), editable: true, enabled: false },
    { what: 'a field the row does not have', value: held(ROOT, 'hanja', null, '狗'), editable: true, enabled: false },
  ])('recovers a held value of $what only when it can, and lets it go', async ({ value, editable, enabled }) => {
    const card = liveCard();
    card.set({ held: [value], editable });
    const { app } = setup(() => card);
    const root = await draw(app);
    const list = root.querySelector<HTMLElement>('[data-kept]')!;
    expect(list.textContent).toContain(value.text);
    const putBack = button(list, 'Put back')!;
    expect(putBack.disabled).toBe(!enabled);
    putBack.click();
    button(list, 'Let go')!.click();
    await settle();
    const address = { row: value.row, field: value.field, language: value.language };
    expect(card.recovered.map((entry) => ({ row: entry.row, field: entry.field, language: entry.language }))).toEqual(
      enabled ? [address] : [],
    );
    expect(card.dropped).toHaveLength(1);
  });
});

describe('answer languages of a live card', () => {
  it('adds a staged language to the live card, with the session name of a new custom one, and drops it again', async () => {
    const card = liveCard();
    const { app } = setup(() => card);
    const state = new CardEditorState(app, 'd1', ENTRY, new EditorMemory(new MemoryStorage()));
    await state.openLive();
    const live = state.live!;
    const added = vi.spyOn(live, 'addLanguage');
    const dropped = vi.spyOn(live, 'dropLanguage');
    state.pickLanguage('fr');
    state.createLanguage('Plattdeutsch');
    const custom = state.staged[1];
    expect(state.tabs).toEqual(expect.arrayContaining(['fr', custom]));
    expect(added.mock.calls).toEqual([
      ['fr', null],
      [custom, { name: 'Plattdeutsch' }],
    ]);
    expect(state.isStaged('fr')).toBe(true);
    state.chooseTab(custom);
    state.alsoMineHere = true;
    expect(live.keptLanguages).toEqual([custom]);
    expect(state.alsoMineHere).toBe(true);
    state.unstage('fr');
    expect(dropped.mock.calls).toEqual([['fr']]);
    expect(state.tabs).not.toContain('fr');
    state.dispose();
  });
});

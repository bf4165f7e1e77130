// The deck language form and its two dialogs over a fake native side.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { LanguagesDialogState, NewDeckState, outside_answers, card_counts, load_form } from '../src/editing/deck_languages.svelte';
import LanguagesDialog from '../src/editing/LanguagesDialog.svelte';
import { EditorMemory, memory_scope } from '../src/editing/editor_memory';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type LibraryDeck } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge, MemoryStorage, settle } from './fake_bridge';

function setup(decks: LibraryDeck[] = [], learning: string | null = 'ko', shared: string[] = []) {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks, folder: '/lib' };
  app.shared = shared.map((id) => ({ deck: id, role: 'owner', owner: 'o', remote: 'r', live: false }));
  app.settings = { library: '/lib', languages: ['en', 'de'], learning_language: learning };
  app.defaults.setDevice({ answer_languages: ['en', 'de'], learning_language: learning, custom_languages: {} });
  bridge.on('library', () => ({ decks, folder: '/lib' }));
  bridge.on('settings', () => ({ languages: ['en', 'de'], learning_language: learning }));
  bridge.on('save_settings', ({ settings }) => settings);
  return { bridge, app };
}

const args = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

describe('the new-deck dialog', () => {
  it('starts a language deck from defaults with a learned language, and a general one without', () => {
    expect(new NewDeckState(setup().app, undefined).form).toEqual({
      purpose: 'language', general: 'en', learning: 'ko', answers: ['en', 'de'], custom: {},
    });
    expect(new NewDeckState(setup([], null).app, undefined).form.purpose).toBe('general');
  });

  it('follows new defaults only while the form is untouched', () => {
    const { app } = setup();
    const dialog = new NewDeckState(app, undefined);
    app.defaults.setDevice({ answer_languages: ['fr'], learning_language: 'ja', custom_languages: {} });
    dialog.follow();
    expect(dialog.form.learning).toBe('ja');
    dialog.edit((form) => (form.answers = ['es']));
    app.defaults.setDevice({ answer_languages: ['it'], learning_language: 'zh', custom_languages: {} });
    dialog.follow();
    expect(dialog.form).toMatchObject({ learning: 'ja', answers: ['es'] });
  });

  it('names its problem only after a first try', async () => {
    const { app, bridge } = setup();
    const dialog = new NewDeckState(app, undefined);
    dialog.name = '  ';
    expect(dialog.shownProblem).toBeNull();
    await dialog.create();
    expect(dialog.shownProblem).toBe('needName');
    expect(bridge.commands()).not.toContain('create_deck');
  });

  it('creates the deck, opens its page without asking for the name again and amends the defaults when asked', async () => {
    const { app, bridge } = setup();
    bridge.on('create_deck', ({ input }) => ({ id: 'spanish', title: (input as { title: string }).title, language: 'es' }));
    app.overlay = { name: 'new-deck' };
    const dialog = new NewDeckState(app, undefined);
    dialog.name = ' Spanish ';
    dialog.edit((form) => (form.learning = 'es'));
    expect(dialog.offerUseForNew).toBe(true);
    dialog.useForNew = true;
    await dialog.create();
    await settle();
    expect(args(bridge, 'create_deck')).toEqual([
      { input: { title: 'Spanish', language: 'es', answer_languages: ['en', 'de'], purpose: 'language', custom_languages: {} } },
    ]);
    expect(app.route).toEqual({ name: 'deck', id: 'spanish' });
    expect(app.overlay).toBeNull();
    expect(app.defaults.defaults.learning_language).toBe('es');
    expect(args(bridge, 'save_settings').at(-1)?.settings).toMatchObject({ learning_language: 'es' });
  });

  it('continues to a first card when told to, or to the deck’s page when the library could not be read', async () => {
    const { app, bridge } = setup();
    const made = { id: 'k', title: 'K', language: 'ko' };
    bridge.on('create_deck', () => made);
    bridge.on('library', () => ({ decks: [made], folder: '/lib' }));
    app.overlay = { name: 'new-deck', then: 'card' };
    await new NewDeckState(app, 'card').create();
    expect(app.overlay).toEqual({ name: 'editor', deck: 'k', entry: null });

    const failing = setup();
    failing.bridge.on('create_deck', () => made);
    failing.bridge.on('library', () => Promise.reject({ code: 'io', message: 'The library could not be read.' }));
    failing.app.overlay = { name: 'new-deck', then: 'card' };
    await new NewDeckState(failing.app, 'card').create();
    expect(failing.app.overlay).toBeNull();
    expect(failing.app.route).toEqual({ name: 'deck', id: 'k' });
  });

  // Creating the deck emits "library-changed", whose refresh may start after the dialog's own and
  // answer before or after it: the editor opens once the library shows the new deck either way.
  it.each([
    { what: 'the dialog’s refresh answers first', order: [0, 1] },
    { what: 'the event’s refresh answers first', order: [1, 0] },
  ])('opens the editor on the new deck when $what', async ({ order }) => {
    const { app, bridge } = setup();
    const made = { id: 'k', title: 'Spanish verbs', language: 'es' };
    const answers: (() => void)[] = [];
    bridge.on('create_deck', () => made);
    bridge.on(
      'library',
      () =>
        new Promise((resolve) => {
          answers.push(() => resolve({ decks: [made], folder: '/lib' }));
          // The event's refresh starts while the dialog's is under way.
          if (answers.length === 1) void app.refresh();
        }),
    );
    app.overlay = { name: 'new-deck', then: 'card' };
    let opened = false;
    const creating = new NewDeckState(app, 'card').create().then(() => (opened = true));
    await settle();
    expect(answers).toHaveLength(2);
    answers[order[0]]();
    await settle();
    answers[order[1]]();
    await creating;
    expect(opened).toBe(true);
    expect(app.overlay).toEqual({ name: 'editor', deck: 'k', entry: null });
    expect(app.library?.decks.map((deck) => deck.id)).toEqual(['k']);
  });
});

const summary = { id: 'd', title: 'D', language: 'ko', answer_languages: ['en'], purpose: 'language', custom_languages: {}, language_revision: 'lr1' };
const cards = [
  { card: { id: 'a', kind: 'word', text: '가', meaning: { en: 'a', fr: 'a' } }, revision: 'r' },
  { card: { id: 'b', kind: 'word', text: '나', meaning: { en: 'b', fr: 'b' } }, revision: 'r' },
];

describe('the languages dialog', () => {
  it('offers to add back a card language with its count', () => {
    const loaded = load_form(summary, cards.map((entry) => entry.card), null, { answer_languages: ['en'], learning_language: null, custom_languages: {} });
    expect(outside_answers(loaded.form, loaded.counts)).toEqual([['fr', 2]]);
    expect(card_counts([{ id: 'x', text: 'x', meaning: { de: ' ' } }]).size).toBe(0);
  });

  it('saves a private deck with base = language_revision, then remembers the new first language', async () => {
    const { app, bridge } = setup();
    bridge.on('deck', () => ({ summary, cards }));
    bridge.on('set_deck_languages', () => ({}));
    app.overlay = { name: 'languages', deck: 'd' };
    const memory = new EditorMemory(new MemoryStorage());
    const dialog = new LanguagesDialogState(app, 'd', memory);
    await dialog.load();
    dialog.form!.answers = ['fr', 'en'];
    await dialog.save();
    expect(args(bridge, 'set_deck_languages')).toEqual([
      { deck: 'd', input: { language: 'ko', answer_languages: ['fr', 'en'], purpose: 'language', custom_languages: {}, base: 'lr1' } },
    ]);
    expect(app.overlay).toBeNull();
    expect(memory.language(memory_scope(null, '/lib'), 'd')).toBe('fr');
  });

  it('reloads after a conflict and says the languages changed meanwhile', async () => {
    const { app, bridge } = setup();
    let revision = 'lr1';
    bridge.on('deck', () => ({ summary: { ...summary, language_revision: revision }, cards }));
    bridge.on('set_deck_languages', () => {
      revision = 'lr2';
      throw { code: 'conflict', message: 'changed' };
    });
    app.overlay = { name: 'languages', deck: 'd' };
    const dialog = new LanguagesDialogState(app, 'd', new EditorMemory(null));
    await dialog.load();
    dialog.form!.answers = ['fr'];
    await dialog.save();
    expect(dialog.note).toBe('changedMeanwhile');
    expect(dialog.base).toBe('lr2');
    expect(dialog.form!.answers).toEqual(['en']);
    expect(app.overlay).not.toBeNull();
  });

  it('keeps a lost shared answer pending and sends it again with the same operation id', async () => {
    const { app, bridge } = setup([], null, ['d']);
    bridge.on('deck', () => ({ summary, cards }));
    let lost = true;
    bridge.on('sharing_request', ({ action }) => {
      if (action === 'languages-read') {
        return { language: 'ko', answer_languages: ['en'], purpose: 'language', custom_languages: {}, base: 'sb1', remote: 'R', context: 'C' };
      }
      if (lost) {
        lost = false;
        throw { code: 'offline', message: 'No connection.' };
      }
      return { refreshing: true };
    });
    const dialog = new LanguagesDialogState(app, 'd', new EditorMemory(null));
    await dialog.load();
    dialog.form!.answers = ['en', 'fr'];
    await dialog.save();
    expect(dialog.pending).not.toBeNull();
    expect(dialog.uncertain).toBe(true);
    await dialog.save();
    const saves = args(bridge, 'sharing_request').filter((call) => call.action === 'languages-save');
    expect(saves).toHaveLength(2);
    expect(saves[1]).toEqual(saves[0]);
    expect(saves[0].input).toMatchObject({ base: 'sb1', remote: 'R', context: 'C', answer_languages: ['en', 'fr'] });
    expect(dialog.note).toBe('refreshing');
    expect(dialog.done).toBe(true);
  });

  it('shows a failed shared read as a load error', async () => {
    const { app, bridge } = setup([], null, ['d']);
    bridge.on('deck', () => ({ summary, cards }));
    bridge.on('sharing_request', () => ({ language: 7 }));
    const dialog = new LanguagesDialogState(app, 'd', new EditorMemory(null));
    await dialog.load();
    expect(dialog.loadError).toBe('The answer to "languages-read" could not be read.');
  });
});

describe('the languages dialog drawn', () => {
  let instance: Record<string, unknown> | null = null;
  afterEach(() => {
    if (instance) unmount(instance);
    document.body.replaceChildren();
  });

  it('lists the card languages outside the answers and adds one back', async () => {
    const { app, bridge } = setup();
    bridge.on('deck', () => ({ summary, cards }));
    app.overlay = { name: 'languages', deck: 'd' };
    const target = document.body.appendChild(document.createElement('div'));
    instance = mount(LanguagesDialog, { target, props: { deck: 'd' }, context: app_context(app) });
    await settle();
    flushSync();
    expect(target.querySelector('[data-in-cards]')?.textContent?.trim()).toBe('Also in existing cards: French (2)');
    [...target.querySelectorAll('button')].find((button) => button.textContent?.includes('Add French back'))!.click();
    flushSync();
    expect(target.querySelector('[data-in-cards]')).toBeNull();
  });

  it.each([
    { role: 'study', readOnly: true },
    { role: 'edit', readOnly: false },
  ])('says who may change the languages of a deck shared with the role $role', async ({ role, readOnly }) => {
    const { app, bridge } = setup(['d'].map((id) => ({ id, title: 'D', language: 'ko' })), 'ko', ['d']);
    app.shared = [{ deck: 'd', role, owner: 'o', remote: 'R', live: false }];
    bridge.on('deck', () => ({ summary, cards }));
    bridge.on('sharing_request', () => ({ language: 'ko', answer_languages: ['en'], purpose: 'language', custom_languages: {}, base: 'sb1', remote: 'R', context: 'C' }));
    app.overlay = { name: 'languages', deck: 'd' };
    const target = document.body.appendChild(document.createElement('div'));
    instance = mount(LanguagesDialog, { target, props: { deck: 'd' }, context: app_context(app) });
    await settle();
    flushSync();
    const note = target.querySelector('[data-read-only]');
    expect(note?.textContent ?? null).toBe(readOnly ? 'Only the owner and editors can change this deck’s languages.' : null);
    const radios = [...target.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect(radios.length).toBeGreaterThan(0);
    expect(radios.every((radio) => radio.disabled)).toBe(readOnly);
  });
});

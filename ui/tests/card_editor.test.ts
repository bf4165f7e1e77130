// The card editor over a fake native side: the state's flows, and the sheet's keys in a DOM.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import { CardEditorState } from '../src/editing/card_editor.svelte';
import CardEditor from '../src/editing/CardEditor.svelte';
import { EditorMemory } from '../src/editing/editor_memory';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type LibraryDeck } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge, MemoryStorage, settle } from './fake_bridge';

const deck = (extra: Partial<LibraryDeck> = {}): LibraryDeck => ({
  id: 'd1',
  title: 'Korean',
  language: 'ko',
  answer_languages: null,
  purpose: 'language',
  languages: ['en'],
  custom_languages: {},
  reverse: false,
  ...extra,
});

function setup(decks: LibraryDeck[], shared: string[] = []) {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks, folder: '/lib' };
  app.shared = shared.map((id) => ({ deck: id, role: 'owner', owner: 'o', remote: 'r', live: false }));
  app.defaults.setDevice({ answer_languages: ['en'], learning_language: 'ko', custom_languages: {} });
  const memory = new EditorMemory(new MemoryStorage());
  const stored: { card: Record<string, unknown>; revision: string }[] = [];
  bridge.on('deck', () => ({ summary: { id: 'd1', warnings: [] }, cards: stored }));
  return { bridge, app, memory, stored };
}

const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

describe('saving a new card', () => {
  it('creates "My cards" first in a library without decks and saves into it (basic: the answer language)', async () => {
    const { bridge, app, memory } = setup([]);
    bridge.on('create_deck', () => ({ ...deck({ id: 'my-cards', title: 'My cards', language: 'ko', answer_languages: ['en'] }) }));
    bridge.on('deck', () => ({ summary: {}, cards: [] }));
    bridge.on('save_card', ({ card }) => ({ card, revision: 'r1' }));
    app.overlay = { name: 'editor', deck: '', entry: null };
    const editor = new CardEditorState(app, null, null, memory);
    editor.setText('사과');
    editor.setMeaning('meaning', 'apple');
    await editor.save();
    expect(calls(bridge, 'create_deck')).toEqual([
      { input: { title: 'My cards', language: 'en', answer_languages: ['en'], purpose: 'general', custom_languages: {} } },
    ]);
    expect(calls(bridge, 'save_card')[0]).toMatchObject({ deck: 'my-cards', revision: null, languages: null });
    expect((calls(bridge, 'save_card')[0].card as { id: string }).id).toMatch(/^c-[0-9a-z]{6}$/);
    expect(app.toasts.map((toast) => toast.message)).toEqual(['Added to My cards']);
    expect(app.overlay).toBeNull();
    expect(memory.lastDeck(editor.scope)).toBe('my-cards');
  });

  it('accepts a repeated save that already reached the file, with the same id', async () => {
    const { bridge, app, memory, stored } = setup([deck()]);
    let first = true;
    bridge.on('save_card', ({ card }) => {
      stored.push({ card: card as Record<string, unknown>, revision: 'r1' });
      if (first) {
        first = false;
        throw { code: 'io', message: 'The answer was lost.' };
      }
      throw { code: 'conflict', message: 'taken' };
    });
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.setText('hello');
    editor.setMeaning('meaning', 'hi');
    await editor.save();
    expect(editor.error).toBe('The answer was lost.');
    stored.splice(0, 1, { card: { ...stored[0].card }, revision: 'r1' });
    await editor.save();
    const ids = calls(bridge, 'save_card').map((args) => (args.card as { id: string }).id);
    expect(ids).toEqual(['hello', 'hello']);
    expect(editor.clash).toBeNull();
    expect(app.toasts.at(-1)?.message).toBe('Added to Korean');
  });

  it('shows the clash panel when the id holds another card, and "Save as a new card" picks a free one', async () => {
    const { bridge, app, memory, stored } = setup([deck()]);
    bridge.on('save_card', ({ card }) => {
      if ((card as { id: string }).id === 'hello') {
        stored.push({ card: { id: 'hello', kind: 'word', text: 'hello', meaning: { en: 'other' } }, revision: 'r9' });
        throw { code: 'conflict', message: 'taken' };
      }
      return { card, revision: 'r2' };
    });
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.setText('hello');
    editor.setMeaning('meaning', 'hi');
    await editor.save();
    expect(editor.clash?.taken?.card.meaning).toEqual({ en: 'other' });
    await editor.saveAsNew();
    expect((calls(bridge, 'save_card')[1].card as { id: string }).id).toMatch(/^c-/);
    expect(app.overlay).toBeNull();
  });

  it('replaces the taken card as an update and keeps the "add another" choice of the first save', async () => {
    const { bridge, app, memory, stored } = setup([deck()]);
    app.overlay = { name: 'editor', deck: 'd1', entry: null };
    bridge.on('save_card', ({ card, revision }) => {
      if (revision === null) {
        stored.push({ card: { id: 'hello', kind: 'word', text: 'hello', meaning: { en: 'other' } }, revision: 'r9' });
        throw { code: 'conflict', message: 'taken' };
      }
      return { card, revision: 'r10' };
    });
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.setText('hello');
    editor.setMeaning('meaning', 'hi');
    await editor.save(true);
    expect(editor.clash?.taken?.revision).toBe('r9');
    await editor.replaceWithMine();
    expect(calls(bridge, 'save_card')[1]).toMatchObject({ revision: 'r9', card: { id: 'hello', meaning: { en: 'hi' } } });
    expect(app.overlay).not.toBeNull();
    expect(editor.form.text).toBe('');
    expect(editor.loaded).toBeNull();
  });

  it('blocks saving at 2,001 characters with the message', async () => {
    const { bridge, app, memory } = setup([deck()]);
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.setText('hello');
    editor.setMeaning('meaning', 'x'.repeat(2000));
    expect(editor.problem).toBeNull();
    editor.setMeaning('note', 'x'.repeat(2001));
    expect(editor.problem).toBe('long');
    await editor.save();
    expect(bridge.commands()).not.toContain('save_card');
  });
});

describe('languages a save adds', () => {
  it.each([
    { name: 'an unshared deck without declared languages sends oldfern', shared: [] as string[], oldfern: ['en'] },
    { name: 'a shared deck sends none', shared: ['d1'], oldfern: null },
  ])('$name', ({ shared, oldfern }) => {
    const { app, memory } = setup([deck()], shared);
    const editor = new CardEditorState(app, 'd1', { card: { id: 'a', kind: 'word', text: '사과', meaning: { en: 'apple' } }, revision: 'r' }, memory);
    editor.pickLanguage('de');
    editor.setMeaning('meaning', 'Apfel');
    const card = { id: 'a', kind: 'word', text: '사과', meaning: { en: 'apple', de: 'Apfel' } };
    expect(editor.languageAddition(card, editor.deck)).toEqual({ add: ['de'], definitions: {}, oldfern });
  });

  it('has no 17th language, and at 16 the picker offers only the deck’s own', () => {
    const fifteen = Array.from({ length: 15 }, (_, i) => `x${String.fromCharCode(97 + i)}`);
    const { app, memory } = setup([deck({ answer_languages: ['en', ...fifteen.slice(0, 14)], languages: ['en', fifteen[14]] })]);
    const editor = new CardEditorState(app, 'd1', null, memory);
    expect(editor.languageCount).toBe(16);
    expect(editor.full).toBe(true);
    expect(editor.deckOnly).toEqual([fifteen[14]]);
    editor.pickLanguage('de');
    expect(editor.tabs).not.toContain('de');
    editor.pickLanguage(fifteen[14]);
    expect(editor.tab).toBe(fifteen[14]);
  });
});

describe('the kind while the learner types', () => {
  it.each([
    ['잘 지내요?', 'phrase'],
    ['~는데', 'grammar'],
    ['사과', 'word'],
  ])('in a deck without purpose outside the defaults, %s becomes %s', (text, kind) => {
    const { app, memory } = setup([deck({ purpose: null })]);
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.setText(text);
    expect(editor.form.kind).toBe(kind);
  });

  it('stays as chosen once the learner picked one', () => {
    const { app, memory } = setup([deck({ purpose: null })]);
    const editor = new CardEditorState(app, 'd1', null, memory);
    editor.chooseKind('basic');
    editor.setText('잘 지내요?');
    expect(editor.form.kind).toBe('basic');
  });
});

describe('a conflict on an existing card', () => {
  const entry = { card: { id: 'a', kind: 'word', text: '사과', meaning: { en: 'apple' } }, revision: 'r1' };
  it.each([
    { name: 'Load their version', mine: false, text: '배', saves: 1 },
    { name: 'Keep mine', mine: true, text: '사과!', saves: 2 },
  ])('$name', async ({ mine, text, saves }) => {
    const { bridge, app, memory, stored } = setup([deck()]);
    let first = true;
    bridge.on('save_card', ({ card }) => {
      if (first) {
        first = false;
        throw { code: 'conflict', message: 'The card changed meanwhile.' };
      }
      return { card, revision: 'r3' };
    });
    stored.push({ card: { id: 'a', kind: 'word', text: '배', meaning: { en: 'pear' } }, revision: 'r2' });
    const editor = new CardEditorState(app, 'd1', entry, memory);
    editor.setText('사과!');
    await editor.save();
    expect(editor.conflict).toBe(true);
    expect(editor.error).toBe('The card changed meanwhile.');
    await editor.resolveConflict(mine);
    expect(editor.form.text).toBe(text);
    const sent = calls(bridge, 'save_card');
    expect(sent).toHaveLength(saves);
    if (mine) expect(sent[1].revision).toBe('r2');
  });

  it('says when the card was deleted meanwhile', async () => {
    const { bridge, app, memory } = setup([deck()]);
    bridge.on('save_card', () => Promise.reject({ code: 'conflict', message: 'changed' }));
    const editor = new CardEditorState(app, 'd1', entry, memory);
    editor.setText('x');
    await editor.save();
    await editor.resolveConflict(false);
    expect(editor.error).toBe('This card was deleted meanwhile.');
  });
});

describe('the sheet', () => {
  let instance: Record<string, unknown> | null = null;
  afterEach(() => {
    if (instance) unmount(instance);
    instance = null;
    document.body.replaceChildren();
  });

  function draw(app: AppController) {
    const target = document.body.appendChild(document.createElement('div'));
    instance = mount(CardEditor, { target, props: { deck: 'd1', entry: null }, context: app_context(app) });
    flushSync();
    return target;
  }
  const key = (init: KeyboardEventInit) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    flushSync();
  };

  it('marks a picked language the deck does not have yet in the picker', async () => {
    const { app, bridge } = setup([deck({ answer_languages: ['en'] })]);
    bridge.on('sharing_request', () => ({ state: 'private' }));
    app.overlay = { name: 'editor', deck: 'd1', entry: null };
    const root = draw(app);
    const plus = () => root.querySelector<HTMLButtonElement>('button.plus')!;
    plus().click();
    flushSync();
    // The picker draws its rows beyond the first ones a slice a frame.
    const german = await vi.waitFor(() => root.querySelector<HTMLElement>('[data-tag="de"]') ?? Promise.reject(new Error('no German row yet')));
    german.click();
    flushSync();
    plus().click();
    flushSync();
    const mark = (tag: string) => root.querySelector(`[data-tag="${tag}"] .added`)?.textContent;
    expect([mark('en'), mark('de'), mark('fr')]).toEqual(['Added', 'not in this deck yet', undefined]);
  });

  it('cycles the tabs with Alt+L and asks before discarding a changed card', async () => {
    const { app, bridge } = setup([deck({ answer_languages: ['en', 'de', 'fr'] })]);
    bridge.on('sharing_request', () => ({ state: 'private' }));
    app.overlay = { name: 'editor', deck: 'd1', entry: null };
    const root = draw(app);
    const selected = () => root.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab');
    expect(selected()).toBe('en');
    key({ altKey: true, code: 'KeyL', key: 'l' });
    expect(selected()).toBe('de');
    key({ altKey: true, code: 'KeyL', key: 'l' });
    key({ altKey: true, code: 'KeyL', key: 'l' });
    expect(selected()).toBe('en');

    const front = root.querySelector<HTMLInputElement>('input[name="front"]')!;
    front.value = '사과';
    front.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    key({ key: 'Escape' });
    expect(root.textContent).toContain('Discard this card?');
    key({ key: 'Escape' });
    expect(root.textContent).not.toContain('Discard this card?');
    expect(app.overlay).not.toBeNull();
    key({ key: 'Escape' });
    [...root.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Discard')!.click();
    await settle();
    expect(app.overlay).toBeNull();
  });

  it.each([
    {
      name: 'with the taken card',
      taken: true,
      text: 'A card with the same ID is already in this deck, and it says something else. Your last try may have saved it, and someone may have changed it since.',
      buttons: ['Load the saved card', 'Replace it with mine', 'Save as a new card'],
    },
    {
      name: 'without it',
      taken: false,
      text: 'This deck refused this card’s ID, but no card here has it. It may still be on its way. Try again in a moment, or save it as a new card.',
      buttons: ['Try again', 'Save as a new card'],
    },
  ])('shows the clash panel $name', async ({ taken, text, buttons }) => {
    const { app, bridge, stored } = setup([deck()]);
    bridge.on('sharing_request', () => ({ state: 'private' }));
    bridge.on('save_card', () => {
      if (taken) stored.push({ card: { id: 'hello', kind: 'word', text: 'hello', meaning: { en: 'other' } }, revision: 'r9' });
      throw { code: 'conflict', message: 'taken' };
    });
    app.overlay = { name: 'editor', deck: 'd1', entry: null };
    const root = draw(app);
    const front = root.querySelector<HTMLInputElement>('input[name="front"]')!;
    front.value = 'hello';
    front.dispatchEvent(new Event('input', { bubbles: true }));
    const answer = root.querySelector<HTMLTextAreaElement>('textarea[name="answer"]')!;
    answer.value = 'hi';
    answer.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    key({ key: 'Enter', ctrlKey: true });
    await settle();
    flushSync();
    const panel = root.querySelector('[data-clash]')!;
    expect(panel.getAttribute('role')).toBe('alert');
    expect(panel.querySelector('p')?.textContent).toBe(text);
    expect([...panel.querySelectorAll('button')].map((button) => button.textContent?.trim())).toEqual(buttons);
  });
});

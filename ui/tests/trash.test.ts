// A shared deck's deleted cards: the checks of each answer, the dialog's state over a fake native
// side, and the mounted dialog's texts.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import { check_preview_card } from '../src/sharing/shared_records';
import { read_trash_change, read_trash_collection, read_trash_page, read_trash_preview } from '../src/sharing/trash';
import { TrashDialog as TrashState, trash_problem } from '../src/sharing/trash_dialog.svelte';
import TrashDialog from '../src/sharing/TrashDialog.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

type Answer = (input: Record<string, unknown>) => unknown;
const identity = { remote: 'r-1', context: 'ctx-1' };
const t = messages('en').trash;
let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;
const reject = (code: string, data: unknown = null) => Promise.reject({ code, message: code, data });

const EXPIRES = 1_800_000_000_000;

function word(parts = 1) {
  return { text: '사과', gloss: { en: 'apple' }, parts: Array.from({ length: parts }, () => ({ text: '사', gloss: { en: 'x' } })) };
}

function card(extra: Record<string, unknown> = {}) {
  return { id: 'c1', kind: 'word', text: '사과', meaning: { en: 'apple' }, ...extra };
}

function row(id: string, extra: Record<string, unknown> = {}) {
  return { id, revision: 3, preview: `card ${id}`, deleted_at: EXPIRES - 1000, expires_at: EXPIRES, deleted_by: 'Mina', draft: false, ...extra };
}

function page(cards = [row('c1'), row('c2')], extra: Record<string, unknown> = {}) {
  return { ...identity, role: 'owner', cards, next: null, usage: { cards: cards.length, bytes: 100 }, limits: { cards: 1000, bytes: 1e6, retention_ms: 2_592_000_000 }, ...extra };
}

function preview(extra: Record<string, unknown> = {}) {
  return { ...identity, revision: 3, draft: false, card: card(), format: 3, language: 'ko', custom_languages: {}, ...extra };
}

describe('card-preview check', () => {
  const example = (words: unknown[]) => ({ text: '사과예요', meaning: { en: 'It is an apple.' }, words });
  it.each([
    ['a plain card', card(), true],
    ['40 words', card({ kind: 'phrase', words: Array.from({ length: 40 }, () => word()) }), true],
    ['41 words', card({ kind: 'phrase', words: Array.from({ length: 41 }, () => word()) }), false],
    ['8 examples', card({ examples: Array.from({ length: 8 }, () => example([])) }), true],
    ['9 examples', card({ examples: Array.from({ length: 9 }, () => example([])) }), false],
    ['17 tags', card({ tags: Array.from({ length: 17 }, (_, i) => `t${i}`) }), false],
    ['a word of 9 parts', card({ kind: 'phrase', words: [word(9)] }), false],
    ['an example word of 9 parts', card({ examples: [example([word(9)])] }), false],
    ['a card the deck check refuses', card({ meaning: {} }), false],
  ])('%s: %s', (_name, value, valid) => {
    expect(check_preview_card(value, 3, 'ko', {}) !== null).toBe(valid);
  });

  // A card of exactly `bytes` bytes of JSON: notes in eleven languages of Korean text, topped up
  // with ASCII in a twelfth.
  function sized(bytes: number) {
    const tags = ['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl'];
    const note: Record<string, string> = Object.fromEntries(tags.map((tag, i) => [tag, '가'.repeat(i < 10 ? 2000 : 1500)]));
    const base = new TextEncoder().encode(JSON.stringify(card({ note: { ...note, cs: '' } }))).length;
    return card({ note: { ...note, cs: 'a'.repeat(bytes - base) } });
  }

  it.each([
    [65_536, true],
    [65_537, false],
  ])('a card of %i bytes of JSON: %s', (bytes, valid) => {
    const value = sized(bytes);
    expect(new TextEncoder().encode(JSON.stringify(value)).length).toBe(bytes);
    expect(check_preview_card(value, 3, 'ko', {}) !== null).toBe(valid);
  });

  it('takes custom languages only with format 3', () => {
    expect(check_preview_card(card({ kind: 'basic' }), 2, 'ko', undefined)).not.toBeNull();
    expect(check_preview_card(card(), 3, 'ko', 'names')).toBeNull();
  });
});

describe('trash answers', () => {
  it.each([
    ['a page', page(), true],
    ['an editor page', page(undefined, { role: 'edit' }), true],
    ['another role', page(undefined, { role: 'study' }), false],
    ['no remote', { ...page(), remote: '' }, false],
    ['repeated ids', page([row('c1'), row('c1')]), false],
    ['next naming the last card', page(undefined, { next: `${EXPIRES}:c2` }), true],
    ['next naming another expiry', page(undefined, { next: `${EXPIRES + 1}:c2` }), false],
    ['next naming another card', page(undefined, { next: `${EXPIRES}:c1` }), false],
    ['next without cards', page([], { next: `${EXPIRES}:c2` }), false],
    ['deleted at the expiry', page([row('c1', { deleted_at: EXPIRES })]), false],
    ['unknown deletion time', page([row('c1', { deleted_at: null, deleted_by: null })]), true],
    ['a preview of 161 code points', page([row('c1', { preview: '😀'.repeat(161) })]), false],
    ['a name of 81 characters', page([row('c1', { deleted_by: 'x'.repeat(81) })]), false],
    ['51 cards', page(Array.from({ length: 51 }, (_, i) => row(`c${i}`))), false],
    ['limits of 0', page(undefined, { limits: { cards: 0, bytes: 1, retention_ms: 1 } }), false],
  ])('page with %s: %s', (_name, value, valid) => {
    expect(read_trash_page(value) !== null).toBe(valid);
  });

  const entries = (count: number) => Array.from({ length: count }, (_, i) => ({ id: `c${i}`, revision: 1 }));
  it.each([
    ['three cards', { ...identity, cards: entries(3), more: false, earliest_expiry: 5, latest_expiry: 9 }, true],
    ['none', { ...identity, cards: [], more: false, earliest_expiry: null, latest_expiry: null }, true],
    ['none with dates', { ...identity, cards: [], more: false, earliest_expiry: 5, latest_expiry: 5 }, false],
    ['earliest after latest', { ...identity, cards: entries(1), more: false, earliest_expiry: 9, latest_expiry: 5 }, false],
    ['more with 10,000 cards', { ...identity, cards: entries(10_000), more: true, earliest_expiry: 5, latest_expiry: 9 }, true],
    ['more with 9,999 cards', { ...identity, cards: entries(9_999), more: true, earliest_expiry: 5, latest_expiry: 9 }, false],
    ['10,001 cards', { ...identity, cards: entries(10_001), more: false, earliest_expiry: 5, latest_expiry: 9 }, false],
    ['a repeated card', { ...identity, cards: [...entries(2), { id: 'c0', revision: 2 }], more: false, earliest_expiry: 5, latest_expiry: 9 }, false],
  ])('collection with %s: %s', (_name, value, valid) => {
    expect(read_trash_collection(value) !== null).toBe(valid);
  });

  it.each([
    ['a restore', { revision: 8, cards: ['c1'] }, true],
    ['refreshing', { revision: 8, cards: ['c1'], refreshing: true }, true],
    ['revision 0', { revision: 0, cards: [] }, false],
    ['a bad card id', { revision: 8, cards: ['C1'] }, false],
    ['a repeated id', { revision: 8, cards: ['c1', 'c1'] }, false],
  ])('change result with %s: %s', (_name, value, valid) => {
    expect(read_trash_change(value) !== null).toBe(valid);
  });

  it.each([
    ['the row at its revision', preview(), true],
    ['another revision', preview({ revision: 4 }), false],
    ['another card', preview({ card: card({ id: 'c2' }) }), false],
    ['a card of 41 words', preview({ card: card({ kind: 'phrase', words: Array.from({ length: 41 }, () => word()) }) }), false],
  ])('preview of %s: %s', (_name, value, valid) => {
    expect(read_trash_preview(value, { id: 'c1', revision: 3 }) !== null).toBe(valid);
  });

  it.each([
    [{ code: 'server', data: { server_code: 'TRASH_CHANGED' } }, 'conflict'],
    [{ code: 'offline' }, 'unknown'],
    [{ code: 'permission-denied' }, 'denied'],
  ])('failure %o is %s', (error, problem) => {
    expect(trash_problem({ message: 'x', ...error })).toBe(problem);
  });
});

function backend(answers: Record<string, Answer>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const answer = answers[args.action as string];
    if (!answer) throw { code: 'internal', message: `unexpected ${String(args.action)}` };
    return answer((args.input ?? {}) as Record<string, unknown>);
  });
  const inputs = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  return { bridge, backend: new NativeBackend(bridge), inputs };
}

describe('trash dialog state', () => {
  it('reads the first page with only its cursor, then carries the context', async () => {
    const { backend: b, inputs } = backend({
      'trash-read': (input) => (input.before === null ? page(undefined, { next: `${EXPIRES}:c2` }) : page([row('c3')])),
    });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.load('next');
    expect(inputs('trash-read')).toEqual([{ before: null }, { ...identity, before: `${EXPIRES}:c2` }]);
    expect(dialog.trail).toEqual([null]);
    expect(dialog.page?.cards.map((c) => c.id)).toEqual(['c3']);
    await dialog.load('previous');
    expect(dialog.trail).toEqual([]);
  });

  it.each([
    ['another context', { ...preview(), context: 'ctx-2' }, 'gone'],
    ['a card of 41 words', preview({ card: card({ kind: 'phrase', words: Array.from({ length: 41 }, () => word()) }) }), 'unknown'],
  ])('refuses a preview with %s', async (_name, answer, problem) => {
    const { backend: b } = backend({ 'trash-read': () => page(), 'trash-preview': () => answer });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.inspect(dialog.page!.cards[0]);
    expect(dialog.preview).toBeNull();
    expect(dialog.problem).toBe(problem);
    if (problem === 'gone') expect(dialog.locked).toBe(true);
  });

  it.each([
    ['listing the card', { revision: 9, cards: ['c1'] }, 'restored'],
    ['listing it while this PC catches up', { revision: 9, cards: ['c1'], refreshing: true }, 'refreshing'],
    ['without the card', { revision: 9, cards: [] }, 'changed-again'],
  ])('restores with a reply %s', async (_name, reply, result) => {
    const { backend: b, inputs } = backend({
      'trash-read': () => page(),
      'trash-preview': () => preview(),
      'trash-restore': () => ({ ...identity, ...reply }),
    });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.inspect(dialog.page!.cards[0]);
    await dialog.restore();
    expect(inputs('trash-restore')).toEqual([{ ...identity, operation_id: expect.any(String), card_id: 'c1', base_revision: 3 }]);
    expect(dialog.result).toBe(result);
    expect(dialog.pending).toBeNull();
    expect(inputs('trash-read')).toHaveLength(2);
  });

  it('keeps a change whose answer was lost and sends it again unchanged', async () => {
    let tries = 0;
    const { backend: b, inputs } = backend({
      'trash-read': () => page(),
      'trash-preview': () => preview(),
      'trash-restore': () => (++tries === 1 ? reject('offline') : { ...identity, revision: 9, cards: ['c1'] }),
    });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.inspect(dialog.page!.cards[0]);
    await dialog.restore();
    expect(dialog.problem).toBe('unknown');
    expect(dialog.canRetry).toBe(true);
    expect(dialog.locked).toBe(true);
    await dialog.retry();
    const [first, second] = inputs('trash-restore');
    expect(second).toEqual(first);
    expect(dialog.result).toBe('restored');
  });

  it.each([
    ['TRASH_CHANGED', () => reject('server', { server_code: 'TRASH_CHANGED' }), 'conflict'],
    ['invalid', () => reject('invalid'), 'invalid'],
  ])('drops a change refused as %s', async (_name, failure, problem) => {
    const { backend: b } = backend({ 'trash-read': () => page(), 'trash-preview': () => preview(), 'trash-restore': failure });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.inspect(dialog.page!.cards[0]);
    await dialog.restore();
    expect(dialog.problem).toBe(problem);
    expect(dialog.pending).toBeNull();
    expect(dialog.canRetry).toBe(false);
  });

  it('purges exactly the reviewed collection, and an empty collection is a conflict', async () => {
    let empty = false;
    const collection = { ...identity, cards: [{ id: 'c1', revision: 3 }, { id: 'c2', revision: 5 }], more: false, earliest_expiry: 5, latest_expiry: 9 };
    const { backend: b, inputs } = backend({
      'trash-read': () => page(),
      'trash-selection': () => (empty ? { ...identity, cards: [], more: false, earliest_expiry: null, latest_expiry: null } : collection),
      'trash-purge': () => ({ ...identity, revision: 9, cards: [] }),
    });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.reviewAll();
    expect(dialog.review?.cards).toHaveLength(2);
    await dialog.purge();
    expect(inputs('trash-purge')).toEqual([{ ...identity, operation_id: expect.any(String), cards: collection.cards }]);
    expect(dialog.result).toBe('purged');
    empty = true;
    await dialog.reviewAll();
    expect(dialog.review).toBeNull();
    expect(dialog.problem).toBe('conflict');
  });

  it('gives editors no permanent deletion', async () => {
    const { backend: b, inputs } = backend({ 'trash-read': () => page(undefined, { role: 'edit' }), 'trash-preview': () => preview() });
    const dialog = new TrashState(b, 'd', uuid);
    await dialog.load();
    await dialog.reviewAll();
    await dialog.inspect(dialog.page!.cards[0]);
    dialog.reviewOne();
    expect(dialog.review).toBeNull();
    expect(inputs('trash-selection')).toEqual([]);
  });

  it('changes nothing after closing', async () => {
    let answer!: (value: unknown) => void;
    const { backend: b } = backend({ 'trash-read': () => new Promise((done) => (answer = done)) });
    const dialog = new TrashState(b, 'd', uuid);
    const loading = dialog.load();
    dialog.close();
    answer(page());
    await loading;
    expect(dialog.page).toBeNull();
  });
});

function open(answers: Record<string, Answer>) {
  const { bridge, inputs } = backend(answers);
  bridge.on('deck', () => ({ summary: { id: 'd', title: 'Korean' }, cards: [] }));
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [{ id: 'd', title: 'Korean', language: 'ko' }] } as never;
  app.overlay = { name: 'trash', deck: 'd' };
  const { target } = mount_component(TrashDialog, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const text = (selector: string) => target.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
  const buttons = () => [...target.querySelectorAll('footer button')].map((b) => b.textContent?.replace(/\s+/g, ' ').trim());
  const click = async (selector: string) => {
    (target.querySelector(selector) as HTMLButtonElement).click();
    await settle();
  };
  const footer = async (label: string) => {
    const button = [...target.querySelectorAll('footer button')].find((b) => b.textContent?.includes(label));
    (button as HTMLButtonElement).click();
    await settle();
  };
  return { app, target, text, buttons, click, footer, inputs };
}

describe('trash dialog', () => {
  it('shows the heading, count and fixed lead, and restores a card', async () => {
    const ui = open({ 'trash-read': () => page(), 'trash-preview': () => preview(), 'trash-restore': () => ({ ...identity, revision: 9, cards: ['c1'] }) });
    await settle();
    expect(ui.text('h2')).toBe('Deleted cards');
    expect(ui.text('[data-trash-count]')).toBe('2');
    expect(ui.target.textContent).toContain('Restore a card for everyone in this deck. Deleted cards are kept for 30 days.');
    expect(ui.buttons()).toEqual(['Refresh list', 'Close']);
    await ui.click('[data-trash-row="c1"]');
    expect(ui.target.querySelector('[data-preview-face]')).not.toBeNull();
    expect(ui.buttons()).toEqual(['Restore card', 'Close']);
    await ui.footer('Restore card');
    expect(ui.text('[data-trash-status]')).toBe('Card restored.');
  });

  it('reports a restore whose reply no longer lists the card', async () => {
    const ui = open({ 'trash-read': () => page(), 'trash-preview': () => preview(), 'trash-restore': () => ({ ...identity, revision: 9, cards: ['c2'] }) });
    await settle();
    await ui.click('[data-trash-row="c1"]');
    await ui.footer('Restore card');
    expect(ui.text('[data-trash-status]')).toBe('Restoration confirmed. This card has since been deleted again.');
  });

  it('offers "Try again" after a lost answer and repeats the operation id', async () => {
    let tries = 0;
    const ui = open({
      'trash-read': () => page(),
      'trash-preview': () => preview(),
      'trash-restore': () => (++tries === 1 ? reject('offline') : { ...identity, revision: 9, cards: ['c1'] }),
    });
    await settle();
    await ui.click('[data-trash-row="c1"]');
    await ui.footer('Restore card');
    expect(ui.text('[data-trash-status]')).toBe('No confirmation received. Try again sends the exact same request.');
    expect(ui.buttons()).toEqual(['Try again', 'Close']);
    await ui.footer('Close');
    expect(ui.text('[data-trash-asking]')).toBe(t.closing.text);
    await ui.footer('Keep open');
    await ui.footer('Try again');
    const [first, second] = ui.inputs('trash-restore');
    expect(second.operation_id).toBe(first.operation_id);
    expect(ui.text('[data-trash-status]')).toBe('Card restored.');
  });

  it('shows a failed card-preview check as a load failure', async () => {
    const ui = open({ 'trash-read': () => page(), 'trash-preview': () => preview({ card: card({ examples: Array.from({ length: 9 }, () => ({ text: 'a', meaning: { en: 'b' } })) }) }) });
    await settle();
    await ui.click('[data-trash-row="c1"]');
    expect(ui.text('[data-trash-status]')).toBe('Could not load these cards. Try again.');
    expect(ui.target.querySelector('[data-preview-face]')).toBeNull();
  });

  it('lets owners review and purge the collection, and shows editors no deletion controls', async () => {
    const collection = { ...identity, cards: [{ id: 'c1', revision: 3 }], more: false, earliest_expiry: EXPIRES, latest_expiry: EXPIRES };
    const ui = open({ 'trash-read': () => page(), 'trash-selection': () => collection, 'trash-purge': () => ({ ...identity, revision: 9, cards: [] }) });
    await settle();
    await ui.click('[data-trash-review-all]');
    expect(ui.text('h2')).toBe('Delete these cards permanently?');
    expect(ui.text('[data-trash-review-count]')).toBe('1');
    await ui.click('[data-trash-purge]');
    expect(ui.text('[data-trash-status]')).toBe('Selected recoverable copies deleted.');

    const editor = open({ 'trash-read': () => page(undefined, { role: 'edit' }), 'trash-preview': () => preview() });
    await settle();
    expect(editor.target.querySelector('[data-trash-review-all]')).toBeNull();
    await editor.click('[data-trash-row="c1"]');
    expect(editor.target.querySelector('[data-trash-delete-one]')).toBeNull();
  });

  it('renders service texts as text', async () => {
    const ui = open({ 'trash-read': () => page([row('c1', { preview: '<img src=x onerror=alert(1)>' })]) });
    await settle();
    expect(ui.target.querySelector('img')).toBeNull();
    expect(ui.text('[data-trash-row="c1"] .text')).toBe('<img src=x onerror=alert(1)>');
  });

  it('goes back from a card with Escape, and asks before closing with a change pending', async () => {
    const ui = open({ 'trash-read': () => page(), 'trash-preview': () => preview(), 'trash-restore': () => reject('offline') });
    await settle();
    await ui.click('[data-trash-row="c1"]');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(ui.target.querySelector('[data-trash-card]')).toBeNull();
    expect(ui.app.overlay).not.toBeNull();
    await ui.click('[data-trash-row="c1"]');
    await ui.footer('Restore card');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(ui.text('[data-trash-asking]')).toBe(t.closing.text);
    expect(ui.app.overlay).not.toBeNull();
    await ui.footer('Close anyway');
    expect(ui.app.overlay).toBeNull();
  });
});

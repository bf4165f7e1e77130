// A shared deck's editing history: the checks of each answer, the dialog's state over a fake native
// side, and the mounted dialog's texts.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import HistoryDialogView from '../src/sharing/HistoryDialog.svelte';
import {
  fits_request,
  read_card_page,
  read_history_preview,
  read_restore,
  read_selection_restore,
  read_session_page,
} from '../src/sharing/history';
import { history_problem, HistoryDialog } from '../src/sharing/history_dialog.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

type Answer = (input: Record<string, unknown>) => unknown;
const identity = { remote: 'r-1', context: 'ctx-1' };
const uuid_of = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
let ids = 100;
const uuid = () => uuid_of(++ids);
const reject = (code: string, data: unknown = null) => Promise.reject({ code, message: code, data });
const SESSION = uuid_of(1);
const GEN = uuid_of(50);

function session(id = SESSION, extra: Record<string, unknown> = {}) {
  return { id, started: 1000, updated: 2000, expires_at: 3000, kind: 'edit', cards: 2, others: false, redacted: false, changed_by: 'Mina', ...extra };
}

const LIMITS = { retention_ms: 2_592_000_000, bytes: 1, cards: 1, sessions: 1, session_bytes: 1, session_cards: 1, session_ms: 1, idle_ms: 1 };

function sessions(sessions = [session()], extra: Record<string, unknown> = {}) {
  return { ...identity, selection: true, sessions, next: null, usage: { cards: 2, bytes: 10, sessions: sessions.length, trimmed_at: null }, limits: LIMITS, ...extra };
}

const many = (count: number) => Array.from({ length: count }, (_, i) => session(uuid_of(i + 1)));

function row(id: string, extra: Record<string, unknown> = {}) {
  return { id, existed: true, deleted: false, draft: false, preview: `saved ${id}`, ...extra };
}

function current(extra: Record<string, unknown> = {}) {
  return { deleted: false, draft: false, revision: 4, generation: null, ready: true, preview: 'now', ...extra };
}

function cards(rows: unknown[], extra: Record<string, unknown> = {}) {
  return { ...identity, session: SESSION, cards: rows, next: null, ...extra };
}

const card = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: 'word', text: '사과', meaning: { en: 'apple' }, ...extra });

function preview(extra: Record<string, unknown> = {}, now: Record<string, unknown> = {}) {
  return {
    ...identity,
    session: SESSION,
    card_id: 'c1',
    existed: true,
    deleted: false,
    draft: false,
    card: card('c1'),
    format: 3,
    language: 'ko',
    custom_languages: {},
    current: { card: card('c1', { text: '배' }), deleted: false, draft: false, generation: null, revision: 4, format: 3, language: 'ko', custom_languages: {}, ...now },
    ...extra,
  };
}

describe('history answers', () => {
  it.each([
    ['one session', sessions(), true],
    ['25 sessions with next the 25th', sessions(many(25), { next: uuid_of(25) }), true],
    ['25 sessions with next another id', sessions(many(25), { next: uuid_of(24) }), false],
    ['24 sessions with a next', sessions(many(24), { next: uuid_of(24) }), false],
    ['26 sessions', sessions(many(26)), false],
    ['a repeated session', sessions([session(), session()]), false],
    ['updated after expiry', sessions([session(SESSION, { updated: 3000 })]), false],
    ['started after updated', sessions([session(SESSION, { started: 2001 })]), false],
    ['another kind', sessions([session(SESSION, { kind: 'merge' })]), false],
    ['1001 cards', sessions([session(SESSION, { cards: 1001 })]), false],
    ['an upper-case id', sessions([session('ABCDEF00-0000-4000-8000-000000000001')]), false],
    ['a limit of 0', sessions(undefined, { limits: { ...LIMITS, idle_ms: 0 } }), false],
    ['no remote', { ...sessions(), remote: '' }, false],
  ])('session page with %s: %s', (_name, value, valid) => {
    expect(read_session_page(value) !== null).toBe(valid);
  });

  it.each([
    ['rows in id order', cards([row('a'), row('b')]), false, true],
    ['rows out of order', cards([row('b'), row('a')]), false, false],
    ['a card that did not exist', cards([row('a', { existed: false, preview: null })]), false, true],
    ['a card that did not exist with a preview', cards([row('a', { existed: false })]), false, false],
    ['a next short of 50 cards', cards([row('a')], { next: 'a' }), false, false],
    ['a selection row', cards([row('a', { current: current() })]), true, true],
    ['a selection row without its card now', cards([row('a', { current: null })]), true, true],
    ['a current draft without generation', cards([row('a', { current: current({ draft: true }) })]), true, false],
    ['a selection row without current', cards([row('a')]), true, false],
  ])('card page with %s', (_name, value, selection, valid) => {
    expect(read_card_page(value, selection) !== null).toBe(valid);
  });

  it.each([
    ['both sides', preview(), true],
    ['a current side of another card', preview({}, { card: card('c2') }), false],
    ['a saved card of 41 words', preview({ card: card('c1', { kind: 'phrase', words: Array.from({ length: 41 }, () => ({ text: 'a', gloss: { en: 'a' } })) }) }), false],
    ['a card that did not exist', preview({ existed: false, card: null }), true],
    ['a card that did not exist in a bad deck', preview({ existed: false, card: null, language: '' }), false],
    ['a card that did not exist but was deleted', preview({ existed: false, card: null, deleted: true }), false],
  ])('preview with %s: %s', (_name, value, valid) => {
    expect(read_history_preview(value) !== null).toBe(valid);
  });

  const restore = (extra: Record<string, unknown> = {}) => ({
    ...identity,
    operation_id: uuid_of(9),
    card_id: 'c1',
    changed: true,
    deleted: false,
    draft: false,
    revision: 5,
    generation: null,
    ...extra,
  });
  it.each([
    ['a change', restore(), true],
    ['neither changed nor deleted', restore({ changed: false }), false],
    ['a draft without generation', restore({ draft: true }), false],
    ['a deleted draft without generation', restore({ draft: true, deleted: true }), true],
  ])('restore result with %s: %s', (_name, value, valid) => {
    expect(read_restore(value) !== null).toBe(valid);
  });

  it.each([
    ['one card', [restore()], true],
    ['no cards', [], false],
    ['a repeated card', [restore(), restore()], false],
    ['1001 cards', Array.from({ length: 1001 }, (_, i) => restore({ card_id: `c${i}` })), false],
  ])('selection restore with %s: %s', (_name, list, valid) => {
    expect(read_selection_restore({ ...identity, operation_id: uuid_of(9), cards: list }) !== null).toBe(valid);
  });

  const result = (extra: Record<string, unknown>) => ({ card_id: 'c1', changed: true, deleted: false, draft: false, revision: 5, generation: GEN, ...extra });
  it.each([
    ['changed at base + 1', result({}), false, 4, null, true],
    ['changed at base + 2', result({ revision: 6 }), false, 4, null, false],
    ['unchanged at base', result({ changed: false, deleted: true, revision: 4 }), true, 4, null, true],
    ['deleted when it should restore', result({ deleted: true }), false, 4, null, false],
    ['the same generation', result({}), false, 4, GEN, false],
    ['a new generation', result({ generation: uuid_of(51) }), false, 4, GEN, true],
    ['no generation after one', result({ generation: null }), false, 4, GEN, false],
  ])('restore that is %s fits: %s', (_name, value, removes, base, generation, fits) => {
    expect(fits_request(value as never, removes, base, generation)).toBe(fits);
  });

  it.each([
    ['HISTORY_CONFLICT', 'conflict'],
    ['HISTORY_CHANGED', 'unavailable'],
    ['TRASH_FULL', 'capacity'],
  ])('service code %s is %s', (code, problem) => {
    expect(history_problem({ code: 'server', message: 'x', data: { server_code: code } })).toBe(problem);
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
  return { backend: new NativeBackend(bridge), inputs };
}

async function opened(answers: Record<string, Answer>) {
  const fake = backend({ 'history-read': () => sessions(), ...answers });
  const dialog = new HistoryDialog(fake.backend, 'd', uuid);
  await dialog.load();
  return { dialog, inputs: fake.inputs };
}

describe('history dialog state', () => {
  it('sends only the cursor first and the context after', async () => {
    const { dialog, inputs } = await opened({ 'history-cards': () => cards([row('c1')]) });
    await dialog.openSession(dialog.page!.sessions[0]);
    expect(inputs('history-read')).toEqual([{ before: null }]);
    expect(inputs('history-cards')).toEqual([{ ...identity, session_id: SESSION, after: null }]);
    expect(dialog.cards?.cards).toHaveLength(1);
  });

  it('refuses a session page of 25 whose next is not the 25th id', async () => {
    const { dialog } = await opened({});
    const fake = backend({ 'history-read': () => sessions(many(25), { next: uuid_of(3) }) });
    const other = new HistoryDialog(fake.backend, 'd', uuid);
    await other.load();
    expect(other.page).toBeNull();
    expect(other.problem).toBe('unknown');
    expect(dialog.page).not.toBeNull();
  });

  it('locks on another context mid-way', async () => {
    const { dialog } = await opened({ 'history-cards': () => ({ ...cards([row('c1')]), context: 'ctx-2' }) });
    await dialog.openSession(dialog.page!.sessions[0]);
    expect(dialog.problem).toBe('gone');
    expect(dialog.locked).toBe(true);
    expect(dialog.canAct).toBe(false);
  });

  async function previewed(restore: Answer, now: Record<string, unknown> = {}) {
    const fake = await opened({
      'history-cards': () => cards([row('c1')]),
      'history-preview': () => preview({}, now),
      'history-restore': restore,
    });
    await fake.dialog.openSession(fake.dialog.page!.sessions[0]);
    await fake.dialog.inspect(fake.dialog.cards!.cards[0]);
    fake.dialog.confirm();
    return fake;
  }

  it('keeps a restore pending when changed comes with another revision than base + 1, and retries it unchanged', async () => {
    let revision = 6;
    const { dialog, inputs } = await previewed((input) => ({
      ...identity,
      operation_id: input.operation_id,
      card_id: 'c1',
      changed: true,
      deleted: false,
      draft: false,
      revision,
      generation: null,
    }));
    await dialog.restoreOne();
    expect(dialog.problem).toBe('unknown');
    expect(dialog.pending).not.toBeNull();
    expect(dialog.canRetry).toBe(true);
    revision = 5;
    await dialog.retry();
    const [first, second] = inputs('history-restore');
    expect(first).toEqual({ ...identity, session_id: SESSION, card_id: 'c1', operation_id: expect.any(String), base_revision: 4, base_generation: null });
    expect(second).toEqual(first);
    expect(dialog.pending).toBeNull();
    expect(dialog.result?.revision).toBe(5);
    expect(inputs('history-read')).toHaveLength(2);
  });

  it.each([
    ['HISTORY_CONFLICT', 'conflict'],
    ['HISTORY_CHANGED', 'unavailable'],
    ['TRASH_FULL', 'capacity'],
  ])('drops a restore refused with %s and leaves the confirmation', async (code, problem) => {
    const { dialog } = await previewed(() => reject('server', { server_code: code }));
    await dialog.restoreOne();
    expect(dialog.problem).toBe(problem);
    expect(dialog.pending).toBeNull();
    expect(dialog.confirming).toBe(false);
  });

  it('does not offer to remove a card that is already deleted', async () => {
    const fake = await opened({
      'history-cards': () => cards([row('c1', { deleted: true })]),
      'history-preview': () => preview({ deleted: true }, { deleted: true }),
    });
    await fake.dialog.openSession(fake.dialog.page!.sessions[0]);
    await fake.dialog.inspect(fake.dialog.cards!.cards[0]);
    expect(fake.dialog.alreadyDeleted).toBe(true);
    expect(fake.dialog.canRestorePreview).toBe(false);
  });

  const selection_rows = (count: number) => Array.from({ length: count }, (_, i) => row(`c${String(i).padStart(4, '0')}`, { current: current() }));

  it('selects at most 1000 rows: the 1001st tick does nothing', async () => {
    const { dialog } = await opened({ 'history-selection': () => cards(selection_rows(1)) });
    await dialog.openSession(dialog.page!.sessions[0]);
    await dialog.startSelection();
    const rows = selection_rows(1001);
    for (const r of rows.slice(0, 1000)) dialog.toggle(r as never);
    expect(dialog.chosen).toHaveLength(1000);
    dialog.toggle(rows[1000] as never);
    expect(dialog.chosen).toHaveLength(1000);
    dialog.toggle(rows[0] as never);
    expect(dialog.chosen).toHaveLength(999);
  });

  it('selects a page and clears it again, skipping rows that cannot be chosen', async () => {
    const page = [row('a', { current: current() }), row('b', { current: current({ ready: false }) }), row('c', { existed: false, preview: null, current: current({ deleted: true }) })];
    const { dialog } = await opened({ 'history-selection': () => cards(page) });
    await dialog.openSession(dialog.page!.sessions[0]);
    await dialog.startSelection();
    dialog.togglePage();
    expect(dialog.chosen.map((r) => r.id)).toEqual(['a']);
    expect(dialog.pageChosen).toBe(true);
    dialog.togglePage();
    expect(dialog.chosen).toEqual([]);
  });

  it('marks a reviewed selection with a card deleted meanwhile as a conflict', async () => {
    const { dialog, inputs } = await opened({
      'history-selection': (input) =>
        input.card_ids === null ? cards([row('a', { current: current() }), row('b', { current: current() })]) : cards([row('a', { current: current() })]),
    });
    await dialog.openSession(dialog.page!.sessions[0]);
    await dialog.startSelection();
    dialog.togglePage();
    await dialog.reviewSelection();
    expect(inputs('history-selection').at(-1)).toEqual({ ...identity, session_id: SESSION, after: null, card_ids: ['a', 'b'] });
    expect(dialog.reviewing).toBe(true);
    expect(dialog.problem).toBe('conflict');
    expect(dialog.selected.b.current).toBeNull();
    expect(dialog.canRestoreSelection).toBe(false);
  });

  it('refuses a re-read that returns a card not chosen', async () => {
    const { dialog } = await opened({
      'history-selection': (input) => (input.card_ids === null ? cards([row('a', { current: current() })]) : cards([row('z', { current: current() })])),
    });
    await dialog.openSession(dialog.page!.sessions[0]);
    await dialog.startSelection();
    dialog.togglePage();
    await dialog.reviewSelection();
    expect(dialog.problem).toBe('unknown');
    expect(dialog.reviewing).toBe(false);
  });

  it('restores a reviewed selection in id order with each base', async () => {
    const rows = [row('b', { current: current({ revision: 7, generation: GEN }) }), row('a', { current: current() })];
    const { dialog, inputs } = await opened({
      'history-selection': () => cards([...rows].sort((x, y) => (x.id < y.id ? -1 : 1))),
      'history-restore-selection': (input) => ({
        ...identity,
        operation_id: input.operation_id,
        cards: [
          { card_id: 'a', changed: true, deleted: false, draft: false, revision: 5, generation: null },
          { card_id: 'b', changed: true, deleted: false, draft: false, revision: 8, generation: uuid_of(77) },
        ],
      }),
    });
    await dialog.openSession(dialog.page!.sessions[0]);
    await dialog.startSelection();
    dialog.togglePage();
    await dialog.reviewSelection();
    expect(dialog.canRestoreSelection).toBe(true);
    await dialog.restoreSelection();
    expect(inputs('history-restore-selection')).toEqual([
      {
        ...identity,
        operation_id: expect.any(String),
        session_id: SESSION,
        cards: [
          { card_id: 'a', base_revision: 4, base_generation: null },
          { card_id: 'b', base_revision: 7, base_generation: GEN },
        ],
      },
    ]);
    expect(dialog.selectionResult?.cards).toHaveLength(2);
    expect(dialog.pending).toBeNull();
    expect(dialog.chosen).toEqual([]);
  });
});

function open(answers: Record<string, Answer>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const answer = answers[args.action as string];
    if (!answer) throw { code: 'internal', message: `unexpected ${String(args.action)}` };
    return answer((args.input ?? {}) as Record<string, unknown>);
  });
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [{ id: 'd', title: 'Korean', language: 'ko' }] } as never;
  app.overlay = { name: 'history', deck: 'd' };
  const { target } = mount_component(HistoryDialogView, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const text = (selector: string) => target.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
  const button = (label: string) =>
    [...target.querySelectorAll('footer button')].find((b) => b.textContent?.replace(/\s+/g, ' ').trim() === label) as HTMLButtonElement | undefined;
  const click = async (element: Element | null | undefined) => {
    (element as HTMLElement).click();
    await settle();
  };
  return { app, target, text, button, click };
}

describe('history dialog', () => {
  it('lists sessions with their retention and opens one', async () => {
    const ui = open({ 'history-read': () => sessions(), 'history-cards': () => cards([row('c1'), row('c2', { existed: false, preview: null })]) });
    await settle();
    expect(ui.text('h2')).toBe('Editing history');
    expect(ui.text('[data-history-kept]')).toBe('Kept for up to 30 days. Older versions may be removed sooner when storage is full.');
    expect(ui.text(`[data-history-session="${SESSION}"]`)).toContain('Editing session · Mina');
    await ui.click(ui.target.querySelector(`[data-history-session="${SESSION}"]`));
    expect(ui.text('h2')).toBe('Saved before these edits');
    expect(ui.text('[data-history-row="c2"]')).toContain('This card did not exist yet.');
    expect(ui.button('Back')).toBeDefined();
  });

  it('shows another context mid-way as a changed deck and locks', async () => {
    const ui = open({ 'history-read': () => sessions(), 'history-cards': () => ({ ...cards([row('c1')]), context: 'ctx-2' }) });
    await settle();
    await ui.click(ui.target.querySelector(`[data-history-session="${SESSION}"]`));
    expect(ui.text('[data-history-status]')).toBe('This deck or account changed. Close and open it again.');
    expect(ui.button('Refresh history')?.disabled).toBe(true);
  });

  it('marks a reviewed selection whose card was deleted meanwhile and disables "Restore selected"', async () => {
    const ui = open({
      'history-read': () => sessions(),
      'history-selection': (input) =>
        input.card_ids === null
          ? cards([row('a', { current: current() }), row('b', { current: current() })])
          : cards([row('a', { current: current() }), row('b', { current: current({ deleted: true, ready: false }) })]),
    });
    await settle();
    await ui.click(ui.target.querySelector(`[data-history-session="${SESSION}"]`));
    await ui.click(ui.target.querySelector('[data-history-select]'));
    await ui.click(ui.target.querySelector('[data-history-select-page]'));
    expect(ui.text('[data-history-select-page]')).toBe('Clear this page');
    await ui.click(ui.button('Review selected'));
    expect(ui.text('h2')).toBe('Restore this selection (2)?');
    expect(ui.text('[data-history-status]')).toBe(
      'Some cards changed or are no longer available. Review the latest selection before restoring.',
    );
    expect(ui.button('Restore selected')?.disabled).toBe(true);
  });

  it('confirms a restore, and after a lost answer offers "Try again" with the same request', async () => {
    let tries = 0;
    const seen: unknown[] = [];
    const ui = open({
      'history-read': () => sessions(),
      'history-cards': () => cards([row('c1')]),
      'history-preview': () => preview(),
      'history-restore': (input) => {
        seen.push(input);
        return ++tries === 1
          ? reject('offline')
          : { ...identity, operation_id: input.operation_id, card_id: 'c1', changed: true, deleted: false, draft: false, revision: 5, generation: null };
      },
    });
    await settle();
    await ui.click(ui.target.querySelector(`[data-history-session="${SESSION}"]`));
    await ui.click(ui.target.querySelector('[data-history-row="c1"]'));
    expect(ui.text('h2')).toBe('Version to preview');
    await ui.click(ui.button('Review restoration'));
    expect(ui.text('h2')).toBe('Restore this saved version?');
    await ui.click(ui.button('Restore card'));
    expect(ui.text('[data-history-status]')).toBe('No confirmation received. Try again sends the exact same request.');
    await ui.click(ui.button('Try again'));
    expect(seen[1]).toEqual(seen[0]);
    expect(ui.text('[data-history-status]')).toBe('Restoration confirmed. Newer edits may already exist.');
  });

  it('renders service texts as text', async () => {
    const ui = open({ 'history-read': () => sessions([session(SESSION, { changed_by: '<b>Mina</b>' })]) });
    await settle();
    expect(ui.target.querySelector('b')).toBeNull();
    expect(ui.text(`[data-history-session="${SESSION}"]`)).toContain('<b>Mina</b>');
  });

  it('goes back one step with Escape and closes from the session list', async () => {
    const ui = open({ 'history-read': () => sessions(), 'history-cards': () => cards([row('c1')]) });
    await settle();
    await ui.click(ui.target.querySelector(`[data-history-session="${SESSION}"]`));
    expect(ui.text('h2')).toBe('Saved before these edits');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(ui.text('h2')).toBe('Editing history');
    expect(ui.app.overlay).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(ui.app.overlay).toBeNull();
  });
});


// The settings page's values and texts, and the account panel's, from plain inputs.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import AccountPanel from '../src/editing/AccountPanel.svelte';
import ReviewHistorySection from '../src/pages/ReviewHistorySection.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';
import {
  display_code,
  header_line,
  name_line,
  remaining_time,
  sign_out_question,
  spoken_code,
} from '../src/editing/account_panel';
import { messages } from '../src/lib/i18n/catalog';
import type { SignOutCheck, UpdateState } from '../src/lib/controller.svelte';
import {
  can_forget,
  custom_for_name,
  read_review_history,
  review_history_page,
  review_lines,
  type ReviewHistoryItem,
  keyboard_list,
  LOCALE_ORDER,
  read_aloud,
  retention_percent,
  shown_update,
  step_new_per_day,
  system_locale_name,
  update_line,
  used_definitions,
} from '../src/pages/settings';

const en = messages('en');

describe('new cards a day', () => {
  it.each([
    { value: 200, direction: 1, next: 200 },
    { value: 0, direction: -1, next: 0 },
    { value: 195, direction: 1, next: 200 },
    { value: 3, direction: -1, next: 0 },
    { value: 300, direction: 1, next: 200 },
    { value: 300, direction: -1, next: 295 },
  ] as const)('$value with $direction gives $next', ({ value, direction, next }) => {
    expect(step_new_per_day(value, direction)).toBe(next);
  });
});

describe('interface language', () => {
  it('shows the recall target as a rounded percentage', () => {
    expect(retention_percent(0.85, 'en-GB')).toBe('85%');
    expect(retention_percent(0.905, 'en-GB')).toBe('91%');
  });

  it.each([
    { system: ['pt-BR'], name: 'English' },
    { system: ['pt', 'de-AT'], name: 'Deutsch' },
    { system: ['ko-KR', 'en'], name: '한국어' },
    { system: [], name: 'English' },
  ])('names the system choice from $system', ({ system, name }) => {
    expect(system_locale_name(system)).toBe(name);
  });

  it('lists English first, then the others by code', () => {
    expect(LOCALE_ORDER).toEqual(['en', 'de', 'es', 'fr', 'ja', 'ko']);
  });

  it('names the system in the first option and says where speech voices are set', () => {
    expect(en.settings.languages.sameAsSystem('English')).toBe('Same as the system (English)');
    expect(en.settings.cards.needsVoice('Japanese')).toBe('Needs a Japanese voice in the system’s speech settings.');
    expect(en.settings.display.systemReduced).toBe('The system has animation effects off, so motion stays reduced.');
  });
});

describe('read aloud', () => {
  const korean_only = (tag: string) => tag.startsWith('ko');
  it.each([
    { decks: ['ko', 'ja', 'ko'], speak: true, result: { missing: 'ja', disabled: false, on: true } },
    { decks: ['ko'], speak: false, result: { missing: null, disabled: false, on: false } },
    { decks: ['ja', 'de'], speak: true, result: { missing: 'ja', disabled: true, on: false } },
    { decks: ['x-fw-00000000-00000000-00000000-00000001', 'ko'], speak: true, result: { missing: null, disabled: false, on: true } },
    { decks: [], speak: true, result: { missing: null, disabled: true, on: false } },
  ])('decks $decks, speak $speak', ({ decks, speak, result }) => {
    expect(read_aloud(decks, korean_only, speak)).toEqual(result);
  });
});

describe('language defaults from the page', () => {
  const pool = { 'x-fw-00000000-00000000-00000000-00000001': { name: 'Klingon' }, 'x-fw-00000000-00000000-00000000-00000002': { name: 'Elvish' } };

  it('keeps only the definitions of languages in use', () => {
    expect(used_definitions(['en', 'x-fw-00000000-00000000-00000000-00000002'], null, pool)).toEqual({
      'x-fw-00000000-00000000-00000000-00000002': { name: 'Elvish' },
    });
    expect(used_definitions(['en'], 'x-fw-00000000-00000000-00000000-00000001', pool)).toEqual({
      'x-fw-00000000-00000000-00000000-00000001': { name: 'Klingon' },
    });
  });

  it('reuses a definition of the same name and makes a new one otherwise', () => {
    const make = () => 'x-fw-00000000-00000000-00000000-00000009';
    expect(custom_for_name('klingon', pool, 'en', make)).toEqual({ id: 'x-fw-00000000-00000000-00000000-00000001', name: 'Klingon' });
    expect(custom_for_name('Dothraki', pool, 'en', make)).toEqual({ id: 'x-fw-00000000-00000000-00000000-00000009', name: 'Dothraki' });
    expect(custom_for_name(null, pool, 'en', make)).toBeNull();
  });
});

describe('update lines', () => {
  const now = new Date(2026, 11, 14, 15, 0).getTime();
  const release = { version: '0.7.0' };
  it.each<{ state: UpdateState | null; text: string; button: string | null; percent?: number | null; error?: boolean }>([
    { state: null, text: 'Looks for new versions on its own.', button: null },
    { state: { state: 'disabled' }, text: 'Updates are off in this build.', button: null },
    { state: { state: 'idle' }, text: 'Looks for new versions on its own.', button: 'check' },
    { state: { state: 'idle', checked_at: new Date(2026, 11, 14, 9, 5).getTime() } as UpdateState, text: 'Up to date, checked today at 09:05.', button: 'check' },
    { state: { state: 'idle', checked_at: new Date(2026, 11, 2, 9, 5).getTime() } as UpdateState, text: 'Up to date, checked 2 Dec 2026.', button: 'check' },
    { state: { state: 'checking' }, text: 'Checking for updates…', button: 'check' },
    { state: { state: 'failed', code: 'offline' }, text: 'fernwick.app couldn’t be reached. Check your connection, then try again.', button: 'check', error: true },
    { state: { state: 'available', release }, text: 'Version 0.7.0 is available.', button: 'see' },
    { state: { state: 'available', release, problem: 'io' }, text: 'The update couldn’t be saved on this PC. Check that the drive has free space, then try again.', button: 'see', error: true },
    { state: { state: 'downloading', release, received: 2_450_000, total: 10_000_000 }, text: 'Downloading version 0.7.0 · 2.5 MB of 10 MB', button: 'see', percent: 24 },
    { state: { state: 'downloading', release, received: 1_000_000 }, text: 'Downloading version 0.7.0 · 1 MB', button: 'see', percent: null },
    { state: { state: 'ready', release }, text: 'Version 0.7.0 is ready. Restart Fernwick to start using it.', button: 'see' },
    { state: { state: 'installing', release }, text: 'Restarting to update…', button: null },
  ])('$state.state: $text', ({ state, text, button, percent = null, error = false }) => {
    expect(update_line(state, en, now)).toMatchObject({ text, button, percent, error });
  });

  it('keeps the previous state while a check the learner did not start runs', () => {
    const idle: UpdateState = { state: 'idle' };
    expect(shown_update(idle, { state: 'checking' }, false)).toBe(idle);
    expect(shown_update(idle, { state: 'checking' }, true)).toEqual({ state: 'checking' });
    expect(shown_update(null, { state: 'checking' }, false)).toEqual({ state: 'checking' });
  });
});

it('lists the rating keys as a short unit list in the interface language', () => {
  expect(keyboard_list(en, 'en')[1]).toEqual({ keys: '1 – 4', action: 'Again, Hard, Good, Easy' });
});

describe('account panel texts', () => {
  it('shows an eight-character code with a hyphen and reads it letter by letter', () => {
    expect(display_code('ABCD1234')).toBe('ABCD-1234');
    expect(display_code('WDJB-MJHT')).toBe('WDJB-MJHT');
    expect(spoken_code('ABCD1234')).toBe('A B C D 1 2 3 4');
    const pending = { state: 'pending', flow: { user_code: 'ABCD1234', verification_uri: 'x', expires_at: 0 } };
    expect(header_line(pending, false, en)).toBe('Finish in your browser. A B C D 1 2 3 4');
    expect(header_line(pending, true, en)).toBe('Copied');
  });

  it.each([
    { left: 45_000, text: '0:45' },
    { left: 600_000, text: '10:00' },
    { left: 61_500, text: '1:02' },
    { left: 0, text: '0:00' },
    { left: -5_000, text: '0:00' },
  ])('shows $left ms left as $text', ({ left, text }) => {
    expect(remaining_time(1_000_000 + left, 1_000_000)).toBe(text);
  });

  it.each([
    { account: { name: 'ann@example.com', email: 'ann@example.com' }, line: 'Signed in' },
    { account: { name: '  ', email: 'ann@example.com' }, line: 'Signed in' },
    { account: { name: ' Ann ', email: 'ann@example.com' }, line: 'Ann' },
  ])('names $account.name', ({ account, line }) => {
    expect(name_line(account, en)).toBe(line);
  });
});

describe('the account panel without a credential store', () => {
  // The state the program starts in when the system has no credential store (no keyring on the
  // session bus): the session could not be restored, and a sign-in is refused before it begins.
  it('says once why no sign-in is kept, and says it again when Sign in is chosen', async () => {
    const bridge = new FakeBridge().on('start_sign_in', () =>
      Promise.reject({ code: 'credential-storage', message: 'The account request could not be completed.' }),
    );
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.account = { state: 'failed', code: 'credential-storage' };
    const { target } = mount_component(AccountPanel, { context: app_context(app) });
    flushSync();
    const message = en.account.errors['credential-storage'];
    expect(target.textContent!.split(message).length - 1, 'times the panel says it').toBe(1);

    const signIn = [...target.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Sign in')!;
    signIn.click();
    await settle();
    expect(bridge.commands()).toEqual(['start_sign_in']);
    expect(app.toasts.map(({ message, tone }) => ({ message, tone }))).toEqual([{ message, tone: 'error' }]);
  });
});

describe('the sign-out question', () => {
  const check = (unsent: number | null, reviews: SignOutCheck['reviews']): SignOutCheck => ({ account: 'u1', session: 1, unsent, reviews });
  const words = en.settings.account;
  it.each([
    { unsent: 0, reviews: { pending: 0, stopped: 0 }, question: null },
    {
      unsent: 2,
      reviews: null,
      question: {
        lines: ['2 changes to shared cards haven’t reached fernwick.app yet.', words.unsentStay, words.reviewsUnknown, words.keptEitherWay],
        discard: 'Discard unsent card changes and sign out',
      },
    },
    {
      unsent: 1,
      reviews: { pending: 0, stopped: 0 },
      question: { lines: ['1 change to a shared card hasn’t reached fernwick.app yet.', words.unsentStay], discard: 'Discard them and sign out' },
    },
    {
      unsent: null,
      reviews: { pending: 1, stopped: 0 },
      question: { lines: [words.unsentUnknown, words.keptEitherWay, words.reviewsPending, words.reviewsKept], discard: null },
    },
    {
      unsent: 0,
      reviews: { pending: 0, stopped: 2 },
      question: { lines: [words.reviewsStopped, words.reviewsKept], discard: null },
    },
    {
      unsent: 3,
      reviews: { pending: 1, stopped: 1 },
      question: {
        lines: ['3 changes to shared cards haven’t reached fernwick.app yet.', words.unsentStay, words.reviewsBoth, words.reviewsKept],
        discard: 'Discard unsent card changes and sign out',
      },
    },
    { unsent: 0, reviews: null, question: { lines: [words.reviewsUnknown, words.keptEitherWay], discard: null } },
  ])('unsent $unsent, reviews $reviews', ({ unsent, reviews, question }) => {
    expect(sign_out_question(check(unsent, reviews), en)).toEqual(question);
  });
});

// --- Review history ---------------------------------------------------------------------------------

const OP = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const review = (n: number, fields: Partial<ReviewHistoryItem> = {}) => ({
  operation_id: OP(n),
  state: 'complete',
  pending: false,
  local: 'deck-1',
  file: 'verbs.json',
  operations: 3,
  created_at: Date.UTC(2026, 0, 2),
  settled_at: Date.UTC(2026, 0, 5),
  source_kept: true,
  current_library: true,
  ...fields,
});

describe('review history', () => {
  it.each([
    { state: 'complete', pending: false, forget: true },
    { state: 'refused', pending: false, forget: true },
    { state: 'cancelled', pending: null, forget: true },
    { state: 'unconfirmed', pending: null, forget: true },
    { state: 'unconfirmed', pending: true, forget: false },
    { state: 'complete', pending: true, forget: false },
    { state: 'confirming', pending: null, forget: false },
    { state: 'refreshing', pending: false, forget: false },
    { state: 'ready', pending: null, forget: false },
  ])('$state with pending $pending offers Forget: $forget', ({ state, pending, forget }) => {
    expect(can_forget(review_history_page({ items: [review(1, { state, pending })], next: null }).items[0])).toBe(forget);
  });

  it.each([
    { fields: {}, title: 'verbs.json', line: 'Korean · Applied · 3 changes · 5 Jan 2026' },
    { fields: { file: null, operations: 1 }, title: 'Korean', line: 'Applied · 1 change · 5 Jan 2026' },
    { fields: { file: null, current_library: false }, title: 'An earlier library folder', line: 'Applied · 3 changes · 5 Jan 2026' },
    { fields: { file: null, local: 'gone' }, title: 'Changes applied from files', line: 'Applied · 3 changes · 5 Jan 2026' },
    { fields: { state: 'confirming', settled_at: null }, title: 'verbs.json', line: 'Korean · Waiting for fernwick.app · 3 changes · 2 Jan 2026' },
  ])('shows $title over "$line"', ({ fields, title, line }) => {
    const item = review_history_page({ items: [review(1, fields)], next: null }).items[0];
    expect(review_lines(item, (local) => (local === 'deck-1' ? 'Korean' : null), en)).toEqual({ title, line });
  });

  it('reads pages until it holds as many items as before, without repeats', async () => {
    const pages: Record<string, unknown> = {
      first: { items: [review(1), review(2)], next: 2, settled_ids: [OP(1), OP(2), OP(3)] },
      2: { items: [review(2), review(3)], next: 3, settled_ids: null },
      3: { items: [review(4)], next: null, settled_ids: null },
    };
    const asked: (number | undefined)[] = [];
    const read = async (before?: number) => (asked.push(before), pages[before ?? 'first']);
    const fresh = await read_review_history(read, 3);
    expect(asked).toEqual([undefined, 2]);
    expect(fresh.items.map((item) => item.operation_id)).toEqual([OP(1), OP(2), OP(3)]);
    expect(fresh).toMatchObject({ next: 3, settled: [OP(1), OP(2), OP(3)] });
    asked.length = 0;
    await read_review_history(read, 0);
    expect(asked).toEqual([undefined]);
  });

  it.each([
    null,
    { items: {}, next: null },
    { items: [], next: 0 },
    { items: [review(1, { state: 'done' })], next: null },
    { items: [review(1, { operations: -1 })], next: null },
    { items: [review(1, { pending: 'no' as never })], next: null },
    { items: [], next: null, settled_ids: [7] },
  ])('refuses the answer %j', (answer) => {
    expect(() => review_history_page(answer)).toThrow('The review history answer is not valid.');
  });
});

describe('review history section', () => {
  async function section(answer: unknown) {
    const bridge = new FakeBridge();
    bridge.on('sharing_request', (args) => (args.action === 'review-history' ? answer : null));
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.library = { decks: [{ id: 'deck-1', title: 'Korean', language: 'ko' }] };
    app.account = { state: 'signed_in', account: { id: 'acc-1' } };
    const { target } = mount_component(ReviewHistorySection, { context: app_context(app) });
    await settle(5);
    return { app, bridge, root: target };
  }
  const buttons = (root: HTMLElement, text: string) =>
    [...root.querySelectorAll('button')].filter((button) => button.textContent?.trim() === text);
  const requests = (bridge: FakeBridge) =>
    bridge.calls.filter((call) => call.command === 'sharing_request').map((call) => call.args);

  it('offers Forget only for settled items that are not pending, and forgets all settled', async () => {
    const { bridge, root } = await section({
      items: [
        review(1),
        review(2, { state: 'refused', pending: null }),
        review(3, { state: 'unconfirmed', pending: true }),
        review(4, { state: 'confirming', pending: null }),
        review(5, { state: 'cancelled' }),
      ],
      next: null,
      settled_ids: [OP(1), OP(2), OP(5)],
    });
    expect(requests(bridge)).toEqual([{ action: 'review-history', deck: null, input: {} }]);
    const rows = [...root.querySelectorAll('li')];
    expect(rows.map((row) => row.querySelector('button')?.textContent?.trim() ?? null)).toEqual(['Forget', 'Forget', null, null, 'Forget']);

    buttons(root, 'Forget all settled (3)')[0].click();
    flushSync();
    expect(root.textContent).toContain('The copies of the files kept with them are deleted from this PC.');
    expect(buttons(root, 'Forget')).toHaveLength(0);
    buttons(root, 'Forget 3')[0].click();
    await settle(5);
    expect(requests(bridge).slice(1, 3)).toEqual([
      { action: 'review-forget-settled', deck: null, input: { operation_ids: [OP(1), OP(2), OP(5)], discard_source: true } },
      { action: 'review-history', deck: null, input: {} },
    ]);
  });

  it('asks before forgetting one item and sends nothing on Cancel', async () => {
    const { bridge, root } = await section({ items: [review(1), review(2)], next: 5, settled_ids: [OP(1), OP(2)] });
    buttons(root, 'Forget')[1].click();
    flushSync();
    expect(root.textContent).toContain(en.settings.history.forgetQuestion);
    buttons(root, 'Cancel')[0].click();
    flushSync();
    expect(requests(bridge)).toHaveLength(1);
    buttons(root, 'Forget')[1].click();
    flushSync();
    root.querySelector<HTMLButtonElement>('.question button:last-child')!.click();
    await settle(5);
    expect(requests(bridge)[1]).toEqual({ action: 'review-forget', deck: null, input: { operation_id: OP(2), discard_source: true } });
    // Then the list is read again.
    expect(requests(bridge).slice(2)).toEqual([{ action: 'review-history', deck: null, input: {} }]);
  });

  it('stays hidden while signed out or with nothing to list', async () => {
    const { app, root } = await section({ items: [], next: null, settled_ids: [] });
    expect(root.querySelector('section')).toBeNull();
    app.account = { state: 'signed_out' };
    await settle(5);
    expect(root.querySelector('section')).toBeNull();
  });
});

// The settings page's values and texts, and the account panel's, from plain inputs.
import { describe, expect, it } from 'vitest';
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
  custom_for_name,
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
    expect(header_line(pending, false, en, () => '')).toBe('Finish in your browser. A B C D 1 2 3 4');
    expect(header_line(pending, true, en, () => '')).toBe('Copied');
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

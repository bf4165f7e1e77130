import { describe, expect, it } from 'vitest';
import { messages } from '../src/lib/i18n/catalog';
import {
  file_note,
  last_share,
  review_source,
  section_shown,
  share_time,
  switch_message,
  sync_status,
} from '../src/review/file_sync';

const m = messages('en').sharing;

function view(over: Record<string, unknown> = {}, sync: Record<string, unknown> = {}) {
  return {
    state: 'shared',
    role: 'edit',
    leaving: null,
    sync: { state: 'saved' },
    file: null,
    file_sync: { available: true, enabled: true, token: 't1', state: 'watching', last_shared: null, ...sync },
    ...over,
  };
}

describe('file-sharing section', () => {
  const cases: [string, Record<string, unknown>, boolean][] = [
    ['available and off', view({}, { enabled: false }), true],
    ['unavailable but on', view({}, { available: false }), true],
    ['neither available nor on', view({}, { available: false, enabled: false }), false],
    ['being left', view({ leaving: { state: 'running' } }), false],
    ['a local deck', view({ state: 'local' }), false],
    ['no file sync', view({ file_sync: null }), false],
  ];
  it.each(cases)('%s', (_, given, shown) => {
    expect(section_shown(given)).toBe(shown);
  });
});

describe('status line', () => {
  const held = { state: 'held', reason: 'differs' };
  const cases: [string, Record<string, unknown>, string | null, string | null][] = [
    ['off', view({}, { enabled: false }), null, null],
    ['watching', view(), 'on', 'Watching the file for changes'],
    ['needs review with the file held', view({ file: held }, { state: 'needs-review' }), 'review', 'Some changes wait for your review'],
    ['needs review with the file not held', view({}, { state: 'needs-review' }), 'on', 'Checking the file…'],
    ['paused', view({}, { state: 'paused' }), 'rest', 'Paused for now. Nothing in the file is lost.'],
    [
      'unavailable while signed out',
      view({ sync: { state: 'signed_out' } }, { state: 'unavailable' }),
      'rest',
      'Paused until you sign in with the account that joined this deck.',
    ],
    ['unavailable for a studying member', view({ role: 'study' }, { state: 'x' }), 'rest', 'Paused: you can only study this deck now.'],
    ['unavailable, service available', view({}, { state: 'x' }), 'rest', 'Paused for now. Nothing in the file is lost.'],
    [
      'unavailable, service not taking files',
      view({}, { state: 'x', available: false }),
      'rest',
      'Paused: fernwick.app can’t take changes from files right now.',
    ],
  ];
  it.each(cases)('%s', (_, given, tone, text) => {
    const status = sync_status(given, m);
    expect(status?.tone ?? null).toBe(tone);
    expect(status?.text ?? null).toBe(text);
  });
});

describe('manual review source', () => {
  it.each([
    [{ state: 'held', reason: 'differs' }, 'edit', { source: 'mirror' }],
    [{ state: 'held', reason: 'cleanup', publication: 'p-1' }, 'owner', { source: 'previous', publication: 'p-1' }],
    [{ state: 'held', reason: 'cleanup' }, 'edit', null],
    [{ state: 'held', reason: 'differs' }, null, null],
    [{ state: 'held', reason: 'open-elsewhere' }, 'edit', null],
  ])('%o with role %s', (file, role, source) => {
    expect(review_source(view({ file, role }))).toEqual(source);
  });
});

describe('last share', () => {
  const now = new Date(2026, 4, 12, 15, 30).getTime();
  const short = (at: number) => `short ${new Date(at).getDate()}`;
  it('shows the time on the same day and the short date on another', () => {
    expect(share_time(new Date(2026, 4, 12, 9, 5).getTime(), now, 'en-GB', short)).toBe('9:05');
    expect(share_time(new Date(2026, 4, 11, 23, 59).getTime(), now, 'en-GB', short)).toBe('short 11');
  });
  it('is shown only after sharing something', () => {
    expect(last_share(view({}, { last_shared: { changes: 0, at: now } }))).toBeNull();
    expect(last_share(view({}, { last_shared: { changes: 3, at: now } }))).toEqual({ changes: 3, at: now });
    expect(m.fileSync.shared(1)).toBe('Shared 1 change');
  });
});

describe('message after a failed switch', () => {
  const cases: [string, Record<string, unknown> | null, string | null][] = [
    ['the new view holds the wanted value', view({}, { enabled: false, token: 't2' }), null],
    ['the token changed', view({}, { enabled: true, token: 't2' }), 'This was changed on this PC meanwhile. It’s shown as it is now.'],
    ['the same token', view({}, { enabled: true, token: 't1' }), 'explained'],
    ['no new view', null, 'explained'],
  ];
  it.each(cases)('%s', (_, fresh, text) => {
    expect(switch_message(false, 't1', fresh, 'explained', m)).toBe(text);
  });
});

describe('shared-file note', () => {
  it.each([
    [{ state: 'held', reason: 'differs' }, 'This deck’s file was changed outside Fernwick, so it’s left as it is and isn’t updated.'],
    [{ state: 'held', reason: 'cleanup', kept: 'old/Deck.json' }, 'An earlier copy of this deck’s file is kept at old/Deck.json. The file isn’t updated while that copy is there.'],
    [{ state: 'held', reason: 'cleanup' }, 'An earlier copy of this deck’s file couldn’t be cleared away yet, so the file isn’t updated.'],
    [{ state: 'held', reason: 'error' }, 'This deck’s file couldn’t be updated: '],
    [{ state: 'held', reason: 'something-new' }, null],
    [{ state: 'mirrored', reason: 'differs' }, null],
    [null, null],
  ])('%o', (file, text) => {
    expect(file_note(file, m)).toBe(text);
  });
});

describe('card counts', () => {
  it.each([
    ['fr', 0, '0 fiche'],
    ['fr', 1, '1 fiche'],
    ['fr', 2, '2 fiches'],
    ['en', 1, '1 card'],
    ['de', 2, '2 Karten'],
    ['ko', 3, '카드 3장'],
    ['ja', 3, '3 枚'],
  ] as const)('%s %d reads %s', (locale, count, text) => {
    expect(messages(locale).sharing.cards(count)).toBe(text);
  });
});

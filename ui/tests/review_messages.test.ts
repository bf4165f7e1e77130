import { describe, expect, it } from 'vitest';
import { messages } from '../src/lib/i18n/catalog';
import {
  apart,
  deck_line,
  error_text,
  outcome_text,
  standing,
  status_outcome,
  type OperationStatus,
  type ReviewRow,
} from '../src/review/messages';

const m = messages('en').review;

function row(over: Partial<ReviewRow>): ReviewRow {
  return { id: 'c1', change: 'edit', front: 'hola', state: 'eligible', reason: null, selected: true, ...over };
}

function status(over: Partial<OperationStatus>): OperationStatus {
  return {
    operation_id: 'op-1',
    state: 'confirming',
    attempts: 1,
    operations: 2,
    receipt: null,
    refusal: null,
    details: null,
    automatic: false,
    ...over,
  };
}

describe('standing of a change', () => {
  const cases: [Partial<ReviewRow>, string | null][] = [
    [{ state: 'eligible' }, null],
    [{ state: 'conflict', change: 'add' }, 'A card with this ID was added on fernwick.app'],
    [{ state: 'conflict', change: 'edit' }, 'Also changed on fernwick.app'],
    [{ state: 'unknown-base' }, 'No earlier version to compare'],
    [{ state: 'already-present', change: 'remove' }, 'Already removed'],
    [{ state: 'already-present', change: 'add' }, 'Already in the shared deck'],
    [{ state: 'blocked', reason: 'live-draft' }, 'Being edited on fernwick.app'],
    [{ state: 'blocked', reason: 'card-size' }, 'Too large to share'],
    [{ state: 'blocked', reason: 'toString' }, 'fernwick.app didn’t take these changes. Nothing was applied.'],
    [{ state: 'blocked', reason: null }, 'fernwick.app didn’t take these changes. Nothing was applied.'],
  ];
  it.each(cases)('%o reads %s', (over, text) => {
    expect(standing(row(over), m)).toBe(text);
  });
});

describe('parts a review leaves alone', () => {
  const none = { metadata_changed: false, format_changed: false, order_changed: false, direction_changed: false };
  it('says nothing when the file changes only cards', () => {
    expect(apart(none, m, 'en')).toBeNull();
  });
  it('joins the order and direction flags as a list of two', () => {
    expect(apart({ ...none, order_changed: true, direction_changed: true }, m, 'en')).toBe(
      'The file also changes the order of its cards and which way round it’s studied, which each person chooses. That isn’t applied from here.',
    );
  });
  it('lists three parts in their fixed order', () => {
    expect(apart({ metadata_changed: true, format_changed: true, order_changed: true, direction_changed: false }, m, 'en'))
      .toBe('The file also changes the deck’s name, language or description, its format, and the order of its cards. That isn’t applied from here.');
  });
});

describe('text of a review error', () => {
  const rows = [row({ id: 'a', front: 'Apfel' }), row({ id: 'b', front: null })];
  const cases: { name: string; error: { code: string; data?: unknown }; text: string }[] = [
    { name: 'cancelled', error: { code: 'conflict', data: { server_code: 'CANCELLED' } }, text: 'Nothing was sent.' },
    {
      name: 'service busy',
      error: { code: 'conflict', data: { server_code: 'REVIEW_BUSY' } },
      text: 'Fernwick is busy with another review or sync. Try again in a moment.',
    },
    {
      name: 'card limit with both numbers',
      error: { code: 'conflict', data: { server_code: 'DECK_CARD_LIMIT', details: { count: 10_004, limit: 10_000 } } },
      text: 'Together, these changes would make 10,004 cards, and a shared deck holds 10,000. Nothing was applied.',
    },
    {
      name: 'card limit without a numeric limit',
      error: { code: 'conflict', data: { server_code: 'DECK_CARD_LIMIT', details: { count: 12, limit: '10000' } } },
      text: 'fernwick.app didn’t take these changes. Nothing was applied.',
    },
    {
      name: 'language limit',
      error: { code: 'conflict', data: { server_code: 'DECK_LANGUAGE_LIMIT', details: { count: 17, limit: 16 } } },
      text: 'Together, these changes would use 17 answer languages, and a shared deck holds 16. Nothing was applied.',
    },
    {
      name: 'a known refusal',
      error: { code: 'conflict', data: { server_code: 'PERMISSION_DENIED' } },
      text: 'You can no longer edit this deck. Nothing was applied.',
    },
    {
      name: 'a refusal named like an object member',
      error: { code: 'conflict', data: { server_code: 'constructor' } },
      text: 'fernwick.app didn’t take these changes. Nothing was applied.',
    },
    {
      name: 'unsent changes',
      error: { code: 'unsent-changes', data: { changes: 3, drafts: 1 } },
      text: '3 changes to this deck on this PC haven’t reached fernwick.app yet. Apply once they have.',
    },
    {
      name: 'unsent drafts only',
      error: { code: 'unsent-changes', data: { changes: 0, drafts: 1 } },
      text: 'This PC keeps a draft in one of this deck’s cards. Put it back or let it go first.',
    },
    {
      name: 'too many cards without a count',
      error: { code: 'review-selection', data: { reason: 'too-many-cards' } },
      text: 'One of the chosen changes can’t be applied any more. Compare again.',
    },
    {
      name: 'too many cards with a count',
      error: { code: 'review-selection', data: { reason: 'too-many-cards', count: 10_001 } },
      text: 'Together, these changes would make 10,001 cards, and a shared deck holds 10,000. Choose fewer.',
    },
    {
      name: 'a duplicate selection',
      error: { code: 'review-selection', data: { reason: 'duplicate' } },
      text: 'This comparison is out of date. Compare again.',
    },
    {
      name: 'an unreadable earlier version',
      error: { code: 'invalid-file', data: { source: 'base' } },
      text: 'The earlier version can’t be read as a deck:',
    },
    { name: 'an unreadable file', error: { code: 'invalid-file', data: null }, text: 'The file can’t be read as a deck:' },
    { name: 'any other error', error: { code: 'io', data: null }, text: '' },
  ];
  it.each(cases)('$name', ({ error, text }) => {
    const said = error_text(error, rows, m);
    expect(said).toMatchObject({ text, error: true });
  });

  it('names the first 20 refused cards by front, else by id, with their reasons', () => {
    const cards = Array.from({ length: 25 }, (_, i) => ({ id: i === 0 ? 'a' : i === 1 ? 'b' : `x${i}`, reason: 'changed' }));
    cards[2] = { id: 'x2', reason: 'no-such-reason' };
    const said = error_text({ code: 'conflict', data: { server_code: 'REVIEW_CONFLICT', details: { cards } } }, rows, m);
    expect(said.cards).toHaveLength(20);
    expect(said.cards.slice(0, 3)).toEqual([
      { name: 'Apfel', front: true, reason: 'changed since you compared' },
      { name: 'b', front: false, reason: 'changed since you compared' },
      { name: 'x2', front: false, reason: '' },
    ]);
  });

  it('names no cards for a preparation limit', () => {
    const details = { cards: [{ id: 'a', reason: 'preparation-failed' }] };
    const said = error_text({ code: 'conflict', data: { server_code: 'REVIEW_PREPARATION_LIMIT', details } }, rows, m);
    expect(said.cards).toEqual([]);
  });
});

describe('text of the outcome and the deck line', () => {
  const cases: { name: string; op: Partial<OperationStatus>; dialog: string; deck: string }[] = [
    { name: 'first attempt', op: { state: 'confirming', attempts: 1 }, dialog: 'Applying 2 changes…', deck: 'Applying changes from this deck’s file…' },
    {
      name: 'later attempt',
      op: { state: 'confirming', attempts: 3 },
      dialog: 'Waiting for fernwick.app to confirm. Fernwick keeps trying.',
      deck: 'Changes from this deck’s file are waiting for fernwick.app to confirm them. Fernwick keeps trying.',
    },
    {
      name: 'refreshing',
      op: { state: 'refreshing', attempts: 2 },
      dialog: 'Applied. Updating this PC’s copy…',
      deck: 'Changes from this deck’s file are applied. Updating this PC’s copy…',
    },
    { name: 'ready', op: { state: 'ready', attempts: 0 }, dialog: 'Getting ready…', deck: 'Applying changes from this deck’s file…' },
  ];
  it.each(cases)('$name', ({ op, dialog, deck }) => {
    const operation = status(op);
    expect(outcome_text({ kind: 'waiting', operation }, [], m).text).toBe(dialog);
    expect(deck_line(operation, m)).toBe(deck);
  });

  it('reads an apply without an operation as getting ready', () => {
    expect(outcome_text({ kind: 'applying', operation: null }, [], m)).toEqual({ text: 'Getting ready…', error: false, cards: [] });
  });

  it('counts a complete outcome by its receipt, else by its operations', () => {
    expect(outcome_text(status_outcome(status({ state: 'complete', receipt: { applied: 2 }, operations: 5 })), [], m).text)
      .toBe('Applied. Both changes are in the shared deck.');
    expect(outcome_text(status_outcome(status({ state: 'complete', operations: 7 })), [], m).text)
      .toBe('Applied. All 7 changes are in the shared deck.');
  });

  it('turns a cancelled operation into a failure that says nothing was sent', () => {
    const outcome = status_outcome(status({ state: 'cancelled', operation_id: 'op-9' }));
    expect(outcome).toEqual({
      kind: 'failed',
      error: { code: 'conflict', message: 'Refused', data: { server_code: 'CANCELLED', details: null, operation_id: 'op-9' } },
    });
    expect(outcome_text(outcome, [], m)).toMatchObject({ text: 'Nothing was sent.', error: true });
  });

  it('puts the cause before the stopped text of an unconfirmed outcome', () => {
    const said = outcome_text(
      { kind: 'unconfirmed', operation: status({ state: 'unconfirmed' }), error: { code: 'busy' } },
      [],
      m,
    );
    expect(said.error).toBe(true);
    expect(said.text).toBe(`${m.busy} ${m.unconfirmed}`);
  });
});

describe('counts in other languages', () => {
  it.each([
    ['fr', 0, 'Appliquer 0 modification'],
    ['fr', 2, 'Appliquer 2 modifications'],
    ['de', 1, '1 Änderung übernehmen'],
    ['es', 1, 'Aplicar 1 cambio'],
  ] as const)('%s apply(%d) reads %s', (locale, count, text) => {
    expect(messages(locale).review.apply(count)).toBe(text);
  });
});

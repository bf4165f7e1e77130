import { describe, expect, it } from 'vitest';
import { NativeBackend } from '../src/lib/backend';
import { FileReview } from '../src/review/review_state.svelte';
import { FakeBridge, settle } from './fake_bridge';

type Answer = (input: Record<string, unknown>) => unknown;

function row(id: string, over: Record<string, unknown> = {}) {
  return { id, change: 'edit', front: `front ${id}`, status: 'eligible', reason: null, selected: true, ...over };
}

function page(items: unknown[], over: Record<string, unknown> = {}) {
  return {
    token: 'tok-1',
    items,
    next: null,
    editable: true,
    total: items.length,
    file: 'deck.json',
    metadata_changed: false,
    format_changed: false,
    order_changed: false,
    direction_changed: false,
    ...over,
  };
}

function status(over: Record<string, unknown> = {}) {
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

/** A review over a fake native side that answers each sharing action from `answers`. */
function review(answers: Record<string, Answer>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const answer = answers[args.action as string];
    if (!answer) return null;
    return answer((args.input ?? {}) as Record<string, unknown>);
  });
  const state = new FileReview(new NativeBackend(bridge), 'deck-1', { source: 'mirror' });
  const actions = () => bridge.calls.map((call) => call.args.action);
  const inputs = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input);
  return { state, actions, inputs };
}

function rows(from: number, to: number) {
  return Array.from({ length: to - from }, (_, i) => row(`c${from + i}`, { selected: (from + i) % 2 === 0 }));
}

function failure(code: string, data: unknown = null) {
  return Promise.reject({ code, message: code, data });
}

describe('reading the comparison', () => {
  it('reads every page and chooses the rows marked chosen', async () => {
    const { state, inputs } = review({
      'review-file': () => page(rows(0, 200), { total: 450, next: 200 }),
      'review-page': ({ offset }) =>
        offset === 200 ? page(rows(200, 400), { total: 450, next: 400 }) : page(rows(400, 450), { total: 450 }),
    });
    await state.open();
    expect(state.error).toBeNull();
    expect(state.reading).toBe(false);
    expect(state.rows).toHaveLength(450);
    expect(state.chosen.size).toBe(225);
    expect(state.shown).toBe('c0');
    expect(inputs('review-page')).toEqual([
      { token: 'tok-1', offset: 200 },
      { token: 'tok-1', offset: 400 },
    ]);
  });

  it('chooses nothing on a page that is not editable', async () => {
    const { state } = review({ 'review-file': () => page([row('a')], { editable: false }) });
    await state.open();
    expect(state.chosen.size).toBe(0);
    state.toggle('a');
    expect(state.chosen.size).toBe(0);
  });

  // Pages that do not advance would be read for ever; rows beyond the total are not there.
  const stalls: { name: string; first: Record<string, unknown>; next: Answer }[] = [
    {
      name: 'a page answer repeating its offset',
      first: { total: 4, next: 2 },
      next: ({ offset }) => page([row(`r${offset as number}`)], { total: 4, next: offset }),
    },
    { name: 'a next that goes back', first: { total: 4, next: 0 }, next: () => page([row('x')], { total: 4 }) },
    { name: 'a page adding no new row', first: { total: 4, next: 2 }, next: ({ offset }) => page([row('a'), row('b')], { total: 4, next: (offset as number) + 1 }) },
    { name: 'rows beyond the total', first: { total: 3, next: 2 }, next: () => page([row('c'), row('d')], { total: 3 }) },
    { name: 'another token', first: { total: 3, next: 2 }, next: () => page([row('c')], { token: 'tok-2', total: 3 }) },
  ];
  it.each(stalls)('stops at $name with an unreadable answer', async ({ first, next }) => {
    const { state, inputs } = review({ 'review-file': () => page([row('a'), row('b')], first), 'review-page': next });
    await state.open();
    expect(state.error?.code).toBe('invalid-response');
    expect(state.reading).toBe(false);
    expect(state.ready).toBe(false);
    expect(inputs('review-page').length).toBeLessThanOrEqual(1);
  });

  it('takes a malformed row as an unreadable answer', async () => {
    const { state } = review({ 'review-file': () => page([row('a', { status: 'maybe' })]) });
    await state.open();
    expect(state.error?.code).toBe('invalid-response');
    expect(state.page).toBeNull();
  });

  it('closes a comparison whose first page arrives after the dialog closed', async () => {
    let answer!: (value: unknown) => void;
    const { state, actions, inputs } = review({
      'review-file': () => new Promise((resolve) => (answer = resolve)),
      'review-close': () => null,
    });
    const opening = state.open();
    await settle();
    await state.close();
    answer(page([row('a')]));
    await opening;
    expect(inputs('review-close')).toEqual([{ token: 'tok-1' }]);
    expect(actions()).not.toContain('review-cancel');
    expect(state.page).toBeNull();
  });
});

describe('showing a change', () => {
  it('shows the first change with its detail, caches details and keeps a failure as the detail', async () => {
    const { state, inputs } = review({
      'review-file': () => page([row('a'), row('b')]),
      'review-card': ({ id }) =>
        id === 'a' ? { base: null, candidate: { id: 'a' }, current: null, custom_languages: {} } : failure('io'),
    });
    await state.open();
    await settle();
    expect(state.shown).toBe('a');
    expect(inputs('review-card')).toEqual([{ token: 'tok-1', id: 'a' }]);
    await state.show('a');
    await state.show('a');
    await state.show('b');
    expect(inputs('review-card')).toEqual([
      { token: 'tok-1', id: 'a' },
      { token: 'tok-1', id: 'b' },
    ]);
    expect(state.details.get('a')).toMatchObject({ candidate: { id: 'a' } });
    expect(state.details.get('b')).toMatchObject({ error: { code: 'io' } });
  });
});

describe('applying', () => {
  it('sends the chosen rows in row order and dismisses the complete operation on close', async () => {
    const { state, inputs } = review({
      'review-file': () => page([row('a'), row('b', { selected: false }), row('c', { status: 'blocked', reason: 'format' })]),
      view: () => ({ review: null }),
      'review-apply': () => status({ state: 'complete', receipt: { applied: 2 } }),
      'review-dismiss': () => null,
      'review-close': () => null,
    });
    await state.open();
    state.toggle('c');
    state.toggle('b');
    expect([...state.chosen].sort()).toEqual(['a', 'b']);
    await state.apply();
    expect(inputs('review-apply')).toEqual([{ token: 'tok-1', selected: ['a', 'b'] }]);
    expect(state.outcome?.kind).toBe('complete');
    await state.close();
    expect(inputs('review-dismiss')).toEqual([{ operation_id: 'op-1' }]);
    expect(inputs('review-close')).toEqual([{ token: 'tok-1' }]);
  });

  it('disables choosing while applying and enables it again after a failure', async () => {
    let fail!: () => void;
    const { state } = review({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: null }),
      'review-apply': () => new Promise((_, reject) => (fail = () => reject({ code: 'review-expired', message: 'x' }))),
    });
    await state.open();
    const applying = state.apply();
    await settle();
    state.toggle('a');
    state.chooseAll(false);
    expect(state.chosen.size).toBe(2);
    fail();
    await applying;
    expect(state.outcome).toMatchObject({ kind: 'failed', error: { code: 'review-expired' } });
    state.toggle('a');
    expect(state.chosen.size).toBe(1);
    expect(state.outcome).toBeNull();
  });

  it('waits for an operation the service started although the apply timed out', async () => {
    let current: unknown = null;
    const { state } = review({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: current }),
      'review-apply': () => {
        current = status({ operation_id: 'op-2', attempts: 1 });
        return failure('offline');
      },
    });
    await state.open();
    await state.apply();
    expect(state.outcome).toMatchObject({ kind: 'waiting', operation: { operation_id: 'op-2', state: 'confirming' } });
  });

  it('fails an apply that left no running operation', async () => {
    const { state } = review({
      'review-file': () => page([row('a')]),
      view: () => ({ review: status({ operation_id: 'old', state: 'complete' }) }),
      'review-apply': () => failure('offline'),
    });
    await state.open();
    await state.apply();
    expect(state.outcome).toMatchObject({ kind: 'failed', error: { code: 'offline' } });
  });

  it('follows the running operation to its end', async () => {
    let current: Record<string, unknown> = status({ attempts: 1 });
    const { state } = review({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: current }),
      'review-apply': () => status({ attempts: 1 }),
      'review-status': () => status({ state: 'complete', receipt: { applied: 2 } }),
    });
    await state.open();
    await state.apply();
    expect(state.outcome).toMatchObject({ kind: 'waiting', operation: { attempts: 1 } });
    current = status({ attempts: 2 });
    await state.follow();
    expect(state.outcome).toMatchObject({ kind: 'waiting', operation: { attempts: 2 } });
    current = status({ state: 'complete' });
    await state.follow();
    expect(state.outcome).toMatchObject({ kind: 'complete', operation: { receipt: { applied: 2 } } });
  });
});

describe('retrying and stopping', () => {
  async function waiting(extra: Record<string, Answer>) {
    const made = review({
      'review-file': () => page([row('a'), row('b')]),
      view: () => ({ review: null }),
      'review-apply': () => status({ attempts: 2 }),
      ...extra,
    });
    await made.state.open();
    await made.state.apply();
    return made;
  }

  it('takes the retry answer as the outcome', async () => {
    const { state, inputs } = await waiting({ 'review-retry': () => status({ state: 'refreshing', attempts: 3 }) });
    await state.retry();
    expect(inputs('review-retry')).toEqual([{ operation_id: 'op-1' }]);
    expect(state.outcome).toMatchObject({ kind: 'waiting', operation: { state: 'refreshing' } });
    expect(state.retrying).toBe(false);
  });

  it('reads the status when the retry fails and keeps the retry error on an unconfirmed answer', async () => {
    const { state } = await waiting({
      'review-retry': () => failure('offline'),
      'review-status': () => status({ state: 'unconfirmed' }),
    });
    await state.retry();
    expect(state.outcome).toMatchObject({ kind: 'unconfirmed', error: { code: 'offline' } });
  });

  it('stops with accept_unknown and falls back to the status for an unknown operation', async () => {
    const { state, inputs } = await waiting({
      'review-stop': () => failure('review-unknown'),
      'review-status': () => status({ state: 'unconfirmed' }),
    });
    expect(state.stoppable).toBe(true);
    await state.stop();
    expect(inputs('review-stop')).toEqual([{ operation_id: 'op-1', accept_unknown: true }]);
    expect(state.outcome?.kind).toBe('unconfirmed');
  });
});

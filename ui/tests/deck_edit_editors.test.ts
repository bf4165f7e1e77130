import { describe, expect, it } from 'vitest';
import { NativeBackend } from '../src/lib/backend';
import { DetailsEditor } from '../src/review/details_editor.svelte';
import { expected_order, OrderEditor, read_order } from '../src/review/order_editor.svelte';
import { problem_of } from '../src/review/scoped_channel';
import { FakeBridge } from './fake_bridge';

type Answer = (input: Record<string, unknown>) => unknown;

function backend(answers: Record<string, Answer>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const answer = answers[args.action as string];
    if (!answer) throw { code: 'internal', message: 'unexpected' };
    return answer((args.input ?? {}) as Record<string, unknown>);
  });
  const inputs = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  return { backend: new NativeBackend(bridge), inputs };
}

const identity = { remote: 'r-1', context: 'ctx-1' };
let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;
const reject = (code: string, data: unknown = null) => Promise.reject({ code, message: code, data });

describe('problem of a failed request', () => {
  it.each([
    [{ code: 'conflict' }, 'conflict'],
    [{ code: 'server', data: { server_code: 'METADATA_CONFLICT' } }, 'conflict'],
    [{ code: 'offline' }, 'unknown'],
    [{ code: 'invalid-response' }, 'unknown'],
    [{ code: 'access-removed' }, 'denied'],
    [{ code: 'wrong-account' }, 'gone'],
    [{ code: 'invalid' }, 'invalid'],
    [{ code: 'unauthorized' }, 'signed-out'],
    [{ code: 'rate-limited' }, 'wait'],
    [{ code: 'io' }, 'failed'],
  ])('%o is %s', (error, problem) => {
    expect(problem_of({ message: 'x', ...error })).toBe(problem);
  });
});

describe('details editor', () => {
  const details = { revision: 4, title: 'Spanish', description: null, ...identity };

  it('shows their version after a save answered with another title and saves nothing more', async () => {
    const { backend: b, inputs } = backend({
      'metadata-read': () => details,
      'metadata-save': () => ({ revision: 5, title: 'Spanish verbs', description: 'theirs', refreshing: false, ...identity }),
    });
    const editor = new DetailsEditor(b, 'd', uuid);
    await editor.open();
    editor.title = '  Spanish basics ';
    await editor.save();
    expect(inputs('metadata-save')).toEqual([
      { ...identity, operation_id: expect.any(String), base_revision: 4, title: 'Spanish basics', description: null },
    ]);
    expect(editor.problem).toBe('conflict');
    expect(editor.latest).toEqual({ revision: 5, title: 'Spanish verbs', description: 'theirs' });
    expect(editor.ready).toBe(false);
    await editor.save();
    expect(inputs('metadata-save')).toHaveLength(1);
  });

  it('saves mine over theirs with their revision as base', async () => {
    let saves = 0;
    const { backend: b, inputs } = backend({
      'metadata-read': () => details,
      'metadata-save': (input) =>
        ++saves === 1
          ? { revision: 5, title: 'Theirs', description: null, ...identity }
          : { revision: 6, title: input.title, description: input.description, ...identity },
    });
    const editor = new DetailsEditor(b, 'd', uuid);
    await editor.open();
    editor.title = 'Mine';
    await editor.save();
    await editor.keepMine();
    expect(inputs('metadata-save')[1]).toMatchObject({ base_revision: 5, title: 'Mine' });
    expect(editor.saved).toBe(true);
    expect(editor.base).toEqual({ revision: 6, title: 'Mine', description: null });
  });

  it('sends a save whose answer was lost again with the same operation id', async () => {
    let saves = 0;
    const { backend: b, inputs } = backend({
      'metadata-read': () => details,
      'metadata-save': (input) =>
        ++saves === 1 ? reject('offline') : { revision: 5, title: input.title, description: input.description, ...identity },
    });
    const editor = new DetailsEditor(b, 'd', uuid);
    await editor.open();
    editor.description = 'For the trip';
    await editor.save();
    expect(editor.problem).toBe('unknown');
    expect(editor.retrying).toBe(true);
    await editor.save();
    const [first, second] = inputs('metadata-save');
    expect(second).toEqual(first);
    expect(editor.saved).toBe(true);
  });

  it('stops with "gone" when a later answer names another deck', async () => {
    let reads = 0;
    const { backend: b } = backend({
      'metadata-read': () => (++reads === 1 ? details : { ...details, remote: 'r-2' }),
      'metadata-save': () => reject('conflict'),
    });
    const editor = new DetailsEditor(b, 'd', uuid);
    await editor.open();
    editor.title = 'Other';
    await editor.save();
    expect(editor.problem).toBe('gone');
  });

  it.each([
    ['', 'empty'],
    ['   ', 'empty'],
    ['😀'.repeat(2000), null],
    ['😀'.repeat(2001), 'long'],
  ])('a title of %#: %s', async (title, problem) => {
    const { backend: b } = backend({ 'metadata-read': () => details });
    const editor = new DetailsEditor(b, 'd', uuid);
    await editor.open();
    editor.title = title;
    expect(editor.titleProblem).toBe(problem);
  });
});

describe('card order', () => {
  it.each([
    [['a', 'b', 'c'], 'a', 'c', ['b', 'a', 'c']],
    [['a', 'b', 'c'], 'a', null, ['b', 'c', 'a']],
    [['a', 'b', 'c'], 'a', 'b', ['a', 'b', 'c']],
    [['a', 'b', 'c'], 'b', 'b', ['a', 'b', 'c']],
    [['a', 'b', 'c'], 'c', 'a', ['c', 'a', 'b']],
    [['a', 'b'], 'x', null, null],
    [['a', 'b'], 'a', 'x', null],
  ])('%o moving %s before %s', (cards, card, before, expected) => {
    expect(expected_order(cards, card, before)).toEqual(expected);
  });

  it.each([
    [{ revision: 0, cards: [] }],
    [{ revision: 1, cards: ['a', 'a'] }],
    [{ revision: 1, cards: ['A'] }],
    [{ revision: 1.5, cards: [] }],
    [{ revision: 1, cards: Array.from({ length: 10_001 }, (_, i) => `c${i}`) }],
  ])('refuses an order that breaks the rules: %#', (order) => {
    expect(read_order(order)).toBeNull();
  });
});

describe('order editor', () => {
  const order = { revision: 7, cards: ['a', 'b', 'c'], ...identity };

  it('treats moving a card before its follower as no change', async () => {
    const { backend: b } = backend({ 'order-read': () => order });
    const editor = new OrderEditor(b, 'd', uuid);
    await editor.open();
    editor.select('a', 'b');
    expect(editor.changed).toBe(false);
    expect(editor.ready).toBe(false);
  });

  it('keeps a move answered with its base revision pending and repeats it exactly', async () => {
    let saves = 0;
    const { backend: b, inputs } = backend({
      'order-read': () => order,
      'order-save': () => (++saves === 1 ? order : { revision: 8, cards: ['b', 'c', 'a'], ...identity }),
    });
    const editor = new OrderEditor(b, 'd', uuid);
    await editor.open();
    editor.select('a', null);
    await editor.save();
    expect(editor.problem).toBe('unknown');
    expect(editor.pending).not.toBeNull();
    editor.select('b', null);
    expect(editor.card).toBe('a');
    await editor.save();
    const [first, second] = inputs('order-save');
    expect(first).toEqual({ ...identity, operation_id: expect.any(String), base_revision: 7, card_id: 'a', before: null });
    expect(second).toEqual(first);
    expect(editor.saved).toBe(true);
    expect(editor.changedAgain).toBe(false);
    expect(editor.base).toEqual({ revision: 8, cards: ['b', 'c', 'a'] });
  });

  it('reads the latest order after a conflict and tells a refusal that is not one apart', async () => {
    let reads = 0;
    const { backend: b } = backend({
      'order-read': () => (++reads === 1 ? order : { revision: 9, cards: ['c', 'b', 'a'], ...identity }),
      'order-save': () => reject('conflict', { server_code: 'ORDER_CONFLICT' }),
    });
    const editor = new OrderEditor(b, 'd', uuid);
    await editor.open();
    editor.select('c', 'a');
    await editor.save();
    expect(editor.problem).toBe('conflict');
    expect(editor.pending).toBeNull();
    expect(editor.latest).toEqual({ revision: 9, cards: ['c', 'b', 'a'] });
    editor.acceptLatest();
    expect(editor.base?.revision).toBe(9);

    const other = backend({
      'order-read': () => order,
      'order-save': () => reject('conflict', { server_code: 'ORDER_CARD_MISSING' }),
    });
    const refused = new OrderEditor(other.backend, 'd', uuid);
    await refused.open();
    refused.select('c', 'a');
    await refused.save();
    expect(refused.problem).toBe('invalid');
  });
});

// Held work of a deck the learner leaves: kept on the device as drafts, kept after letting go of
// stored commands, or sent first within the flush limit.
import * as Y from 'yjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HeldWork, type HeldCommand } from '../../src/live/held';
import { lockName } from '../../src/live/instance';
import { LiveSession } from '../../src/live/session';
import type { DocumentKey, LiveStore } from '../../src/live/store';
import { FakeLocks } from './fake_socket';
import { ACCOUNT, DOC, LEAF_A, isLive, settle, until, world } from './live_kit';
import { MemoryStore } from './memory_store';

const INSTANCE = 'inst-1';
const KEY: DocumentKey = { account: ACCOUNT, instance: INSTANCE, document: DOC };
const COMMAND = { type: 'command' as const, command: { type: 'ensure_field', row: 'r1', field: 'note' } };

/** Updates of one Y document: its base, then each change as its own update. */
function history(steps: string[]) {
  const doc = new Y.Doc();
  doc.clientID = 3;
  const updates: Uint8Array[] = [];
  for (const step of steps) {
    const before = Y.encodeStateVector(doc);
    doc.getText(LEAF_A).insert(doc.getText(LEAF_A).length, step);
    updates.push(Y.encodeStateAsUpdate(doc, before));
  }
  return updates;
}

interface Stored {
  rows?: Array<{ kind: 'local' | 'remote'; confirmed: boolean; text: string }>;
  pending?: boolean;
  command?: boolean;
}

/** A store holding one document of the account with the given work, and the held-work
 * operations over it. */
async function setUp(stored: Stored, locks = new FakeLocks()) {
  const store = new MemoryStore();
  await store.putInstance({ account: ACCOUNT, id: INSTANCE, proof: 'p', registered: true, created: 1 });
  const [base, ...steps] = history(['hello', ...(stored.rows ?? []).map((row) => row.text)]);
  await store.putDocument({ ...KEY, generation: 'g1', allocation: 'alloc-1', replica: 12, base });
  for (const [at, row] of (stored.rows ?? []).entries()) {
    const seq = await store.append(KEY, 'g1', row.kind, steps[at]);
    if (row.kind === 'local' && row.confirmed) await store.acknowledge([seq], '5');
  }
  if (stored.pending) {
    await store.putPending({ ...KEY, generation: 'g1', row: 'r1', field: 'meaning', language: 'de', text: 'Hund', updated: 2, seed: null });
  }
  if (stored.command) await store.addCommand(KEY, { operation: 'op-1', generation: 'g1', base: '4', intent: COMMAND }, 3);
  const closed = vi.fn(async () => {});
  const held = new HeldWork({
    account: () => ACCOUNT,
    store,
    locks,
    closeEditor: closed,
    startSession: () => Promise.reject(new Error('not used')),
    now: () => 50,
    uuid: () => 'alloc-2',
  });
  return { store, held, closed };
}

const drafts = (store: LiveStore) => store.drafts(ACCOUNT, DOC);
const leafText = (update: Uint8Array) => {
  const doc = new Y.Doc();
  Y.applyUpdate(doc, update);
  return doc.getText(LEAF_A).toString();
};

describe('keeping held work', () => {
  it('keeps a lone pending value as a draft with leaf "row/field/language" and leaves the record', async () => {
    const { store, held, closed } = await setUp({ pending: true });
    const before = (await store.load(KEY)).record;
    expect(await held.keepHeld([DOC])).toEqual([]);
    expect(closed).toHaveBeenCalled();
    expect(await drafts(store)).toMatchObject([
      { leaf: 'r1/meaning/de', text: 'Hund', base: '', server: null, reason: 'withheld', code: null, automatic: false, generation: 'g1' },
    ]);
    const after = await store.load(KEY);
    expect(after.record).toEqual(before);
    expect(after.pending).toEqual([]);
  });

  it('with stored commands keeps the pending values, answers the commands and leaves the rows', async () => {
    const { store, held } = await setUp({ pending: true, command: true, rows: [{ kind: 'local', confirmed: false, text: ' there' }] });
    const answered = await held.keepHeld([DOC]);
    expect(answered).toMatchObject([{ ...KEY, operation: 'op-1', intent: COMMAND }]);
    expect((await drafts(store)).map((d) => d.leaf)).toEqual(['r1/meaning/de']);
    const after = await store.load(KEY);
    expect(after.rows).toHaveLength(1);
    expect(after.record?.allocation).toBe('alloc-1');
  });

  it('turns unsent rows into drafts against the confirmed text and starts the document again from it', async () => {
    const { store, held } = await setUp({
      rows: [
        { kind: 'remote', confirmed: true, text: ' world' },
        { kind: 'local', confirmed: true, text: '.' },
        { kind: 'local', confirmed: false, text: ' Mine!' },
      ],
    });
    expect(await held.keepHeld([DOC])).toEqual([]);
    expect(await drafts(store)).toMatchObject([
      { leaf: LEAF_A, text: 'hello world. Mine!', base: 'hello world.', generation: 'g1', reason: 'withheld', server: null },
    ]);
    const after = await store.load(KEY);
    expect(after.rows).toEqual([]);
    expect(after.record).toMatchObject({ generation: 'g1', allocation: 'alloc-2', replica: null });
    expect(leafText(after.record!.base)).toBe('hello world.');
    // Keeping again finds nothing unsent and adds no second draft.
    expect(await held.keepHeld([DOC])).toEqual([]);
    expect(await drafts(store)).toHaveLength(1);
  });

  it('letGoOf deletes the given commands of the account and then keeps the work', async () => {
    const { store, held } = await setUp({ command: true, rows: [{ kind: 'local', confirmed: false, text: '!' }] });
    const [command] = await held.keepHeld([DOC]);
    const foreign: HeldCommand = { ...command, account: 'acct-2', operation: 'op-2' };
    expect(await held.letGoOf([DOC], [command, foreign])).toEqual([]);
    expect((await store.load(KEY)).commands).toEqual([]);
    expect(await drafts(store)).toMatchObject([{ leaf: LEAF_A, text: 'hello!', base: 'hello' }]);
  });

  it('leaves the work of an instance another page holds', async () => {
    const locks = new FakeLocks();
    locks.held.add(lockName(ACCOUNT, INSTANCE));
    const { store, held } = await setUp({ pending: true, rows: [{ kind: 'local', confirmed: false, text: '!' }] }, locks);
    expect(await held.keepHeld([DOC])).toEqual([]);
    expect(await drafts(store)).toEqual([]);
    const after = await store.load(KEY);
    expect([after.rows.length, after.pending.length]).toEqual([1, 1]);
  });

  it.each([
    ['no signed-in account', { account: () => null }],
    ['no live store', { store: null }],
    ['no locks', { locks: null }],
  ])('with %s keeps nothing and gives the commands back', async (_name, change) => {
    const { store } = await setUp({ pending: true });
    const closeEditor = vi.fn(async () => {});
    const held = new HeldWork({ account: () => ACCOUNT, store, locks: new FakeLocks(), closeEditor, startSession: vi.fn(), ...change });
    const given = [{ ...KEY, operation: 'op-9' }] as HeldCommand[];
    expect(await held.keepHeld([DOC])).toEqual([]);
    expect(await held.letGoOf([DOC], given)).toBe(given);
    expect(closeEditor).not.toHaveBeenCalled();
    expect((await store.load(KEY)).pending).toHaveLength(1);
  });
});

describe('sending held work', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a flush whose only pending field is refused ends once the rest is sent, before the limit', async () => {
    const w = world();
    const start = () => LiveSession.start({ account: ACCOUNT, store: w.store, open: w.service.open, locks: w.locks });
    // A first page leaves typed text unsent and a value for a field that does not exist yet.
    const first = await start();
    const card = await first.open(DOC);
    await until(card, (s) => isLive(s) && s.meta !== null);
    const root = w.service.document(DOC).registry.root as string;
    w.service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    card.text(LEAF_A).insert(0, 'typed offline');
    await card.writePending({ row: root, field: 'note' }, 'for a new field');
    await settle(first.stop());
    const instance = (await w.store.instances(ACCOUNT))[0].id;
    const key = { account: ACCOUNT, instance, document: DOC };
    const kept = await w.store.load(key);
    expect([kept.rows.filter((r) => r.revision === null).length, kept.pending.length]).toEqual([1, 1]);

    w.service.offline = false;
    w.service.hook = (frame, socket) => {
      if (frame.action !== 'command') return;
      socket.push({ id: frame.id, ok: false, error: { code: 'ROW_UNAVAILABLE' } });
      return true;
    };
    const closeEditor = vi.fn(async () => {});
    const held = new HeldWork({ account: () => ACCOUNT, store: w.store, locks: w.locks, closeEditor, startSession: start });
    const began = Date.now();
    await settle(held.sendHeld([DOC]));
    expect(Date.now() - began).toBeLessThan(20000);
    expect(closeEditor).toHaveBeenCalled();
    expect(w.service.text(DOC, LEAF_A)).toBe('typed offline');
    expect(w.service.frames.filter((f) => f.action === 'command')).toHaveLength(1);
    // The refused value stays on the device for the retirement check to count.
    const left = await w.store.load(key);
    expect(left.pending.map((p) => p.text)).toEqual(['for a new field']);
  });

  it('with no documents or no account does nothing', async () => {
    const closeEditor = vi.fn(async () => {});
    const startSession = vi.fn();
    for (const [account, documents] of [[ACCOUNT, []], [null, [DOC]]] as const) {
      const held = new HeldWork({ account: () => account, store: new MemoryStore(), locks: new FakeLocks(), closeEditor, startSession });
      await held.sendHeld([...documents]);
    }
    expect(closeEditor).not.toHaveBeenCalled();
    expect(startSession).not.toHaveBeenCalled();
  });
});
